// The layer's cost per APDU against a raw SCardTransmit through the same
// pcscd and simulated card: a figure to report (the goal is within 5 % of
// raw), not a gate. Needs pcscd with the virtual reader (as root); starts its
// own card bridge. Exits with 77 when pcscd is not there.
#include "RawPcsc.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/SimulatedCard.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to both spawned programs, so they inherit the VIDEVOV_ROOT that main sets before starting
// them.
extern char** environ;

namespace {

using iop::testing::kVirtualReader;
// READ BINARY of 16 bytes of the selected EF.
const std::uint8_t kRead[] = {0x00, 0xB0, 0x00, 0x00, 0x10};

// Global because the benchmark functions receive nothing but their state. Main fills both before
// the run and resets them before the bridge is stopped.
std::unique_ptr<iop::CSmartCard> g_card;
std::unique_ptr<iop::bench::CRawCard> g_raw;

void RawSCardTransmit(benchmark::State& state)
{
    for (auto _ : state)
        if (g_raw->Transmit(kRead, sizeof kRead) != 0x9000)
            state.SkipWithError("raw READ BINARY failed");
}

void LayerSendCardAPDUEx(benchmark::State& state)
{
    BYTE reply[256];
    for (auto _ : state) {
        // The call takes the room in length and returns the bytes received there, so it is set
        // anew for each iteration.
        DWORD length = sizeof reply;
        WORD status = 0;
        g_card->SendCardAPDUEx(0x00, 0xB0, 0x00, 0x00, 0, nullptr, length, reply, 0x10, status);
        benchmark::DoNotOptimize(reply);
    }
}

void LayerSendCardAPDU(benchmark::State& state)
{
    BYTE reply[16];
    for (auto _ : state) {
        // Sends the same READ BINARY of 16 bytes as the other two, so the times differ by the
        // layer's own work.
        g_card->SendCardAPDU(0x00, 0xB0, 0x00, 0x00, 0, nullptr, 16, reply);
        benchmark::DoNotOptimize(reply);
    }
}

// Real time, because much of the work happens in pcscd and the card bridge, which this process's
// CPU time would not include.
BENCHMARK(RawSCardTransmit)->UseRealTime();
BENCHMARK(LayerSendCardAPDUEx)->UseRealTime();
BENCHMARK(LayerSendCardAPDU)->UseRealTime();

// Keeps each benchmark's real time per iteration (the mean of repetitions
// when there are several) for the ratio.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            // A mean replaces single results and is not replaced by them afterwards. Repetitions
            // of 10, 12 and 14 leave 14 at first, then the mean 12. The function name is the key
            // because main looks the times up by it.
            if (mean || (run.run_type == Run::RT_Iteration && !means.count(run.run_name.function_name)))
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (mean)
                means.insert(run.run_name.function_name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> means;
};

int Wait(const char* what)
{
    char* args[] = {const_cast<char*>(VRL_PCSC_WAIT), const_cast<char*>(kVirtualReader), const_cast<char*>(what),
                    const_cast<char*>("10"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, VRL_PCSC_WAIT, nullptr, nullptr, args, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // The helper's exit code, or -1 when it could not be started or did not exit normally. Main
    // takes 0 as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A writable array, since mkdtemp puts the real name in place of the X characters.
    char root[] = "/tmp/videvov-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("VIDEVOV_ROOT", root, 1);
    // Held until main returns, so the claim also covers the cleanup.
    iop::testing::CVirtualReaderLock claim;
    auto readers = iop::CIOP::ListReaders();
    if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end() || Wait("absent") != 0) {
        std::printf("no free \"%s\" of pcscd (run as root with the pcscd fixture): skipped\n", kVirtualReader);
        return 77;
    }
    auto image = videvov::RootDir() / "bench.card";
    cardsim::CSimulatedCard::Create(image, iop::testing::StandardFileSystemCard());
    std::string imageText = image.string();
    char* args[] = {const_cast<char*>(VRL_CARD_BRIDGE), const_cast<char*>("--image"), imageText.data(), nullptr};
    pid_t bridge = -1;
    // The bridge starts on its own time; connecting before the card is reported present could find
    // an empty reader.
    if (posix_spawn(&bridge, VRL_CARD_BRIDGE, nullptr, nullptr, args, environ) != 0 || Wait("present") != 0) {
        std::printf("the card bridge did not start\n");
        return 1;
    }

    int result = 0;
    try {
        g_card = iop::CIOP::Connect(kVirtualReader);
        // The timed commands name no file, so the one they read must be selected before the run.
        g_card->SelectFile("/3F00/3F11/0030");
        g_raw = std::make_unique<iop::bench::CRawCard>(kVirtualReader);
        CRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        double raw = reporter.times["RawSCardTransmit"];
        for (const char* name : {"LayerSendCardAPDUEx", "LayerSendCardAPDU"})
            if (raw > 0 && reporter.times.count(name))
                std::printf("%s / raw SCardTransmit: %.3f (goal: within 1.05)\n", name, reporter.times[name] / raw);
    } catch (const std::exception& error) {
        std::printf("benchmark failed: %s\n", error.what());
        result = 1;
    } catch (...) {
        std::printf("benchmark failed\n");
        result = 1;
    }
    // Connections are closed before the bridge that serves them is stopped. The wait for "absent"
    // then leaves the reader free for the next run, and the folder with the card image goes last.
    g_card.reset();
    g_raw.reset();
    kill(bridge, SIGTERM);
    waitpid(bridge, nullptr, 0);
    Wait("absent");
    std::filesystem::remove_all(root);
    return result;
}
