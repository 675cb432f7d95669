/*
 * Builds the READ, UPDATE and ERASE BINARY commands; nothing is sent from here. A FileReference
 * sorts its number into a kind once, and that kind together with the offset picks one of two
 * layouts: the even one with the offset in P1-P2, or the odd one with the file in P1-P2 and the
 * offset in the data. The choice is made anew for each command, so a long transfer can start in
 * the even form and go on in the odd one.
 */
#include "BinaryCommands.h"

#include "iso/CardChannel.h"
#include "iso/Errors.h"
#include "iso/Tlv.h"

#include <algorithm>

namespace iso {

namespace {

constexpr int kMaxOffset = 0xFFFF;
constexpr int kMaxEvenOffset = 0x7FFF;
// A short identifier takes up P1, which leaves only P2 for the offset.
constexpr int kMaxEvenSfiOffset = 0xFF;
constexpr int kMaxFileReference = 0xFFFF;
constexpr std::size_t kMaxEvenChunk = 255;
constexpr std::size_t kMaxOddChunk = 249;
constexpr int kTagOffset = 0x54;
constexpr int kTagDiscretionaryData = 0x52;
constexpr unsigned char kP1ShortId = 0x80;

constexpr unsigned char kInsReadBinary = 0xB0;
constexpr unsigned char kInsUpdateBinary = 0xD6;
constexpr unsigned char kInsEraseBinary = 0x0E;
// The odd form of each is its instruction | 1.
constexpr unsigned char kOdd = 0x01;

// 54 02 with the offset big-endian.
CCommandAPDU::Bytes OffsetObject(int offset)
{
    CTlv object(kTagOffset, 0);
    object.SetWordValue(static_cast<std::uint16_t>(offset));
    return object.Encode();
}

} // namespace

void RequireOffset(int offset)
{
    // Only the upper end is tested, so -1, the erase command's mark for the end of the file,
    // passes. Callers reject the negative values they do not accept.
    if (offset > kMaxOffset)
        throw Exception(ccInvalidState);
}

FileReference::FileReference(int reference) : m_reference(reference)
{
    if (reference == CCardChannel::kCurrentFile)
        m_kind = Kind::CurrentFile;
    else if (reference > 0 && reference <= CCardChannel::kLastSfi)
        m_kind = Kind::ShortId;
    else if (reference >= CCardChannel::kFirstFileId && reference <= kMaxFileReference)
        m_kind = Kind::FileId;
    else
        throw Exception(ccInvalidParameter);
}

bool FileReference::NeedsOddForm(int offset) const
{
    switch (m_kind) {
    case Kind::CurrentFile:
        return offset > kMaxEvenOffset;
    case Kind::ShortId:
        return offset > kMaxEvenSfiOffset;
    case Kind::FileId:
        break;
    }
    return true;
}

CCommandAPDU FileReference::EvenCommand(unsigned char ins, int offset, const Bytes& data) const
{
    // Short identifier 5 with offset 0x20 gives P1-P2 85 20; the current file with offset 0x1234
    // gives 12 34.
    auto p1 = static_cast<unsigned char>(m_kind == Kind::ShortId ? kP1ShortId | m_reference
                                                                 : offset >> 8);
    return CCommandAPDU(0x00, ins, p1, static_cast<unsigned char>(offset), data);
}

CCommandAPDU FileReference::OddCommand(unsigned char ins, const Bytes& data) const
{
    return CCommandAPDU(0x00, ins | kOdd, static_cast<unsigned char>(m_reference >> 8),
                        static_cast<unsigned char>(m_reference), data);
}

CCommandAPDU FileReference::ReadCommand(int offset) const
{
    if (NeedsOddForm(offset))
        return OddCommand(kInsReadBinary, OffsetObject(offset));
    return EvenCommand(kInsReadBinary, offset, Bytes());
}

CCommandAPDU FileReference::UpdateCommand(int offset, const Bytes& data, std::size_t position,
                                          std::size_t& chunk) const
{
    // position must not lie beyond the end of data, or this unsigned subtraction wraps round.
    std::size_t remaining = data.size() - position;
    if (NeedsOddForm(offset)) {
        chunk = std::min(remaining, kMaxOddChunk);
        Bytes body = OffsetObject(offset);
        body.append(CTlv(kTagDiscretionaryData, data.substr(position, chunk)).Encode());
        return OddCommand(kInsUpdateBinary, body);
    }
    chunk = std::min(remaining, kMaxEvenChunk);
    return EvenCommand(kInsUpdateBinary, offset, data.substr(position, chunk));
}

CCommandAPDU FileReference::EraseCommand(int startOffset, int endOffset) const
{
    bool toTheEnd = endOffset == -1;
    Bytes end = toTheEnd ? Bytes() : OffsetObject(endOffset);
    if (!NeedsOddForm(startOffset))
        return EvenCommand(kInsEraseBinary, startOffset, end);
    // Without data the odd form covers the whole file. A start of 0 is still sent when an end
    // follows, since a single offset object would be read as the start.
    Bytes body = toTheEnd && startOffset == 0 ? Bytes() : OffsetObject(startOffset);
    body.append(end);
    return OddCommand(kInsEraseBinary, body);
}

} // namespace iso
