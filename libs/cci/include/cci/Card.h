// The connected card of one on-card format, and the choice of that format.
#pragma once

#include "cci/Handles.h"

#include "iop/SmartCard.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cci {

class CRsaPublicKeyValue;

// The card's maker of new objects of its format. Each operation returns a
// new object with a count of 0, which a typed handle takes.
class CObjectFactory {
public:
    virtual ~CObjectFactory() = default;

    virtual CCertificate* MakeCertificate(int zone) = 0;
    virtual CContainer* MakeContainer(int zone) = 0;
    virtual CDataObject* MakeDataObject(int zone) = 0;
    // index 0 is the exchange key pair, 1 the signature key pair.
    virtual CKeyPair* MakeKeyPair(const CContainerHandle& container, int index) = 0;
    virtual CPrivateKey* MakePrivateKey(int zone) = 0;
    virtual CPublicKey* MakePublicKey(int zone) = 0;
};

// Operation numbers of IsOperationSupported and IsKeyOperationSupported.
enum CardOperation : int {
    coNone = 0,
    coRsaPrivateKey = 1, // use and import of RSA private keys
    coRsaKeyGeneration = 2,
    coRandom = 3,
    coSecretKeys = 4, // IsOperationSupported only
};

// The virtual operations keep this order. A format that cannot do an
// operation raises ccNotSupported, one that cannot change an attribute
// ccReadOnly.
class CCard : public CRefCounted, public CObjectFactory {
public:
    ~CCard() override;

    // Under the card locks of both cards: equal reader names.
    virtual bool operator==(CCard& other);
    virtual bool operator!=(CCard& other);
    // Removes every object and key of the card.
    virtual void Erase() = 0;
    // Forgets cached card data (the serial number); formats extend it.
    virtual void ClearCache();
    // Hooks of the outermost card lock; the base does nothing.
    virtual void OnFirstLock();
    virtual void OnLastUnlock();
    // A type the format does not have raises ccBadIndex.
    virtual CPinHandle Pin(int type) = 0;
    virtual void Logout() = 0;
    // Null when no container is marked; a null handle clears the mark.
    virtual CContainerHandle DefaultContainer() = 0;
    virtual void SetDefaultContainer(const CContainerHandle& container) = 0;
    virtual std::string Label() = 0;
    virtual void SetLabel(const std::string& label) = 0;
    // Exactly 8 bytes; fewer raise ccTooShort, more ccTooLong, before any
    // card command.
    virtual void VerifyTransportKey(const scu::SecureBytes& key);
    // The value goes unchecked to the card's CHV verification.
    virtual void VerifyChv(const scu::SecureBytes& value);
    virtual scu::Blob GenerateRandom(std::size_t count) = 0;
    virtual CSecretKeyHandle ImportSecretKey(const CRsaPublicKeyValue& keyValue) = 0;
    virtual CSecretKeyHandle GenerateSecretKey(int kind) = 0;
    // Free bytes of a storage zone; 0 when the zone cannot be used.
    virtual std::uint32_t FreeSpace(int zone) = 0;
    virtual std::vector<CCertificateHandle> Certificates(int zone) = 0;
    virtual std::vector<CContainerHandle> Containers(int zone) = 0;
    virtual std::vector<CDataObjectHandle> DataObjects(int zone) = 0;
    virtual std::vector<CPrivateKeyHandle> PrivateKeys(int zone) = 0;
    virtual std::vector<CPublicKeyHandle> PublicKeys(int zone) = 0;
    // Read from the card once, then from the cache.
    virtual scu::Blob SerialNumber();
    // RSA key slots of a key size index (1..4).
    virtual std::uint32_t KeySlotCount(int keySizeIndex) = 0;
    // Size of a storage zone; 0 when the zone cannot be used.
    virtual std::uint32_t TotalSpace(int zone) = 0;
    // A CardOperation; another number raises ccInvalidArgument.
    virtual bool IsOperationSupported(int operation) = 0;
    virtual bool IsKeyOperationSupported(int keySizeIndex, int operation) = 0;
    virtual bool IsCapiEnabled() = 0;
    virtual bool IsWriteProtected() = 0;
    virtual bool IsPkcs11Enabled() = 0;
    virtual bool HeaderFlag2() = 0;
    virtual bool ChangesNeedLogin() = 0;
    virtual bool IsKeyGenerationEnabled() = 0;
    virtual std::uint8_t FormatVersion() = 0;
    // First work on a newly connected card, run once by Connect under the card lock.
    virtual void Initialize() = 0;

    std::string ReaderName() const { return m_readerName; }
    // Null only for cards made without a connected card object.
    iop::CSmartCard* SmartCard() const { return m_smartCard.get(); }
    // Nesting depth of the card locks held on the card.
    unsigned int LockCount() const { return m_lockCount; }
    iop::CMarker Marker(int type) const;
    iop::CCardProperties Properties() const;
    // Under the card lock: the containers of zones 1, 3, 2 and 4, in that order.
    std::vector<CContainerHandle> ContainerList();
    // Bytes of the card's challenge command, without the card lock.
    scu::Blob Challenge(std::size_t count);
    // Under the card lock: a card present with its protocol negotiated;
    // false on any failure.
    bool IsReady();

protected:
    CCard(std::string readerName, std::unique_ptr<iop::CSmartCard> smartCard);

private:
    friend class CCardLock;

    std::string m_readerName;
    std::unique_ptr<iop::CSmartCard> m_smartCard;
    bool m_serialValid = false;
    scu::Blob m_serial;
    unsigned int m_lockCount = 0;
};

// A format's entry: a new card of its format, or null when the card is not
// of its format. A factory that makes a card takes the connected card object
// from its owner; one that answers null leaves it there.
using CCardFormatFactory = CCard* (*)(const std::string& readerName,
                                      std::unique_ptr<iop::CSmartCard>& smartCard);

// The formats in the order Connect asks them, null-terminated.
extern const CCardFormatFactory FormatFactories[];

// Connects the reader's card and makes the card of the first format that
// recognises it (count 0: the caller wraps it in a CCardHandle). No format
// raises ccNoCardFormat; an exception from a factory or from Initialize ends
// the search and frees the card.
CCard* Connect(const std::string& readerName);
// The same with another factory table (null-terminated).
CCard* Connect(const std::string& readerName, const CCardFormatFactory* factories);
// The same over a card connected already: the card of the first format that
// takes it (count 0), or null with the connected card left with the caller
// when no format recognises it.
CCard* Connect(std::unique_ptr<iop::CSmartCard>& smartCard, const CCardFormatFactory* factories = FormatFactories);

} // namespace cci
