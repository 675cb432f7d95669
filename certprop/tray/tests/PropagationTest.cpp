// vrlCertPropUI with the real package and a simulated card in an embedded reader.
#include "CertPropUI.h"
#include "PackageCards.h"

#include "win/tray.h"
#include "win/window.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <thread>

// Each test runs the tray program as a child process and judges it from outside, by the package's
// log, the files of the certificate store and the exit status. SetUp has to come before Start,
// because the child inherits the environment and meets the settings already written. The log keeps
// the steps in order: a test waits until a line has appeared a given number of times before it
// looks at the store. m_pid carries the child from Start to whichever reaps it, the test or
// TearDown.
extern char** environ;

namespace {

using namespace certprop::testing;
using namespace std::string_literals;
using iop::testing::kReader;

const std::string kExported = "Leaving CSmartCard::ExportCertificates";

// The package writes its own log (the library has its own writer); the program's is cpUI.log.
std::filesystem::path DebugLog() { return Root() / "cp.log"; }

class PropagationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); // the embedded readers only
        std::filesystem::create_directories(Root() / "xdg");
        // The call replaces all permission bits, which gives 0700, the access the XDG
        // specification asks of a runtime directory; the umask alone might leave more.
        std::filesystem::permissions(Root() / "xdg", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (Root() / "xdg").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);
        InstallLibrary("winscard.dll", REAL_WINSCARD);
        InstallLibrary("vrlCertProp.dll", VRL_CERTPROP);
        cardcsp::testing::InstallCardProvider();
        iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
        Personalise(kReader, StandardLayout());
        RegisterAppletCard();
        // The s suffix keeps the trailing NULs that a plain pointer would cut off; a REG_MULTI_SZ
        // needs one to end the string and one to end the list.
        SetText(kCertPropKey, u"SmartCardCSPs", u"Vorlent Cryptographic Service Provider\0\0"s, REG_MULTI_SZ);
        SetDword(kCertPropKey, u"Enabled", 1);
        SetDword(kCertPropKey, u"Debug", 1);
        SetDword(kCertPropKey, u"DebugUI", 1);
        SetDword(kCertPropKey, u"IgnoreRemovals", 0);
        SetText(kCertPropKey, u"LogFile", (Root() / "cp.log").u16string());
        SetText(kCertPropKey, u"Logon", u"SCardStartCertExport");
        SetText(kCertPropKey, u"Logoff", u"SCardStopCertExport");
        SetText(kCertPropKey, u"Lock", u"SCardSuspendCertExport");
        SetText(kCertPropKey, u"Unlock", u"SCardResumeCertExport");
    }
    void TearDown() override
    {
        // Skipped when a test has reaped the child itself. The wait has no time limit, so the
        // broadcast must really end the program.
        if (m_pid > 0) {
            SendNotifyMessageA(HWND_BROADCAST, WM_DESTROY, 0, 0);
            int status = 0;
            waitpid(m_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        unsetenv("PCSCLITE_CSOCK_NAME");
        unsetenv("VIDEVOV_LOGON_SOURCE");
    }

    void Start()
    {
        const char* argv[] = {VRL_CERTPROPUI, nullptr};
        ASSERT_EQ(posix_spawn(&m_pid, VRL_CERTPROPUI, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    static std::size_t Count(const std::string& part) { return CountLines(LogLines(DebugLog()), part); }
    // Counts the entry's closing lines before sending and waits for one more, so that a line from
    // an earlier command cannot pass for this one.
    static void Command(UINT id, const char* entry)
    {
        const std::string done = "Leaving "s + entry;
        std::size_t before = Count(done);
        ASSERT_TRUE(SendNotifyMessageA(HWND_BROADCAST, WM_COMMAND, id, 0));
        ASSERT_TRUE(WaitForLines(DebugLog(), done, before + 1)) << entry;
    }

    // Positive only while a child is still to be ended and reaped.
    pid_t m_pid = -1;
};

// One child goes through the whole sequence; the export lines stand at 1 after the start, 2 after
// reinsertion, still 2 while stopped and 3 after the resume.
TEST_F(PropagationTest, StopAndResumeFromTheMenu)
{
    Start();
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 1));
    auto files = StoreFiles("MY");
    ASSERT_FALSE(files.empty());
    const auto folder = Root() / "certstore" / "users" / std::to_string(getuid()) / "MY";
    for (const auto& [hash, der] : files) {
        std::string subject = Openssl("x509 -inform DER -noout -subject -in " + (folder / (hash + ".cer")).string());
        EXPECT_NE(subject.find("Alpha"), std::string::npos) << subject;
    }

    // How long the running monitor takes to export a card put in: the stopped
    // one is given several times that, so that a monitor still running would
    // have exported by the check.
    iop::CSimulatedReaders::RemoveCard(kReader);
    // Without this wait the card could be back before the monitor had seen it leave.
    ASSERT_TRUE(WaitForLines(DebugLog(), "Leaving CEventObserver::OnCardRemoval", 1));
    const auto put = std::chrono::steady_clock::now();
    iop::CSimulatedReaders::InsertCard(kReader);
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 2));
    const auto took = std::chrono::steady_clock::now() - put;

    // Stop ends the package's monitor: a card inserted now is not exported.
    Command(IDM_CERTPROPUI_POPUP_STOP, "SCardSuspendCertExport");
    EXPECT_EQ(Count("Thread procedure has ended."), 1u);
    iop::CSimulatedReaders::RemoveCard(kReader);
    // Emptying the store lets the check below tell a new export from certificates left by the
    // earlier ones.
    std::filesystem::remove_all(folder);
    iop::CSimulatedReaders::InsertCard(kReader);
    // With an export of 0.1 s the wait is 2 s, with one of 1 s it is 5 s. The template argument is
    // spelled out because the two durations differ in type.
    const auto until = std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(
                                                                std::chrono::seconds(2), 5 * took);
    // A third export line ends the wait early, as the test has then failed anyway.
    while (std::chrono::steady_clock::now() < until && Count(kExported) == 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Count(kExported), 2u);
    EXPECT_TRUE(StoreFiles("MY").empty());

    Command(IDM_CERTPROPUI_POPUP_RESUME, "SCardResumeCertExport");
    // No card is inserted here: the resumed monitor has to export the one already in the reader.
    ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 3));
    EXPECT_EQ(StoreFiles("MY").size(), files.size());
}

