// The middleware file check of 200 files, each with a version block: one
// call of the information library, one log entry, 200 version reads.
#include "DataPages.h"
#include "ImplDiagMain.h"

#include "qttesting/Application.h"
#include "win/module.h"
#include "win/root.h"

#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void FileCheck200(benchmark::State& state)
{
    qttesting::Application();
    ImplDiagMain window;
    for (auto _ : state) {
        // Each pass makes and destroys a page, and both are timed. The application and the window
        // are made once, outside the loop.
        ImplFileChkMdlware page;
        // Keeps the compiler from dropping the read of the count.
        benchmark::DoNotOptimize(page.lstFileChkMdlware->topLevelItemCount());
    }
}
BENCHMARK(FileCheck200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::string root = (std::filesystem::temp_directory_path() / "diag-bench-XXXXXX").string();
    // Replaces the X characters in place, so from here on root holds the real folder name.
    if (!mkdtemp(root.data()))
        return 1;
    // Both variables are set before the first use of the root and library folders, so the files
    // below land in the temporary folder.
    setenv("VIDEVOV_ROOT", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
    std::filesystem::create_directories(videvov::RootDir() / "diaginfo");
    std::string list;
    for (int i = 0; i < 200; ++i) {
        const auto file = videvov::RootDir() / "files" / ("lib" + std::to_string(i) + ".so");
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(FIXTURE_DLL, file);
        list += (i ? "," : "") + file.string();
    }
    // The temporary stream is flushed and closed at the end of this statement, so the list is
    // complete before the benchmark reads it.
    std::ofstream(videvov::RootDir() / "diaginfo" / "GetMiddlewareFiles.txt") << list;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
