#include "Seed.h"
#include "WriteAccess.h"

#include <QLabel>

#include <tuple>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace configtest {
namespace {

using namespace settings;

const std::vector<std::string> kWriteOrder = {
    "Allow", "Minutes", "Enabled", "Enabled", "FriendlyNameType", "HideUI", "IgnoreInsertions", "IgnoreRemovals",
    "PurgeAtInsertion", "PurgeAtLogoff", "PurgeAtLogon", "ReplaceExistingCerts", "Debug", "DebugUI", "LogFile",
    "AuditInsertions", "AuditInsertATR", "AuditInsertCardType", "AuditInsertCardSerialNumber",
    "AuditInsertCardLabel", "AuditRemovals", "AuditEventLogEnabled", "AuditFileName", "SigInFile", "Signature",
    "CSPErrorLoggingLevel", "HideChangePin", "EventLogEnabled", "LogLevel", "LogFilePath", "GinaDLL",
    "WrappedGINA", "OfflineUnblock", "CredentialUsage"};

// Empty keys load with every default; Apply then writes them all, in order. The
// unknown GINA value is read as the system GINA, and both propagations force
// Ignore Insertions.
const char* const kGolden = R"(# Videvov registry store, format 1

[SOFTWARE]

[SOFTWARE\Microsoft]

[SOFTWARE\Microsoft\Cryptography]

[SOFTWARE\Microsoft\Cryptography\Defaults]

[SOFTWARE\Microsoft\Cryptography\Defaults\Provider]

[SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Vorlent Cryptographic Service Provider]
SigInFile=dword:00000000

[SOFTWARE\Microsoft\Windows NT]

[SOFTWARE\Microsoft\Windows NT\CurrentVersion]

[SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon]
GinaDLL=sz:msgina.dll

[SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\Notify]

[SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\Notify\ScCertProp]
Enabled=dword:00000001

[SOFTWARE\Vorlent]

[SOFTWARE\Vorlent\Videvov]

[SOFTWARE\Vorlent\Videvov\CertProp]
Enabled=dword:00000001
FriendlyNameType=dword:00000000
HideUI=dword:00000000
IgnoreInsertions=dword:00000001
IgnoreRemovals=dword:00000001
PurgeAtInsertion=dword:00000001
PurgeAtLogoff=dword:00000001
PurgeAtLogon=dword:00000001
ReplaceExistingCerts=dword:00000001
Debug=dword:00000000
DebugUI=dword:00000000
LogFile=sz:
AuditInsertions=dword:00000000
AuditInsertATR=dword:00000000
AuditInsertCardType=dword:00000000
AuditInsertCardSerialNumber=dword:00000000
AuditInsertCardLabel=dword:00000000
AuditRemovals=dword:00000000
AuditEventLogEnabled=dword:00000000
AuditFileName=sz:

[SOFTWARE\Vorlent\Videvov\CK]
EventLogEnabled=dword:00000000
LogLevel=dword:00000000
LogFilePath=sz:

[SOFTWARE\Vorlent\Videvov\CSP]
CSPErrorLoggingLevel=dword:00000000
HideChangePin=dword:00000000

[SOFTWARE\Vorlent\Videvov\GINA]
WrappedGINA=sz:
OfflineUnblock=dword:00000000
CredentialUsage=dword:00000003

[SOFTWARE\Vorlent\Videvov\RAZ]
Allow=dword:00000001
Minutes=dword:0000000f
)";

TEST_F(ConfigTest, ApplyWritesTheDefaultsInOrder)
{
    EmptyKeys().Write();
    auto& window = Open();
    ASSERT_TRUE(window.cmdApply->isEnabled());
    window.chkCertMS->click(); // the Windows propagation is written only when changed
    recorder.texts.clear();
    window.cmdApply->click();
    std::vector<std::string> expected = kWriteOrder;
    expected.erase(std::find(expected.begin(), expected.end(), "Signature")); // the signature is in its file
    EXPECT_EQ(window.written, expected);
    EXPECT_EQ(Dump(), kGolden);
    EXPECT_EQ(recorder.texts, std::vector<std::string>{"Changes to the Certificate Registration Settings will not "
                                                        "take effect until the system is restarted."});
    EXPECT_FALSE(window.cmdApply->isEnabled());
    EXPECT_FALSE(window.m_winCertPropChanged);
}

