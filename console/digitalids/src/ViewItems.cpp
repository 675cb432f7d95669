/*
 * Implements the tree rows that stand for containers, keys, data objects and certificates, and
 * passes the user's actions on to the object behind each row. Deleting reports a failure in a
 * message box, while a refused rename just returns false. A certificate row wraps either a card
 * object or a Windows certificate context, and its kind decides which actions apply. Saving and
 * displaying both go through FillDer, which fetches the encoded certificate once and keeps it in
 * the row.
 */
#include "ViewItems.h"

#include "Base64.h"
#include "CertificateDisplay.h"
#include "Helpers.h"

#include "scu/Exception.h"
#include "win/errors.h"

#include <QFile>
#include <QFileDialog>
#include <QPixmap>
#include <QTreeWidget>

namespace {

constexpr DWORD kX509Encoding = X509_ASN_ENCODING;

scu::stringEx AsUtf8(const QString& text) { return text.toUtf8().toStdString(); }

scu::stringEx AsLatin1(const QString& text) { return text.toLatin1().toStdString(); }

QString Describe(const scu::Exception& error) { return AnsiToQString(error.DescriptionA()); }

} // namespace

// Returns a null string when the user cancels, and then leaves chosenFilter as it was. The filter
// is trimmed because entries in a ";;" list may carry a leading space, which would spoil a
// comparison with the plain text.
QString RunFileDialog(QWidget* parent, int mode, const QString& caption, const QString& folder, const QString& filter,
                      QString& chosenFilter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setObjectName("open file dialog");
    dialog.setAcceptMode(static_cast<QFileDialog::AcceptMode>(mode));
    // Saving has to accept a name that does not exist yet, while opening requires an existing
    // file.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    chosenFilter = dialog.selectedNameFilter().trimmed();
    return dialog.selectedFiles().first();
}

namespace {

QString UnknownError() { return QCoreApplication::translate("CMyQListViewItem", "Unknown Error"); }

// Runs a card operation: true when it ran; its failure shows the box.
template <typename Operation>
bool CardCall(Operation operation)
{
    try {
        operation();
        return true;
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(Describe(error), mkCritical, nullptr);
    } catch (...) {
        ShowErrMsgBox(UnknownError(), mkCritical, nullptr);
    }
    return false;
}

// Like CardCall, but without a box: the false result is the only sign of a failure.
template <typename Operation>
bool Quiet(Operation operation)
{
    try {
        operation();
        return true;
    } catch (...) {
        return false;
    }
}

// The card object's own delete, its failure shown.
template <typename Pointer>
bool DeleteCardObject(const Pointer& object)
{
    // A row without a card object gives false with no box, since no card operation was tried.
    return object && CardCall([&] { object->Delete(); });
}

// The card object's new UTF-8 name; a refusal is quiet.
template <typename Pointer>
bool RenameCardObject(const Pointer& object, const QString& name)
{
    return object && Quiet([&] { object->Name(AsUtf8(name)); });
}

} // namespace

CMyQListViewItem::CMyQListViewItem(QTreeWidget* parent, const CViewItemData& data, const QString& label, int actions,
                                   const QPixmap* pixmap)
    : QTreeWidgetItem(parent), m_pixmap(pixmap), m_actions(actions), m_data(data)
{
    Init(label);
}

CMyQListViewItem::CMyQListViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                   int actions, const QPixmap* pixmap)
    : QTreeWidgetItem(parent), m_pixmap(pixmap), m_actions(actions), m_data(data)
{
    Init(label);
}

void CMyQListViewItem::Init(const QString& label)
{
    // Rows start out read-only; SetRenameable turns editing on for those that may be renamed.
    setFlags(flags() & ~Qt::ItemIsEditable);
    // Column 1 first: a rename is a column-0 text that differs from it.
    setText(1, label);
    setText(0, label);
    if (m_pixmap)
        setIcon(0, *m_pixmap);
}

void CMyQListViewItem::SetRenameable(bool renameable)
{
    setFlags(renameable ? flags() | Qt::ItemIsEditable : flags() & ~Qt::ItemIsEditable);
}

// Rows pass their label through here before Init, so an unnamed object has the placeholder in both
// columns and is not mistaken for a renamed one.
QString CardObjectLabel(const QString& label, const char* placeholder)
{
    return label.isEmpty() ? QCoreApplication::translate("CMyQListViewItem", placeholder) : label;
}

CContainerViewItem::CContainerViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                       int actions, pkv::CContainer* container, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, CardObjectLabel(label, "<container>"), actions, pixmap), m_object(container)
{
}

