/*
 * Drives CObjectDirectory over an in-memory edge and checks both what it returns and the bytes it
 * leaves in the zone. Offsets in the zone count from kBase: a 5-byte head (slot count, first free
 * block, data area size), then 6-byte slots, then the data area. A used block has a 3-byte header
 * before its value; a free block begins with its size and the offset of the next one. Many checks
 * reopen the zone with a second directory, so a result has to come from stored bytes. Later tests
 * damage those bytes by hand and expect a refusal.
 */
#include "cci/ObjectDirectory.h"

#include "Causes.h"
#include "FakeEdge.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <random>
#include <sstream>

using cci::CObjectDirectory;
using scu::Blob;

namespace {

constexpr std::uint16_t kZone = 0x30;
constexpr std::uint16_t kBase = 10;

// Reads a little-endian word: the bytes 41 00 give 65. Nothing checks the range, so at + 1 must
// lie inside the blob.
std::uint16_t Word(const Blob& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Fixture whose single edge backs every directory made in a test, so a directory from Fresh sees
// what the one from Formatted wrote. The directories work on that edge, so they must not outlive
// the fixture.
struct Directory : ::testing::Test {
    fake::MemoryEdge edge;

    CObjectDirectory Formatted(std::size_t area) {
        // The 0xEE filling makes untouched bytes recognizable: whatever Format does not write
        // still reads 0xEE. The area size excludes the kBase bytes of zone header in front.
        edge.Files[kZone] = Blob(kBase + area, 0xEE);
        CObjectDirectory directory(edge, kZone, kBase);
        directory.Format();
        return directory;
    }
    // Opens the same bytes anew without formatting, so nothing the directory under test holds in
    // memory can hide a missing write.
    CObjectDirectory Fresh() { return CObjectDirectory(edge, kZone, kBase); }
    const Blob& Area() { return edge.Files[kZone]; }
    // Follows a slot to its block. Numbers start at 1, so object 1 has its slot at kBase + 5 and
    // its block offset two bytes further on; the count is the third byte of the block, after the
    // size word. The slot must be in use, or the offset leads nowhere useful.
    std::uint8_t RefCountOf(unsigned int number) {
        std::uint16_t offset = Word(Area(), kBase + 5 + 6 * (number - 1) + 2);
        return Area()[kBase + offset + 2];
    }
};

TEST_F(Directory, FormatWritesTheEmptyLayout) {
    CObjectDirectory directory = Formatted(1000);
    const Blob& file = Area();
    EXPECT_EQ(Blob(kBase, 0xEE), file.substr(0, kBase)); // the zone header is not the directory's
    EXPECT_EQ(10, file[kBase]);
    // The first free block starts right behind the table: 5 + 10 * 6 = 65. Of the 1000 bytes that
    // leaves 935 for data.
    EXPECT_EQ(65, Word(file, kBase + 1));
    EXPECT_EQ(935, Word(file, kBase + 3));
    EXPECT_EQ(Blob(60, 0), file.substr(kBase + 5, 60));
    // The one free block spans the whole data area, and its next link of 0 ends the list.
    EXPECT_EQ(935, Word(file, kBase + 65));
    EXPECT_EQ(0, Word(file, kBase + 67));
    EXPECT_EQ(10u, directory.FreeSlots());
    EXPECT_EQ(935u, directory.FreeBytes());
    // Space figures count the slots too: 935 data bytes plus 10 free slots of 6 bytes make 995,
    // which is the area less its 5-byte head.
    EXPECT_EQ(995u, directory.TotalSpace());
    EXPECT_EQ(995u, directory.FreeSpace());
}

// Pins the check to a formula computed independently by zlib. The modulus is 65535 and not 65536,
// so the result is not simply the low word of the CRC. The fixed seed repeats the same 50 values,
// of 0 to 299 bytes, on each run.
TEST_F(Directory, CheckIsZlibsCrcModulo65535) {
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) {
        Blob value(random() % 300, 0);
        for (auto& byte : value)
            byte = static_cast<unsigned char>(random());
        uLong crc = crc32(crc32(0, nullptr, 0), value.data(), static_cast<uInt>(value.size()));
        EXPECT_EQ(crc % 65535, CObjectDirectory::Check(value));
    }
    EXPECT_EQ(0, CObjectDirectory::Check({}));
}

TEST_F(Directory, SharingCountsOwners) {
    CObjectDirectory directory = Formatted(400);
    Blob value = scu::AsBlob("certificate");
    unsigned int first = directory.AddObject(value, false);
    EXPECT_EQ(first, directory.AddObject(value, false));
    // The second add returned the same number and only raised the count from 1 to 2.
    EXPECT_EQ(2, RefCountOf(first));
    unsigned int unique = directory.AddObject(value, true);
    EXPECT_NE(first, unique);
    // A count of 0 marks a unique object. That is how it stays apart from a shared one with equal
    // bytes, whose count starts at 1.
    EXPECT_EQ(0, RefCountOf(unique));
    // Takes the count from 2 to 1, so the value must still be readable; the next delete drops the
    // last owner and frees the slot.
    directory.DeleteObject(first);
    EXPECT_EQ(value, Fresh().ReadObject(first));
    directory.DeleteObject(first);
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { Fresh().ReadObject(first); }));
    EXPECT_EQ(0u, directory.FindObject(value)); // the unique copy is never found
    // Compaction must carry the 0 count along. If the moved block came out with a count of 1, the
    // unique copy would turn up in FindObject.
    directory.Compact();
    EXPECT_EQ(0u, Fresh().FindObject(value));
    EXPECT_EQ(value, Fresh().ReadObject(unique));
}

