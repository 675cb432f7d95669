// vrlSlotBench: warm C_GetSlotList(CK_TRUE) and C_GetTokenInfo of vrlCk over
// 1, 4, 16 and 64 embedded simulated readers with cards, against SoftHSM2
// with as many initialised tokens, both modules loaded in the same process.
// Calls go in batches, the two modules' batches interleaved; each figure is
// the median of the batches. Every reader count runs in a child process of
// its own (a fresh root, a fresh token folder).
//
//   vrlSlotBench [--rounds N]
//
// Prints a table with the ratios and the two goals: vrlCk's C_GetSlotList at
// 64 readers within 10 times SoftHSM2's, and its cost per slot at 64 readers
// within 1.5 times the cost per slot at 1 reader. Exits 77 when SoftHSM2 is
// not installed, 0 otherwise (the figures are reported, not enforced).
#include "Cryptoki.h"

#include "cardsim/FileSystemLayouts.h"
#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kReaderCounts[] = {1, 4, 16, 64};
constexpr int kBatch = 200;

struct Module {
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
};

Module Load(const char* path)
{
    Module module;
    module.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module.library) {
        std::fprintf(stderr, "vrlSlotBench: %s\n", dlerror());
        std::exit(77);
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module.library, "C_GetFunctionList"));
    if (!get || get(&module.f) != CKR_OK || module.f->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "vrlSlotBench: %s does not initialise\n", path);
        std::exit(1);
    }
    return module;
}

// Per call in microseconds.
template <class Call>
double Batch(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
        call();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kBatch;
}

struct Pair {
    double ck = 0, peer = 0;
};

