// One diagnostic call: load the library, call one entry, unload it.
#include "Loader.h"

#include "win/module.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void DiagCall(benchmark::State& state)
{
    // DoNotOptimize makes the returned text count as used, so the call cannot be optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(diag::CallEntry("vrlCkDiag", "Abc"));
}
BENCHMARK(DiagCall);

} // namespace

int main(int argc, char** argv)
{
    // mkdtemp replaces the six X's in place, so it needs a writable string; root then holds the
    // real name.
    std::string root = (std::filesystem::temp_directory_path() / "diag-bench-XXXXXX").string();
    if (!mkdtemp(root.data()))
        return 1;
    setenv("VIDEVOV_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(CK_LIBRARY, win::LibraryDir() / "libvrlCkDiag.so");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // remove_all deletes the symbolic link itself and leaves the library it points to.
    std::filesystem::remove_all(root);
    return 0;
}