TEST_F(Directory, ACountAtItsLimitGetsASeparateCopy) {
    CObjectDirectory directory = Formatted(400);
    Blob value = scu::AsBlob("shared");
    unsigned int first = directory.AddObject(value, false);
    // One add came before the loop and 254 follow in it, which brings the count to 255, the most
    // its single byte can hold. One more would wrap to 0, the mark of a unique object.
    for (int i = 1; i < 255; ++i)
        ASSERT_EQ(first, directory.AddObject(value, false));
    EXPECT_EQ(255, RefCountOf(first));
    unsigned int copy = directory.AddObject(value, false);
    EXPECT_NE(first, copy);
    EXPECT_EQ(255, RefCountOf(first));
    EXPECT_EQ(1, RefCountOf(copy));
    // Removes all 255 owners of the first block; the copy has a count of its own and must survive
    // that.
    for (int i = 0; i < 255; ++i)
        directory.DeleteObject(first);
    EXPECT_EQ(value, Fresh().ReadObject(copy));
}

TEST_F(Directory, EmptyValuesAndWholeBlocks) {
    CObjectDirectory directory = Formatted(100);
    // 35 free bytes: the empty value's 4 are split off the end.
    unsigned int empty = directory.AddObject({}, true);
    // An empty value needs 3 header bytes but gets 4, the size of a free block's own header, so
    // that the block can go back on the free list later. Of the 35 bytes at 65 to 99 it takes 96
    // to 99.
    std::uint16_t offset = Word(Area(), kBase + 5 + 2);
    EXPECT_EQ(4, Word(Area(), kBase + offset));
    EXPECT_EQ(Blob(), Fresh().ReadObject(empty));
    EXPECT_EQ(31u, directory.FreeBytes());
    // The rest is 31 bytes: a 26-byte value (need 29) leaves 2 and takes it whole.
    unsigned int whole = directory.AddObject(Blob(26, 7), true);
    std::uint16_t wholeOffset = Word(Area(), kBase + 5 + 6 + 2);
    // The block needs 26 + 3 = 29 of 31 bytes. The 2 left over cannot hold a 4-byte free header,
    // so they stay inside the block and the free list becomes empty.
    EXPECT_EQ(31, Word(Area(), kBase + wholeOffset));
    EXPECT_EQ(0, Word(Area(), kBase + 1));
    // FreeBytes still counts the 2 spare bytes, although no free block holds them. A one-byte
    // value needs 4, so even compacting could not place it.
    EXPECT_EQ(2u, directory.FreeBytes());
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { directory.AddObject(Blob(1, 1), true); }));
    directory.DeleteObject(whole);
    // The freed block becomes the head of the free list again.
    EXPECT_EQ(wholeOffset, Word(Area(), kBase + 1));
}

TEST_F(Directory, CompactionMakesRoomForALargerValue) {
    CObjectDirectory directory = Formatted(200);
    std::vector<unsigned int> numbers;
    for (unsigned char i = 0; i < 5; ++i)
        numbers.push_back(directory.AddObject(Blob(20, i), true));
    directory.DeleteObject(numbers[1]);
    directory.DeleteObject(numbers[3]);
    // Free: 2 x 23 + 20 bytes at the front; a 40-byte value fits none.
    unsigned int big = directory.AddObject(Blob(40, 9), true);
    CObjectDirectory fresh = Fresh();
    EXPECT_EQ(Blob(40, 9), fresh.ReadObject(big));
    EXPECT_EQ(Blob(20, 4), fresh.ReadObject(numbers[4]));
    // Needs 103 bytes where 23 are free in all, so compacting cannot help.
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { directory.AddObject(Blob(100, 9), true); }));
}

