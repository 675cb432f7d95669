// APDUs per PKCS#11 token query, per card format, and per signature on the
// GSC-IS edge: every command that reaches the simulated card counts (probes,
// selections and GET RESPONSE included), from the simulator's trace.
//   TokenQuery/<card>/0  C_GetTokenInfo, the first query after C_Initialize
//   TokenQuery/<card>/1  a round of C_GetSlotList (tokenPresent, its size
//                        first), C_GetSlotInfo and C_GetTokenInfo after C_Initialize
//   TokenQuery/<card>/2  C_GetTokenInfo of a token the module read before
//   GscisEdgeSign        one signature with a key on the card, PIN verified
//   GscisEdgeSignCold/0  the first signature of a new connection after the
//                        card was written (its content marker moved); the key
//                        found through its container and the PIN verified
//                        first; the label lists the commands (CLA INS)
//   GscisEdgeSignCold/1  the same on a card unchanged since the process
//                        last signed with it
#include "Cryptoki.h"
#include "GscisCards.h"

#include "cardsim/AppletCards.h"
#include "cardsim/FileSystemLayouts.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kCards[] = {"fixed file system", "applet 0107",    "GSC-IS edge", "GSC-IS PKI",
                              "ISO 7816-15",       "ISO 7816-15 PKI", "ISO 7816-15 PKI SM"};

cardsim::CFileSystemCard FixedCard()
{
    cardsim::CFileSystemCard card;
    cardsim::AddFixedLayout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

// The card in the one simulated reader of the benchmark; slot 1.
std::filesystem::path Insert(int card)
{
    std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
    const std::string reader = "Query Reader";
    switch (card) {
    case 0: return iop::testing::AddSimulatedCard(FixedCard(), reader);
    case 1: return iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), reader);
    case 2: return iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard(), reader);
    case 3: return iop::testing::AddSimulatedCard(gscistest::PkiCard(), reader);
    case 4: return iop::testing::AddSimulatedCard(cardsim::CIsoApplicationCard(), reader);
    case 5: return iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard(false), reader);
    default: return iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard(true), reader);
    }
}

void TokenInfo(benchmark::State& state)
{
    CK_TOKEN_INFO tokenInfo;
    if (C_GetTokenInfo(1, &tokenInfo) != CKR_OK)
        state.SkipWithError("the token cannot be read");
}

void Round(benchmark::State& state)
{
    CK_ULONG count = 0;
    CK_SLOT_ID slot = 0;
    CK_SLOT_INFO slotInfo;
    if (C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1 ||
        C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK || C_GetSlotInfo(slot, &slotInfo) != CKR_OK)
        state.SkipWithError("the slot cannot be read");
    TokenInfo(state);
}

void TokenQuery(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(1));
    state.SetLabel(kCards[state.range(0)]);
    const std::filesystem::path image = Insert(static_cast<int>(state.range(0)));
    if (mode == 2) {
        C_Initialize(nullptr);
        TokenInfo(state);
    }
    cardsim::StartTrace(image);
    std::size_t runs = 0;
    for (auto _ : state) {
        if (mode == 2) {
            TokenInfo(state);
        } else {
            C_Initialize(nullptr);
            mode == 0 ? TokenInfo(state) : Round(state);
            C_Finalize(nullptr);
        }
        ++runs;
    }
    if (mode == 2)
        C_Finalize(nullptr);
    state.counters["apdus"] = static_cast<double>(cardsim::ReadTrace(image).size()) / static_cast<double>(runs);
}

// The edge card's user PIN.
scu::SecureBytes EdgePin()
{
    const std::string pin = "12345678";
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(pin.data()), pin.size());
}

const scu::Blob& DigestInfo()
{
    static const scu::Blob digestInfo =
        scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 1);
    return digestInfo;
}

// Verifies the PIN and generates a signing key in a new container.
cci::CPrivateKeyHandle NewSigningKey(const cci::CCardHandle& card)
{
    card->Pin(0)->Verify(EdgePin());
    cci::CContainerHandle container(card, 1);
    container->SetName("bench");
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
    container->SignatureKeyPair()->SetPrivateKey(key);
    return key;
}

void GscisEdgeSign(benchmark::State& state)
{
    const std::filesystem::path image = Insert(2);
    cci::CCardHandle card("Query Reader");
    cci::CPrivateKeyHandle key = NewSigningKey(card);

    cardsim::StartTrace(image);
    std::size_t signatures = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key->DoSign(DigestInfo()));
        ++signatures;
    }
    state.counters["apdus"] = static_cast<double>(cardsim::ReadTrace(image).size()) / static_cast<double>(signatures);
}

void GscisEdgeSignCold(benchmark::State& state)
{
    const std::filesystem::path image = Insert(2);
    const std::string reader = "Query Reader";
    NewSigningKey(cci::CCardHandle(reader));
    // A new connection signs with the key of its container; the trace holds
    // the signature's commands.
    auto signAnew = [&] {
        cci::CCardHandle card(reader);
        std::vector<cci::CContainerHandle> containers = card->ContainerList();
        if (containers.empty() || !containers[0]->SignatureKeyPair()->PrivateKey())
            return false;
        cci::CPrivateKeyHandle key = containers[0]->SignatureKeyPair()->PrivateKey();
        card->Pin(0)->Verify(EdgePin());
        cardsim::StartTrace(image);
        benchmark::DoNotOptimize(key->DoSign(DigestInfo()));
        return true;
    };
    const bool written = state.range(0) == 0;
    if (!written && !signAnew())
        state.SkipWithError("the key is not found");

    std::size_t apdus = 0;
    std::size_t signatures = 0;
    std::vector<std::string> trace;
    for (auto _ : state) {
        if (written)
            iop::CIOP::Connect(reader)->UpdateMarker(iop::mtContent);
        if (!signAnew()) {
            state.SkipWithError("the key is not found");
            break;
        }
        trace = cardsim::ReadTrace(image);
        apdus += trace.size();
        ++signatures;
    }
    std::string commands;
    for (const std::string& line : trace)
        commands += (commands.empty() ? "" : " ") + line.substr(0, 4);
    state.SetLabel(commands);
    state.counters["apdus"] = static_cast<double>(apdus) / static_cast<double>(std::max<std::size_t>(signatures, 1));
}

BENCHMARK(TokenQuery)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(GscisEdgeSign)->Unit(benchmark::kMillisecond);
BENCHMARK(GscisEdgeSignCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
