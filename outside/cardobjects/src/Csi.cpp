/*
 * Lists the current user's Windows certificate stores, opens one by name and presents its
 * certificates as ready-made text and dates. Windows supplies the stores and the encoded bytes,
 * while OpenSSL decodes them. Stores opens a Store, which walks its contexts and passes the bytes
 * of the chosen one to Cert::FromDer. That function fills in the fields once, so later reads need
 * neither the store nor OpenSSL. A Cert taken from a store also holds its own reference to the
 * Windows context, which Delete needs.
 */
#include "cardobjects/CSILib.h"

#include "ax/Error.h"
#include "certstore/certstore.h"
#include "win/lasterror.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace CSILib {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* x509) const { X509_free(x509); }
};

// The memory belongs to the BIO and has no terminating zero, so the length must be used. The
// returned string is a copy and outlives the BIO.
QString BioText(BIO* bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return QString::fromUtf8(data, static_cast<qsizetype>(length));
}

// Two upper-case digits a byte: 0x0A and 0xFF give "0AFF", or "0A FF" with a space as separator. A
// length of zero gives an empty string.
QString Hex(const unsigned char* bytes, int length, const char* separator = "")
{
    QStringList pairs;
    for (int i = 0; i < length; ++i)
        pairs << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1String(separator));
}

// One RDN a line (the values of a multi-valued RDN joined by " + "), as
// "-nameopt sep_multiline,sname,utf8" prints them.
QString Name(const X509_NAME* name)
{
    QStringList parts;
    // Entries of one RDN share a set index. C=DE, CN=A and UID=B with the indexes 0, 1, 1 give the
    // lines "C=DE" and "CN=A + UID=B". The start value -1 matches no index.
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const int nid = OBJ_obj2nid(object);
        char oid[128];
        const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        // A type OpenSSL has no name for is shown as its dotted number, which the last argument 1
        // asks for.
        if (!shortName) {
            OBJ_obj2txt(oid, sizeof oid, object, 1);
            shortName = oid;
        }
        // OpenSSL allocates this buffer on success, and it is freed after the copy. On failure the
        // length is negative, the pointer stays null and the part ends after the equals sign.
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        const QString value = length >= 0 ? QString::fromUtf8(reinterpret_cast<char*>(utf8), length) : QString();
        OPENSSL_free(utf8);
        const QString part = QString::fromLatin1(shortName) + "=" + value;
        const int set = X509_NAME_ENTRY_set(entry);
        if (set == lastSet && !parts.isEmpty())
            parts.back() += " + " + part;
        else
            parts << part;
        lastSet = set;
    }
    return parts.join("\r\n");
}

QDateTime Time(const ASN1_TIME* time)
{
    struct tm parts {};
    // The null test has to come first: ASN1_TIME_to_tm fills in the current time for a null
    // pointer. Null and unreadable times both give an invalid QDateTime.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // The tm fields count years from 1900 and months from 0, so 124 and 0 mean January 2024. The
    // value is built as UTC and then converted to local time.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc())
        .toLocalTime();
}

QString ExtensionName(const ASN1_OBJECT* object)
{
    // Three extensions get fixed names in place of OpenSSL's long ones, such as "X509v3 Key
    // Usage". Unregistered ones leave the switch and are named by their dotted number.
    const int nid = OBJ_obj2nid(object);
    switch (nid) {
    case NID_key_usage: return QStringLiteral("Key Usage");
    case NID_netscape_cert_type: return QStringLiteral("NetscapeCertType");
    case NID_crl_distribution_points: return QStringLiteral("CRL Distribution Points");
    case NID_undef: break;
    default: return QString::fromLatin1(OBJ_nid2ln(nid));
    }
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, object, 1);
    return QString::fromLatin1(oid);
}

// The decoder's text, its lines joined by CR LF without the blank ones at
// either end; empty when it cannot print the extension.
QString ExtensionText(X509_EXTENSION* extension)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // X509V3_EXT_DEFAULT makes the call fail for an extension it cannot interpret instead of
    // printing a substitute. FromDer then shows the raw bytes.
    if (!bio || X509V3_EXT_print(bio.get(), extension, X509V3_EXT_DEFAULT, 0) != 1)
        return {};
    QStringList lines = BioText(bio.get()).split('\n');
    while (!lines.isEmpty() && lines.front().trimmed().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.removeLast();
    // Spaces are cut at the line ends only, so the indentation of nested output survives.
    for (QString& line : lines)
        while (line.endsWith(' '))
            line.chop(1);
    return lines.join("\r\n");
}

} // namespace

