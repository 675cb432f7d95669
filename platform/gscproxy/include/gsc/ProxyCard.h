// The GSC-IS proxy card object: what the library "vrlGscProxy.dll" hands out
// through its export "getNewCard" (no arguments). The object is made with
// new and deleted through its virtual destructor; it must be initialised
// with a connected card before use.
//
// A refusal of the card from any operation is raised as
// iop::CSmartCard::Exception with the card's status word.
#pragma once

#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace iop {
class CSmartCard;
}

namespace gsc {

constexpr const char* kProxyLibrary = "vrlGscProxy.dll";
constexpr const char* kNewCardExport = "getNewCard";

// The buffers of a container.
enum BufferType : std::uint8_t {
    btTag = 1,   // the tags and lengths of the container's elements
    btValue = 2, // their values
};

// A container's record. Capacities count the buffers' 2-byte length headers.
// A card that answers the first four bytes only leaves the rest at zero.
struct ContainerProperties {
    std::uint16_t ValueBufferSize = 0;
    std::uint8_t KeyLength = 0; // in units of 8 bytes; 0 for a container without a key
    bool InUse = false;         // the container belongs to other software
    std::uint16_t TagBufferSize = 0;
    std::uint8_t ReadRule = 0;
    std::uint8_t WriteRule = 0;
    std::uint8_t SignRule = 0;
    std::uint8_t LoadKeyRule = 0;
    std::uint8_t GenerateKeyRule = 0;
    bool PrivateKeyPresent = false;
};

struct ContainerRecord {
    std::uint16_t Id = 0;
    std::uint8_t Flag = 0;
};

// The access-control applet's operations. Reference codes: 00 the user PIN,
// 10 its unblocking PIN.
class IAccessControl {
public:
    virtual void Logout() = 0;
    virtual scu::Blob PinStatus(std::uint8_t referenceCode) = 0;
    virtual void VerifyPin(std::uint8_t referenceCode, const scu::SecureBytes& pin) = 0;
    virtual void ChangePin(std::uint8_t referenceCode, const scu::SecureBytes& oldPin,
                           const scu::SecureBytes& newPin) = 0;
    // The user PIN.
    virtual void SetPin(const scu::SecureBytes& pin, const scu::Blob& value) = 0;
    virtual void SetPinWithReference(std::uint8_t referenceCode, const scu::SecureBytes& pin,
                                     const scu::Blob& value) = 0;
    virtual void UnblockPin(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin,
                            const scu::Blob& value) = 0;
    // The 32-byte policy form.
    virtual scu::Blob ReadPolicy(std::uint8_t referenceCode) = 0;
    virtual void WritePolicy(std::uint8_t referenceCode, std::uint8_t otherCode, const scu::Blob& form) = 0;
    // Keys of the selected container; numbers big-endian.
    virtual void WriteKey(int keyReference, const scu::SecureBytes& p, const scu::SecureBytes& q,
                          const scu::SecureBytes& qInv, const scu::SecureBytes& dP, const scu::SecureBytes& dQ) = 0;
    // Returns the modulus.
    virtual scu::Blob GenerateKey(const scu::Blob& exponent, std::uint8_t algorithm) = 0;
    virtual void EraseKey(int keyReference) = 0;
    // The help-desk unblock. The applet's 8-byte challenge, kept by the card
    // for the next external authentication.
    virtual scu::Blob GetChallenge() = 0;
    // The challenge enciphered under the card's X Auth key; a wrong one
    // costs an X-auth try.
    virtual void ExternalAuthenticate(const scu::Blob& response) = 0;
    // After a successful external authentication: the user PIN set anew
    // (padded by the caller) with the state value, its tries restored.
    virtual void ResetPin(const scu::SecureBytes& newPin, const scu::Blob& value) = 0;
    // Whether the card holds an X Auth key.
    virtual bool HasXAuthKey() = 0;

protected:
    ~IAccessControl() = default;
};

// The card-edge applet's operations.
class ICard {
public:
    virtual void SelectApplet(const scu::Blob& aid) = 0;
    virtual scu::Blob GetProperties(std::uint8_t request, const scu::Blob& data) = 0;
    virtual scu::Blob GetChallenge(std::size_t count) = 0;
    // The id big-endian.
    virtual void SelectContainer(const scu::Blob& id) = 0;
    // Empty for a container the card does not have.
    virtual std::optional<ContainerProperties> Properties(std::uint16_t id) = 0;
    virtual std::vector<std::uint16_t> ListContainers() = 0;
    // The number of records; with a buffer, up to count records are filled.
    virtual std::size_t ListContainerRecords(ContainerRecord* records, std::size_t count) = 0;
    // Buffers of the selected container.
    virtual scu::Blob ReadBuffer(BufferType type, std::uint16_t offset, std::uint16_t length) = 0;
    virtual void UpdateBuffer(int flags, BufferType type, std::uint16_t offset, const scu::Blob& bytes) = 0;
    // The value of the selected container's element; empty when it has none.
    virtual scu::Blob ReadElement(std::uint8_t tag) = 0;
    virtual scu::Blob ReadTagBuffer(int mode) = 0;
    // Zero when the tag buffer has no such element.
    virtual int FindTag(std::uint8_t tag, const scu::Blob& tagBuffer) = 0;
    // Both buffers extended; an empty value adds no element, so that a
    // cleared certificate leaves no tag 70.
    virtual void AddElement(std::uint8_t tag, const scu::Blob& value, scu::Blob& tagBuffer, scu::Blob& valueBuffer) = 0;
    virtual std::uint8_t CheckByte(const scu::Blob& valueBuffer) = 0;
    // The private-key operation of the selected container; big-endian.
    virtual scu::SecureBytes Compute(const scu::SecureBytes& input) = 0;
    // Key changes are taken over by the card.
    virtual void Finish() = 0;
    // The user PIN, on the card-edge applet.
    virtual void VerifyPin(const scu::SecureBytes& pin) = 0;
    virtual IAccessControl& AccessControl() = 0;

protected:
    ~ICard() = default;
};

class IProxyObject {
public:
    virtual ~IProxyObject() = default;
};

// The complete object.
class IProxyCard : public virtual IProxyObject {
public:
    // shared: other proxy objects act on the same card.
    virtual void Initialize(iop::CSmartCard& card, bool shared) = 0;
    virtual ICard& Card() = 0;
};

using NewCardFunction = IProxyCard* (*)();

} // namespace gsc
