// The load phase's baseline through pcscd: the LOAD commands and the time of
// loading a 20-KB PKI load file into a blank simulated Java card in the
// virtual reader, through the card manager as the personalisation loads it
// (C-MAC on every command). The figures are printed, never checked. Needs
// pcscd with the virtual reader (as root); starts its own card bridge. Exits
// with 77 when pcscd is not there.
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "cardsim/JavaCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/VirtualReader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using iop::testing::kVirtualReader;

RUDEdi::CardPtr g_card;

void LoadPkiFileThroughPcscd(benchmark::State& state)
{
    IOPLib::CardPtr iop = g_card->GetIOPCard();
    const QByteArray key = QByteArray::fromHex("404142434445464748494A4B4C4D4E4F");
    const QByteArray manager = QByteArray::fromHex("A000000003000000");
    const QByteArray package = QByteArray::fromHex("A0000001160401");
    QByteArray file(20 * 1024, '\x5A');
    file[10] = 0x07;
    file[11] = 0x01;
    std::size_t commands = 0;
    const QMetaObject::Connection counting =
        QObject::connect(iop.get(), &IOPLib::Card::DataSent, [&](const QByteArray&) { ++commands; });
    IOPLib::LoaderPtr loader = iop->NewLoader();
    int session = 0;
    for (auto _ : state) {
        state.PauseTiming();
        loader->SelectAID(manager);
        loader->OpenSecureChannelEx(key, key, key, 0, 1, 0, 0, session);
        loader->Delete(package);
        commands = 0;
        state.ResumeTiming();
        if (!loader->Load(file, package))
            state.SkipWithError("the card refused the load file");
        state.PauseTiming();
        state.counters["LOAD commands"] = static_cast<double>(commands);
        state.ResumeTiming();
    }
    QObject::disconnect(counting);
}
BENCHMARK(LoadPkiFileThroughPcscd)->Unit(benchmark::kMillisecond);

// Whether the virtual reader reaches the state ("present", "absent") within 10 s.
bool Wait(const char* what)
{
    char* args[] = {const_cast<char*>(VRL_PCSC_WAIT), const_cast<char*>(kVirtualReader), const_cast<char*>(what),
                    const_cast<char*>("10"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, VRL_PCSC_WAIT, nullptr, nullptr, args, environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    char root[] = "/tmp/videvov-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("VIDEVOV_ROOT", root, 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    int result = 0;
    {
        iop::testing::CVirtualReaderLock claim;
        const auto readers = iop::CIOP::ListReaders();
        if (std::find(readers.begin(), readers.end(), kVirtualReader) == readers.end() || !Wait("absent")) {
            std::printf("no free \"%s\" of pcscd (run as root with the pcscd fixture): skipped\n", kVirtualReader);
            std::filesystem::remove_all(root);
            return 77;
        }
        // The load file here is filler, so the card's load-file and memory checks are off.
        auto blank = cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false);
        dynamic_cast<cardsim::CJavaCard&>(*blank).SetEditorRules(0);
        const std::filesystem::path image = std::filesystem::path(root) / "bench.card";
        cardsim::CSimulatedCard::Create(image, *blank);
        std::string imageText = image.string();
        char* args[] = {const_cast<char*>(VRL_CARD_BRIDGE), const_cast<char*>("--image"), imageText.data(), nullptr};
        pid_t bridge = -1;
        if (posix_spawn(&bridge, VRL_CARD_BRIDGE, nullptr, nullptr, args, environ) != 0) {
            std::printf("the card bridge did not start\n");
            result = 1;
        } else if (!Wait("present")) {
            std::printf("the card bridge did not insert the card\n");
            result = 1;
        } else {
            g_card = RUDEdi::CreateRealCard();
            if (g_card->Connect(kVirtualReader)) {
                benchmark::RunSpecifiedBenchmarks();
                g_card->Disconnect();
            } else {
                std::printf("no connection to the card in \"%s\"\n", kVirtualReader);
                result = 1;
            }
            g_card.reset();
        }
        if (bridge > 0) {
            kill(bridge, SIGTERM);
            waitpid(bridge, nullptr, 0);
            Wait("absent");
        }
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