CertPtr Cert::FromDer(const QByteArray& der, const CERT_CONTEXT* context)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves bytes past what it has read. The check below uses this to refuse trailing
    // data: 803 bytes holding a certificate of 800 leave the pointer at 800 and throw.
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &bytes, der.size()));
    if (!x509 || bytes != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        throw ax::RuntimeError(static_cast<std::int32_t>(0x8009310BU), kSource, "The certificate does not decode.");
    CertPtr cert(new Cert);
    cert->m_der = der;
    // Adds a reference of its own, so the caller still frees the one it passed. Without a context
    // the certificate can be read and saved, but Delete returns false.
    cert->m_context = context ? CertDuplicateCertificateContext(context) : nullptr;
    cert->m_subject = Name(X509_get_subject_name(x509.get()));
    cert->m_issuer = Name(X509_get_issuer_name(x509.get()));
    cert->m_validFrom = Time(X509_get0_notBefore(x509.get()));
    cert->m_validTo = Time(X509_get0_notAfter(x509.get()));
    // The encoded version counts from 0, so a stored 2 is reported as 3.
    cert->m_version = static_cast<std::int32_t>(X509_get_version(x509.get()) + 1);

    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get());
    QByteArray serialBytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)), ASN1_STRING_length(serial));
    // Puts the least significant byte first: the encoded bytes 01 02 0A become "0A0201". Compare
    // with other tools' serial numbers only after reversing the bytes.
    std::reverse(serialBytes.begin(), serialBytes.end());
    cert->m_serial = Hex(reinterpret_cast<const unsigned char*>(serialBytes.constData()),
                         static_cast<int>(serialBytes.size()));

    // The content of the key's bit string alone, without the algorithm identifier that accompanies
    // it in the certificate.
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x509.get());
    cert->m_publicKey = Hex(ASN1_STRING_get0_data(key), ASN1_STRING_length(key));

    const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(x509.get());
    const ASN1_OBJECT* algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
    char algorithmName[128];
    OBJ_obj2txt(algorithmName, sizeof algorithmName, algorithmObject, 0);
    cert->m_signatureAlgorithm = QString::fromLatin1(algorithmName);

    for (int i = 0; i < X509_get_ext_count(x509.get()); ++i) {
        X509_EXTENSION* extension = X509_get_ext(x509.get(), i);
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        const bool known = OBJ_obj2nid(object) != NID_undef;
        QString value = known ? ExtensionText(extension) : QString();
        // Reached with an empty value for an unregistered extension and for a known one that
        // prints as nothing. Both show their raw content as spaced hex.
        if (value.isEmpty()) {
            const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
            value = Hex(ASN1_STRING_get0_data(data), ASN1_STRING_length(data), " ");
        }
        cert->m_extensions.push_back(
            std::make_shared<CSILib::Extension>(ExtensionName(object), X509_EXTENSION_get_critical(extension) != 0, value));
    }
    return cert;
}

Cert::~Cert()
{
    if (m_context)
        CertFreeCertificateContext(m_context);
}

const ExtensionPtr& Cert::ExtensionAt(int index) const
{
    // Indexes run from 0, unlike the positions of Store::ItemAt. The reference returned points
    // into this certificate's list and must not outlive it.
    if (index < 0 || static_cast<std::size_t>(index) >= m_extensions.size())
        throw ax::RuntimeError(9, kSource);
    return m_extensions[static_cast<std::size_t>(index)];
}

// Removes the certificate from the Windows store; the decoded fields stay readable. After a
// success the context is gone, so a second call returns false.
bool Cert::Delete()
{
    if (!m_context)
        return false;
    // The call frees the context it is given.
    if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(m_context)))
        return false;
    // The store call consumed the duplicate, so this object's own reference is still to be
    // released. Clearing the pointer keeps the destructor from freeing it again.
    CertFreeCertificateContext(m_context);
    m_context = nullptr;
    return true;
}

bool Cert::SaveToFile(const QString& path)
{
    // QSaveFile writes to a temporary file and replaces the target at commit, so an early return
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(m_der) != m_der.size())
        return false;
    return file.commit();
}

// Flag 0 lets contexts that certificates still hold stay valid after the store is closed.
Store::~Store() { CertCloseStore(m_handle, 0); }

std::int16_t Store::Count() const
{
    int count = 0;
    // Each call frees the context passed in, so a walk to the end leaves nothing to release.
    for (PCCERT_CONTEXT context = nullptr; (context = CertEnumCertificatesInStore(m_handle, context));)
        ++count;
    // Capped to fit the 16-bit result: 40000 certificates are reported as 32767 instead of
    // wrapping to a negative number.
    return static_cast<std::int16_t>(std::min(count, 0x7FFF));
}

// Positions start at 1. Zero, a negative number or one past the end walks the whole store and then
// throws.
CertPtr Store::ItemAt(int position)
{
    int at = 0;
    for (PCCERT_CONTEXT context = nullptr; (context = CertEnumCertificatesInStore(m_handle, context));)
        if (++at == position) {
            QByteArray der(reinterpret_cast<const char*>(context->pbCertEncoded),
                           static_cast<qsizetype>(context->cbCertEncoded));
            // FromDer takes its own reference first; the one from the enumeration is then freed
            // here, because leaving the loop early means no further call does it.
            CertPtr cert = Cert::FromDer(der, context);
            CertFreeCertificateContext(context);
            return cert;
        }
    throw ax::RuntimeError(9, kSource);
}

namespace {

// Called once per store, with arg pointing to the list that StoreNames passed in. Returning TRUE
// keeps the enumeration going.
BOOL AddName(const void* name, DWORD, void*, void*, void* arg)
{
    static_cast<QStringList*>(arg)->append(QString::fromUtf16(static_cast<const char16_t*>(name)));
    return TRUE;
}

} // namespace

QStringList Stores::StoreNames() const
{
    QStringList names;
    if (!CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, AddName))
        throw ax::RuntimeError(static_cast<std::int32_t>(GetLastError()), kSource, "The stores cannot be listed.");
    return names;
}

StorePtr Stores::StoreNamed(const QString& name) const
{
    const QByteArray utf8 = name.toUtf8();
    // The open-existing flag makes an unknown name fail; without it Windows would create a store
    // of that name. The failure is returned as null, and on success the Store closes the handle.
    HCERTSTORE handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                                      utf8.constData());
    if (!handle)
        return nullptr;
    return std::make_shared<CSILib::Store>(handle);
}

} // namespace CSILib
