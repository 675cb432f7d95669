// The command set beneath the native card format: files, key slots, key
// operations, PINs and random bytes of one kind of card.
//
// RSA numbers crossing this interface are least significant byte first.
// Keys are addressed by (key size index 1..4, key slot).
#pragma once

#include "cci/Date.h"
#include "cci/Handles.h"
#include "cci/KeyValue.h"

#include "iop/SmartCard.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cci {

class CEdgeCard;

// The virtual operations keep this order. An operation that an edge does
// not offer raises ccNotSupported.
class CCardEdge {
public:
    // The card owns the edge; tests may run an edge without a card.
    explicit CCardEdge(CEdgeCard* card) : m_card(card) {}
    CCardEdge(const CCardEdge&) = delete;
    CCardEdge& operator=(const CCardEdge&) = delete;
    virtual ~CCardEdge();

    // Before the card header is read; the base does nothing.
    virtual void Initialize();
    // When the card lock is first taken; the base does nothing.
    virtual void OnFirstLock();
    // Header 0x0020, zone files 0x0030..0x0033.
    virtual void SelectFile(std::uint16_t fileId) = 0;
    virtual std::uint16_t FileSize(std::uint16_t fileId) = 0;
    // Reads and writes address the selected file; a read returns exactly
    // the bytes asked for, or raises.
    virtual void ReadBinary(std::uint16_t offset, std::uint16_t length, unsigned char* buffer);
    virtual scu::Blob ReadBinary(std::uint16_t offset, std::uint16_t length) = 0;
    virtual void WriteBinary(std::uint16_t offset, std::uint16_t length, const unsigned char* buffer);
    virtual void WriteBinary(std::uint16_t offset, const scu::Blob& bytes) = 0;
    // accessType: 0 no login, 1 user login, 3 the key's own PIN.
    virtual std::uint8_t AllocateKeySlot(int sizeIndex, int zone, int accessType, bool userConsent,
                                         bool mayDecipher, bool maySign) = 0;
    virtual void FreeKeySlot(int sizeIndex, std::uint8_t slot) = 0;
    // Raw private-key operations over exactly one modulus.
    virtual scu::SecureBytes PrivateKeyOperationEx(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data,
                                                   const CRsaPublicKeyValue& publicKey);
    virtual scu::SecureBytes PrivateKeyOperation(int sizeIndex, std::uint8_t slot,
                                                 const scu::SecureBytes& data) = 0;
    // Pad the data as a byte-reversed PKCS #1 type-1 block (an input longer
    // than the modulus less 11 raises ccBadLength) and run the operation.
    virtual scu::Blob SignEx(int sizeIndex, std::uint8_t slot, const scu::Blob& data,
                             const CRsaPublicKeyValue& publicKey);
    virtual scu::Blob Sign(int sizeIndex, std::uint8_t slot, const scu::Blob& data);
    virtual void WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot) = 0;
    // format 1 or 2; the wrapping key is an on-card secret key.
    virtual CRsaPublicKeyValue UnwrapPrivateKey(const scu::Blob& wrapped, int format, int sizeIndex,
                                                std::uint8_t slot, const scu::Blob& wrappingKey, int mode,
                                                const scu::Blob& iv);
    virtual void ClearPrivateKey(int sizeIndex, std::uint8_t slot) = 0;
    virtual void WritePublicKey(const CRsaPublicKeyValue& key, std::uint8_t slot) = 0;
    virtual CRsaPublicKeyValue GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                               bool flag) = 0;
    // PIN type 0 the user PIN, 1 the second PIN, 2 the unblocking PIN.
    virtual CPin* MakePin(int type) = 0;
    virtual CPin* MakeKeyPin(int sizeIndex, std::uint8_t slot) = 0;
    virtual void Logout() = 0;
    virtual scu::Blob GenerateRandom(std::size_t count) = 0;
    // Mirrors of certificates in card-native containers; the base stores
    // nothing and reads an empty value.
    virtual void WriteContainerCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter,
                                           std::uint16_t container);
    virtual std::uint16_t StoreCertificate(const scu::Blob& stored, const Date& notBefore, const Date& notAfter);
    virtual std::uint16_t StoreKeyCertificate(std::uint8_t slot, int sizeIndex, const scu::Blob& stored,
                                              const Date& notBefore, const Date& notAfter);
    virtual scu::Blob ReadCertificate(std::uint16_t container);
    virtual void ClearCertificate(std::uint16_t container);
    virtual bool ContainersAvailable();
    virtual bool SupportsSecretKeys();
    // Secret keys are addressed by the opaque handle the card returns:
    // kinds 33..35 generated DES keys, imported RSA public keys of kinds 1..4.
    virtual scu::Blob GenerateSecretKey(int kind);
    virtual scu::Blob ImportSecretKey(const CRsaPublicKeyValue& key);
    virtual scu::Blob SecretKeyCrypt(bool flag, const scu::Blob& handle, const scu::Blob& otherHandle, int mode,
                                     const scu::Blob& iv);
    virtual void ReleaseSecretKey(const scu::Blob& handle);

protected:
    CEdgeCard* Card() const { return m_card; }

private:
    CEdgeCard* m_card;
};

// Card exceptions with the status words of the shared table become cci
// exceptions; any other status is raised again as it is. The applet variant
// also turns 6A88 into ccKeyNotFound.
[[noreturn]] void ThrowFromStatusWord(const iop::CSmartCard::Exception& error);
[[noreturn]] void ThrowFromAppletStatusWord(const iop::CSmartCard::Exception& error);

// BER definite lengths and TLVs with one-byte tags.
scu::Blob MakeBerLength(std::size_t length);
scu::Blob MakeTlvByte(std::uint8_t tag, std::uint8_t value);
scu::Blob MakeTlv(std::uint8_t tag, const unsigned char* bytes, std::size_t length);
scu::Blob MakeTlvFromBytes(std::uint8_t tag, const scu::Blob& bytes);
// E1 { 80 name, 82 algorithm of mode, [83 reference] }; modes 0, 1, 4, 5, 6.
scu::Blob MakeKeyTemplate(const scu::Blob& reference, const scu::Blob& name, int mode);

} // namespace cci
