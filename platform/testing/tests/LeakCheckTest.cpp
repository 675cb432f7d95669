// The leak check of a program whose loaded module has its thread-local block
// 16 bytes into a page (where the sanitizer's __tls_get_addr hook misreads
// the block's size): the check runs, and a heap block held only in that
// thread-local data is not reported.
#include "testing/Sanitizers.h"

#include <gtest/gtest.h>

#ifdef VIDEVOV_ASAN
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// This thread's block of the module loaded from file; null until the thread touches it.
void* ThreadBlockOf(const char* file)
{
    struct Search {
        const char* file;
        void* block;
    } search{file, nullptr};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            if (!info->dlpi_name || std::strcmp(info->dlpi_name, search->file) != 0)
                return 0;
            search->block = info->dlpi_tls_data;
            return 1;
        },
        &search);
    return search.block;
}

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kChunkStep = 48;  // the allocator's spacing of 17- to 32-byte blocks

TEST(LeakCheck, RunsWithAModulesThreadBlockSixteenBytesIntoAPage)
{
    void* module = dlopen(VRL_THREAD_BLOCK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto hold = reinterpret_cast<void (*)(void*)>(dlsym(module, "HoldInThreadBlock"));
    auto release = reinterpret_cast<void* (*)()>(dlsym(module, "ReleaseFromThreadBlock"));
    ASSERT_TRUE(hold && release);

    bool placed = false;
    int leaks = -1;
    // A fresh thread gets its block on its first touch. Blocks of the module's
    // 24 bytes come from the allocator in steps of 48 bytes: allocate until the
    // next one begins 16 bytes into a page; a step across a run of the
    // allocator misses, and the next thread tries again.
    for (int attempt = 0; attempt < 8 && !placed; ++attempt) {
        std::thread([&] {
            static void* filler[512];
            std::size_t count = 0;
            while (count < std::size(filler)) {
                void* block = std::malloc(24);
                filler[count++] = block;
                if ((reinterpret_cast<std::uintptr_t>(block) + kChunkStep) % kPage == 16)
                    break;
            }
            hold(std::malloc(100));
            placed = reinterpret_cast<std::uintptr_t>(ThreadBlockOf(VRL_THREAD_BLOCK_MODULE)) % kPage == 16;
            if (placed)
                leaks = __lsan_do_recoverable_leak_check();
            std::free(release());
            for (std::size_t i = 0; i < count; ++i)
                std::free(filler[i]);
        }).join();
    }
    ASSERT_TRUE(placed) << "the thread-local block never began 16 bytes into a page";
    EXPECT_EQ(leaks, 0);
    dlclose(module);
}

} // namespace
#endif