// The slot count is one byte, which caps the table at 255: the last step goes from 250 to 255
// instead of 260.
TEST_F(Directory, TheSlotTableGrowsByTenUpTo255) {
    CObjectDirectory directory = Formatted(4000);
    for (unsigned char i = 0; i < 10; ++i)
        directory.AddObject(Blob(1, i), true);
    directory.AddObject(Blob(1, 10), true);
    // The eleventh object finds all ten slots taken. Ten more slots cost 60 bytes of data area,
    // leaving 4000 - 5 - 120 = 3875, and 20 - 11 = 9 slots are free.
    EXPECT_EQ(20, Area()[kBase]);
    EXPECT_EQ(9u, directory.FreeSlots());
    EXPECT_EQ(4000u - 5 - 120, Word(Area(), kBase + 3));
    for (unsigned int i = 11; i < 255; ++i)
        directory.AddObject(Blob{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)}, true);
    EXPECT_EQ(255, Area()[kBase]);
    // All 255 slots are in use while plenty of data bytes remain, so the cause is the directory
    // and not the card being full.
    EXPECT_EQ(cci::ccDirectoryFull, CauseOf([&] { directory.AddObject(Blob(1, 1), true); }));
    // Object 11 was the one that forced the first growth; its number and value must hold through
    // all later ones.
    EXPECT_EQ(Blob(1, 10), Fresh().ReadObject(11));
}

TEST_F(Directory, ErrorsOfNumbersLengthsAndDamage) {
    CObjectDirectory directory = Formatted(300);
    unsigned int number = directory.AddObject(scu::AsBlob("value"), true);
    // Three ways to name no object: 0 lies below the first number, 11 lies beyond the ten slots,
    // and 2 is a slot within the table that is not in use.
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { directory.ReadObject(0); }));
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { directory.ReadObject(11); }));
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { directory.DeleteObject(2); }));
    // Rewriting happens in place, so the length must match: "longer" has 6 bytes against the 5 of
    // "value".
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { directory.WriteObject(number, scu::AsBlob("longer")); }));
    directory.WriteObject(number, scu::AsBlob("VALUE"));
    EXPECT_EQ(scu::AsBlob("VALUE"), Fresh().ReadObject(number));
    std::uint16_t offset = Word(Area(), kBase + 5 + 2);
    // Flips a bit in the second byte of the value, behind the 3-byte header. Lengths and offsets
    // stay valid, so the stored check is what gives the damage away.
    edge.Files[kZone][kBase + offset + 4] ^= 1;
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().ReadObject(number); }));
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().Compact(); }));
}

// A card's slot table may point several slots at one block; compacting must not
// lay out more blocks than the area holds.
TEST_F(Directory, CompactingSlotsThatOverlapIsRefused) {
    CObjectDirectory directory = Formatted(120);
    directory.AddObject(Blob(40, 0x41), true);
    Blob& file = edge.Files[kZone];
    // Copies slot 1 over slots 2 and 3, so three slots name one 43-byte block. Laid out separately
    // they would take 129 bytes, but the data area has 120 - 65 = 55.
    for (std::size_t slot = 1; slot < 3; ++slot)
        file.replace(kBase + 5 + 6 * slot, 6, file.substr(kBase + 5, 6));
    const Blob before = file;
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().Compact(); }));
    // The refusal must come before the first write, or a damaged directory would be left half
    // rearranged.
    EXPECT_EQ(before, file);
}

// A card's free list may loop back on itself; the loop is noticed when it
// first comes round, not after a read for every byte of the area.
TEST(DirectoryOnACard, AFreeListThatLoopsIsRefusedAtOnce) {
    struct CountingEdge : fake::MemoryEdge {
        unsigned int Reads = 0;
        using MemoryEdge::ReadBinary;
        Blob ReadBinary(std::uint16_t offset, std::uint16_t length) override {
            ++Reads;
            return MemoryEdge::ReadBinary(offset, length);
        }
    } edge;
    edge.Files[kZone] = Blob(kBase + 4000, 0);
    CObjectDirectory directory(edge, kZone, kBase);
    directory.Format();
    Blob& file = edge.Files[kZone];
    // Shrinks the free block from 3935 to 100 bytes, low byte first, so the search for 2003 bytes
    // has to follow its link.
    file[kBase + 65] = 100; // the only free block is too small for the value
    file[kBase + 66] = 0;
    file[kBase + 65 + 2] = 65; // and links to itself
    CObjectDirectory card(edge, kZone, kBase);
    // Clears the count after construction, so that the limit below covers the add alone.
    edge.Reads = 0;
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { card.AddObject(Blob(2000, 0x41), true); }));
    EXPECT_LT(edge.Reads, 10u);
}

