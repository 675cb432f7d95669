// The native card's object makers: existing records and new ones.
#include "cci/EdgeObjects.h"

#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeContainer.h"
#include "cci/EdgeKeys.h"
#include "cci/EdgeValues.h"

namespace cci {

namespace {

// Makes the record on the card first and then wraps its number in a new object. The lock spans
// both steps, so the record is not left open to others between them. The result is a plain pointer
// from new, which nothing here deletes.
template <class Object, class Record> Object* Create(CEdgeCard& card, int zone) {
    CCardLock lock(&card);
    return new Object(card, CreateEdgeRecord<Record>(card, zone));
}

} // namespace

CCertificate* OpenEdgeCertificate(CEdgeCard& card, std::uint8_t record, int zone) {
    return new CEdgeCertificate(card, record, zone);
}

CContainer* OpenEdgeContainer(CEdgeCard& card, std::uint8_t record, int zone) {
    // Held while the constructor runs, which the other open functions here do not do.
    CCardLock lock(&card);
    return new CEdgeContainer(card, record, zone);
}

CDataObject* OpenEdgeDataObject(CEdgeCard& card, std::uint8_t record, int zone) {
    return new CEdgeDataObject(card, record, zone);
}

CPrivateKey* OpenEdgePrivateKey(CEdgeCard& card, std::uint8_t record, int zone) {
    return new CEdgePrivateKey(card, record, zone);
}

CPublicKey* OpenEdgePublicKey(CEdgeCard& card, std::uint8_t record, int zone) {
    return new CEdgePublicKey(card, record, zone);
}

CCertificate* CreateEdgeCertificate(CEdgeCard& card, int zone) {
    // The two types must belong together: the second selects the record that is made, the first
    // the object that interprets it.
    return Create<CEdgeCertificate, CEdgeCertificateRecord>(card, zone);
}

CContainer* CreateEdgeContainer(CEdgeCard& card, int zone) {
    return Create<CEdgeContainer, CEdgeContainerRecord>(card, zone);
}

CDataObject* CreateEdgeDataObject(CEdgeCard& card, int zone) {
    return Create<CEdgeDataObject, CEdgeDataObjectRecord>(card, zone);
}

CPrivateKey* CreateEdgePrivateKey(CEdgeCard& card, int zone) {
    return Create<CEdgePrivateKey, CEdgePrivateKeyRecord>(card, zone);
}

CPublicKey* CreateEdgePublicKey(CEdgeCard& card, int zone) {
    return Create<CEdgePublicKey, CEdgePublicKeyRecord>(card, zone);
}

// Takes the container's handle and an index instead of a record number, and makes no record
// itself.
CKeyPair* MakeEdgeKeyPair(CEdgeCard& card, const CContainerHandle& container, int index) {
    return new CEdgeKeyPair(card, container, index);
}

} // namespace cci
