// The native card's objects over their records: the makers the card calls
// to open the records it finds and to create new ones.
//
// The object classes define these makers (src/EdgeObjects.cpp); until they
// exist every maker raises ccNotSupported.
#pragma once

#include "cci/Handles.h"

#include <cstdint>

namespace cci {

class CEdgeCard;

// Every object of the native card lives in one record of its zone's store.
class CEdgeRecordObject {
public:
    virtual ~CEdgeRecordObject() = default;
    virtual std::uint8_t RecordHandle() const = 0;
};

// An existing record; the record is read lazily. Each returns a new object
// with a count of 0, which a typed handle takes.
CCertificate* OpenEdgeCertificate(CEdgeCard& card, std::uint8_t record, int zone);
CContainer* OpenEdgeContainer(CEdgeCard& card, std::uint8_t record, int zone);
CDataObject* OpenEdgeDataObject(CEdgeCard& card, std::uint8_t record, int zone);
CPrivateKey* OpenEdgePrivateKey(CEdgeCard& card, std::uint8_t record, int zone);
CPublicKey* OpenEdgePublicKey(CEdgeCard& card, std::uint8_t record, int zone);

// A new record in the zone's store, stored at once.
CCertificate* CreateEdgeCertificate(CEdgeCard& card, int zone);
CContainer* CreateEdgeContainer(CEdgeCard& card, int zone);
CDataObject* CreateEdgeDataObject(CEdgeCard& card, int zone);
CPrivateKey* CreateEdgePrivateKey(CEdgeCard& card, int zone);
CPublicKey* CreateEdgePublicKey(CEdgeCard& card, int zone);

// index 0 is the exchange key pair, 1 the signature key pair.
CKeyPair* MakeEdgeKeyPair(CEdgeCard& card, const CContainerHandle& container, int index);

} // namespace cci
