/*
 * Maps certificates and data objects to records on the card. Attributes pass straight through to
 * the record, while the value travels through ReadRawValue and WriteRawValue as bytes together
 * with their compression method. On a card of edge family 3 a certificate's record holds just a
 * two-byte container id, and the certificate itself is read, stored and cleared through the card's
 * edge. Raw values are read and written under the card lock, so record and container are handled
 * in one go.
 */
#include "cci/EdgeValues.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeKeys.h"
#include "cci/Errors.h"

#include "pki/X509Certificate.h"

#include <algorithm>

namespace cci {

namespace {

// The prefix byte of a certificate in a GSC-IS container for a method.
std::uint8_t GscisPrefix(int method) {
    // A method other than these two, no compression included, gets prefix 0.
    switch (method) {
    case cmZlib: return 1;
    case cmGzip: return 2;
    default: return 0;
    }
}

// Size index and slot together name one key on the card; StoreKeyCertificate takes both.
struct KeySlot {
    int SizeIndex = 0;
    std::uint8_t Slot = 0;
};

// The card key slot of the private key whose modulus is the certificate's,
// searched in zones 2, 4, 1 and 3.
std::optional<KeySlot> FindKeyOf(CEdgeCard& card, const scu::Blob& modulus) {
    for (int zone : {2, 4, 1, 3}) {
        // An exception gives up the remaining records of this zone but not the search, so a zone
        // that cannot be read does not hide a key in a later one.
        try {
            CEdgeObjectStore& store = card.ObjectStore(zone);
            // Record number 0 ends the walk, both for an empty zone and after the last record.
            for (std::uint8_t record = store.FirstRecord(rkPrivateKey); record; record = store.NextRecord(record)) {
                CEdgePrivateKeyRecord key(card, record, zone);
                scu::Blob stored = key.ReadValue(CEdgePrivateKeyRecord::kModulus);
                // The record keeps the modulus in the opposite byte order to the certificate:
                // stored bytes 01 02 03 match a certificate modulus 03 02 01. The first match
                // wins, so the zone order decides between duplicates.
                if (scu::Blob(stored.rbegin(), stored.rend()) == modulus)
                    return KeySlot{key.KeySizeIndex(), key.KeySlot()};
            }
        } catch (const scu::Exception&) {
        }
    }
    return std::nullopt;
}

// High byte first, so id 0x0102 becomes 01 02. DoDelete and ReadRawValue put it together again as
// id[0] << 8 | id[1] and must keep the same order.
scu::Blob ContainerId(std::uint16_t id) {
    return scu::Blob{static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
}

} // namespace

// ---- certificate ---------------------------------------------------------------

CEdgeCertificate::CEdgeCertificate(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeCertificate(card, std::make_unique<CEdgeCertificateRecord>(card, record, zone)) {}

// The base classes are initialised before m_record, so they can still ask the record for its zone
// before the pointer is moved away.
CEdgeCertificate::CEdgeCertificate(CEdgeCard& card, std::unique_ptr<CEdgeCertificateRecord> record)
    : CCertificate(CCardHandle(&card), record->Zone()),
      CCompressedValue(CCardHandle(&card), record->Zone(), false, card.DefaultCompression()),
      m_record(std::move(record)) {}

CEdgeCertificate::~CEdgeCertificate() = default;

bool CEdgeCertificate::OnGscisEdge() const { return EdgeFamily(m_record->Card().Type()) == 3; }

scu::Blob CEdgeCertificate::ID() { return m_record->ReadValue(CEdgeCertificateRecord::kId); }
void CEdgeCertificate::SetID(const scu::Blob& id) { m_record->WriteValue(CEdgeCertificateRecord::kId, id); }
scu::Blob CEdgeCertificate::Issuer() { return m_record->ReadValue(CEdgeCertificateRecord::kIssuer); }
void CEdgeCertificate::SetIssuer(const scu::Blob& issuer) {
    m_record->WriteValue(CEdgeCertificateRecord::kIssuer, issuer);
}
std::string CEdgeCertificate::Label() {
    return scu::AsString(m_record->ReadValue(CEdgeCertificateRecord::kLabel));
}
void CEdgeCertificate::SetLabel(const std::string& label) {
    m_record->WriteValue(CEdgeCertificateRecord::kLabel, scu::AsBlob(label));
}
scu::Blob CEdgeCertificate::Subject() { return m_record->ReadValue(CEdgeCertificateRecord::kSubject); }
void CEdgeCertificate::SetSubject(const scu::Blob& subject) {
    m_record->WriteValue(CEdgeCertificateRecord::kSubject, subject);
}
bool CEdgeCertificate::Modifiable() { return m_record->IsModifiable(); }
void CEdgeCertificate::SetModifiable(bool modifiable) { m_record->SetFlag(0, modifiable); }
scu::Blob CEdgeCertificate::SerialNumber() { return m_record->ReadValue(CEdgeCertificateRecord::kSerial); }
void CEdgeCertificate::SetSerialNumber(const scu::Blob& serialNumber) {
    m_record->WriteValue(CEdgeCertificateRecord::kSerial, serialNumber);
}

void CEdgeCertificate::DoDelete() {
    CCardLock lock(&m_record->Card());
    // The container goes first, because its id is found in the record that is deleted below. A
    // record without a value has no container to clear.
    if (OnGscisEdge() && m_record->Handle(CEdgeCertificateRecord::kValue)) {
        scu::Blob id = m_record->ReadValue(CEdgeCertificateRecord::kValue);
        // A value of another length is no container id, and then just the record is deleted.
        if (id.size() == 2)
            m_record->Card().Edge().ClearCertificate(static_cast<std::uint16_t>(id[0] << 8 | id[1]));
    }
    m_record->Delete();
}

// The record handle alone does not decide; the storage class must match as well.
bool CEdgeCertificate::IsEqual(CCertificate& other) {
    auto* certificate = dynamic_cast<CEdgeCertificate*>(&other);
    return certificate && certificate->RecordHandle() == RecordHandle() &&
           certificate->CCertificate::StorageClass() == CCertificate::StorageClass();
}

bool CEdgeCertificate::IsPrivate() { return IsPrivateZone(m_record->Zone()); }

StoredValue CEdgeCertificate::ReadRawValue() {
    CCardLock lock(&m_record->Card());
    // Outside family 3 the record's value is the certificate itself, not an id.
    if (!OnGscisEdge())
        return StoredValue{m_record->ReadValue(CEdgeCertificateRecord::kValue), m_record->Compression()};
    scu::Blob id = m_record->ReadValue(CEdgeCertificateRecord::kValue);
    // Without a valid id there is no container to read, and the certificate counts as having no
    // value.
    if (id.size() != 2)
        return StoredValue{};
    scu::Blob stored = m_record->Card().Edge().ReadCertificate(static_cast<std::uint16_t>(id[0] << 8 | id[1]));
    // The first byte is the prefix that WriteToGscisContainer put there. It is dropped, and the
    // method is taken from the record instead. An empty container has no prefix to drop.
    return StoredValue{stored.empty() ? stored : stored.substr(1), m_record->Compression()};
}

void CEdgeCertificate::WriteRawValue(const StoredValue& stored) {
    CCardLock lock(&m_record->Card());
    if (OnGscisEdge())
        return WriteToGscisContainer(stored);
    m_record->SetCompression(stored.Method);
    m_record->WriteValue(CEdgeCertificateRecord::kValue, stored.Bytes);
    // The method and the bytes are both set before the record is stored, since ReadRawValue needs
    // them to agree.
    m_record->Store();
}

// The container receives the bytes as they came in, still compressed. They are decompressed here
// just to learn the validity dates and the modulus, so a value that does not parse as a
// certificate fails before a container is written.
void CEdgeCertificate::WriteToGscisContainer(const StoredValue& stored) {
    CEdgeCard& card = m_record->Card();
    m_record->SetCompression(stored.Method);
    // A gzip value of 500 bytes becomes 501 bytes, the first of them 2.
    scu::Blob prefixed = scu::Blob(1, GscisPrefix(stored.Method)) + stored.Bytes;
    pki::CX509Certificate certificate(Decompress(stored));
    const Date notBefore = DateFromText(certificate.NotBefore());
    const Date notAfter = DateFromText(certificate.NotAfter());
    std::uint16_t id = 0;
    // A certificate whose private key is on the card is stored under that key's slot and size; one
    // without a key there goes to StoreCertificate.
    if (std::optional<KeySlot> key = FindKeyOf(card, certificate.Modulus())) {
        id = card.Edge().StoreKeyCertificate(key->Slot, key->SizeIndex, prefixed, notBefore, notAfter);
    } else {
        KeySizeIndex(certificate.Modulus().size()); // a key size the card has, before any container is written
        id = card.Edge().StoreCertificate(prefixed, notBefore, notAfter);
    }
    // With id 0 the record's value is left as it was.
    if (id)
        m_record->WriteValue(CEdgeCertificateRecord::kValue, ContainerId(id));
}

// ---- data object ---------------------------------------------------------------

CEdgeDataObject::CEdgeDataObject(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeDataObject(card, std::make_unique<CEdgeDataObjectRecord>(card, record, zone)) {}

CEdgeDataObject::CEdgeDataObject(CEdgeCard& card, std::unique_ptr<CEdgeDataObjectRecord> record)
    : CDataObject(CCardHandle(&card), record->Zone()),
      CCompressedValue(CCardHandle(&card), record->Zone(), false, card.DefaultCompression()),
      m_record(std::move(record)) {}

CEdgeDataObject::~CEdgeDataObject() = default;

std::string CEdgeDataObject::Application() {
    return scu::AsString(m_record->ReadValue(CEdgeDataObjectRecord::kApplication));
}
void CEdgeDataObject::SetApplication(const std::string& application) {
    m_record->WriteValue(CEdgeDataObjectRecord::kApplication, scu::AsBlob(application));
}
std::string CEdgeDataObject::Label() { return scu::AsString(m_record->ReadValue(CEdgeDataObjectRecord::kLabel)); }
void CEdgeDataObject::SetLabel(const std::string& label) {
    m_record->WriteValue(CEdgeDataObjectRecord::kLabel, scu::AsBlob(label));
}
bool CEdgeDataObject::Modifiable() { return m_record->IsModifiable(); }
void CEdgeDataObject::SetModifiable(bool modifiable) { m_record->SetFlag(0, modifiable); }
void CEdgeDataObject::DoDelete() { m_record->Delete(); }

bool CEdgeDataObject::IsEqual(CDataObject& other) {
    auto* object = dynamic_cast<CEdgeDataObject*>(&other);
    return object && object->RecordHandle() == RecordHandle() &&
           object->CDataObject::StorageClass() == CDataObject::StorageClass();
}

bool CEdgeDataObject::IsPrivate() { return IsPrivateZone(m_record->Zone()); }

StoredValue CEdgeDataObject::ReadRawValue() {
    CCardLock lock(&m_record->Card());
    // A data object whose value was not written yet has no handle for it and reads as an empty
    // value.
    if (!m_record->Handle(CEdgeDataObjectRecord::kValue))
        return StoredValue{};
    return StoredValue{m_record->ReadValue(CEdgeDataObjectRecord::kValue), m_record->Compression()};
}

void CEdgeDataObject::WriteRawValue(const StoredValue& stored) {
    CCardLock lock(&m_record->Card());
    // The method is kept beside the bytes because ReadRawValue takes it from the record to tell
    // how they are to be unpacked.
    m_record->SetCompression(stored.Method);
    m_record->WriteValue(CEdgeDataObjectRecord::kValue, stored.Bytes);
    m_record->Store();
}

} // namespace cci
