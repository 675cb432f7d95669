// The applet card's baseline: APDUs and time for connect-and-list, one
// signature and one key generation on a simulated applet card, in process.
// The APDUs counted are those the applet edge sends (applet selections
// included); the probe's own selections come on top.
#include "cci/AppletEdge.h"
#include "cci/CardLock.h"
#include "cci/Container.h"
#include "cci/EdgeCard.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"

#include "GscisCards.h"

#include "cardsim/AppletCards.h"
#include "iop/IOP.h"
#include "iop/testing/SimulatedCard.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>

namespace {

// Counts the commands of the port it wraps.
class CountingPort : public cci::CSmartCardPort {
public:
    using CSmartCardPort::CSmartCardPort;
    // Static because the port is created inside the edge, where the benchmarks cannot reach it.
    // All ports share this plain count, so the benchmarks must not run in several threads.
    static inline std::size_t Commands = 0;

    scu::SecureBytes Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                          const unsigned char* data, std::size_t length, std::uint16_t le) override {
        // Counted before the call, so a command that ends in an exception counts too.
        ++Commands;
        return CSmartCardPort::Send(cla, ins, p1, p2, data, length, le);
    }
    void SelectAid(const scu::Blob& aid) override {
        ++Commands;
        CSmartCardPort::SelectAid(aid);
    }
    bool SelectAidEx(const scu::Blob& aid) override {
        bool selected = CSmartCardPort::SelectAidEx(aid);
        // Adds 1 for true and 0 for false, so a selection that reports false leaves the count
        // unchanged.
        Commands += selected;
        return selected;
    }
};

class CountedEdge : public cci::CAppletEdge {
public:
    // Gives the base class a counting port over the card's own connection, so that what the edge
    // sends through its port is counted.
    CountedEdge(cci::CEdgeCard& card, int type)
        : CAppletEdge(&card, type, std::make_unique<CountingPort>(*card.SmartCard())) {}
};

// Passed to the CEdgeCard constructor in Connect, so that the card works through the counting
// edge.
std::unique_ptr<cci::CCardEdge> MakeCountedEdge(cci::CEdgeCard& card, int type) {
    return std::make_unique<CountedEdge>(card, type);
}

cci::CCardHandle Connect() {
    auto smartCard = iop::CIOP::Connect(iop::testing::kReader, false);
    const int type = cci::CEdgeCard::Probe(*smartCard);
    cci::CCardHandle card(new cci::CEdgeCard(iop::testing::kReader, std::move(smartCard), type, MakeCountedEdge));
    // Held while the card is initialised and released when the function returns.
    cci::CCardLock lock(card);
    card->Initialize();
    return card;
}

// A personalised card with one container and its signature key.
struct Card {
    // The simulated card must exist before Connect opens its reader. Sign and GenerateKey reuse
    // this logged-in connection, so neither connecting nor the PIN check enters their figures.
    explicit Card(std::uint16_t version) {
        iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(version));
        handle = Connect();
        Login();
        cci::CContainerHandle container(handle, 1);
        container->SetName("bench");
        key = cci::CPrivateKeyHandle(handle, 2);
        key->SetSign(true);
        key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
        container->SignatureKeyPair()->SetPrivateKey(key);
    }
    void Login() {
        const cardsim::Bytes& pin = cardsim::kAppletUserPin;
        handle->Pin(0)->Verify(scu::SecureBytes(pin.data(), pin.size()));
    }
    cci::CCardHandle handle;
    cci::CPrivateKeyHandle key;
};

// Reports the commands of the last iteration, not a sum or a mean, so the figure describes a step
// only if it sends the same number each time.
template <class Step> void Measure(benchmark::State& state, Step step) {
    std::size_t commands = 0;
    for (auto _ : state) {
        CountingPort::Commands = 0;
        step();
        commands = CountingPort::Commands;
    }
    state.counters["apdus"] = static_cast<double>(commands);
}

const std::uint16_t kVersion[] = {0x0100, 0x0101, 0x0107};

void ConnectAndList(benchmark::State& state) {
    Card card(kVersion[state.range(0)]);
    // The outer card only puts a personalised card with a key in the reader. The lambda captures
    // nothing: its own card is a new connection without a login, made afresh in each iteration.
    Measure(state, [] {
        cci::CCardHandle card = Connect();
        for (const cci::CContainerHandle& container : card->ContainerList())
            benchmark::DoNotOptimize(container->SignatureKeyPair()->PrivateKey());
    });
}

void Sign(benchmark::State& state) {
    Card card(kVersion[state.range(0)]);
    // Built once before the loop, so that only DoSign is timed.
    const scu::Blob digestInfo = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 1);
    Measure(state, [&] { benchmark::DoNotOptimize(card.key->DoSign(digestInfo)); });
}

void GenerateKey(benchmark::State& state) {
    Card card(kVersion[state.range(0)]);
    // Each iteration generates into the same key handle, so no further key objects are set up.
    Measure(state, [&] { benchmark::DoNotOptimize(card.key->GenerateKeyPair(3, {0x01, 0x00, 0x01})); });
}

// The arguments 0 to 2 are indexes into kVersion; a version added there needs a wider range in all
// three lines.
BENCHMARK(ConnectAndList)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Sign)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(GenerateKey)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The simulated readers live under a root of the benchmark's own.
    char root[] = "/tmp/videvov-applet-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so root must be a writable array.
    if (!mkdtemp(root))
        return 1;
    // Both variables are set before the first benchmark connects to a reader.
    setenv("VIDEVOV_ROOT", root, 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the simulated readers alone
    gscistest::InstallGscProxy();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes last, because the benchmarks use the simulated readers under this folder.
    std::filesystem::remove_all(root);
    return 0;
}