// The smallest directories that card issuers write: the slot table and a
// data area of `gap` bytes ending with the file, whose free block may be too
// short for its own header. The edge answers 6B 00 to a read past the file,
// as a card does.
TEST(SmallDirectory, IsUsedUpToItsLastByteAndNeverReadPastIt) {
    for (std::uint16_t gap : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(gap);
        fake::MemoryEdge edge;
        // With a gap of 1 the file is one byte longer than the area, since the size word of the
        // free block takes two bytes.
        Blob file(kBase + 65 + std::max<std::uint16_t>(gap, 2), 0); // room for the block's size, as issuers write it
        file[kBase] = 10;
        file[kBase + 1] = 65;
        file[kBase + 3] = static_cast<unsigned char>(gap);
        file[kBase + 65] = static_cast<unsigned char>(gap);
        edge.Files[kZone] = file;
        CObjectDirectory directory(edge, kZone, kBase);
        EXPECT_EQ(60u + gap, directory.FreeSpace());
        // 17 + 3 = 20 bytes exceed even the empty data area, so no deletion could make room. That
        // case is told apart from a card that is merely full.
        EXPECT_TRUE(RaisesZoneTooSmall([&] { directory.AddObject(Blob(17, 0), true); }));
        // Below 4 bytes not even an empty value's block fits, and the failed adds must leave the
        // file as it was.
        if (gap < 4) {
            EXPECT_TRUE(RaisesZoneTooSmall([&] { directory.AddObject({}, true); }));
            EXPECT_EQ(file, edge.Files[kZone]);
            continue;
        }
        // The empty value's block takes the whole area; a second one finds the zone full.
        unsigned int number = directory.AddObject({}, true);
        EXPECT_EQ(Blob(), CObjectDirectory(edge, kZone, kBase).ReadObject(number));
        EXPECT_EQ(0, Word(edge.Files[kZone], kBase + 1));
        EXPECT_EQ(cci::ccCardFull, CauseOf([&] { directory.AddObject({}, true); }));
        // The same add that succeeded a moment ago now fails for want of free space, not because
        // the zone is too small for it.
        EXPECT_FALSE(RaisesZoneTooSmall([&] { directory.AddObject({}, true); }));
        directory.DeleteObject(number);
        // A one-byte value needs exactly 4 bytes, so it fits again once the block is released,
        // even with a gap of 4.
        EXPECT_EQ(Blob(1, 9), CObjectDirectory(edge, kZone, kBase).ReadObject(directory.AddObject(Blob(1, 9), false)));
    }
}

// Walks the boundary around 4 data bytes. Areas 65, 67 and 68 leave 0, 2 and 3 bytes, too few for
// a free block's header, so the list starts empty; area 69 leaves 4 and gets a block at 65.
TEST(SmallDirectory, FormatLeavesNoFreeBlockWithoutRoomForItsHeader) {
    const struct {
        std::uint16_t area;
        std::uint16_t firstFree; // 0: none
    } cases[] = {{65, 0}, {67, 0}, {68, 0}, {69, 65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        fake::MemoryEdge edge;
        edge.Files[kZone] = Blob(kBase + c.area, 0xEE);
        CObjectDirectory directory(edge, kZone, kBase);
        directory.Format();
        const Blob& file = edge.Files[kZone];
        EXPECT_EQ(10, file[kBase]);
        EXPECT_EQ(c.firstFree, Word(file, kBase + 1));
        EXPECT_EQ(c.area - 65, Word(file, kBase + 3));
        // Data bytes count as free space even when they are too few to form a free block.
        EXPECT_EQ(c.area - 65u + 60, directory.FreeSpace());
        EXPECT_EQ(c.firstFree == 0, RaisesZoneTooSmall([&] { directory.AddObject({}, true); }));
    }
    fake::MemoryEdge edge;
    // One byte less than the 5 + 60 that head and table need: Format must refuse before it writes
    // anything.
    edge.Files[kZone] = Blob(kBase + 64, 0xEE);
    EXPECT_TRUE(RaisesZoneTooSmall([&] { CObjectDirectory(edge, kZone, kBase).Format(); }));
    EXPECT_EQ(Blob(kBase + 64, 0xEE), edge.Files[kZone]);
}

// Entries of a damaged directory that point past its area are refused as
// corrupt before anything is read or written there.
TEST_F(Directory, EntriesPointingPastTheAreaAreCorrupt) {
    CObjectDirectory directory = Formatted(100);
    unsigned int number = directory.AddObject(scu::AsBlob("value"), true);
    Blob& file = edge.Files[kZone];
    // The block is 8 bytes long and starts at 92. With a length of 40 the value would end at 92 +
    // 3 + 40 = 135, past the area's 100 bytes.
    file[kBase + 5 + 4] = 40; // the slot's length runs past the area
    const Blob damaged = file;
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().ReadObject(number); }));
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().DeleteObject(number); }));
    EXPECT_EQ(damaged, file);

    // Formats the zone again with the same edge; file still refers to that zone's entry and now
    // shows the new bytes.
    Formatted(100);
    file[kBase + 65] = 40; // the free block claims 40 of the 35 bytes
    const Blob claimed = file;
    // The value needs 23 bytes, which the true 35 could hold. The refusal therefore comes from the
    // claimed size, 65 + 40 = 105, and not from lack of room.
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { Fresh().AddObject(Blob(20, 1), true); }));
    EXPECT_EQ(claimed, file);
}