bool CContainerViewItem::Delete() { return DeleteCardObject(m_object); }
bool CContainerViewItem::SetDefault() { return m_object && CardCall([&] { m_object->setDefault(); }); }
// Container names go to the card as Latin-1, unlike the UTF-8 names of the other objects, so
// characters outside Latin-1 cannot be kept.
bool CContainerViewItem::Rename(const QString& name)
{
    return m_object && Quiet([&] { m_object->Name(AsLatin1(name)); });
}

CPublicKeyViewItem::CPublicKeyViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                       int actions, pkv::CPublicKey* key, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, CardObjectLabel(label, "<public key>"), actions, pixmap), m_object(key)
{
}

bool CPublicKeyViewItem::Delete() { return DeleteCardObject(m_object); }
bool CPublicKeyViewItem::Rename(const QString& name) { return RenameCardObject(m_object, name); }

CPrivateKeyViewItem::CPrivateKeyViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                         int actions, pkv::CPrivateKey* key, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, CardObjectLabel(label, "<private key>"), actions, pixmap), m_object(key)
{
}

bool CPrivateKeyViewItem::Delete() { return DeleteCardObject(m_object); }
bool CPrivateKeyViewItem::Rename(const QString& name) { return RenameCardObject(m_object, name); }

CDataObjectViewItem::CDataObjectViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                         int actions, pkv::CDataObject* object, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, CardObjectLabel(label, "<data object>"), actions, pixmap), m_object(object)
{
}

bool CDataObjectViewItem::Delete() { return DeleteCardObject(m_object); }
bool CDataObjectViewItem::Rename(const QString& name) { return RenameCardObject(m_object, name); }

// The row takes ownership of the certificate object and deletes it in its destructor.
CCertificateViewItem::CCertificateViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                           int actions, pkv::CCertificate* certificate, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, CardObjectLabel(label, "<certificate>"), actions, pixmap),
      m_cardCertificate(certificate)
{
    ResolveCryptUIViewer();
}

// The row takes over the caller's reference to the context, so the caller must not free it as
// well. The label is used unchanged, with no placeholder for an empty one.
CCertificateViewItem::CCertificateViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label,
                                           int actions, PCCERT_CONTEXT context, const QPixmap* pixmap)
    : CMyQListViewItem(parent, data, label, actions, pixmap), m_certContext(context)
{
    ResolveCryptUIViewer();
}

// The context may be the one given to the constructor or one that Display made from the card's
// data. Delete sets it to null once the store call has consumed it.
CCertificateViewItem::~CCertificateViewItem()
{
    delete m_cardCertificate;
    if (m_certContext)
        CertFreeCertificateContext(m_certContext);
}

// Fills m_der from the context if there is one, else by reading the card object. Later calls
// return the kept bytes without going to the card again. A failed read has already shown its box,
// so callers simply stop on false.
bool CCertificateViewItem::FillDer()
{
    if (!m_der.empty())
        return true;
    if (m_certContext) {
        m_der.assign(m_certContext->pbCertEncoded, m_certContext->cbCertEncoded);
        return true;
    }
    if (!m_cardCertificate)
        return false;
    try {
        m_der = m_cardCertificate->ValueEx();
        return true;
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(Describe(error), mkCritical, nullptr);
    } catch (...) {
        ShowErrMsgBox(UnknownError(), mkCritical, nullptr);
    }
    return false;
}

bool CCertificateViewItem::ExportToRegistry()
{
    return GetKind() == CardCertificate && m_cardCertificate && m_cardCertificate->ExportCertToRegistry();
}

std::string PemText(const scu::Blob& der)
{
    std::string body = Base64Encode(std::string(der.begin(), der.end()), 64);
    // A body of full lines ends in an empty line, which OpenSSL refuses.
    if (body.size() >= 4 && body.compare(body.size() - 4, 4, "\r\n\r\n") == 0)
        body.resize(body.size() - 2);
    return "-----BEGIN CERTIFICATE-----\r\n" + body + "-----END CERTIFICATE-----";
}

void CCertificateViewItem::SaveAs()
{
    if (GetKind() != CardCertificate && GetKind() != StoreCertificate)
        return;
    // Done before the dialog opens, so a card that cannot be read ends the action before the user
    // has picked a name.
    if (!FillDer())
        return;
    // Must stay identical to the first filter in the list below, in translations too. If they
    // differed, choosing DER would fall into the else branch and write Base64 text with a .crt
    // ending.
    const QString derFilter = tr("X.509 Cert (DER) (*.cer)");
    QString chosen;
    QString name = RunFileDialog(nullptr, QFileDialog::AcceptSave, tr("Choose a file"), QString(),
                                 tr("X.509 Cert (DER) (*.cer);; X.509 Cert (Base64)(*.crt)"), chosen);
    if (name.isNull())
        return;
    QByteArray content;
    if (chosen == derFilter) {
        // The ending is added only when missing: "card" becomes "card.cer", while "card.cer" stays
        // as it is.
        if (!name.endsWith(".cer"))
            name += ".cer";
        content = QByteArray(reinterpret_cast<const char*>(m_der.data()), static_cast<qsizetype>(m_der.size()));
    } else {
        if (!name.endsWith(".crt"))
            name += ".crt";
        content = QByteArray::fromStdString(PemText(m_der));
    }
    QFile file(name);
    // Truncate discards the old content, so a shorter certificate leaves no remains of a longer
    // file behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ShowErrMsgBox(tr("Unable to open the selected file."), mkCritical, nullptr);
        return;
    }
    file.write(content);
    file.close();
}

