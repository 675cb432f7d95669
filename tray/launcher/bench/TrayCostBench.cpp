// What the tray launcher costs a PKCS#11 client: warm C_GetTokenInfo calls of
// vrlCk on a simulated card, without a tray and with vrlSysTray running
// (offscreen) in the same root and session, in interleaved rounds; prints the
// median time per call of each and their ratio. Each round with the tray
// checks that its icon showed the calls (busy, then idle again).
//
//   tray_cost_bench [rounds [calls per round]]
#include "Cryptoki.h"

#include "cardsim/AppletCards.h"
#include "iop/testing/SimulatedCard.h"
#include "p11/ActivityEvents.h"
#include "testing/PeerFigures.h"
#include "win/named.h"
#include "win/tray.h"
#include "win/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// vrlSysTray in its own process, until the object ends; its window once it is up.
class Tray {
public:
    Tray()
    {
        char* argv[] = {const_cast<char*>(VRL_SYSTRAY), nullptr};
        if (posix_spawn(&m_pid, VRL_SYSTRAY, nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && !Window() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Tray()
    {
        if (m_pid <= 0)
            return;
        if (HWND window = Window())
            SendNotifyMessageA(window, RegisterWindowMessageA(kActivityMessageName), acQuit, 0);
        else
            kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    static HWND Window()
    {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, kActivityMessageName);
        if (!mapping)
            return nullptr;
        HWND window = nullptr;
        if (auto* view = static_cast<const DWORD*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD)))) {
            window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*view));
            UnmapViewOfFile(view);
        }
        CloseHandle(mapping);
        return IsWindow(window) ? window : nullptr;
    }

    // Whether the tray's icon turned busy after the record at `from` and shows idle now (waits at most 10 s).
    static bool ShowedTheCalls(std::size_t from)
    {
        const auto window = reinterpret_cast<std::uintptr_t>(Window());
        auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto records = win::ReadTrayRecords();
            bool busy = false, idle = false;
            for (std::size_t i = from; i < records.size(); ++i)
                if (records[i].window == window && records[i].action == "modify") {
                    busy = busy || records[i].icon == 14025;
                    idle = busy && records[i].icon == 14024;
                }
            if (busy && idle)
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t m_pid = -1;
};

// Microseconds per warm C_GetTokenInfo over `calls` calls.
double Round(int calls)
{
    CK_TOKEN_INFO info;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        if (C_GetTokenInfo(1, &info) != CKR_OK) {
            std::fprintf(stderr, "C_GetTokenInfo failed\n");
            std::exit(1);
        }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

    char folder[] = "/tmp/tray-cost-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::filesystem::path root = folder;
    setenv("VIDEVOV_ROOT", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directories(root / "xdg");
    std::filesystem::permissions(root / "xdg", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root / "xdg").c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the simulated reader only
    if (!std::getenv("VIDEVOV_RESOURCES"))
        setenv("VIDEVOV_RESOURCES", VRL_RESOURCES, 1);

    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), "Cost Reader");
    CK_ULONG count = 0;
    if (C_Initialize(nullptr) != CKR_OK || C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) {
        std::fprintf(stderr, "no token in the simulated reader\n");
        return 1;
    }
    Round(50); // the token read once

    std::vector<double> without, with;
    for (int r = 0; r < rounds; ++r) {
        without.push_back(Round(calls));
        Tray tray;
        if (!Tray::Window()) {
            std::fprintf(stderr, "vrlSysTray did not start\n");
            return 1;
        }
        const std::size_t from = win::ReadTrayRecords().size();
        Round(50);
        with.push_back(Round(calls));
        if (!Tray::ShowedTheCalls(from)) {
            std::fprintf(stderr, "vrlSysTray did not show the calls\n");
            return 1;
        }
    }
    C_Finalize(nullptr);
    std::filesystem::remove_all(root);

    using videvov::testing::Median;
    videvov::testing::PrintPair("warm C_GetTokenInfo (median of rounds)", "us/call", "without the tray",
                                Median(without), "with vrlSysTray running", Median(with), "ratio (with / without)");
    return 0;
}
