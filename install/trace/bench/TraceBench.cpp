// The cost of one logged line (the file is opened and closed for each write)
// and of one rotation at the cap (the rest of the log copied into an archive).
#include "trace/trace.h"
#include "trace/TTrace.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "trace-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        fs::create_directories(path / "historic");
        TraceSetProperties(path.c_str(), nullptr);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

void LoggedLine(benchmark::State& state) {
    Folder folder;
    TTrace logger((folder.path / "line.log").string(), 0xFFFFFFFEu);
    for (auto _ : state)
        logger.Message(true, "Thread:%d, %s:%d, %s\n", 1544, "setup", 120, "INFO, Driver found.");
}
BENCHMARK(LoggedLine);

void Rotation(benchmark::State& state) {
    Folder folder;
    const fs::path path = folder.path / "rotate.log";
    const std::string full(102401, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << full;
        TTrace logger(path.string(), 102400);
        state.ResumeTiming();
        logger.WriteBytes("y\n", 2, true);
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(folder.path / "historic"))
            fs::remove(entry.path());
        state.ResumeTiming();
    }
}
BENCHMARK(Rotation);

} // namespace

BENCHMARK_MAIN();
