// The card edge of ISO 7816 file-system cards: the native format's files in
// the dedicated file 3F11 ("/3f00/3f11/%04x"), RSA keys in one key file per
// modulus length (3f01..3f04 for 512 to 2048 bits), CHV 1 as the user PIN;
// every command goes through the card I/O layer's file, key and CHV
// operations.
#pragma once

#include "cci/CardEdge.h"
#include "cci/FileObjects.h"

#include <memory>
#include <string>

namespace cci {

class CFileEdge : public CCardEdge {
public:
    explicit CFileEdge(CEdgeCard* card) : CCardEdge(card) {}
    // The file-system family's entry of EdgeFactories.
    static std::unique_ptr<CCardEdge> Make(CEdgeCard& card, int edgeType);

    // A selection that fails makes the card I/O layer forget its selection.
    void SelectFile(std::uint16_t fileId) override;
    std::uint16_t FileSize(std::uint16_t fileId) override;
    using CCardEdge::ReadBinary;
    using CCardEdge::WriteBinary;
    scu::Blob ReadBinary(std::uint16_t offset, std::uint16_t length) override;
    void WriteBinary(std::uint16_t offset, const scu::Blob& bytes) override;
    // Only for keys of user login (access type 1) in zone 2.
    std::uint8_t AllocateKeySlot(int sizeIndex, int zone, int accessType, bool userConsent, bool mayDecipher,
                                 bool maySign) override;
    void FreeKeySlot(int sizeIndex, std::uint8_t slot) override;
    scu::SecureBytes PrivateKeyOperationEx(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data,
                                           const CRsaPublicKeyValue& publicKey) override;
    scu::SecureBytes PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data) override;
    void WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot) override;
    void ClearPrivateKey(int sizeIndex, std::uint8_t slot) override;
    void WritePublicKey(const CRsaPublicKeyValue& key, std::uint8_t slot) override;
    CRsaPublicKeyValue GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                       bool flag) override;
    CPin* MakePin(int type) override;
    CPin* MakeKeyPin(int sizeIndex, std::uint8_t slot) override;
    void Logout() override;
    scu::Blob GenerateRandom(std::size_t count) override;

    // "/3f00/3f11/" and the file id as four lower-case hexadecimal digits.
    static std::string FilePath(std::uint16_t fileId);
    // The key file of a modulus length in bytes; another length raises ccBadValue.
    static std::string KeyFilePath(std::size_t modulusLength);

private:
    iop::CSmartCard& SmartCard() const;
    // Selects the key file, runs the operation, then selects the dedicated
    // file again (not after a failure).
    template <class Operation>
    auto InKeyFile(std::size_t modulusLength, Operation operation);
};

// CHV 1 of the file-system edge; the card header keeps its state byte.
class CFileEdgePin : public CFilePin {
public:
    explicit CFileEdgePin(const CCardHandle& card) : CFilePin(card) {}

    // The CHV change, then state 0.
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    // state 0: 8 random bytes from the card become the PIN, stored state 2;
    // 1: the PIN, state 1; 2: the PIN, state 0; others ccInvalidArgument.
    void Set(const scu::SecureBytes& newPin, int state) override;
    // From the stored state: 0 gives 2, 1 gives 1, 2 gives 0, 3 gives 3.
    int Status() override;
};

// The unblocking key of CHV 1, as the fixed format's unblocking PIN.
class CFileEdgeUnblockPin : public CFileUnblockPin {
public:
    using CFileUnblockPin::CFileUnblockPin;
};

} // namespace cci
