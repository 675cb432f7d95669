// The cost of one icon change in a fresh session against its cost after
// 100,000 changes before it (a tray program's icon makes two for every
// PKCS#11 call): each round makes a session of its own, times a batch of
// changes fresh, makes 100,000 more and times a batch again. Prints the
// medians of the rounds and their ratio.
//
//   tray_benchmark [rounds]
#include "win/tray.h"

#include "TrayIcon.h"
#include "testing/PeerFigures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 2000;
constexpr int kBefore = 100000;

// Microseconds per change over `count` changes; false in `ok` when one failed.
double Changes(NOTIFYICONDATAA& data, int count, int& next, bool& ok)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        data.hIcon = 14024 + ++next % 2;
        ok &= Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto base = std::filesystem::temp_directory_path() / ("tray-bench-" + std::to_string(getpid()));
    std::vector<double> fresh, after;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const auto root = base / std::to_string(round);
        std::filesystem::create_directories(root);
        setenv("VIDEVOV_ROOT", root.c_str(), 1);
        HWND window = win::CreateTopLevelWindow();
        NOTIFYICONDATAA data = traytesting::Icon(window, 14024, "Videvov: idle");
        ok &= Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
        data.uFlags = NIF_ICON;
        int next = 0;
        fresh.push_back(Changes(data, kBatch, next, ok));
        Changes(data, kBefore, next, ok);
        after.push_back(Changes(data, kBatch, next, ok));
        Shell_NotifyIconA(NIM_DELETE, &data);
        DestroyWindow(window);
    }
    std::filesystem::remove_all(base);
    if (!ok) {
        std::fprintf(stderr, "tray_benchmark: an icon change failed\n");
        return 1;
    }
    using videvov::testing::Median;
    videvov::testing::PrintPair("icon change (median of rounds)", "us", "fresh session", Median(fresh),
                                "after 100,000 changes", Median(after), "ratio (after / fresh)");
    return 0;
}
