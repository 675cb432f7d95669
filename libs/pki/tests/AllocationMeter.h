// The most heap memory a piece of code held at once, measured by replacing the
// program's operator new and delete: include this header in exactly one source
// file of a test program. Sizes are the allocator's usable sizes; allocations
// of other threads count too, so measure on the test's own thread only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace pki::testing {

inline std::atomic<std::size_t> g_liveBytes{0};
inline std::atomic<std::size_t> g_peakBytes{0};

// The peak of live heap bytes above the level at construction.
class CAllocationMeter {
public:
    CAllocationMeter() : m_base(g_liveBytes.load()) { g_peakBytes.store(m_base); }
    std::size_t Peak() const { return g_peakBytes.load() - m_base; }

private:
    std::size_t m_base;
};

inline void* CountedAllocation(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    const std::size_t live = g_liveBytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

inline void CountedRelease(void* block)
{
    if (!block)
        return;
    g_liveBytes.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

} // namespace pki::testing

// The other forms of new and delete forward to these two.
void* operator new(std::size_t size)
{
    if (void* block = pki::testing::CountedAllocation(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return pki::testing::CountedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return pki::testing::CountedAllocation(size); }
void operator delete(void* block) noexcept { pki::testing::CountedRelease(block); }
void operator delete[](void* block) noexcept { pki::testing::CountedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { pki::testing::CountedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { pki::testing::CountedRelease(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { pki::testing::CountedRelease(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { pki::testing::CountedRelease(block); }
