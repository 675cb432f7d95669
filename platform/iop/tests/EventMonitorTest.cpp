// The event monitor over the PC/SC library, with simulated readers changed
// the way another process changes them.
#include "iop/EventMonitor.h"
#include "iop/Marker.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"
#include "win/module.h"
#include "win/winscard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

void InstallWinscard(const char* library)
{
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(library, win::LibraryFile("winscard.dll"));
}

class Recorder {
public:
    static void Callback(void* context, int code, unsigned long length, const unsigned char* reader)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> hold(self->m_mutex);
        self->m_events.emplace_back(code, std::string(reinterpret_cast<const char*>(reader), length));
        self->m_changed.notify_all();
    }
    // Waits until the event has arrived (at most 10 s).
    bool WaitFor(int code, const std::string& reader)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& event : m_events)
                if (event.first == code && event.second == reader)
                    return true;
            return false;
        });
    }
    std::vector<std::pair<int, std::string>> Events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_events;
};

TEST(EventMonitor, SimulatedReadersCardsAndReaders)
{
    // The simulated readers only: cards other tests bridge into pcscd's readers meanwhile are no events here.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    InstallWinscard(REAL_WINSCARD);
    const std::string reader = iop::testing::kReader;
    iop::testing::AddSimulatedCard();
    Recorder recorder;
    iop::CEventMonitor& monitor = iop::CEventMonitor::Instance();
    monitor.RegisterEvent(&Recorder::Callback, &recorder);

    iop::CSimulatedReaders::RemoveCard(reader);
    EXPECT_TRUE(recorder.WaitFor(iop::evCardRemoved, reader));
    iop::CSimulatedReaders::InsertCard(reader);
    EXPECT_TRUE(recorder.WaitFor(iop::evCardInserted, reader));
    iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), "Videvov Simulated Reader 1");
    EXPECT_TRUE(recorder.WaitFor(iop::evReaderAdded, "Videvov Simulated Reader 1"));
    EXPECT_TRUE(recorder.WaitFor(iop::evCardInserted, "Videvov Simulated Reader 1"));
    for (const auto& [code, name] : recorder.Events())
        EXPECT_TRUE(name == reader || name == "Videvov Simulated Reader 1" || code <= 1) << code << " " << name;

    monitor.UnregisterEvent(&Recorder::Callback, &recorder);
    recorder.Clear();
    iop::CSimulatedReaders::RemoveCard(reader);
    // Registered again, the monitor reports from its new start only.
    Recorder second;
    monitor.RegisterEvent(&Recorder::Callback, &second);
    iop::CSimulatedReaders::InsertCard(reader);
    EXPECT_TRUE(second.WaitFor(iop::evCardInserted, reader));
    monitor.UnregisterEvent(&Recorder::Callback, &second);
    EXPECT_TRUE(recorder.Events().empty());
}

