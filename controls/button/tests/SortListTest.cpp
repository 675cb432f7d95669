/*
 * Checks a list of items kept in ascending order of their integer keys, with positions counted
 * from 1. Lookup goes by key or by position, and FindItem also tells where an absent key belongs.
 * Errors are caught by ErrorOf and compared by number, followed by checks that the list still
 * holds what it held.
 */
#include "vrlCB/SortList.h"

#include "ax/Error.h"
#include "axtesting/ErrorOf.h"

#include <gtest/gtest.h>

namespace {

using vrlCB::SortedList;

using axtest::ErrorOf;

// For an absent key the index is the place where it would be inserted: 15 falls between 10 and 20
// and gives 2, while 35 gives 4, one past the last entry.
TEST(SortedList, FindItemGivesThePlaceOfAbsentKeys)
{
    SortedList list;
    std::int32_t index = 0;
    EXPECT_FALSE(list.FindItem(7, index));
    EXPECT_EQ(index, 1);
    // The item comes first and the key second; the keys arrive unsorted here.
    list.Add(300, 30);
    list.Add(100, 10);
    list.Add(200, 20);
    struct Case {
        std::int32_t key;
        bool found;
        std::int32_t index;
    } cases[] = {{5, false, 1}, {10, true, 1}, {15, false, 2}, {20, true, 2},
                 {25, false, 3}, {30, true, 3}, {35, false, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(list.FindItem(c.key, index), c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    EXPECT_EQ(list.KeyByIndex(1), 10);
    EXPECT_EQ(list.ItemByIndex(3), 300);
    EXPECT_EQ(list.ItemByKey(20), 200);
}

TEST(SortedList, ErrorsLeaveTheListAsItWas)
{
    SortedList list;
    list.Add(1, 10);
    list.Add(2, 20);
    EXPECT_EQ(ErrorOf([&] { list.Add(3, 20); }), 457);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemByKey(20), 2);
    std::string description;
    EXPECT_EQ(ErrorOf([&] { list.ItemByKey(17); }, &description), 5);
    EXPECT_EQ(description, "There is no item with the key 17.");
    EXPECT_EQ(ErrorOf([&] { list.Remove(17); }), 5);
    // With two entries only positions 1 and 2 exist, so these are just below, just above and
    // negative.
    for (std::int32_t position : {0, 3, -1})
        EXPECT_EQ(ErrorOf([&] { list.ItemByIndex(position); }), 9) << position;
    EXPECT_EQ(ErrorOf([&] { list.KeyByIndex(3); }), 9);
}

TEST(SortedList, RemoveKeepsTheOrder)
{
    SortedList list;
    // Added out of order; each item is ten times its key, so a mix-up of items and keys would
    // show.
    for (std::int32_t key : {50, 10, 40, 20, 30})
        list.Add(key * 10, key);
    EXPECT_EQ(list.Remove(50), 500); // the last position
    EXPECT_EQ(list.Remove(10), 100); // the first
    EXPECT_EQ(list.Count(), 3);
    for (std::int32_t p = 1; p <= 3; ++p)
        EXPECT_EQ(list.KeyByIndex(p), 10 + 10 * p);
    EXPECT_EQ(ErrorOf([&] { list.ItemByIndex(4); }), 9) << "stale entries are out of reach";
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.Add(1, 1);
    EXPECT_EQ(list.ItemByIndex(1), 1);
}

} // namespace
