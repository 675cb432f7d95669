/*
 * Drives the Windows event, wait and thread calls as a program would, reading the outcome from
 * wait results and exit codes. Waits of zero length poll, waits of 10 ms show that nothing
 * arrives, and the INFINITE ones rely on another thread to end them. The thread test holds its
 * worker back through g_release, which must be false before the thread starts and true before the
 * unlimited wait.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>

namespace {

TEST(EventTest, ManualResetStaysSignalledAutoResetWakesOneWait)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(manual && automatic);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // This wait uses up the automatic event's only signal, so the next one times out, while the
    // manual event answered twice.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

    HANDLE both[] = {manual, automatic};
    EXPECT_TRUE(SetEvent(automatic));
    // Only index 1 is signalled, hence WAIT_OBJECT_0 + 1. The wait takes that signal too, so the
    // event is set again below.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(SetEvent(automatic));
    // A wait for all that times out must not take the automatic event's signal: setting the manual
    // event alone is then enough for the next one.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
}

TEST(EventTest, RefusesWhatCannotBeWaitedOn)
{
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    int other = 0;
    // A non-null pointer that no create call returned, so a mere null check would not refuse it.
    HANDLE stray = &other;
    EXPECT_EQ(WaitForSingleObject(stray, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(stray));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

TEST(EventTest, AnInfiniteWaitEndsWhenAnotherThreadSetsTheEvent)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    // The event is manual-reset, so the wait returns even if the setter happens to run first.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

std::atomic<bool> g_release{false};

unsigned Worker(void* argument)
{
    // Keeps the thread running until the test has seen STILL_ACTIVE and a timed-out wait.
    while (!g_release)
        std::this_thread::yield();
    return *static_cast<unsigned*>(argument);
}

TEST(ThreadTest, TheHandleIsSignalledWithTheExitCodeWhenTheThreadReturns)
{
    unsigned result = 42;
    g_release = false;
    auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Worker, &result, 0, nullptr));
    ASSERT_NE(handle, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(handle, 10), WAIT_TIMEOUT);
    g_release = true;
    EXPECT_EQ(WaitForSingleObject(handle, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(handle));
}

TEST(EventTest, AHandleOfALoadedLibraryIsWaitedOnByTheProgram)
{
    void* module = dlopen(EVENT_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto make = reinterpret_cast<HANDLE (*)()>(dlsym(module, "MakeModuleEvent"));
    auto set = reinterpret_cast<BOOL (*)(HANDLE)>(dlsym(module, "SetModuleEvent"));
    ASSERT_TRUE(make && set);
    HANDLE event = make();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        set(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // The setter calls code inside the module, so it must have ended before dlclose.
    setter.join();
    EXPECT_TRUE(CloseHandle(event));
    dlclose(module);
}

} // namespace