TEST(EventMonitor, ALoadAheadLeavesTheFirstRegistrationAsWithout)
{
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    iop::CEventMonitor& monitor = iop::CEventMonitor::Instance();
    Recorder recorder;
    // No library yet: the load ahead raises nothing, the registration raises
    // the loader's error. (The monitor keeps a library an earlier case of the
    // same process loaded.)
    void* loaded = dlopen(REAL_WINSCARD, RTLD_LAZY | RTLD_NOLOAD);
    monitor.Preload();
    if (!loaded) {
        try {
            monitor.RegisterEvent(&Recorder::Callback, &recorder);
            ADD_FAILURE() << "registered without the PC/SC library";
            monitor.UnregisterEvent(&Recorder::Callback, &recorder);
        } catch (const scu::OsException& error) {
            EXPECT_EQ(error.Error(), static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
        }
    } else {
        dlclose(loaded);
    }
    // Once it is there, a load ahead and the registration after it report the cards.
    InstallWinscard(REAL_WINSCARD);
    const std::string reader = iop::testing::kReader;
    iop::testing::AddSimulatedCard();
    std::thread ahead([&] { monitor.Preload(); });
    monitor.RegisterEvent(&Recorder::Callback, &recorder);
    ahead.join();
    iop::CSimulatedReaders::RemoveCard(reader);
    EXPECT_TRUE(recorder.WaitFor(iop::evCardRemoved, reader));
    monitor.UnregisterEvent(&Recorder::Callback, &recorder);
}

// The marker value of a reader once it reaches at least `wanted` (at most 10 s).
std::uint64_t WaitForMarker(const std::string& reader, std::uint64_t wanted)
{
    iop::CSharedMarker shared(reader);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint64_t value = shared.Marker(iop::mtSelection).Value();
    while (value < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = shared.Marker(iop::mtSelection).Value();
    }
    return value;
}

TEST(EventMonitor, SharedMarkerModeMovesTheMarkersUntilReleased)
{
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    InstallWinscard(REAL_WINSCARD);
    const std::string reader = iop::testing::kReader;
    iop::testing::AddSimulatedCard();
    iop::CEventMonitor::Release();  // not started: nothing

    ASSERT_TRUE(iop::CEventMonitor::StartEventMonitorWithSharedMarkerUpdate());
    EXPECT_FALSE(iop::CEventMonitor::StartEventMonitorWithSharedMarkerUpdate());
    iop::CSharedMarker shared(reader);
    const std::uint64_t before = shared.Marker(iop::mtSelection).Value();
    const iop::CMarker card = shared.Marker(iop::mtCard);
    // The removal moves the marker once itself, and once more through the monitor.
    iop::CSimulatedReaders::RemoveCard(reader);
    EXPECT_EQ(WaitForMarker(reader, before + 2), before + 2);
    EXPECT_NE(shared.Marker(iop::mtCard), card);

    iop::CEventMonitor::Release();
    iop::CEventMonitor::Release();
    iop::CSimulatedReaders::InsertCard(reader);
    EXPECT_EQ(shared.Marker(iop::mtSelection).Value(), before + 3);

    // Started again after a release.
    ASSERT_TRUE(iop::CEventMonitor::StartEventMonitorWithSharedMarkerUpdate());
    iop::CSimulatedReaders::RemoveCard(reader);
    EXPECT_EQ(WaitForMarker(reader, before + 5), before + 5);
    iop::CEventMonitor::Release();
}

TEST(EventMonitor, NoResourceManager)
{
    InstallWinscard(SCRIPTED_WINSCARD);
    std::filesystem::create_directories(win::LibraryDir().parent_path() / "winscard");
    std::ofstream(win::LibraryDir().parent_path() / "winscard" / "script") << "establish 8010001D\n";
    Recorder recorder;
    try {
        iop::CEventMonitor::Instance().RegisterEvent(&Recorder::Callback, &recorder);
        ADD_FAILURE() << "registered without a resource manager";
        iop::CEventMonitor::Instance().UnregisterEvent(&Recorder::Callback, &recorder);
    } catch (const scu::OsException& error) {
        EXPECT_EQ(error.Error(), static_cast<unsigned long>(static_cast<DWORD>(SCARD_E_NO_SERVICE)));
    }
    // The marker mode raises the same, and is not left marked as running.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A changed script is read again; its one failure is for the next context.
        std::ofstream(win::LibraryDir().parent_path() / "winscard" / "script")
            << "establish 8010001D\n" << std::string(attempt + 1, '\n');
        try {
            iop::CEventMonitor::StartEventMonitorWithSharedMarkerUpdate();
            ADD_FAILURE() << "started without a resource manager";
            iop::CEventMonitor::Release();
        } catch (const scu::OsException& error) {
            EXPECT_EQ(error.Error(), static_cast<unsigned long>(static_cast<DWORD>(SCARD_E_NO_SERVICE)));
        }
    }
}

} // namespace
