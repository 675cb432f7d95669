/*
 * Implements containers and their key pairs on top of a container record on the card. A container
 * passes its name and its deletion straight to the record. A key pair instead copies its
 * references and flag from the record when it is built, answers from that copy, and writes both
 * back through StoreReferences after a change. A reference is a record number with its zone, from
 * which the certificate and key objects are opened on demand.
 */
#include "cci/EdgeContainer.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeKeys.h"
#include "cci/EdgeValues.h"
#include "cci/Errors.h"

namespace cci {

CEdgeContainer::CEdgeContainer(CEdgeCard& card, std::uint8_t record, int zone)
    : CEdgeContainer(card, std::make_unique<CEdgeContainerRecord>(card, record, zone)) {}

// The base is initialised first, so record->Zone() is read before the pointer is moved into
// m_record.
CEdgeContainer::CEdgeContainer(CEdgeCard& card, std::unique_ptr<CEdgeContainerRecord> record)
    : CContainer(CCardHandle(&card), record->Zone()), m_record(std::move(record)) {}

CEdgeContainer::~CEdgeContainer() = default;

std::string CEdgeContainer::Name() { return scu::AsString(m_record->ReadValue(CEdgeContainerRecord::kName)); }

void CEdgeContainer::SetName(const std::string& name) {
    m_record->WriteValue(CEdgeContainerRecord::kName, scu::AsBlob(name));
}

void CEdgeContainer::DoDelete() { m_record->Delete(); }

bool CEdgeContainer::IsEqual(CContainer& other) {
    auto* container = dynamic_cast<CEdgeContainer*>(&other);
    // A record number says nothing without its zone, so both must match.
    return container && container->RecordHandle() == RecordHandle() &&
           container->StorageClass() == StorageClass();
}

// ---- key pair ----------------------------------------------------------------

CEdgeKeyPair::CEdgeKeyPair(CEdgeCard& card, const CContainerHandle& container, int index)
    : CKeyPair(CCardHandle(&card), container, index), m_card(card) {
    CCardLock lock(&card);
    m_references = ContainerRecord().References(index);
    m_flag = ContainerRecord().TestFlag(static_cast<unsigned int>(index));
}

CEdgeContainerRecord& CEdgeKeyPair::ContainerRecord() const {
    // The static_cast does not check: the pair must belong to a CEdgeContainer.
    return static_cast<CEdgeContainer&>(*Container()).Record();
}

void CEdgeKeyPair::StoreReferences() {
    CCardLock lock(&m_card);
    ContainerRecord().SetFlag(static_cast<unsigned int>(Index()), m_flag);
    ContainerRecord().SetReferences(Index(), m_references);
}

// The reference passed in is a member of m_references, so changing it changes what StoreReferences
// writes. A null object leaves the default reference, which clears the entry; the getters return
// an empty handle when the record is 0.
template <class Object> void CEdgeKeyPair::SetReference(EdgeReference& reference, Object* object) {
    CCardLock lock(&m_card);
    reference = EdgeReference{};
    if (object) {
        auto& recordObject = dynamic_cast<CEdgeRecordObject&>(*object);
        reference = EdgeReference{recordObject.RecordHandle(), static_cast<std::uint8_t>(object->StorageClass())};
    }
    StoreReferences();
}

bool CEdgeKeyPair::Flag() { return m_flag; }

void CEdgeKeyPair::SetFlag(bool flag) {
    CCardLock lock(&m_card);
    m_flag = flag;
    StoreReferences();
}

CCertificateHandle CEdgeKeyPair::Certificate() {
    const EdgeReference& reference = m_references.Certificate;
    if (!reference.Record)
        return {};
    return OpenEdgeCertificate(m_card, reference.Record, reference.Zone);
}

void CEdgeKeyPair::SetCertificate(const CCertificateHandle& certificate) {
    SetReference(m_references.Certificate, certificate ? &*certificate : nullptr);
}

CPrivateKeyHandle CEdgeKeyPair::PrivateKey() {
    const EdgeReference& reference = m_references.PrivateKey;
    if (!reference.Record)
        return {};
    return OpenEdgePrivateKey(m_card, reference.Record, reference.Zone);
}

void CEdgeKeyPair::SetPrivateKey(const CPrivateKeyHandle& key) {
    SetReference(m_references.PrivateKey, key ? &*key : nullptr);
}

CPublicKeyHandle CEdgeKeyPair::PublicKey() {
    const EdgeReference& reference = m_references.PublicKey;
    if (!reference.Record)
        return {};
    return OpenEdgePublicKey(m_card, reference.Record, reference.Zone);
}

void CEdgeKeyPair::SetPublicKey(const CPublicKeyHandle& key) {
    SetReference(m_references.PublicKey, key ? &*key : nullptr);
}

bool CEdgeKeyPair::IsEqual(CKeyPair& other) {
    auto* pair = dynamic_cast<CEdgeKeyPair*>(&other);
    // Compares the references alone: two pairs can be equal although their index or flag differs.
    return pair && pair->m_references == m_references;
}

} // namespace cci
