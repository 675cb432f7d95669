/*
 * Carries out the edge's key, PIN and random operations on a card that keeps its keys in files,
 * one file for each modulus length. Key work goes through InKeyFile, which selects the file, runs
 * the operation and returns to the directory. The card header keeps track of key slots and of the
 * PIN state, so the PIN methods update card and header under one lock. Operations without a
 * counterpart on this card throw ccNotSupported.
 */
#include "cci/FileEdge.h"

#include "CardNumbers.h"
#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"

#include <cstdio>

namespace cci {
namespace {

constexpr const char* kDedicatedFile = "/3f00/3f11/";

CRsaPublicKeyValue PublicValueOf(const iop::CRsaPublicKeyBlob& blob)
{
    CRsaPublicKeyValue value;
    value.Assign(blob.bModulus.data(), blob.bModulus.size(), blob.bExponent.data(), blob.bExponent.size());
    return value;
}

// The cast is unchecked, so the handle must refer to a CEdgeCard.
CEdgeCardHeader& HeaderOf(const CCardHandle& card) { return static_cast<CEdgeCard&>(*card).Header(); }

} // namespace

// Edge

std::unique_ptr<CCardEdge> CFileEdge::Make(CEdgeCard& card, int) { return std::make_unique<CFileEdge>(&card); }

std::string CFileEdge::FilePath(std::uint16_t fileId)
{
    // The sample path gives the exact size, end mark included, since a 16-bit id prints as four
    // digits: 0x3f01 becomes /3f00/3f11/3f01.
    char path[sizeof "/3f00/3f11/ffff"];
    std::snprintf(path, sizeof path, "/3f00/3f11/%04x", fileId);
    return path;
}

std::string CFileEdge::KeyFilePath(std::size_t modulusLength)
{
    // Lengths are in bytes, so 128 stands for a 1024-bit key. A length without a file is refused
    // before anything is selected.
    switch (modulusLength) {
    case 64: return FilePath(0x3f01);
    case 96: return FilePath(0x3f02);
    case 128: return FilePath(0x3f03);
    case 256: return FilePath(0x3f04);
    default: throw Exception(ccBadValue);
    }
}

iop::CSmartCard& CFileEdge::SmartCard() const { return *Card()->SmartCard(); }

// The operation has to return a value, because its result is kept while the directory is selected
// again. Writers with nothing to report return true for that reason.
template <class Operation>
auto CFileEdge::InKeyFile(std::size_t modulusLength, Operation operation)
{
    SmartCard().SelectFile(KeyFilePath(modulusLength).c_str());
    auto result = operation(SmartCard());
    SmartCard().SelectFile(kDedicatedFile);
    return result;
}

void CFileEdge::SelectFile(std::uint16_t fileId)
{
    try {
        SmartCard().SelectFile(FilePath(fileId).c_str());
    } catch (...) {
        // Selection state is reset before the same exception goes on to the caller.
        SmartCard().ResetSelect();
        throw;
    }
}

std::uint16_t CFileEdge::FileSize(std::uint16_t fileId)
{
    iop::CFileInfo info;
    SmartCard().SelectFile(FilePath(fileId).c_str(), &info);
    return info.fileSize;
}

scu::Blob CFileEdge::ReadBinary(std::uint16_t offset, std::uint16_t length)
{
    scu::Blob bytes(length, 0);
    SmartCard().ReadBinary(offset, length, bytes.data());
    return bytes;
}

void CFileEdge::WriteBinary(std::uint16_t offset, const scu::Blob& bytes)
{
    SmartCard().WriteBinary(offset, static_cast<WORD>(bytes.size()), bytes.data());
}

std::uint8_t CFileEdge::AllocateKeySlot(int sizeIndex, int zone, int accessType, bool, bool, bool)
{
    // Slots are given out just for private keys under the user login. The test comes before the
    // header is asked, so a refused request takes no slot.
    if (accessType != kUserLogin || zone != kPrivateZone)
        throw Exception(ccNotSupported);
    return Card()->Header().AllocateKeySlot(sizeIndex);
}

void CFileEdge::FreeKeySlot(int sizeIndex, std::uint8_t slot) { Card()->Header().FreeKeySlot(sizeIndex, slot); }

scu::SecureBytes CFileEdge::PrivateKeyOperationEx(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data,
                                                  const CRsaPublicKeyValue& publicKey)
{
    // ToBlob is called on a copy because the parameter is const.
    CRsaPublicKeyValue key = publicKey;
    iop::CRsaPublicKeyBlob blob = key.ToBlob();
    return InKeyFile(KeyLength(sizeIndex), [&](iop::CSmartCard& card) {
        // An RSA result is as long as the modulus, and so is the input block, which is why the
        // input size serves for both.
        scu::SecureBytes output(data.size());
        card.RsaOperationEx(kRsaPrivateMode, slot, static_cast<WORD>(data.size()), data.data(), output.data(), blob);
        return output;
    });
}

scu::SecureBytes CFileEdge::PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data)
{
    return InKeyFile(KeyLength(sizeIndex), [&](iop::CSmartCard& card) {
        scu::SecureBytes output(data.size());
        card.RsaOperation(kRsaPrivateMode, slot, static_cast<WORD>(data.size()), data.data(), output.data());
        return output;
    });
}