TEST_F(ConfigTest, ApplyOfTheGinaBox)
{
    struct Case {
        Qt::CheckState state;
        const char* field;
        const char* ginaDll;   // expected after Apply
        const char* wrapped;
    } cases[] = {
        {Qt::Checked, "C:\\WINDOWS\\SYSTEM32\\VRLGINA.DLL", "vrlGina.dll", "msgina.dll"},
        {Qt::Checked, "other.dll", "vrlGina.dll", "other.dll"},
        {Qt::Unchecked, "msgina.dll", "msgina.dll", ""},
        {Qt::PartiallyChecked, "x.dll", "keep.dll", "kept.dll"},
    };
    for (const auto& c : cases) {
        m_window.reset();
        ValidSeed().Text(kWinlogonKey, "GinaDLL", "keep.dll").Text(kGinaKey, "WrappedGINA", "kept.dll").Write();
        auto& window = Open();
        window.chkGinaVrlEnable->setCheckState(c.state);
        window.txtGinaSecDllPath->setText(c.field);
        ASSERT_TRUE(window.ApplySettings());
        HKEY key = nullptr;
        char data[256] = {};
        DWORD size = sizeof data;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, KEY_QUERY_VALUE, &key);
        RegQueryValueExA(key, "GinaDLL", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        EXPECT_STREQ(data, c.ginaDll) << c.field;
        size = sizeof data;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGinaKey, 0, KEY_QUERY_VALUE, &key);
        RegQueryValueExA(key, "WrappedGINA", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        EXPECT_STREQ(data, c.wrapped) << c.field;
    }
}

TEST_F(ConfigTest, ApplyValuesOfTimeoutAndSignature)
{
    ValidSeed().Write();
    auto& window = Open();
    window.chkCAMTimeout->setChecked(false);
    window.spnCAMMinutes->setValue(99);
    window.m_signature = scu::Blob({0x01, 0x00, 0x02});
    ASSERT_TRUE(window.ApplySettings());
    const std::string dump = Dump();
    EXPECT_NE(dump.find("Minutes=dword:80000000"), std::string::npos);
    EXPECT_NE(dump.find("SigInFile=dword:00000001"), std::string::npos);
    EXPECT_NE(dump.find("Signature=binary:010002"), std::string::npos);

    window.chkCSPSigInFile->setChecked(true);
    window.m_signature = scu::Blob({0x07});
    ASSERT_TRUE(window.ApplySettings());
    EXPECT_NE(Dump().find("SigInFile=dword:00000000"), std::string::npos);
    EXPECT_NE(Dump().find("Signature=binary:010002"), std::string::npos); // untouched
}

TEST_F(ConfigTest, SignatureCheckStopsApplyAndOk)
{
    ValidSeed().Bytes(kProviderKey, "Signature", std::string("\0", 1)).Write();
    auto& window = Open();
    window.show();
    const std::string before = Dump();
    recorder.texts.clear();
    window.cmdOk->click();
    EXPECT_EQ(recorder.texts, std::vector<std::string>{kSignature.writable.toStdString()});
    EXPECT_TRUE(window.written.empty());
    EXPECT_EQ(Dump(), before);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ConfigTest, FailedWriteIsReportedAndKeepsTheWindowAndItsEdits)
{
    ValidSeed().Write();
    auto& window = Open();
    window.show();
    window.failing = {"HideUI", "LogFilePath"};
    window.cmbCertFriendlyName->setCurrentIndex(5);
    emit window.cmbCertFriendlyName->activated(5);
    ASSERT_TRUE(window.cmdApply->isEnabled());
    recorder.texts.clear();
    window.cmdOk->click();
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_EQ(recorder.titles[0], "Registry Error");
    EXPECT_NE(recorder.texts[0].find("SOFTWARE\\Vorlent\\Videvov\\CertProp\\HideUI: Access is denied."),
              std::string::npos);
    EXPECT_NE(recorder.texts[0].find("CK\\LogFilePath"), std::string::npos);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.cmdApply->isEnabled());
    EXPECT_EQ(window.cmbCertFriendlyName->currentIndex(), 5);
    EXPECT_NE(Dump().find("FriendlyNameType=dword:00000005"), std::string::npos); // the others were written

    window.failing.clear();
    recorder.texts.clear();
    window.cmdOk->click();
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ConfigTest, ProbesLeaveNoTrace)
{
    ValidSeed().Write();
    auto& window = Open();
    const std::string after = Dump();
    EXPECT_EQ(after.find("qwerty"), std::string::npos);
    EXPECT_NE(after.find("Allow=dword:00000001"), std::string::npos);
    EXPECT_TRUE(window.CanWriteKey(kRazKey));
    EXPECT_EQ(Dump(), after);
}

// A probe of a missing key makes it and removes it again; the keys above it
// that it made stay, so the next probe of it changes nothing else.
TEST_F(ConfigTest, AProbeOfAMissingKeyRemovesItAndKeepsTheKeysMadeAboveIt)
{
    ValidSeed().Write();
    auto& window = Open();
    EXPECT_TRUE(window.CanWriteKey("SOFTWARE\\Vorlent\\New\\Deep\\Key"));
    EXPECT_FALSE(KeyExists("SOFTWARE\\Vorlent\\New\\Deep\\Key"));
    EXPECT_TRUE(KeyExists("SOFTWARE\\Vorlent\\New\\Deep"));
    EXPECT_EQ(Dump().find("qwerty"), std::string::npos);
    const std::string once = Dump();
    EXPECT_TRUE(window.CanWriteKey("SOFTWARE\\Vorlent\\New\\Deep\\Key"));
    EXPECT_EQ(Dump(), once);
}

