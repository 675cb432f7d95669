/*
 * Keeps numbered byte strings in one zone of a card file: a five-byte header, a table of six-byte
 * slots, then a data area of value blocks and free blocks. Offsets count from the start of the
 * zone, and offset 0 means an empty slot or the end of the free list. Load caches header and
 * slots, and values are cached as they are read or written; changes go to the card before the
 * cached header and slots follow. Adding a value tries to share an equal one, then secures a slot,
 * then a block, and compacts the zone when free space is too scattered. Object numbers start at 1,
 * and 0 reports that nothing was found.
 */
#include "cci/ObjectDirectory.h"

#include "LittleEndian.h"
#include "cci/CardEdge.h"
#include "cci/Errors.h"

#include "pki/Crc32.h"

#include <set>

namespace cci {

namespace {

constexpr unsigned int kNewSlotCount = 10;
constexpr unsigned int kGrowth = 10;
constexpr std::uint16_t kHeaderSize = 5;
constexpr std::uint16_t kSlotSize = 6;
// A used block starts with its size in two bytes and its owner count in one.
constexpr std::uint16_t kBlockHeader = 3;
// A free block starts with its size and the offset of the next free block, two bytes each.
constexpr std::uint16_t kFreeHeader = 4;
constexpr std::uint8_t kMaxRefCount = 255;

void PutWord(scu::Blob& bytes, std::size_t at, std::uint32_t value) {
    // Only the low 16 bits are stored, low byte first: 935 (0x03A7) becomes A7 03.
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

scu::Blob WordBytes(std::uint32_t value) {
    scu::Blob bytes(2, 0);
    PutWord(bytes, 0, value);
    return bytes;
}

// Bytes of a value's block: an empty value still takes 4.
std::uint16_t BlockNeed(std::size_t length) {
    // The extra byte keeps a block large enough for the four-byte free header it receives on
    // deletion. Lengths 0 and 1 both need 4, and length 10 needs 13.
    return static_cast<std::uint16_t>(length + kBlockHeader + (length == 0 ? 1 : 0));
}

} // namespace

CObjectDirectory::CObjectDirectory(CCardEdge& edge, std::uint16_t fileId, std::uint16_t base)
    : m_edge(edge), m_fileId(fileId), m_base(base) {}

std::uint16_t CObjectDirectory::Check(const scu::Blob& value) {
    CCrc32 crc(0xFFFFFFFFu);
    crc.Update(value.data(), value.size());
    // The remainder lies between 0 and 0xFFFE. Different values can share it, so a match alone
    // does not prove equality.
    return static_cast<std::uint16_t>(~crc.Value() % 0xFFFFu);
}

scu::Blob CObjectDirectory::Read(std::uint16_t offset, std::uint16_t length) {
    // The file is selected before each access, so the transfer does not depend on what was
    // selected last.
    m_edge.SelectFile(m_fileId);
    return m_edge.ReadBinary(static_cast<std::uint16_t>(m_base + offset), length);
}

void CObjectDirectory::Write(std::uint16_t offset, const scu::Blob& bytes) {
    m_edge.SelectFile(m_fileId);
    m_edge.WriteBinary(static_cast<std::uint16_t>(m_base + offset), bytes);
}

std::uint16_t CObjectDirectory::ReadWord(std::uint16_t offset) { return Word(Read(offset, 2), 0); }

void CObjectDirectory::WriteWord(std::uint16_t offset, std::uint16_t value) { Write(offset, WordBytes(value)); }

void CObjectDirectory::Forget() {
    m_loaded = false;
    m_slots.clear();
    for (auto& value : m_values)
        value.reset();
}

void CObjectDirectory::Format() {
    m_edge.SelectFile(m_fileId);
    const std::uint32_t size = m_edge.FileSize(m_fileId);
    // With 10 slots the data area starts at 5 + 60 = 65. A zone of 1000 bytes then gets one free
    // block of 935 bytes at offset 65.
    const std::uint16_t first = kHeaderSize + kSlotSize * kNewSlotCount;
    if (size < static_cast<std::uint32_t>(m_base + first))
        throw CZoneTooSmall();
    const std::uint32_t area = size - m_base;
    const std::uint32_t gap = area - first;
    scu::Blob image(area, 0);
    image[0] = kNewSlotCount;
    PutWord(image, 3, gap);
    // A gap too small for a free block's header stays out of the free list.
    if (gap >= kFreeHeader) {
        PutWord(image, 1, first);
        PutWord(image, first, gap);
    }
    Write(0, image);
    // Load does nothing while m_loaded is set, so the old state is dropped first and the new one
    // is read back from the card.
    Forget();
    Load();
}

void CObjectDirectory::Load() {
    m_edge.SelectFile(m_fileId);
    if (m_loaded)
        return;
    scu::Blob header = Read(0, kHeaderSize);
    m_slotCount = header[0];
    m_firstFree = Word(header, 1);
    m_dataSize = Word(header, 3);
    scu::Blob table = Read(kHeaderSize, static_cast<std::uint16_t>(kSlotSize * m_slotCount));
    m_slots.assign(m_slotCount, Slot{});
    for (unsigned int i = 0; i < m_slotCount; ++i)
        m_slots[i] = {Word(table, kSlotSize * i), Word(table, kSlotSize * i + 2), Word(table, kSlotSize * i + 4)};
    // Set last, so that a failed read leaves the directory unloaded and the next call starts over.
    m_loaded = true;
}

// Turns a number into its slot and rejects 0, numbers past the table and empty slots. The
// reference points into m_slots and does not survive a resize or a reload, which is why callers
// copy the slot.
CObjectDirectory::Slot& CObjectDirectory::UsedSlot(unsigned int number) {
    Load();
    if (number == 0 || number > m_slotCount || m_slots[number - 1].Offset == 0)
        throw Exception(ccNoSuchObject);
    return m_slots[number - 1];
}

void CObjectDirectory::CheckInArea(std::uint32_t offset, std::uint32_t length) const {
    // The sum is formed in 32 bits: offset 65530 with length 20 gives 65550 and is refused, where
    // 16 bits would wrap to 14.
    if (offset < TableEnd() || offset + length > AreaSize())
        throw Exception(ccObjectCorrupt);
}

void CObjectDirectory::CheckBlock(const Slot& slot) const { CheckInArea(slot.Offset, kBlockHeader + slot.Length); }

std::uint8_t CObjectDirectory::RefCount(const Slot& slot) {
    CheckBlock(slot);
    // The count is the block's third byte. 0 marks an object added as unique, which is never
    // shared.
    return Read(static_cast<std::uint16_t>(slot.Offset + 2), 1)[0];
}

void CObjectDirectory::WriteSlot(unsigned int index, const Slot& slot) {
    scu::Blob entry(kSlotSize, 0);
    PutWord(entry, 0, slot.Check);
    PutWord(entry, 2, slot.Offset);
    PutWord(entry, 4, slot.Length);
    Write(static_cast<std::uint16_t>(kHeaderSize + kSlotSize * index), entry);
    m_slots[index] = slot;
}

void CObjectDirectory::SetFirstFree(std::uint16_t offset) {
    WriteWord(1, offset);
    m_firstFree = offset;
}

void CObjectDirectory::SetSlotCount(unsigned int count) {
    if (count > kMaxSlots)
        throw Exception(ccInvalidArgument);
    Write(0, scu::Blob(1, static_cast<unsigned char>(count)));
    m_slotCount = count;
    m_slots.resize(count);
}

void CObjectDirectory::SetDataSize(std::uint16_t size) {
    WriteWord(3, size);
    m_dataSize = size;
}

// The whole zone including header and table. It stays the same when the table grows, because the
// data size shrinks by as much.
std::uint32_t CObjectDirectory::AreaSize() const { return m_dataSize + kHeaderSize + kSlotSize * m_slotCount; }

std::uint16_t CObjectDirectory::TableEnd() const {
    return static_cast<std::uint16_t>(kHeaderSize + kSlotSize * m_slotCount);
}

scu::Blob CObjectDirectory::ReadObject(unsigned int number) {
    Slot slot = UsedSlot(number);
    std::optional<scu::Blob>& cached = m_values[number - 1];
    // A cached value is returned without touching the card; the bounds and checksum tests below
    // apply to the first read only.
    if (cached)
        return *cached;
    CheckBlock(slot);
    scu::Blob value;
    if (slot.Length > 0)
        value = Read(static_cast<std::uint16_t>(slot.Offset + kBlockHeader), slot.Length);
    if (Check(value) != slot.Check)
        throw Exception(ccObjectCorrupt);
    cached = value;
    return value;
}

void CObjectDirectory::WriteObject(unsigned int number, const scu::Blob& value) {
    Slot slot = UsedSlot(number);
    // The value is replaced in place, so its length cannot change. All owners of a shared object
    // see the new bytes.
    if (value.size() != slot.Length)
        throw Exception(ccBadLength);
    CheckBlock(slot);
    // The value goes out before its checksum. If the second write fails, ReadObject finds the
    // mismatch on a fresh read unless both values happen to have the same checksum.
    Write(static_cast<std::uint16_t>(slot.Offset + kBlockHeader), value);
    slot.Check = Check(value);
    WriteSlot(number - 1, slot);
    m_values[number - 1] = value;
}

unsigned int CObjectDirectory::FindShareable(const scu::Blob& value, bool mayGrow) {
    std::uint16_t check = Check(value);
    Load();
    for (unsigned int i = 0; i < m_slotCount; ++i) {
        const Slot slot = m_slots[i];
        // The slot fields are compared first because they are in memory; only candidates that
        // match cost a card read.
        if (slot.Offset == 0 || slot.Check != check || slot.Length != value.size())
            continue;
        if (ReadObject(i + 1) != value)
            continue;
        std::uint8_t owners = RefCount(slot);
        // Unique objects are skipped. A caller that wants to add an owner also needs a count below
        // 255, while a plain search accepts a full one.
        if (owners != 0 && (!mayGrow || owners < kMaxRefCount))
            return i + 1;
    }
    return 0;
}

unsigned int CObjectDirectory::FindObject(const scu::Blob& value) { return FindShareable(value, false); }

// Walks the free list from its head and checks it on the way, so that a damaged list throws
// instead of looping or leading outside the zone. Each entry records its predecessor, which Relink
// needs to take it out.
std::vector<CObjectDirectory::FreeBlock> CObjectDirectory::FreeList() {
    std::vector<FreeBlock> blocks;
    std::set<std::uint16_t> seen;
    std::uint16_t previous = 0;
    for (std::uint16_t offset = m_firstFree; offset != 0;) {
        if (!seen.insert(offset).second)
            throw Exception(ccObjectCorrupt); // a cycle in the list
        CheckInArea(offset, 1);
        // In a zone of 1000 bytes a block at 998 has room 2; it is listed with size 2 and no
        // successor.
        const std::uint32_t room = AreaSize() - offset;
        FreeBlock block{offset, static_cast<std::uint16_t>(room), 0, previous};
        // A block at the end of the area too short for its header ends the
        // list; nothing fits in it, and its header is not read past the end.
        if (room >= kFreeHeader) {
            scu::Blob header = Read(offset, kFreeHeader);
            block.Size = Word(header, 0);
            block.Next = Word(header, 2);
            if (block.Size > room)
                throw Exception(ccObjectCorrupt);
        }
        blocks.push_back(block);
        previous = offset;
        offset = block.Next;
    }
    return blocks;
}

void CObjectDirectory::Relink(const FreeBlock& block, std::uint16_t target) {
    if (block.Previous == 0)
        SetFirstFree(target);
    else
        WriteWord(static_cast<std::uint16_t>(block.Previous + 2), target);
}

// Takes the first free block that is large enough and reports the size actually handed out, which
// can exceed the need.
std::optional<std::uint16_t> CObjectDirectory::TakeBlock(std::uint16_t need, std::uint16_t& blockSize) {
    for (const FreeBlock& block : FreeList()) {
        if (block.Size < need)
            continue;
        // A remainder of at least 4 can stay a free block. The value gets the upper end, so only
        // the size word changes: 13 bytes from a block of 935 at 65 leave 922 there and return
        // offset 987. This also keeps the space next to the slot table free for growth.
        if (block.Size - need > 3) {
            WriteWord(block.Offset, static_cast<std::uint16_t>(block.Size - need));
            blockSize = need;
            return static_cast<std::uint16_t>(block.Offset + block.Size - need);
        }
        // A remainder of up to 3 could not hold a free header, so the whole block is given away: a
        // need of 13 takes a block of 15.
        Relink(block, block.Next);
        blockSize = block.Size;
        return block.Offset;
    }
    return std::nullopt;
}

unsigned int CObjectDirectory::AddObject(const scu::Blob& value, bool unique) {
    Load();
    if (!unique) {
        // A count at its limit is never raised: the value gets a copy of its own.
        if (unsigned int shared = FindShareable(value, true)) {
            const Slot& slot = m_slots[shared - 1];
            Write(static_cast<std::uint16_t>(slot.Offset + 2), scu::Blob(1, RefCount(slot) + 1));
            return shared;
        }
    }
    // Compared at full width before BlockNeed narrows to 16 bits; a length of 65535 would
    // otherwise turn into a need of 2.
    if (value.size() + kBlockHeader + (value.empty() ? 1 : 0) > m_dataSize)
        throw CZoneTooSmall(); // would not fit even in an empty zone
    const std::uint16_t need = BlockNeed(value.size());
    // The slot comes before the block, since finding one may enlarge the table or compact the zone
    // and so move the free blocks.
    unsigned int number = FindFreeSlot();
    if (m_firstFree == 0)
        throw Exception(ccCardFull);
    std::uint16_t blockSize = 0;
    std::optional<std::uint16_t> offset = TakeBlock(need, blockSize);
    if (!offset) {
        // Free blocks of 10 and 10 cannot take 13 bytes, yet 20 are free in total; compaction
        // joins them and the second attempt succeeds.
        if (FreeBytes() < need)
            throw Exception(ccCardFull);
        Compact();
        offset = TakeBlock(need, blockSize);
        if (!offset)
            throw Exception(ccCardFull);
    }
    scu::Blob block = WordBytes(blockSize);
    block += static_cast<unsigned char>(unique ? 0 : 1);
    block += value;
    // The block is written before the slot that points to it. If the slot write fails, the block
    // belongs to nobody until Compact, which copies only blocks of used slots, recovers it.
    Write(*offset, block);
    WriteSlot(number - 1, {Check(value), *offset, static_cast<std::uint16_t>(value.size())});
    m_values[number - 1] = value;
    return number;
}

void CObjectDirectory::DeleteObject(unsigned int number) {
    Slot slot = UsedSlot(number);
    std::uint8_t owners = RefCount(slot);
    // Counts 0 and 1 both mean that the last owner is leaving; a higher count is only lowered and
    // the value stays.
    if (owners > 1) {
        Write(static_cast<std::uint16_t>(slot.Offset + 2), scu::Blob(1, owners - 1));
        return;
    }
    m_values[number - 1].reset();
    // The size word stays and now serves as the free block's size. The link overwrites the owner
    // count and the byte after it, and is written before the list head points here. Neighbouring
    // free blocks are not joined; Compact does that.
    WriteWord(static_cast<std::uint16_t>(slot.Offset + 2), m_firstFree);
    SetFirstFree(slot.Offset);
    WriteSlot(number - 1, Slot{});
}

// Returns the values in slot order without their numbers. One corrupt object makes the whole call
// throw.
std::vector<scu::Blob> CObjectDirectory::ReadAll() {
    Load();
    std::vector<scu::Blob> values;
    for (unsigned int i = 0; i < m_slotCount; ++i)
        if (m_slots[i].Offset != 0)
            values.push_back(ReadObject(i + 1));
    return values;
}

unsigned int CObjectDirectory::FindFreeSlot() {
    Load();
    for (unsigned int i = 0; i < m_slotCount; ++i)
        if (m_slots[i].Offset == 0)
            return i + 1;
    // A larger table takes its room from a free block, so without one there is no way to grow.
    if (m_slotCount >= kMaxSlots || m_firstFree == 0)
        throw Exception(ccDirectoryFull);
    if (std::optional<unsigned int> slot = GrowSlotTable())
        return *slot;
    if (FreeBytes() < kSlotSize)
        throw Exception(ccDirectoryFull);
    // Growth needs free space directly behind the table, and compaction gathers it there.
    Compact();
    if (std::optional<unsigned int> slot = GrowSlotTable())
        return *slot;
    throw Exception(ccDirectoryFull);
}

// Turns the start of a free block that touches the table into new slots and returns the number of
// the first one, or nothing if there is no such block or it is under 6 bytes.
std::optional<unsigned int> CObjectDirectory::GrowSlotTable() {
    unsigned int growth = std::min(kGrowth, kMaxSlots - m_slotCount);
    std::uint16_t tableEnd = TableEnd();
    for (const FreeBlock& block : FreeList()) {
        if (block.Offset != tableEnd)
            continue;
        if (block.Size < kSlotSize)
            return std::nullopt;
        // With 10 slots and 40 free bytes at offset 65, six slots fit: 36 bytes are taken and the
        // remaining 4 become a free block at 101.
        unsigned int added = std::min<unsigned int>(growth, block.Size / kSlotSize);
        std::uint16_t taken = static_cast<std::uint16_t>(kSlotSize * added);
        std::uint16_t rest = static_cast<std::uint16_t>(block.Size - taken);
        if (rest > 3) {
            std::uint16_t moved = static_cast<std::uint16_t>(block.Offset + taken);
            scu::Blob header = WordBytes(rest) + WordBytes(block.Next);
            Write(moved, header);
            Relink(block, moved);
        } else {
            // Up to 3 leftover bytes drop out of the free list and stay unused until the next
            // compaction.
            Relink(block, block.Next);
        }
        // Taken before the slot count changes, because AreaSize depends on it. In a zone of 1000
        // bytes, 16 slots end at 101 and leave a data size of 899.
        std::uint32_t area = AreaSize();
        // Zeroed before the count is raised: offset 0 marks a slot as empty, while leftover block
        // bytes would read as used slots.
        Write(tableEnd, scu::Blob(taken, 0));
        unsigned int first = m_slotCount + 1;
        SetSlotCount(m_slotCount + added);
        SetDataSize(static_cast<std::uint16_t>(area - TableEnd()));
        for (unsigned int i = first - 1; i < m_slotCount; ++i)
            m_values[i].reset();
        return first;
    }
    return std::nullopt;
}

// Rebuilds the zone in memory with the values packed against its end and one free block behind the
// table, then writes it back. Object numbers, checksums and owner counts are kept. A corrupt
// object throws before anything is written.
void CObjectDirectory::Compact() {
    Load();
    std::uint32_t freeBefore = FreeBytes();
    std::uint32_t area = AreaSize();
    scu::Blob image(area, 0);
    image[0] = static_cast<unsigned char>(m_slotCount);
    PutWord(image, 3, m_dataSize);
    std::uint32_t low = area;
    for (unsigned int i = 0; i < m_slotCount; ++i) {
        const Slot slot = m_slots[i];
        if (slot.Offset == 0)
            continue;
        scu::Blob value = ReadObject(i + 1);
        // Sized from the value, not from the old block, so surplus bytes given away by TakeBlock
        // are won back.
        std::uint16_t size = BlockNeed(value.size());
        // Slots that share their bytes can claim more than the area holds.
        if (size > low - TableEnd())
            throw Exception(ccObjectCorrupt);
        // Values of 10 and 20 bytes in a zone of 1000 land at 987 and 964; with 10 slots the gap
        // is then 964 - 65 = 899.
        low -= size;
        PutWord(image, low, size);
        image[low + 2] = RefCount(slot);
        std::copy(value.begin(), value.end(), image.begin() + low + kBlockHeader);
        std::size_t entry = kHeaderSize + kSlotSize * i;
        PutWord(image, entry, slot.Check);
        PutWord(image, entry + 2, low);
        PutWord(image, entry + 4, slot.Length);
    }
    std::uint16_t tableEnd = TableEnd();
    std::uint32_t gap = low - tableEnd;
    if (gap > 3) {
        PutWord(image, 1, tableEnd);
        PutWord(image, tableEnd, gap);
    }
    Write(0, image);
    Forget();
    Load();
    // The gap must reach the free bytes counted beforehand; less means that the space did not add
    // up.
    if (gap < freeBefore)
        throw Exception(ccCompactionFailed);
}

unsigned int CObjectDirectory::FreeSlots() {
    Load();
    unsigned int count = 0;
    for (const Slot& slot : m_slots)
        count += slot.Offset == 0 ? 1 : 0;
    return count;
}

// Counts what compaction could make available, not the sum of the free list: surplus bytes in
// blocks and bytes outside the list are included. Slots that claim more than the data area give 0.
std::uint32_t CObjectDirectory::FreeBytes() {
    Load();
    std::uint32_t used = 0;
    for (const Slot& slot : m_slots)
        if (slot.Offset != 0)
            used += BlockNeed(slot.Length);
    return used > m_dataSize ? 0 : m_dataSize - used;
}

std::uint32_t CObjectDirectory::TotalSpace() {
    Load();
    // The five header bytes are left out. A new zone of 1000 bytes reports 935 + 60 = 995, and
    // FreeSpace gives the same while it is empty.
    return m_dataSize + kSlotSize * m_slotCount;
}

std::uint32_t CObjectDirectory::FreeSpace() { return FreeBytes() + kSlotSize * FreeSlots(); }

} // namespace cci
