// The card monitor and the PC/SC library through a real pcscd: a simulated
// applet card enters vsmartcard-vpcd's virtual reader through the card
// bridge. Needs the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "Observers.h"
#include "Processes.h"
#include "Registry.h"

#include "certprop/CardMonitor.h"
#include "certprop/Log.h"
#include "certprop/SCardAPI.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CryptoAppletCard.h"
#include "testing/root.h"
#include "win/module.h"
#include "win/sync.h"
#include "win/text.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using certprop::testing::CRecordingObserver;
using iop::testing::kVirtualReader;
using Events = std::vector<std::string>;

// Two upper-case digits a byte, so 3B 02 gives "3B02"; the third place in the buffer is for the
// terminator.
std::string Hex(const cardsim::Bytes& bytes)
{
    std::string hex;
    char digits[3];
    for (auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}

// Puts a monitor with two observers on top of the bridged card. The real library is linked under
// the name the monitor loads, so that link has to be there before StartMonitor, and the log is
// configured first to catch what the monitor writes.
class MonitorPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(win::LibraryDir());
        std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
        ConfigureLog((videvov::testing::CurrentRoot() / "cp.log").u16string().c_str(), FALSE, nullptr);
        CBridgedCardTest::SetUp();
    }

    void TearDown() override
    {
        // The monitor goes first, while the bridge and the log its thread may still use are there;
        // the log is released last.
        m_monitor.reset();
        CBridgedCardTest::TearDown();
        ReleaseLog();
    }

    void InsertCard() override { Insert(cardsim::PersonalisedAppletCard(0x0107)); }

    // Both observers are added before the start, so neither can miss the first event.
    CCardMonitor& StartMonitor()
    {
        m_monitor = std::make_unique<CCardMonitor>(nullptr);
        m_monitor->AddObserver(&m_first);
        m_monitor->AddObserver(&m_second);
        m_monitor->Start();
        return *m_monitor;
    }

    // In the form the observers record, so it can be put straight into an expected event.
    const std::string m_atr = Hex(cardsim::CCryptoAppletCard::kAtr);
    // Declared before the monitor, so they are destroyed after it and its pointers to them stay
    // valid.
    CRecordingObserver m_first, m_second;
    std::unique_ptr<CCardMonitor> m_monitor;
};

TEST_F(MonitorPcscTest, ACardPresentAtTheStartReachesInitializeState)
{
    StartMonitor();
    // Counts events of the virtual reader only, so other readers that pcscd may know don't disturb
    // the test.
    ASSERT_TRUE(m_first.WaitFor(1, kVirtualReader));
    EXPECT_EQ(m_first.Events(kVirtualReader), (Events{std::string("init ") + kVirtualReader + " present"}));
    EXPECT_EQ(m_monitor->Stop(true), WAIT_OBJECT_0);
}

TEST_F(MonitorPcscTest, RemovalAndInsertionReachEveryObserverOnceWithTheAtr)
{
    StartMonitor();
    ASSERT_TRUE(m_first.WaitFor(1, kVirtualReader));
    // The signal takes the card out, and the bridge's answer confirms it. The test then waits for
    // the observer too, since a removal and an insertion in quick succession could reach the
    // monitor as one change.
    Bridge().Signal(SIGUSR1);
    ASSERT_EQ(Bridge().ReadLine(), "removed");
    ASSERT_TRUE(m_first.WaitFor(2, kVirtualReader));
    Bridge().Signal(SIGUSR2);
    ASSERT_EQ(Bridge().ReadLine(), "inserted");
    ASSERT_TRUE(m_first.WaitFor(3, kVirtualReader));
    ASSERT_TRUE(m_second.WaitFor(3, kVirtualReader));
    EXPECT_EQ(m_monitor->Stop(true), WAIT_OBJECT_0);
    const std::string reader = kVirtualReader;
    for (auto* observer : {&m_first, &m_second})
        EXPECT_EQ(observer->Events(reader),
                  (Events{"init " + reader + " present", "remove " + reader, "insert " + reader + " " + m_atr}));
}

// pcscd's process id, or 0 when none runs.
pid_t Pcscd()
{
    std::ifstream in("/run/pcscd/pcscd.pid");
    pid_t pid = 0;
    in >> pid;
    // Signal 0 sends nothing and only asks whether the process is there, so a pid file left by a
    // dead pcscd gives 0. The test for a positive number matters because kill takes 0 as the
    // caller's whole process group.
    return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
}

// Starts pcscd again (as the pcscd fixture does) whatever the test did.
struct PcscdRestart {
    // Runs on every way out of the block, a failed ASSERT included, so that pcscd is there for
    // later tests. It starts one only if none runs, then waits for the virtual reader to exist.
    ~PcscdRestart()
    {
        if (!Pcscd())
            (void)std::system("pcscd");
        iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, "exists", "10"});
    }
};

