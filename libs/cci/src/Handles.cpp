/*
 * Creates card objects and wraps them in handles: the card handle connects to a named reader, and
 * the others ask an existing card's factory methods for the object, so the card decides which
 * implementation is made.
 */
#include "cci/Handles.h"

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

namespace cci {

CCardHandle::CCardHandle(const std::string& readerName) : CHandle(Connect(readerName)) {}

CContainerHandle::CContainerHandle(const CCardHandle& card, int zone)
    : CHandle(card->MakeContainer(zone))
{
}

CCertificateHandle::CCertificateHandle(const CCardHandle& card, int zone)
    : CHandle(card->MakeCertificate(zone))
{
}

CDataObjectHandle::CDataObjectHandle(const CCardHandle& card, int zone)
    : CHandle(card->MakeDataObject(zone))
{
}

CPrivateKeyHandle::CPrivateKeyHandle(const CCardHandle& card, int zone)
    : CHandle(card->MakePrivateKey(zone))
{
}

CPublicKeyHandle::CPublicKeyHandle(const CCardHandle& card, int zone)
    : CHandle(card->MakePublicKey(zone))
{
}

// The index picks the pair within the container; the CKeyPair constructor rejects -1 with
// ccBadValue.
CKeyPairHandle::CKeyPairHandle(const CCardHandle& card, const CContainerHandle& container, int index)
    : CHandle(card->MakeKeyPair(container, index))
{
}

} // namespace cci
