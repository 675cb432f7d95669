/*
 * Supplies the defaults of a card edge and the helpers that edges share. Operations that a card
 * kind may lack do nothing, return an empty result or throw ccNotSupported, so a derived edge
 * overrides just what its card can do. Signing is built on the private key operation: the data is
 * padded first, then handed on as a secure buffer. The free functions turn card status words into
 * causes and build the BER-TLV data of commands.
 */
#include "cci/CardEdge.h"

#include "SecureCopies.h"
#include "cci/EdgeHelpers.h"
#include "cci/Errors.h"

#include <algorithm>

namespace cci {

CCardEdge::~CCardEdge() = default;

void CCardEdge::Initialize() {}

void CCardEdge::OnFirstLock() {}

// The caller's buffer must have room for the bytes that the other overload returns; no size is
// checked here.
void CCardEdge::ReadBinary(std::uint16_t offset, std::uint16_t length, unsigned char* buffer) {
    scu::Blob bytes = ReadBinary(offset, length);
    std::copy(bytes.begin(), bytes.end(), buffer);
}

void CCardEdge::WriteBinary(std::uint16_t offset, std::uint16_t length, const unsigned char* buffer) {
    WriteBinary(offset, scu::Blob(buffer, length));
}

scu::SecureBytes CCardEdge::PrivateKeyOperationEx(int, std::uint8_t, const scu::SecureBytes&,
                                                  const CRsaPublicKeyValue&) {
    throw Exception(ccNotSupported);
}

// Differs from Sign in passing the public key along. Unless an edge overrides
// PrivateKeyOperationEx, this ends in ccNotSupported.
scu::Blob CCardEdge::SignEx(int sizeIndex, std::uint8_t slot, const scu::Blob& data,
                            const CRsaPublicKeyValue& publicKey) {
    return ToBlob(PrivateKeyOperationEx(sizeIndex, slot, ToSecure(PadPkcs1Type1Reversed(sizeIndex, data)),
                                        publicKey));
}

scu::Blob CCardEdge::Sign(int sizeIndex, std::uint8_t slot, const scu::Blob& data) {
    return ToBlob(PrivateKeyOperation(sizeIndex, slot, ToSecure(PadPkcs1Type1Reversed(sizeIndex, data))));
}

CRsaPublicKeyValue CCardEdge::UnwrapPrivateKey(const scu::Blob&, int, int, std::uint8_t, const scu::Blob&, int,
                                               const scu::Blob&) {
    throw Exception(ccNotSupported);
}

void CCardEdge::WriteContainerCertificate(const scu::Blob&, const Date&, const Date&, std::uint16_t) {}

// Without an override nothing is stored and the result is 0; no exception tells the caller so.
std::uint16_t CCardEdge::StoreCertificate(const scu::Blob&, const Date&, const Date&) { return 0; }

std::uint16_t CCardEdge::StoreKeyCertificate(std::uint8_t, int, const scu::Blob&, const Date&, const Date&) {
    return 0;
}

scu::Blob CCardEdge::ReadCertificate(std::uint16_t) { return {}; }

void CCardEdge::ClearCertificate(std::uint16_t) {}

bool CCardEdge::ContainersAvailable() { return true; }

bool CCardEdge::SupportsSecretKeys() { return false; }

scu::Blob CCardEdge::GenerateSecretKey(int) { throw Exception(ccNotSupported); }

scu::Blob CCardEdge::ImportSecretKey(const CRsaPublicKeyValue&) { throw Exception(ccNotSupported); }

scu::Blob CCardEdge::SecretKeyCrypt(bool, const scu::Blob&, const scu::Blob&, int, const scu::Blob&) {
    throw Exception(ccNotSupported);
}

void CCardEdge::ReleaseSecretKey(const scu::Blob&) { throw Exception(ccNotSupported); }

namespace {

struct StatusCause {
    WORD Status;
    CauseCode Cause;
};

constexpr StatusCause kStatusCauses[] = {
    {0x6401, ccTooShort},        {0x6402, ccTooLong},          {0x6403, ccBadPinCharacter},
    {0x6404, ccPinRejected6404}, {0x6405, ccPinRejected6405},  {0x6406, ccPinRejected6406},
    {0x6408, ccPinExpired},      {0x6409, ccNoPin},            {0x640A, ccPinOperationUnavailable},
    {0x6901, ccPinOperationDisabled}, {0x6985, ccKeyFunctionNotPermitted}, {0x6A01, ccNoKeySlot},
    {0x6A02, ccUnknownAlgorithm}, {0x6A80, ccInvalidArgument},
};

// Looks the status up in the table and throws the matching cause. 6A88 becomes ccKeyNotFound for
// applet callers alone; from other callers it passes on like an unlisted status, as the card I/O
// layer's own exception, so a handler must be ready for both exception types.
[[noreturn]] void ThrowTranslated(const iop::CSmartCard::Exception& error, bool applet) {
    for (const StatusCause& entry : kStatusCauses)
        if (entry.Status == error.Status())
            throw Exception(entry.Cause);
    if (applet && error.Status() == 0x6A88)
        throw Exception(ccKeyNotFound);
    throw error;
}

} // namespace

void ThrowFromStatusWord(const iop::CSmartCard::Exception& error) { ThrowTranslated(error, false); }

void ThrowFromAppletStatusWord(const iop::CSmartCard::Exception& error) { ThrowTranslated(error, true); }

// Uses the shortest BER form: 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C. The length
// must fit in 16 bits, the most that the last form can carry.
scu::Blob MakeBerLength(std::size_t length) {
    if (length <= 0x7F)
        return scu::Blob(1, static_cast<unsigned char>(length));
    if (length <= 0xFF)
        return scu::Blob{0x81, static_cast<unsigned char>(length)};
    return scu::Blob{0x82, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

scu::Blob MakeTlvByte(std::uint8_t tag, std::uint8_t value) { return scu::Blob{tag, 0x01, value}; }

scu::Blob MakeTlv(std::uint8_t tag, const unsigned char* bytes, std::size_t length) {
    scu::Blob tlv(1, tag);
    tlv += MakeBerLength(length);
    tlv.append(bytes, length);
    return tlv;
}

scu::Blob MakeTlvFromBytes(std::uint8_t tag, const scu::Blob& bytes) {
    return MakeTlv(tag, bytes.data(), bytes.size());
}

namespace {

// The modes are not contiguous and 5 and 6 map in reverse order (13, 12), so the algorithm byte
// cannot be computed from the mode. Modes 2 and 3 are refused like other unknown ones.
std::uint8_t AlgorithmOfMode(int mode) {
    switch (mode) {
    case 0: return 0x00;
    case 1: return 0x10;
    case 4: return 0x11;
    case 5: return 0x13;
    case 6: return 0x12;
    default: throw Exception(ccInvalidArgument);
    }
}

} // namespace

// Wraps the name, the algorithm and, if there is one, the reference in tag E1. A 3-byte name with
// mode 1 and no reference gives E1 08, then 80 03 with the name, then 82 01 10: 5 + 3 = 8 content
// bytes.
scu::Blob MakeKeyTemplate(const scu::Blob& reference, const scu::Blob& name, int mode) {
    scu::Blob content = MakeTlvFromBytes(0x80, name) + MakeTlvByte(0x82, AlgorithmOfMode(mode));
    if (!reference.empty())
        content += MakeTlvFromBytes(0x83, reference);
    return MakeTlvFromBytes(0xE1, content);
}

} // namespace cci
