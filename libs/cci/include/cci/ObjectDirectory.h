// A small heap of variable-length values inside a card file: a slot table
// addressing used blocks, a free list, sharing of equal values by reference
// count and compaction. All numbers are 16-bit little endian; offsets count
// from the directory's base in the file.
#pragma once

#include "scu/Strings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cci {

class CCardEdge;

class CObjectDirectory {
public:
    static constexpr unsigned int kMaxSlots = 255;

    // Nothing is read until first use.
    CObjectDirectory(CCardEdge& edge, std::uint16_t fileId, std::uint16_t base);

    // A new empty directory over the rest of the file; a file too small for
    // the slot table raises CZoneTooSmall.
    void Format();
    // Selects the file and reads the header and slot table once.
    void Load();

    // Objects are numbered from 1; number 0, one beyond the table or of an
    // empty slot raises ccNoSuchObject.
    scu::Blob ReadObject(unsigned int number);
    // The value must keep its length (ccBadLength).
    void WriteObject(unsigned int number, const scu::Blob& value);
    // A shareable value (unique false) equal to a stored one adds an owner.
    // A value larger than the whole data area raises CZoneTooSmall, one
    // larger than the free space ccCardFull.
    unsigned int AddObject(const scu::Blob& value, bool unique);
    // An equal shareable value, or 0.
    unsigned int FindObject(const scu::Blob& value);
    // Drops one owner; the last one frees the block.
    void DeleteObject(unsigned int number);
    std::vector<scu::Blob> ReadAll();
    void Compact();

    unsigned int FreeSlots();
    std::uint32_t FreeBytes();
    std::uint32_t TotalSpace();
    std::uint32_t FreeSpace();

    // CRC-32 of the value modulo 65535.
    static std::uint16_t Check(const scu::Blob& value);

private:
    struct Slot {
        std::uint16_t Check = 0;
        std::uint16_t Offset = 0;
        std::uint16_t Length = 0;
    };

    struct FreeBlock {
        std::uint16_t Offset = 0;
        std::uint16_t Size = 0;
        std::uint16_t Next = 0;
        std::uint16_t Previous = 0; // 0: the list's head
    };

    scu::Blob Read(std::uint16_t offset, std::uint16_t length);
    void Write(std::uint16_t offset, const scu::Blob& bytes);
    std::uint16_t ReadWord(std::uint16_t offset);
    void WriteWord(std::uint16_t offset, std::uint16_t value);

    void Forget();
    Slot& UsedSlot(unsigned int number);
    // Ranges outside the area after the slot table raise ccObjectCorrupt, so
    // that no read or write goes past the zone's end.
    void CheckInArea(std::uint32_t offset, std::uint32_t length) const;
    void CheckBlock(const Slot& slot) const;
    std::uint8_t RefCount(const Slot& slot);
    void WriteSlot(unsigned int index, const Slot& slot);
    void SetFirstFree(std::uint16_t offset);
    void SetSlotCount(unsigned int count);
    void SetDataSize(std::uint16_t size);
    std::uint32_t AreaSize() const;
    std::uint16_t TableEnd() const;
    // The link that points at a free block: the head or its predecessor.
    void Relink(const FreeBlock& block, std::uint16_t target);
    std::vector<FreeBlock> FreeList();
    // An equal shareable value whose count may grow, or 0.
    unsigned int FindShareable(const scu::Blob& value, bool mayGrow);
    unsigned int FindFreeSlot();
    std::optional<unsigned int> GrowSlotTable();
    std::optional<std::uint16_t> TakeBlock(std::uint16_t need, std::uint16_t& blockSize);

    CCardEdge& m_edge;
    std::uint16_t m_fileId;
    std::uint16_t m_base;

    bool m_loaded = false;
    unsigned int m_slotCount = 0;
    std::uint16_t m_firstFree = 0;
    std::uint16_t m_dataSize = 0;
    std::vector<Slot> m_slots;
    std::array<std::optional<scu::Blob>, kMaxSlots> m_values;
};

} // namespace cci