// A logout, a Ctrl-C or a closed terminal ends the session as the session's
// end does: the card's certificates leave the store unless IgnoreRemovals
// keeps them, the icon leaves the notification area, the program exits with 0.
TEST_F(PropagationTest, EndSignalsCleanUpAsTheSessionsEnd)
{
    SetDword(kCertPropKey, u"HideUI", 0);
    for (auto [signal, ignoreRemovals] : {std::pair{SIGINT, 0}, {SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, 1}, {SIGTERM, 1}}) {
        SCOPED_TRACE(std::to_string(signal) + (ignoreRemovals ? " IgnoreRemovals 1" : ""));
        SetDword(kCertPropKey, u"IgnoreRemovals", static_cast<DWORD>(ignoreRemovals));
        // A leftover log would satisfy the wait for the first export at once, and a round with
        // IgnoreRemovals 1 leaves certificates behind.
        std::filesystem::remove_all(Root() / "certstore" / "users");
        std::filesystem::remove(DebugLog());
        Start();
        ASSERT_TRUE(WaitForLines(DebugLog(), kExported, 1));
        ASSERT_FALSE(StoreFiles("MY").empty());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (win::ShownTrayIcons().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(win::ShownTrayIcons().size(), 1u);

        // The icon was awaited first; otherwise its absence at the end would prove nothing.
        kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // The child is reaped, so TearDown must not wait for it again.
        m_pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(StoreFiles("MY").empty(), ignoreRemovals == 0);
        EXPECT_TRUE(win::ShownTrayIcons().empty());
    }
}

} // namespace
