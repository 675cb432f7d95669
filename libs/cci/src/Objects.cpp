// The locked base operations of the card object interfaces.
#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/Errors.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "cci/SecretKey.h"

namespace cci {
namespace {

// Both card locks, then the owner test, then the format's comparison.
template <class Object, class SameOwner>
bool EqualUnderLocks(Object& a, Object& b, SameOwner sameOwner)
{
    CCardLockPair locks(*a.CardHandle(), *b.CardHandle());
    // The owner test comes first, so IsEqual is never asked to compare objects of different cards.
    return sameOwner(a, b) && a.IsEqual(b);
}

bool OnOneCard(const CCardBinding& a, const CCardBinding& b) { return a.SameCard(b); }
bool OnOneCardInOneClass(const CCardObject& a, const CCardObject& b)
{
    return a.SameCardAndClass(b);
}

template <class Object>
bool Refers(const CHandle<Object>& held, Object& object)
{
    // An empty handle refers to nothing. The address test avoids the comparison under locks when
    // both are the same object.
    return held && (held.get() == &object || *held == object);
}

// Drops the references of every key pair of the card (signature pair first)
// to an object, through the pair's getter and setter for that kind. Pairs are
// made one at a time, so that each sees the references stored before it.
template <class Object, class Handle>
void UnlinkFromKeyPairs(Object& object, Handle (CKeyPair::*get)(),
                        void (CKeyPair::*set)(const Handle&))
{
    for (const CContainerHandle& container : object.CardHandle()->ContainerList()) {
        for (int index : {kpSignature, kpExchange}) {
            CKeyPairHandle pair = container->KeyPair(index);
            // The test may compare contents through operator==, so callers unlink an object before
            // they delete it.
            if (Refers<Object>(((*pair).*get)(), object))
                ((*pair).*set)(Handle());
        }
    }
}

} // namespace

// Container

CContainer::CContainer(const CCardHandle& card, std::int32_t storageClass)
    : CCardObject(card, storageClass)
{
}

void CContainer::Delete()
{
    // KeyPair and the Delete calls below lock the same card again, so this relies on card locks
    // that nest.
    CCardLock lock(CardHandle());
    // Each pair is made only when its turn comes: a pair may copy its
    // references when it is made, and the first pair's deletions change them.
    for (int index : {kpExchange, kpSignature}) {
        CKeyPairHandle pair = KeyPair(index);
        // The Delete of a key or certificate also clears references to it in other containers'
        // pairs, not just in this one.
        if (CPublicKeyHandle key = pair->PublicKey())
            key->Delete();
        if (CPrivateKeyHandle key = pair->PrivateKey())
            key->Delete();
        if (CCertificateHandle certificate = pair->Certificate())
            certificate->Delete();
    }
    // The default is cleared while the container still exists, since the test may have to compare
    // it with the stored one.
    if (Refers<CContainer>(CardHandle()->DefaultContainer(), *this))
        CardHandle()->SetDefaultContainer(CContainerHandle());
    DoDelete();
}

CKeyPairHandle CContainer::ExchangeKeyPair()
{
    CCardLock lock(CardHandle());
    return CardHandle()->MakeKeyPair(CContainerHandle(this), kpExchange);
}

CKeyPairHandle CContainer::SignatureKeyPair()
{
    CCardLock lock(CardHandle());
    return CardHandle()->MakeKeyPair(CContainerHandle(this), kpSignature);
}

// The checked way to a pair: an index other than the two known ones throws ccBadValue.
CKeyPairHandle CContainer::KeyPair(int index)
{
    switch (index) {
    case kpExchange:
        return ExchangeKeyPair();
    case kpSignature:
        return SignatureKeyPair();
    default:
        throw Exception(ccBadValue);
    }
}

bool CContainer::HasKeyPair(int index)
{
    // One part is enough, and the getters stop at the first one found. A bad index throws instead
    // of giving false.
    CKeyPairHandle pair = KeyPair(index);
    return pair->PublicKey() || pair->PrivateKey() || pair->Certificate();
}

bool CContainer::operator==(CContainer& other) { return EqualUnderLocks(*this, other, OnOneCard); }

// Key pair

CKeyPair::CKeyPair(const CCardHandle& card, const CContainerHandle& container, int index)
    : CCardBinding(card), m_container(container), m_index(index)
{
    // Only -1 is refused here; CContainer::KeyPair does the stricter check.
    if (index == -1)
        throw Exception(ccBadValue);
}

bool CKeyPair::operator==(CKeyPair& other) { return EqualUnderLocks(*this, other, OnOneCard); }

// Certificate

CCertificate::CCertificate(const CCardHandle& card, std::int32_t storageClass)
    : CCardObject(card, storageClass)
{
}

bool CCertificate::operator==(CCertificate& other)
{
    return EqualUnderLocks(*this, other, OnOneCardInOneClass);
}

void CCertificate::Delete()
{
    CCardLock lock(CardHandle());
    // Unlinking and deleting share one lock, so other users of the lock do not see a key pair that
    // refers to a deleted certificate.
    UnlinkFromKeyPairs(*this, &CKeyPair::Certificate, &CKeyPair::SetCertificate);
    DoDelete();
}

// Data object

CDataObject::CDataObject(const CCardHandle& card, std::int32_t storageClass)
    : CCardObject(card, storageClass)
{
}

bool CDataObject::operator==(CDataObject& other)
{
    return EqualUnderLocks(*this, other, OnOneCardInOneClass);
}

void CDataObject::Delete()
{
    // No unlinking is needed, as the key pair references handled here are to keys and
    // certificates.
    CCardLock lock(CardHandle());
    DoDelete();
}

// Public key

CPublicKey::CPublicKey(const CCardHandle& card, std::int32_t storageClass)
    : CCardObject(card, storageClass)
{
}

void CPublicKey::Delete()
{
    CCardLock lock(CardHandle());
    UnlinkFromKeyPairs(*this, &CKeyPair::PublicKey, &CKeyPair::SetPublicKey);
    DoDelete();
}

bool CPublicKey::operator==(CPublicKey& other)
{
    return EqualUnderLocks(*this, other, OnOneCardInOneClass);
}

// The public call takes the lock and DoSetKeyValue does the work, so the format's part runs with
// the card locked. The other key operations follow the same pattern.
void CPublicKey::SetKeyValue(const CRsaPublicKeyValue& value)
{
    CCardLock lock(CardHandle());
    DoSetKeyValue(value);
}

CRsaPublicKeyValue CPublicKey::KeyValue()
{
    CCardLock lock(CardHandle());
    return DoKeyValue();
}

// Private key

CPrivateKey::CPrivateKey(const CCardHandle& card, std::int32_t storageClass)
    : CCardObject(card, storageClass)
{
}

// The default for formats without key slots. It takes no lock itself; LockedUseKeySlot is the
// entry that does.
void CPrivateKey::UseKeySlot(const CRsaPublicKeyValue&, int, int)
{
    throw Exception(ccNotSupported);
}

bool CPrivateKey::operator==(CPrivateKey& other)
{
    return EqualUnderLocks(*this, other, OnOneCardInOneClass);
}

void CPrivateKey::Delete()
{
    CCardLock lock(CardHandle());
    UnlinkFromKeyPairs(*this, &CKeyPair::PrivateKey, &CKeyPair::SetPrivateKey);
    DoDelete();
}

void CPrivateKey::SetKeyValue(const CRsaPrivateKeyValue& value)
{
    CCardLock lock(CardHandle());
    DoSetKeyValue(value);
}

void CPrivateKey::UnwrapKey(const scu::Blob& wrappedKey, int format,
                            const CSecretKeyHandle& wrappingKey, int mode, const scu::Blob& iv)
{
    CCardLock lock(CardHandle());
    DoUnwrapKey(wrappedKey, format, wrappingKey, mode, iv);
}

CRsaPrivateKeyValue CPrivateKey::KeyValue()
{
    CCardLock lock(CardHandle());
    return DoKeyValue();
}

void CPrivateKey::LockedUseKeySlot(const CRsaPublicKeyValue& value, int keySizeIndex, int keySlot)
{
    CCardLock lock(CardHandle());
    UseKeySlot(value, keySizeIndex, keySlot);
}

// PIN

CPin::CPin(const CCardHandle& card) : CCardBinding(card) {}

// Expressed as Set with an empty PIN and type 0, so the format's Set decides whether a reset is
// possible. The GSC-IS one answers ccInvalidArgument.
void CPin::Reset() { Set(scu::SecureBytes(), 0); }

void RequireNewPin(const scu::SecureBytes& newPin)
{
    // Only emptiness is tested here; the length range depends on the card's policy and is left to
    // the caller.
    if (newPin.empty())
        throw Exception(ccTooShort);
}

scu::SecureBytes PadPin(const scu::SecureBytes& pin, std::size_t length)
{
    // A long PIN is refused, never cut, as a shortened one would be a different PIN.
    if (pin.size() > length)
        throw Exception(ccTooLong);
    scu::SecureBytes padded(pin);
    // Six digits padded to 8 get two 0xFF bytes, which cannot be mistaken for digits. A PIN of
    // full length stays unchanged.
    padded.resize(length, 0xFF);
    return padded;
}

// Secret key

CSecretKey::CSecretKey(const CCardHandle& card) : CCardBinding(card) {}

scu::Blob CSecretKey::Crypt(bool flag, const CSecretKeyHandle& otherKey, int mode,
                            const scu::Blob& iv)
{
    // Locks this key's card only; the other key is passed on as it is.
    CCardLock lock(CardHandle());
    return DoCrypt(flag, otherKey, mode, iv);
}

} // namespace cci
