// The cost of one icon change in a session that has made 100,000 before it,
// as a tray program's icon makes two for every PKCS#11 call.
#include "win/tray.h"

#include "TrayIcon.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

void BM_ChangeAfter100000(benchmark::State& state)
{
    auto root = std::filesystem::temp_directory_path() / ("tray-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    setenv("VIDEVOV_ROOT", root.c_str(), 1);
    HWND window = win::CreateTopLevelWindow();
    NOTIFYICONDATAA data = traytesting::Icon(window, 14024, "Videvov: idle");
    Shell_NotifyIconA(NIM_ADD, &data);
    data.uFlags = NIF_ICON;
    for (int i = 0; i < 100000; ++i) {
        data.hIcon = 14024 + i % 2;
        Shell_NotifyIconA(NIM_MODIFY, &data);
    }
    int i = 0;
    for (auto _ : state) {
        data.hIcon = 14024 + ++i % 2;
        if (!Shell_NotifyIconA(NIM_MODIFY, &data))
            state.SkipWithError("the change failed");
    }
    Shell_NotifyIconA(NIM_DELETE, &data);
    DestroyWindow(window);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ChangeAfter100000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