// Random additions, shares, deletions, rewrites and compactions; after every
// step a fresh directory read from the bytes holds what a plain map holds.
TEST_F(Directory, BehavesLikeAMapUnderRandomOperations) {
    const unsigned int seed = 20261215;
    std::mt19937 random(seed);
    CObjectDirectory directory = Formatted(1500);
    struct Entry {
        Blob value;
        // Counts the adds that returned this number less the deletes; the entry leaves the model
        // at 0, just when the directory should free the slot.
        int owners;
    };
    std::map<unsigned int, Entry> model;
    std::ostringstream log;
    auto randomValue = [&] {
        Blob value(random() % 60, 0);
        for (auto& byte : value)
            byte = static_cast<unsigned char>('a' + random() % 3); // equal values come up
        return value;
    };
    for (int step = 0; step < 2000; ++step) {
        int action = static_cast<int>(random() % 10);
        try {
            // An empty model forces an add, because the other actions pick an existing entry and
            // would take a remainder by zero.
            if (action < 4 || model.empty()) {
                Blob value = randomValue();
                bool unique = random() % 2 == 0;
                log << step << " add " << value.size() << (unique ? " unique" : " shared");
                unsigned int number = directory.AddObject(value, unique);
                log << " -> " << number << "\n";
                // A number not seen before gets a value-initialized entry with 0 owners. If the
                // number is already there, the directory shared an object, and the values must be
                // equal. An add that raises never gets this far, so the model stays unchanged.
                Entry& entry = model[number];
                if (entry.owners > 0) {
                    ASSERT_EQ(entry.value, value) << log.str();
                }
                entry.value = value;
                ++entry.owners;
            } else {
                auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
                if (action < 7) {
                    log << step << " delete " << it->first << "\n";
                    directory.DeleteObject(it->first);
                    if (--it->second.owners == 0)
                        model.erase(it);
                } else if (action < 9) {
                    Blob value = it->second.value;
                    for (auto& byte : value)
                        byte = static_cast<unsigned char>(random());
                    log << step << " rewrite " << it->first << "\n";
                    // The new value keeps the old length, as WriteObject requires. A shared object
                    // changes for all its owners at once, which matches the model's single entry
                    // per number.
                    directory.WriteObject(it->first, value);
                    it->second.value = value;
                } else {
                    log << step << " compact\n";
                    directory.Compact();
                }
            }
        } catch (const cci::Exception& e) {
            log << " raised " << e.Cause() << "\n";
            // Running out of bytes or slots is expected in a 1500-byte area; any other cause fails
            // the test, and the log shows the steps that led there.
            ASSERT_TRUE(e.Cause() == cci::ccCardFull || e.Cause() == cci::ccDirectoryFull) << log.str();
        }
        CObjectDirectory fresh = Fresh();
        std::vector<Blob> expected;
        for (const auto& [number, entry] : model) {
            ASSERT_EQ(entry.value, fresh.ReadObject(number)) << "seed " << seed << "\n" << log.str();
            expected.push_back(entry.value);
        }
        // The map iterates by rising number, so this also fixes the order in which ReadAll returns
        // the objects, and shows that no extra ones remain.
        ASSERT_EQ(expected, fresh.ReadAll()) << "seed " << seed << "\n" << log.str();
        ASSERT_EQ(directory.FreeBytes(), fresh.FreeBytes()) << log.str();
    }
}

} // namespace
