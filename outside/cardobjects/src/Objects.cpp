// What every implementation of the digital-ID objects shares: the
// collections, a certificate's decoded members and its validation.
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"
#include "certstore/certstore.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace RUDEdi {

// Collection ----------------------------------------------------------------

int Collection::Position(const QVariant& position)
{
    // Turns a caller's position into a 1-based int. Whole numbers and digit texts are taken, 2.5
    // or "two" raise 13, and a whole number outside 1 to 0x7FFFFFFF raises 9. The comparison with
    // the collection's size is left to At.
    double number = 0;
    switch (position.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        number = position.toDouble();
        // Infinity equals its own floor, so isfinite has to catch it before the whole-number test
        // can be relied on.
        if (!std::isfinite(number) || number != std::floor(number))
            throw ax::RuntimeError(13, kSource, "The position is not a whole number.");
        break;
    case QMetaType::QString: {
        const QString text = position.toString();
        // At most nine digits keep the value at or below 999999999, so toInt cannot overflow. A
        // sign, a space or a decimal point fails the loop below, while "007" passes and gives 7.
        bool digits = !text.isEmpty() && text.size() <= 9;
        for (QChar c : text)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            throw ax::RuntimeError(13, kSource, "The position is not a text of decimal digits.");
        number = text.toInt();
        break;
    }
    default:
        throw ax::RuntimeError(13, kSource, "The position is neither a number nor a text of decimal digits.");
    }
    if (number < 1 || number > 0x7FFFFFFF)
        throw ax::RuntimeError(9, kSource);
    return static_cast<int>(number);
}

// Loads on first use and again once the change count has moved. Without a counter now stays 0, and
// one load lasts until Refresh. The returned reference shows the list only until the next load or
// Refresh.
const Collection::Objects& Collection::Items()
{
    // Read before m_load runs, so a change made during the load leaves m_loadedAt behind and the
    // next call loads again. When m_load raises, neither flag nor count moves and the next call
    // retries.
    const std::uint64_t now = m_changes ? *m_changes : 0;
    if (!m_loaded || now != m_loadedAt) {
        m_items = m_load();
        m_loaded = true;
        m_loadedAt = now;
    }
    return m_items;
}

std::shared_ptr<QObject> Collection::At(const QVariant& position)
{
    const int at = Position(position);
    const Objects& items = Items();
    // With 3 items, position 3 gives items[2] and position 4 raises 9; an empty collection raises
    // for every position.
    if (static_cast<std::size_t>(at) > items.size())
        throw ax::RuntimeError(9, kSource);
    return items[static_cast<std::size_t>(at - 1)];
}

void Collection::Refresh()
{
    // The dropper runs before the list is cleared, so if it raises, the loaded items stay. Nothing
    // is loaded here; the next Items call does that.
    if (m_refresh)
        m_refresh();
    m_items.clear();
    m_loaded = false;
}

// Card ----------------------------------------------------------------------

CollectionPtr Card::CollectionOf(const QString& kind)
{
    Enter(kind.toUtf8().constData());
    static const char* const kKinds[] = {"Certificates",         "Containers",         "DataObjects",
                                         "PrivateKeys",          "PublicKeys",         "HomelessCertificates",
                                         "HomelessPublicKeys",   "HomelessPrivateKeys"};
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
        throw ax::RuntimeError(5, kSource, "Unknown collection " + kind.toStdString());
    // A new kind gets a null entry first. If Loader raises, the entry stays null and the next
    // request tries again; otherwise the Collection built here is kept for later requests.
    CollectionPtr& kept = m_keptCollections[kind];
    if (!kept)
        kept = std::make_shared<Collection>(Loader(kind), kind == "PrivateKeys" ? CacheDropper() : nullptr,
                                            m_changes);
    return kept;
}

// Cert ----------------------------------------------------------------------

CSILib::CertPtr Cert::Decoded()
{
    const QByteArray value = Value();
    // The flag makes even an empty first value go through decoding. A failure is remembered like a
    // success: null is returned without another attempt until Value() gives different bytes.
    if (!m_decodedOnce || value != m_decodedValue) {
        m_decodedOnce = true;
        m_decodedValue = value;
        m_decoded.reset();
        try {
            m_decoded = CSILib::Cert::FromDer(value);
        } catch (const ax::RuntimeError&) {
            // not one DER certificate
        }
    }
    return m_decoded;
}

