// The native card's header file (0x20): format, flags, RSA key slot
// bitmaps and the card label. Multi-byte counts are little endian.
#pragma once

#include "cci/Date.h"

#include "scu/Strings.h"

#include <array>
#include <cstdint>
#include <string>

namespace cci {

class CCardEdge;

// The 3-byte date: 14 bits year, 4 bits month, 6 bits day, big-endian bits.
Date UnpackDate(const unsigned char* bytes);
void PackDate(const Date& date, unsigned char* bytes);

class CEdgeCardHeader {
public:
    static constexpr std::uint16_t kFileId = 0x20;
    static constexpr std::uint16_t kFixedSize = 42;
    static constexpr std::uint8_t kFormat = 2;

    explicit CEdgeCardHeader(CCardEdge& edge) : m_edge(edge) {}

    // A format byte other than 2 raises ccUnrecognizedCard.
    void Read();

    // Cached by Read; before it ccValueNotCached.
    std::uint8_t Flags() const;
    std::uint8_t FormatVersion() const;
    std::uint8_t Revision() const;
    Date Created() const;
    // Key size index 1..4, else ccBadValue.
    unsigned int KeySlots(int sizeIndex) const;
    unsigned int PublicKeySlots(int sizeIndex) const;
    // The slot bitmap of a size and where it lies in the file.
    const scu::Blob& Bitmap(int sizeIndex) const;
    std::uint16_t BitmapOffset(int sizeIndex) const;

    // The first free slot, now marked used; none raises ccNoKeySlot.
    std::uint8_t AllocateKeySlot(int sizeIndex);
    // A slot beyond the count or not in use raises ccKeyNotFound.
    void FreeKeySlot(int sizeIndex, std::uint8_t slot);

    std::string ReadLabel();
    // A label not shorter than the label area raises ccLabelTooLong.
    void WriteLabel(const std::string& label);

    std::uint8_t UnblockPinState();
    void SetUnblockPinState(std::uint8_t state);

private:
    const scu::Blob& Fixed() const;
    std::size_t Index(int sizeIndex) const;
    void WriteBitmap(std::size_t index);
    std::uint16_t LabelOffset() const;

    CCardEdge& m_edge;
    bool m_read = false;
    scu::Blob m_fixed;
    std::array<scu::Blob, 4> m_bitmaps;
    bool m_pinStateValid = false;
    std::uint8_t m_pinState = 0;
};

} // namespace cci
