/*
 * Checks SecureArray's wiping through an allocator that inspects each block as it is freed, and
 * its copying and editing through plain comparisons. The allocator reports to static counters,
 * because the vector makes and copies allocator objects on its own; the wiping test resets them
 * first.
 */
#include "scu/SecureArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Records, at every release, whether the released storage was all zero.
struct Released {
    static inline int dirty = 0;
    static inline int total = 0;
};

template <class T>
struct CheckingAllocator {
    using value_type = T;
    CheckingAllocator() = default;
    template <class U>
    CheckingAllocator(const CheckingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(std::malloc(n * sizeof(T))); }
    // n is the count that was allocated, so the check covers spare capacity as well as live
    // elements. It must run before free, after which the block may not be read.
    void deallocate(T* p, std::size_t n)
    {
        auto bytes = reinterpret_cast<unsigned char*>(p);
        ++Released::total;
        if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; }))
            ++Released::dirty;
        std::free(p);
    }
    // The allocator holds no state, so a block from one instance may be freed by another; this
    // lets vectors swap and move their storage.
    bool operator==(const CheckingAllocator&) const { return true; }
};

using Checked = scu::SecureArray<unsigned char, CheckingAllocator<unsigned char>>;

TEST(SecureArrayTest, StorageIsWipedWhenReleased)
{
    Released::dirty = Released::total = 0;
    {
        // The fill values are nonzero, so a block released without a wipe is counted as dirty.
        Checked pin(8, 0x5A);
        pin.append(40, 0x33); // grows: the old storage goes too
        Checked copy(pin);
        // Leaves 46 dropped elements in the kept storage, which resize has to zero.
        copy.resize(2);
        Checked assigned;
        assigned = copy;
        Checked moved(std::move(copy));
    }
    // Shows that blocks were really released; without it, zero dirty blocks could mean that
    // nothing was checked.
    EXPECT_GT(Released::total, 2);
    EXPECT_EQ(Released::dirty, 0);
}

TEST(SecureArrayTest, CopiesShareNoStorage)
{
    scu::SecureBytes a{1, 2, 3};
    scu::SecureBytes b(a);
    b[0] = 9;
    EXPECT_EQ(a[0], 1);
    EXPECT_NE(a.data(), b.data());
    EXPECT_FALSE(a == b);
}

TEST(SecureArrayTest, EditingOperations)
{
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    scu::SecureBytes a(bytes, 5);
    // Asks for 10 elements where 2 remain; the count is cut to what is there.
    EXPECT_EQ(a.substr(3, 10), (scu::SecureBytes{4, 5}));
    EXPECT_TRUE(a.substr(7).empty());
    const unsigned char two[] = {8, 9};
    a.replace(1, 3, two, 2);
    EXPECT_EQ(a, (scu::SecureBytes{1, 8, 9, 5}));
    // Growth from 4 to 6 fills only the two new places.
    a.resize(6, 0xFF);
    EXPECT_EQ(a, (scu::SecureBytes{1, 8, 9, 5, 0xFF, 0xFF}));
    EXPECT_EQ(scu::SecureBytes(3, 7), (scu::SecureBytes{7, 7, 7}));
}

} // namespace
