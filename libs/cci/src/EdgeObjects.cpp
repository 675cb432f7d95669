// Placeholders until the native card's object classes are built.
#include "cci/EdgeObjects.h"

#include "cci/Errors.h"

namespace cci {
namespace {

template <class Object> Object* NotYet() { throw Exception(ccNotSupported); }

} // namespace

CCertificate* OpenEdgeCertificate(CEdgeCard&, std::uint8_t, int) { return NotYet<CCertificate>(); }
CContainer* OpenEdgeContainer(CEdgeCard&, std::uint8_t, int) { return NotYet<CContainer>(); }
CDataObject* OpenEdgeDataObject(CEdgeCard&, std::uint8_t, int) { return NotYet<CDataObject>(); }
CPrivateKey* OpenEdgePrivateKey(CEdgeCard&, std::uint8_t, int) { return NotYet<CPrivateKey>(); }
CPublicKey* OpenEdgePublicKey(CEdgeCard&, std::uint8_t, int) { return NotYet<CPublicKey>(); }

CCertificate* CreateEdgeCertificate(CEdgeCard&, int) { return NotYet<CCertificate>(); }
CContainer* CreateEdgeContainer(CEdgeCard&, int) { return NotYet<CContainer>(); }
CDataObject* CreateEdgeDataObject(CEdgeCard&, int) { return NotYet<CDataObject>(); }
CPrivateKey* CreateEdgePrivateKey(CEdgeCard&, int) { return NotYet<CPrivateKey>(); }
CPublicKey* CreateEdgePublicKey(CEdgeCard&, int) { return NotYet<CPublicKey>(); }

CKeyPair* MakeEdgeKeyPair(CEdgeCard&, const CContainerHandle&, int) { return NotYet<CKeyPair>(); }

} // namespace cci