namespace {

// Reads one member of the decoded certificate, or gives T{} when there is none: an empty text, a
// null date, or 0 for the version and the extension count.
template <class T, class F>
T Field(const CSILib::CertPtr& cert, F read)
{
    return cert ? read(*cert) : T{};
}

} // namespace

QString Cert::Subject() { return Field<QString>(Decoded(), [](CSILib::Cert& c) { return c.Subject(); }); }
QString Cert::Issuer() { return Field<QString>(Decoded(), [](CSILib::Cert& c) { return c.Issuer(); }); }
QDateTime Cert::ValidFrom() { return Field<QDateTime>(Decoded(), [](CSILib::Cert& c) { return c.ValidFrom(); }); }
QDateTime Cert::ValidTo() { return Field<QDateTime>(Decoded(), [](CSILib::Cert& c) { return c.ValidTo(); }); }
QString Cert::SerialNumber() { return Field<QString>(Decoded(), [](CSILib::Cert& c) { return c.SerialNumber(); }); }
QString Cert::PublicKey() { return Field<QString>(Decoded(), [](CSILib::Cert& c) { return c.PublicKey(); }); }
std::int32_t Cert::Version() { return Field<std::int32_t>(Decoded(), [](CSILib::Cert& c) { return c.Version(); }); }
QString Cert::SignatureAlgorithm()
{
    return Field<QString>(Decoded(), [](CSILib::Cert& c) { return c.SignatureAlgorithm(); });
}
std::int32_t Cert::ExtensionCount()
{
    return Field<std::int32_t>(Decoded(), [](CSILib::Cert& c) { return c.ExtensionCount(); });
}

QObject* Cert::Extension(int index)
{
    // Without a decoded certificate no index can be valid, so this raises 9 where the getters
    // above fall back to an empty value.
    CSILib::CertPtr decoded = Decoded();
    if (!decoded)
        throw ax::RuntimeError(9, kSource);
    return decoded->Extension(index);
}

bool Cert::SaveToFile(const QString& path)
{
    CSILib::CertPtr decoded = Decoded();
    return decoded && decoded->SaveToFile(path);
}

namespace {

// Deleters for unique_ptr, so that each early return of Validate frees what was built up to there.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates together with the stack, so an X509 that was pushed belongs to the stack.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// d2i_X509 advances the pointer it is given, hence the local copy. Gives null for bytes that do
// not parse; otherwise the caller owns the result.
X509* Parse(const BYTE* bytes, DWORD length)
{
    const unsigned char* p = bytes;
    return d2i_X509(nullptr, &p, static_cast<long>(length));
}

// Every certificate of the named system store of the location; a store that
// cannot be opened gives none.
template <class Add>
void EachInStore(DWORD location, const char* name, Add add)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                     location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, name);
    if (!store)
        return;
    // Each call frees the context passed in, so running to the null end leaves none to free.
    // Entries that do not parse are skipped, and add takes over ownership of x.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));)
        if (X509* x = Parse(c->pbCertEncoded, c->cbCertEncoded))
            add(x);
    CertCloseStore(store, 0);
}

} // namespace

// Looks for a chain from this certificate to one in the Root stores, with the CA stores supplying
// links in between. False also stands for a value that does not decode and for a failed
// allocation.
bool Cert::Validate()
{
    CSILib::CertPtr decoded = Decoded();
    if (!decoded)
        return false;
    const QByteArray& der = decoded->Der();
    std::unique_ptr<X509, X509Free> leaf(
        Parse(reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size())));
    std::unique_ptr<X509_STORE, StoreFree> anchors(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    if (!leaf || !anchors || !intermediates)
        return false;
    for (DWORD location : {DWORD(CERT_SYSTEM_STORE_CURRENT_USER), DWORD(CERT_SYSTEM_STORE_LOCAL_MACHINE)}) {
        EachInStore(location, "Root", [&](X509* x) {
            X509_STORE_add_cert(anchors.get(), x); // a duplicate is refused and harmless
            // The store takes a reference of its own, so this one is given back whether or not the
            // certificate was added.
            X509_free(x);
        });
        EachInStore(location, "CA", [&](X509* x) {
            // A successful push hands x over to the stack; only after a failed one is it still
            // ours to free.
            if (!sk_X509_push(intermediates.get(), x))
                X509_free(x);
        });
    }
    // Declared last and so destroyed first: the context refers to the store, the leaf and the
    // stack without owning them.
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), anchors.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    // The dates of every certificate of the chain are checked against now.
    return X509_verify_cert(context.get()) == 1;
}

} // namespace RUDEdi
