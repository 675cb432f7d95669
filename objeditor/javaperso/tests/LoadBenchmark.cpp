// The load phase's baseline: the LOAD commands and the time of loading a
// 20-KB PKI load file into a blank simulated Java card through the card
// manager, in process, as the personalisation loads it (C-MAC on every
// command). The figures are printed, never checked.
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "cardsim/JavaCard.h"
#include "iop/testing/SimulatedCard.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

void LoadPkiFile(benchmark::State& state)
{
    // The load file here is filler, so the card's load-file and memory checks are off.
    auto blank = cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false);
    dynamic_cast<cardsim::CJavaCard&>(*blank).SetEditorRules(0);
    iop::testing::AddSimulatedCard(*blank);
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    if (!card->Connect(iop::testing::kReader)) {
        state.SkipWithError("no simulated card");
        return;
    }
    IOPLib::CardPtr iop = card->GetIOPCard();
    const QByteArray key = QByteArray::fromHex("404142434445464748494A4B4C4D4E4F");
    const QByteArray manager = QByteArray::fromHex("A000000003000000");
    const QByteArray package = QByteArray::fromHex("A0000001160401");
    QByteArray file(20 * 1024, '\x5A');
    file[10] = 0x07;
    file[11] = 0x01;
    std::size_t commands = 0;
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
    card->Disconnect();
}
BENCHMARK(LoadPkiFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char root[] = "/tmp/videvov-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("VIDEVOV_ROOT", root, 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