void CFileEdge::WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot)
{
    CRsaPrivateKeyValue value = key;
    iop::CRsaPrivateKeyBlob blob = value.ToBlob();
    // The modulus is twice as long as a prime: a prime of 64 bytes gives 128 and so the file 3f03.
    InKeyFile(2 * key.Prime1.size(), [&](iop::CSmartCard& card) {
        card.WritePrivateKey(slot, blob);
        return true;
    });
}

void CFileEdge::ClearPrivateKey(int, std::uint8_t) { throw Exception(ccNotSupported); }

void CFileEdge::WritePublicKey(const CRsaPublicKeyValue& key, std::uint8_t slot)
{
    CRsaPublicKeyValue value = key;
    iop::CRsaPublicKeyBlob blob = value.ToBlob();
    InKeyFile(key.Modulus.size(), [&](iop::CSmartCard& card) {
        card.WritePublicKey(slot, blob);
        return true;
    });
}

CRsaPublicKeyValue CFileEdge::GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                              bool flag)
{
    std::size_t length = KeyLength(sizeIndex);
    return InKeyFile(length, [&](iop::CSmartCard& card) {
        iop::CRsaPublicKeyBlob blob;
        WORD modulusLength = static_cast<WORD>(length);
        BYTE exponentLength = static_cast<BYTE>(publicExponent.size());
        // With the flag the public key is read back from the slot in a second step; without it the
        // generating call fills the blob itself. Both ways lead to the same return value.
        if (flag) {
            card.GenerateKeyPair(slot, modulusLength, publicExponent.data(), exponentLength);
            card.ReadPublicKey(slot, blob);
        } else {
            card.GenerateKeyPair(slot, modulusLength, publicExponent.data(), exponentLength, blob);
        }
        return PublicValueOf(blob);
    });
}

CPin* CFileEdge::MakePin(int type)
{
    switch (type) {
    case 0: return new CFileEdgePin(CCardHandle(Card()));
    // Type 1 is a known type this card does not offer, unlike the numbers below, which are bad
    // indexes.
    case 1: throw Exception(ccNotSupported);
    case 2: return new CFileEdgeUnblockPin(CCardHandle(Card()));
    default: throw Exception(ccBadIndex);
    }
}

CPin* CFileEdge::MakeKeyPin(int, std::uint8_t) { throw Exception(ccNotSupported); }

void CFileEdge::Logout() { SmartCard().LogoutAll(); }

scu::Blob CFileEdge::GenerateRandom(std::size_t count)
{
    scu::Blob random(count, 0);
    SmartCard().GetChallenge(static_cast<WORD>(count), random.data());
    return random;
}

// Edge PIN

void CFileEdgePin::Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin)
{
    CCardLock lock(CardHandle());
    CFilePin::Change(oldPin, newPin);
    // Stored state 0 is what Status reports as 2. It is set only after the change went through, as
    // a failed one leaves by exception.
    HeaderOf(CardHandle()).SetUnblockPinState(0);
}

void CFileEdgePin::Set(const scu::SecureBytes& newPin, int state)
{
    CCardLock lock(CardHandle());
    scu::SecureBytes block;
    std::uint8_t stored = 0;
    // The header counts the other way round: states 0, 1 and 2 are stored as 2, 1 and 0. Status
    // turns them back, so both switches must change together.
    switch (state) {
    case 0:
        // State 0 ignores newPin and sets a random block from the card, so no known PIN fits
        // afterwards.
        block = scu::SecureBytes(kBlockLength);
        SmartCard().GetChallenge(kBlockLength, block.data());
        stored = 2;
        break;
    case 1:
        block = FilePinBlock(newPin);
        stored = 1;
        break;
    case 2:
        block = FilePinBlock(newPin);
        stored = 0;
        break;
    default:
        throw Exception(ccInvalidArgument);
    }
    // The card comes first: if it refuses the block, the header keeps the old state.
    SmartCard().SetCHV(kChv, block.data());
    HeaderOf(CardHandle()).SetUnblockPinState(stored);
}

int CFileEdgePin::Status()
{
    CCardLock lock(CardHandle());
    switch (HeaderOf(CardHandle()).UnblockPinState()) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 0;
    // A stored 3 is reported unchanged; Set has no state that writes it.
    case 3: return 3;
    default: throw Exception(ccInvalidArgument);
    }
}

} // namespace cci
