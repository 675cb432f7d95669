/*
 * Shows a certificate in a modal Qt dialog. CryptUIDlgViewContext parses the DER with OpenSSL, the
 * text helpers turn its parts into strings, and Value puts each into a named label. A hook set
 * through CryptUISetDialogHook is kept in one place for the whole library; the viewer schedules it
 * just before it enters the dialog's event loop.
 */
#include "win/cryptui.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

struct Hook {
    CryptUIDialogHook hook = nullptr;
    void* context = nullptr;
};

// A function-local static, so the setter and the viewer share one hook and it exists before its
// first use.
Hook& DialogHook()
{
    static Hook hook;
    return hook;
}

// Prints the name in RFC 2253 form, which lists the parts in reverse order. Clearing
// ASN1_STRFLGS_ESC_MSB keeps characters beyond ASCII as UTF-8 instead of backslash escapes. A
// failure gives an empty string.
QString NameText(const X509_NAME* name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed on return.
    long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, static_cast<int>(length));
}

QString TimeText(const ASN1_TIME* time)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !ASN1_TIME_print(bio.get(), time))
        return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, static_cast<int>(length));
}

// Gives the serial number as upper-case hex without a prefix, so 0x1A2B3C becomes 1A2B3C.
QString SerialText(const ASN1_INTEGER* serial)
{
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(ASN1_INTEGER_to_BN(serial, nullptr), BN_free);
    if (!number)
        return {};
    char* hex = BN_bn2hex(number.get());
    QString text = QString::fromLatin1(hex ? hex : "");
    // The hex string is OpenSSL's allocation and has to go back through OPENSSL_free, which
    // accepts null.
    OPENSSL_free(hex);
    return text;
}

// Writes each digest byte as two hex digits, padded with a zero, so 0x0A gives 0A. SHA-1's 20
// bytes make 59 characters with the spaces.
QString ThumbprintText(const X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(certificate, EVP_sha1(), digest, &length))
        return {};
    QStringList bytes;
    for (unsigned int i = 0; i < length; ++i)
        bytes << QString("%1").arg(digest[i], 2, 16, QChar('0')).toUpper();
    return bytes.join(' ');
}

// The object name is what a dialog hook finds the label by, so renaming one breaks such lookups.
// The parent owns the label.
QLabel* Value(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

extern "C" BOOL CryptUIDlgViewContext(DWORD contextType, const void* context, HWND, LPCWSTR title, DWORD, void*)
{
    const auto* certificate = static_cast<PCCERT_CONTEXT>(context);
    // The order matters: the context is read as a certificate only after the type says it is one
    // and the pointer is not null.
    if (contextType != CERT_STORE_CERTIFICATE_CONTEXT || !certificate || !certificate->pbCertEncoded)
        return FALSE;
    // d2i_X509 advances the pointer it is given, so it gets a local copy and the caller's context
    // stays unchanged.
    const unsigned char* der = certificate->pbCertEncoded;
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded)), X509_free);
    if (!x509)
        return FALSE;

    // The dialog lives on the stack and its children are destroyed with it, so nothing here needs
    // a delete.
    QDialog dialog;
    dialog.setObjectName("CryptUIDlgViewContext");
    dialog.setModal(true);
    if (title)
        dialog.setWindowTitle(QString::fromUtf16(title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    form->addRow(QObject::tr("Subject:"), Value(NameText(X509_get_subject_name(x509.get())), "Subject", &dialog));
    form->addRow(QObject::tr("Issuer:"), Value(NameText(X509_get_issuer_name(x509.get())), "Issuer", &dialog));
    form->addRow(QObject::tr("Serial number:"),
                 Value(SerialText(X509_get0_serialNumber(x509.get())), "SerialNumber", &dialog));
    form->addRow(QObject::tr("Valid from:"), Value(TimeText(X509_get0_notBefore(x509.get())), "NotBefore", &dialog));
    form->addRow(QObject::tr("Valid to:"), Value(TimeText(X509_get0_notAfter(x509.get())), "NotAfter", &dialog));
    form->addRow(QObject::tr("Thumbprint (SHA-1):"), Value(ThumbprintText(x509.get()), "Thumbprint", &dialog));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);

    // A copy, so a hook that replaces or removes itself while the dialog is open does not change
    // this call.
    Hook hook = DialogHook();
    // The zero timer fires once exec has started its event loop, when the dialog is already shown.
    // Calling the hook directly here would hand it a hidden dialog, and its accept would come
    // before exec.
    if (hook.hook)
        QTimer::singleShot(0, &dialog, [&dialog, hook] { hook.hook(&dialog, hook.context); });
    dialog.exec();
    return TRUE;
}

extern "C" void CryptUISetDialogHook(CryptUIDialogHook hook, void* context) { DialogHook() = {hook, context}; }