// A store certificate is removed through its context, a card certificate through its card object.
// After a store deletion, successful or not, the row has no context left and another call returns
// false.
bool CCertificateViewItem::Delete()
{
    if (GetKind() == StoreCertificate && m_certContext) {
        // The member is cleared before the call because Windows frees the context even when the
        // deletion fails; the destructor would otherwise free it a second time.
        PCCERT_CONTEXT context = m_certContext;
        m_certContext = nullptr; // the call consumes it
        if (!CertDeleteCertificateFromStore(context)) {
            ShowErrMsgBox(tr("Unable to delete the certificate from the store."), mkCritical, nullptr);
            return false;
        }
        return true;
    }
    if (GetKind() == CardCertificate && m_cardCertificate)
        return CardCall([&] { m_cardCertificate->Delete(); });
    return false;
}

// Store certificates cannot be renamed here, so they return false without any attempt.
bool CCertificateViewItem::Rename(const QString& name)
{
    return GetKind() == CardCertificate && m_cardCertificate && Quiet([&] { m_cardCertificate->Name(AsUtf8(name)); });
}

void CCertificateViewItem::DisplayWithCapicom()
{
    if (!FillDer())
        return;
    // The BSTR serves as a byte container: its stored length covers the whole encoding, so zero
    // bytes inside it do not cut it short. No text conversion takes place.
    BSTR encoded = SysAllocStringByteLen(reinterpret_cast<const char*>(m_der.data()), static_cast<UINT>(m_der.size()));
    std::unique_ptr<ICapicomCertificate> certificate;
    try {
        // Checked inside the try block, so that running out of memory is reported and cleaned up
        // like the other failures.
        if (!encoded)
            throw CComError{E_OUTOFMEMORY};
        HRESULT hr = CreateCapicomCertificate(certificate);
        // Success without an object is turned into E_POINTER, because the box would otherwise
        // explain a code that means no error.
        if (FAILED(hr) || !certificate)
            throw CComError{FAILED(hr) ? hr : E_POINTER};
        certificate->Import(encoded);
        hr = certificate->Display();
        if (FAILED(hr))
            throw CComError{hr};
    } catch (const CComError& error) {
        ShowErrMsgBox(ComErrorText(error.result), mkCritical, nullptr);
    } catch (...) {
        ShowErrMsgBox(tr("Unable to display certificate because an unknown error has occured."), mkCritical, nullptr);
    }
    // Both catch blocks continue here, so the string is also freed after a failure. The
    // certificate object is released first, and SysFreeString accepts null if the allocation
    // failed.
    certificate.reset();
    SysFreeString(encoded);
}

// CAPICOM is preferred and the CryptUI viewer is used only when CAPICOM is unavailable. A failure
// inside DisplayWithCapicom shows its own box and does not fall back to CryptUI.
void CCertificateViewItem::Display()
{
    if (GetKind() != CardCertificate && GetKind() != StoreCertificate)
        return;
    if (CapicomAvailableForDisplay()) {
        DisplayWithCapicom();
        return;
    }
    const QString message = tr("CAPICOM dll is either not available or not registered.");
    if (!IsCryptUIAvailable()) {
        ShowErrMsgBox(message, mkCritical, nullptr);
        return;
    }
    // CryptUI needs a context, which a card certificate lacks at first. It is built from the DER
    // bytes once, kept for later displays and freed by the destructor.
    if (!m_certContext) {
        if (!m_cardCertificate)
            return;
        if (!FillDer())
            return;
        m_certContext = CertCreateCertificateContext(kX509Encoding, m_der.data(), static_cast<DWORD>(m_der.size()));
    }
    // Null at this point means that Windows could not create a context from the card's bytes.
    if (!m_certContext) {
        ShowErrMsgBox(tr("Unable to parse the certificate."), mkCritical, nullptr);
        return;
    }
    if (!ShowCryptUICertificate(m_certContext))
        ShowErrMsgBox(message, mkCritical, nullptr);
}