// Both modules' calls in interleaved batches: the medians.
template <class CallCk, class CallPeer>
Pair Measure(int rounds, CallCk ck, CallPeer peer)
{
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        a.push_back(Batch(ck));
        b.push_back(Batch(peer));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

void Check(CK_RV rv, const char* what)
{
    if (rv != CKR_OK) {
        std::fprintf(stderr, "vrlSlotBench: %s: 0x%lx\n", what, rv);
        std::exit(1);
    }
}

// The child's work for one reader count: one line "readers slotlist-ck slotlist-peer token-ck token-peer".
int RunSize(int readers, int rounds, const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "tokens");
    setenv("VIDEVOV_ROOT", folder.c_str(), 1);
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the embedded readers only
    const std::filesystem::path conf = folder / "softhsm2.conf";
    std::ofstream(conf) << "directories.tokendir = " << (folder / "tokens").string()
                        << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);

    cardsim::CFileSystemCard card;
    cardsim::AddFixedLayout(card);
    for (int i = 0; i < readers; ++i) {
        const std::filesystem::path image = folder / ("card" + std::to_string(i) + ".img");
        card.SetSerialNumber({0x56, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i)});
        cardsim::CSimulatedCard::Create(image, card);
        iop::CSimulatedReaders::Add("Bench Reader " + std::to_string(i), image);
        const std::string init = "softhsm2-util --init-token --free --label bench" + std::to_string(i) +
                                 " --so-pin 12345678 --pin 1234 >/dev/null";
        if (std::system(init.c_str()) != 0) {
            std::fprintf(stderr, "vrlSlotBench: softhsm2-util failed\n");
            return 1;
        }
    }

    Module ck = Load(VRL_CK_MODULE);
    Module peer = Load(VRL_SOFTHSM_MODULE);
    std::vector<CK_SLOT_ID> ckSlots(readers + 1), peerSlots(readers + 2);
    auto slotList = [](Module& m, std::vector<CK_SLOT_ID>& ids) {
        CK_ULONG count = ids.size();
        Check(m.f->C_GetSlotList(CK_TRUE, ids.data(), &count), "C_GetSlotList");
        return count;
    };
    // The cold queries: vrlCk lists every card, SoftHSM2 every token and its
    // one free slot's uninitialised token.
    const CK_ULONG ckCount = slotList(ck, ckSlots), peerCount = slotList(peer, peerSlots);
    if (ckCount != static_cast<CK_ULONG>(readers) || peerCount != static_cast<CK_ULONG>(readers) + 1) {
        std::fprintf(stderr, "vrlSlotBench: %lu and %lu tokens listed for %d readers\n", ckCount, peerCount, readers);
        return 1;
    }
    CK_TOKEN_INFO info;
    Check(ck.f->C_GetTokenInfo(ckSlots[0], &info), "C_GetTokenInfo");
    Check(peer.f->C_GetTokenInfo(peerSlots[0], &info), "C_GetTokenInfo");

    const Pair list = Measure(
        rounds, [&] { slotList(ck, ckSlots); }, [&] { slotList(peer, peerSlots); });
    const Pair token = Measure(
        rounds, [&] { ck.f->C_GetTokenInfo(ckSlots[0], &info); },
        [&] { peer.f->C_GetTokenInfo(peerSlots[0], &info); });
    std::printf("%d %.3f %.3f %.3f %.3f\n", readers, list.ck, list.peer, token.ck, token.peer);
    std::fflush(stdout);
    ck.f->C_Finalize(nullptr);
    peer.f->C_Finalize(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 31;
    if (argc == 3 && std::string(argv[1]) == "--rounds")
        rounds = std::max(1, std::atoi(argv[2]));
    if (access(VRL_SOFTHSM_MODULE, R_OK) != 0) {
        std::fprintf(stderr, "vrlSlotBench: SoftHSM2 (%s) is not installed\n", VRL_SOFTHSM_MODULE);
        return 77;
    }
    char pattern[] = "/tmp/vrl-slot-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::filesystem::path root = pattern;

    struct Row {
        int readers;
        double listCk, listPeer, tokenCk, tokenPeer;
    };
    std::vector<Row> rows;
    for (int readers : kReaderCounts) {
        int out[2];
        if (pipe(out) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            _exit(RunSize(readers, rounds, root / std::to_string(readers)));
        }
        close(out[1]);
        std::string line;
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            line.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        Row row{};
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(line.c_str(), "%d %lf %lf %lf %lf", &row.readers, &row.listCk, &row.listPeer, &row.tokenCk,
                        &row.tokenPeer) != 5) {
            std::fprintf(stderr, "vrlSlotBench: the run with %d readers failed\n", readers);
            std::filesystem::remove_all(root);
            return 1;
        }
        rows.push_back(row);
    }
    std::filesystem::remove_all(root);

    std::printf("%-8s | %-34s | %-34s\n", "", "warm C_GetSlotList(CK_TRUE), us", "warm C_GetTokenInfo, us");
    std::printf("%-8s | %8s %8s %7s %8s | %8s %8s %7s\n", "readers", "vrlCk", "SoftHSM2", "ratio", "per slot", "vrlCk",
                "SoftHSM2", "ratio");
    for (const Row& r : rows)
        std::printf("%-8d | %8.3f %8.3f %6.2fx %8.4f | %8.3f %8.3f %6.2fx\n", r.readers, r.listCk, r.listPeer,
                    r.listCk / r.listPeer, r.listCk / r.readers, r.tokenCk, r.tokenPeer, r.tokenCk / r.tokenPeer);
    const Row& first = rows.front();
    const Row& last = rows.back();
    const double ratio = last.listCk / last.listPeer;
    const double perSlot = (last.listCk / last.readers) / (first.listCk / first.readers);
    std::printf("goal: C_GetSlotList at %d readers within 10x SoftHSM2's: %.2fx (%s)\n", last.readers, ratio,
                ratio <= 10 ? "met" : "missed");
    std::printf("goal: cost per slot at %d readers within 1.5x that at %d: %.2fx (%s)\n", last.readers, first.readers,
                perSlot, perSlot <= 1.5 ? "met" : "missed");
    return 0;
}
