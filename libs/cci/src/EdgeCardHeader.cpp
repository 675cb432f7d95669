/*
 * Keeps the card's header file in memory and writes changes back to it. The file starts with a
 * fixed part holding the creation date, format, revision, flags, PIN state, label size and slot
 * counts; four key slot bitmaps follow, one per key size, and then the label. Read must succeed
 * before the slot and label methods work, since the offsets behind the fixed part are computed
 * from what it loaded. Slot changes are made in the bitmap in memory, which is then written to the
 * card.
 */
#include "cci/EdgeCardHeader.h"

#include "cci/CardEdge.h"
#include "cci/Errors.h"

namespace cci {

namespace {

constexpr std::size_t kFormatByte = 3;
constexpr std::size_t kRevisionByte = 4;
constexpr std::size_t kFlagsByte = 5;
constexpr std::uint16_t kPinStateByte = 6;
constexpr std::size_t kLabelSize = 8;
constexpr std::size_t kSlotCounts = 20;

} // namespace

// Three bytes hold 14 bits of year, 4 of month and 6 of day. 1F A0 9D gives year 31 * 64 + 40 =
// 2024, month 2 and day 29.
Date UnpackDate(const unsigned char* b) {
    return {static_cast<std::uint32_t>(b[0] << 6 | b[1] >> 2), static_cast<std::uint32_t>((b[1] & 3) << 2 | b[2] >> 6),
            static_cast<std::uint32_t>(b[2] & 0x3F)};
}

void PackDate(const Date& date, unsigned char* b) {
    b[0] = static_cast<unsigned char>(date.Year >> 6);
    b[1] = static_cast<unsigned char>((date.Year & 0x3F) << 2 | (date.Month >> 2 & 3));
    b[2] = static_cast<unsigned char>((date.Month & 3) << 6 | (date.Day & 0x3F));
}

void CEdgeCardHeader::Read() {
    m_edge.SelectFile(kFileId);
    scu::Blob fixed = m_edge.ReadBinary(0, kFixedSize);
    if (fixed[kFormatByte] != kFormat)
        throw Exception(ccUnrecognizedCard);
    // Nothing is kept until every bitmap is read: the slot counts must not
    // outlive a bitmap that could not be read.
    std::array<scu::Blob, 4> bitmaps;
    std::uint16_t offset = kFixedSize;
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        // One bit per slot, rounded up to whole bytes: 10 slots take 2. Each size has a pair of
        // counts, public key slots first and key slots second.
        std::uint16_t length = static_cast<std::uint16_t>((fixed[kSlotCounts + 2 * i + 1] + 7) / 8);
        bitmaps[i] = length ? m_edge.ReadBinary(offset, length) : scu::Blob();
        offset = static_cast<std::uint16_t>(offset + length);
    }
    m_fixed = fixed;
    m_bitmaps = bitmaps;
    m_read = true;
    m_pinState = m_fixed[kPinStateByte];
    m_pinStateValid = true;
}

const scu::Blob& CEdgeCardHeader::Fixed() const {
    if (!m_read)
        throw Exception(ccValueNotCached);
    return m_fixed;
}

std::uint8_t CEdgeCardHeader::Flags() const { return Fixed()[kFlagsByte]; }

std::uint8_t CEdgeCardHeader::FormatVersion() const { return Fixed()[kFormatByte]; }

std::uint8_t CEdgeCardHeader::Revision() const { return Fixed()[kRevisionByte]; }

Date CEdgeCardHeader::Created() const { return UnpackDate(Fixed().data()); }

std::size_t CEdgeCardHeader::Index(int sizeIndex) const {
    if (sizeIndex < 1 || sizeIndex > 4)
        throw Exception(ccBadValue);
    // Called for its check alone: it throws before a count or bitmap is used that was not read.
    Fixed();
    return static_cast<std::size_t>(sizeIndex - 1);
}

unsigned int CEdgeCardHeader::KeySlots(int sizeIndex) const { return m_fixed[kSlotCounts + 2 * Index(sizeIndex) + 1]; }

unsigned int CEdgeCardHeader::PublicKeySlots(int sizeIndex) const {
    return m_fixed[kSlotCounts + 2 * Index(sizeIndex)];
}