TEST_F(MonitorPcscTest, TheWatchGoesOnAfterPcscdWasStoppedAndStartedAgain)
{
    StartMonitor();
    ASSERT_TRUE(m_first.WaitFor(1, kVirtualReader));
    // The card is taken out before pcscd stops, so the only insertion the monitor can report is
    // the one made after the restart.
    Bridge().Signal(SIGUSR1);
    ASSERT_EQ(Bridge().ReadLine(), "removed");
    ASSERT_TRUE(m_first.WaitFor(2, kVirtualReader));
    {
        // The virtual-reader lock of the fixture is held: no other test uses pcscd meanwhile.
        PcscdRestart restart;
        pid_t pid = Pcscd();
        ASSERT_NE(pid, 0) << "pcscd runs without its pid file";
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        // Gives pcscd up to 100 times 100 ms, ten seconds, to end.
        for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_NE(kill(pid, 0), 0) << "pcscd did not end";
        ASSERT_EQ(std::system("pcscd"), 0);
    }
    // The reader has to be back, still empty, before the card goes in.
    ASSERT_TRUE(Wait("absent"));
    Bridge().Signal(SIGUSR2);
    ASSERT_EQ(Bridge().ReadLine(), "inserted");
    const std::string reader = kVirtualReader;
    // Waits for the event itself and not for a count, because the restart may add a varying number
    // of events before it.
    ASSERT_TRUE(m_first.WaitForEvent("insert " + reader + " " + m_atr)) << ::testing::PrintToString(m_first.Events());
    EXPECT_EQ(m_monitor->Stop(true), WAIT_OBJECT_0);
    auto events = m_first.Events(reader);
    // Which way the monitor meets the restart, and so which line it logs, depends on timing (under load it
    // was seen to log none of the re-establishing lines); the card events after it are what counts.
    EXPECT_EQ(events.back(), "insert " + reader + " " + m_atr);
    EXPECT_EQ(std::count(events.begin(), events.end(), "insert " + reader + " " + m_atr), 1);
}

TEST_F(MonitorPcscTest, TheCardDatabaseNamesTheBridgedCardByItsMaskedAtr)
{
    using namespace certprop::testing;
    const std::u16string cards = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
    const cardsim::Bytes& atr = cardsim::CCryptoAppletCard::kAtr;
    // The applet row ignores the last two historical bytes; the other row wants another first one.
    std::basic_string<BYTE> stored(atr.begin(), atr.end()), mask(atr.size(), 0xFF);
    stored[stored.size() - 1] = stored[stored.size() - 2] = 0;
    mask[mask.size() - 1] = mask[mask.size() - 2] = 0;
    SetBinary(cards + u"Videvov Applet", u"ATR", stored);
    SetBinary(cards + u"Videvov Applet", u"ATRMask", mask);
    SetText(cards + u"Videvov Applet", u"Crypto Provider", u"Vorlent Cryptographic Service Provider");
    std::basic_string<BYTE> other(atr.begin(), atr.end());
    other[0] = 0x3F;
    SetBinary(cards + u"Other Card", u"ATR", other);
    SetBinary(cards + u"Other Card", u"ATRMask", std::basic_string<BYTE>(atr.size(), 0xFF));

    CSCardAPI api;
    SCARDCONTEXT context = 0;
    ASSERT_EQ(api.SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    const std::u16string name = win::ToWide(kVirtualReader);
    SCARD_READERSTATEW state{};
    state.szReader = name.c_str();
    // A timeout of 0 with no known state asks for the present state at once and doesn't wait for a
    // change.
    ASSERT_EQ(api.SCardGetStatusChangeW(context, 0, &state, 1), SCARD_S_SUCCESS);
    ASSERT_TRUE(state.dwEventState & SCARD_STATE_PRESENT);
    ASSERT_EQ(Hex(cardsim::Bytes(state.rgbAtr, state.rgbAtr + state.cbAtr)), Hex(atr));

    WCHAR list[256];
    // Holds the room in characters on the way in and the characters used on the way out, so it is
    // set again before every call.
    DWORD length = 256;
    ASSERT_EQ(api.SCardListCardsW(context, state.rgbAtr, nullptr, 0, list, &length), SCARD_S_SUCCESS);
    // The list ends with a second terminator: 14 characters of the name and two zeros make 16.
    EXPECT_EQ(std::u16string(list, length), std::u16string(u"Videvov Applet\0", 16));

    BYTE changed[36];
    std::copy(state.rgbAtr, state.rgbAtr + state.cbAtr, changed);
    changed[state.cbAtr - 2] ^= 0x55;  // masked out: still the applet
    length = 256;
    ASSERT_EQ(api.SCardListCardsW(context, changed, nullptr, 0, list, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(std::u16string(list, length), std::u16string(u"Videvov Applet\0", 16));
    // The third byte is fully masked, so one flipped bit is enough to lose the match.
    changed[2] ^= 0x01;  // an unknown ATR: no card, and no error
    length = 256;
    ASSERT_EQ(api.SCardListCardsW(context, changed, nullptr, 0, list, &length), SCARD_S_SUCCESS);
    // An empty list is just its two zeros, not a length of 0.
    EXPECT_EQ(std::u16string(list, length), std::u16string(2, u'\0'));

    length = 256;
    ASSERT_EQ(api.SCardGetCardTypeProviderNameW(context, u"Videvov Applet", SCARD_PROVIDER_CSP, list, &length),
              SCARD_S_SUCCESS);
    // Reads up to the first terminator, so this checks the name alone and not the length returned.
    EXPECT_EQ(std::u16string(list), u"Vorlent Cryptographic Service Provider");
    length = 256;
    EXPECT_EQ(api.SCardGetCardTypeProviderNameW(context, u"Unknown Card", SCARD_PROVIDER_CSP, list, &length),
              SCARD_E_UNKNOWN_CARD);
    EXPECT_EQ(api.SCardReleaseContext(context), SCARD_S_SUCCESS);
}

} // namespace