// How often, since construction, the machine store was replaced (a write of
// it) and its writers' lock taken (by a call that changes it, or a probe's
// calls together). The creation of each write's temporary file comes between
// two replacements, and the lock's closing between two takings, so that the
// queue does not fold them into one event.
class StoreWrites {
public:
    StoreWrites() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        const auto folder = videvov::testing::CurrentRoot() / "registry";
        std::filesystem::create_directories(folder);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_OPEN | IN_CLOSE_WRITE), 0);
    }
    StoreWrites(const StoreWrites&) = delete;
    StoreWrites& operator=(const StoreWrites&) = delete;
    ~StoreWrites() { close(m_fd); }

    int Count()
    {
        Read();
        return m_count;
    }

    int Locks()
    {
        Read();
        return m_locks;
    }

private:
    void Read()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len ? event->name : "";
                m_count += (event->mask & IN_MOVED_TO) && name == "machine.reg";
                m_locks += (event->mask & IN_OPEN) && name == "machine.reg.lock";
                at += sizeof(inotify_event) + event->len;
            }
    }

    int m_fd;
    int m_count = 0;
    int m_locks = 0;
};

// A window built while its probes run ahead ends as one that probes itself:
// the same flags and store, the store written and locked as often (the window
// makes no probe of its own), on each kind of system and installation.
TEST_F(ConfigTest, ProbesRunAheadGiveTheWindowWhatItsOwnProbesGive)
{
    using Outcome = std::tuple<std::vector<bool>, int, int, std::string>; // flags, store writes, locks, store
    const std::pair<const char*, Windows> systems[] = {
        {"XP", Windows::XP}, {"Vista", Windows::Vista}, {"Seven", Windows::Seven}};
    const std::pair<const char*, Seed> seeds[] = {{"installed", ValidSeed()}, {"empty keys", EmptyKeys()}, {"empty", Seed()}};
    for (const auto& system : systems)
        for (const auto& installation : seeds) {
            SCOPED_TRACE(std::string(system.first) + ", " + installation.first);
            auto outcome = [&](bool ahead) {
                installation.second.Write();
                UseWindows(system.second);
                StoreWrites writes;
                std::optional<config::ProbesAhead> probes;
                if (ahead)
                    probes.emplace();
                TestWindow window;
                return Outcome{{window.m_canWriteCam, window.m_canWriteCertProp, window.m_canWriteCsp,
                                window.m_canWriteCk, window.m_canWriteGina},
                               writes.Count(), writes.Locks(), Dump()};
            };
            const Outcome own = outcome(false);
            EXPECT_GT(std::get<2>(own), 0);
            EXPECT_EQ(outcome(true), own);
        }
}

// A probe of another key than the next one run ahead gets no answer, and only
// once the probes ahead have ended, so that its own probe follows theirs;
// later probes get none either.
TEST_F(ConfigTest, AProbeOutOfTheOrderRunAheadWaitsForTheirEnd)
{
    ValidSeed().Write();
    StoreWrites writes;
    config::ProbesAhead probes;
    EXPECT_EQ(config::ProbesAhead::Take(kRazKey), true);
    EXPECT_EQ(config::ProbesAhead::Take(kProviderKey), std::nullopt);
    EXPECT_EQ(writes.Locks(), 8); // eight probes, each setting and removing its value
    EXPECT_EQ(writes.Count(), 0);  // in one write, which leaves the store as it was
    EXPECT_EQ(config::ProbesAhead::Take(kCertPropKey), std::nullopt);
    EXPECT_EQ(Dump().find("qwerty"), std::string::npos);
}

TEST_F(ConfigTest, NothingWritableDisablesEveryFrameAndApply)
{
    ValidSeed().Write();
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms::all);
    std::filesystem::permissions(videvov::testing::CurrentRoot() / "registry", std::filesystem::perms::all);
    pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(9);
        TestWindow window;
        bool disabled = !window.frmeCAMMain->isEnabled() && !window.frmeCertMain->isEnabled()
                        && !window.frmeAuditMain->isEnabled() && !window.frmeCSPMain->isEnabled()
                        && !window.frmePKCS11->isEnabled() && !window.frmeGinaSettings->isEnabled();
        window.chkCAM->click();
        bool none = !window.m_canWriteCam && !window.m_canWriteCertProp && !window.m_canWriteCsp
                    && !window.m_canWriteCk && !window.m_canWriteGina;
        // The window says why everything is greyed.
        bool said = window.lblNotice && !window.lblNotice->isHidden() &&
                    window.lblNotice->text().contains("only an administrator can change them");
        _exit(disabled && none && !window.cmdApply->isEnabled() ? (said ? 0 : 2) : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Settings that can all be changed need no notice.
TEST_F(ConfigTest, AWritableInstallationShowsNoNotice)
{
    ValidSeed().Write();
    auto& window = Open();
    ASSERT_NE(window.lblNotice, nullptr);
    EXPECT_TRUE(window.lblNotice->isHidden());
    EXPECT_GT(window.tabMain->count(), 0);
}

} // namespace
} // namespace configtest