const scu::Blob& CEdgeCardHeader::Bitmap(int sizeIndex) const { return m_bitmaps[Index(sizeIndex)]; }

// The bitmaps lie back to back, so lengths of 2, 0 and 1 put the fourth at kFixedSize + 3.
std::uint16_t CEdgeCardHeader::BitmapOffset(int sizeIndex) const {
    std::size_t index = Index(sizeIndex);
    std::size_t offset = kFixedSize;
    for (std::size_t i = 0; i < index; ++i)
        offset += m_bitmaps[i].size();
    return static_cast<std::uint16_t>(offset);
}

void CEdgeCardHeader::WriteBitmap(std::size_t index) {
    m_edge.SelectFile(kFileId);
    m_edge.WriteBinary(BitmapOffset(static_cast<int>(index + 1)), m_bitmaps[index]);
}

// Takes the lowest free slot and marks it. Slot 10 is bit 2 of byte 1, mask 0x04.
std::uint8_t CEdgeCardHeader::AllocateKeySlot(int sizeIndex) {
    std::size_t index = Index(sizeIndex);
    scu::Blob& bitmap = m_bitmaps[index];
    for (unsigned int slot = 0; slot < KeySlots(sizeIndex); ++slot) {
        unsigned char bit = static_cast<unsigned char>(1u << (slot % 8));
        if (bitmap[slot / 8] & bit)
            continue;
        bitmap[slot / 8] |= bit;
        WriteBitmap(index);
        return static_cast<std::uint8_t>(slot);
    }
    throw Exception(ccNoKeySlot);
}

void CEdgeCardHeader::FreeKeySlot(int sizeIndex, std::uint8_t slot) {
    std::size_t index = Index(sizeIndex);
    scu::Blob& bitmap = m_bitmaps[index];
    unsigned char bit = static_cast<unsigned char>(1u << (slot % 8));
    // The range test comes first, so that slot / 8 stays inside the bitmap. Freeing a slot that is
    // not marked is an error.
    if (slot >= KeySlots(sizeIndex) || !(bitmap[slot / 8] & bit))
        throw Exception(ccKeyNotFound);
    bitmap[slot / 8] &= static_cast<unsigned char>(~bit);
    WriteBitmap(index);
}

std::uint16_t CEdgeCardHeader::LabelOffset() const { return BitmapOffset(4) + static_cast<std::uint16_t>(m_bitmaps[3].size()); }

std::string CEdgeCardHeader::ReadLabel() {
    std::uint16_t size = static_cast<std::uint16_t>(Fixed()[kLabelSize] | Fixed()[kLabelSize + 1] << 8);
    if (size == 0)
        return {};
    m_edge.SelectFile(kFileId);
    scu::Blob area = m_edge.ReadBinary(LabelOffset(), size);
    // Ends the string inside the area even when the card holds no terminator.
    area.back() = 0;
    return std::string(reinterpret_cast<const char*>(area.data()));
}

void CEdgeCardHeader::WriteLabel(const std::string& label) {
    std::size_t size = Fixed()[kLabelSize] | Fixed()[kLabelSize + 1] << 8;
    // One byte is kept for the terminator: an area of 64 holds 63 characters, and an area of 0
    // refuses even an empty label.
    if (label.size() >= size)
        throw Exception(ccLabelTooLong);
    m_edge.SelectFile(kFileId);
    m_edge.WriteBinary(LabelOffset(), scu::AsBlob(label) + scu::Blob(1, 0));
}

// Reads its single byte only when no valid copy is held, and does not depend on Read having run.
std::uint8_t CEdgeCardHeader::UnblockPinState() {
    if (!m_pinStateValid) {
        m_edge.SelectFile(kFileId);
        m_pinState = m_edge.ReadBinary(kPinStateByte, 1)[0];
        m_pinStateValid = true;
    }
    return m_pinState;
}

void CEdgeCardHeader::SetUnblockPinState(std::uint8_t state) {
    m_edge.SelectFile(kFileId);
    m_edge.WriteBinary(kPinStateByte, scu::Blob(1, state));
    m_pinState = state;
    m_pinStateValid = true;
}

} // namespace cci
