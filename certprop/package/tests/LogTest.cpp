/*
 * Checks the log through its own functions: a test configures it, writes lines and reads back what
 * reached the disk. Debug and audit files are UTF-16, so they go through iconv before their lines
 * are matched, while audit events are read as plain text from the event log under the test's root.
 * The configuration is shared by the whole process and the first one holds until ReleaseLog, so
 * each test must release it before the next can set its own. The last two tests put links, foreign
 * files and other odd things at the log names and check that they stay untouched.
 */
#include "certprop/Log.h"

#include "testing/Planted.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A file that can't be opened gives an empty string, the same as an empty file, so a comparison
// with "" doesn't prove that the file exists.
std::string Bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file as UTF-8 through iconv, cut into its CR LF lines (the byte-order mark dropped).
std::vector<std::string> Lines(const std::filesystem::path& file)
{
    // Naming the byte order keeps iconv from swallowing the mark: FF FE comes out as the character
    // EF BB BF, which the checks below look for.
    std::string command = "iconv -f UTF-16LE -t UTF-8 '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    // pclose waits for iconv, and a status other than 0 means it couldn't read the file or met
    // invalid UTF-16.
    EXPECT_EQ(pclose(pipe), 0);
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(text.substr(0, 3), bom);
    text.erase(0, 3);
    EXPECT_EQ(text.find(bom), std::string::npos) << "a second byte-order mark";
    std::vector<std::string> lines;
    // Each turn cuts one line and goes on behind its CR LF: for "ab\r\ncd\r\n" start goes 0, 4, 8
    // and the loop ends at the size, 8. A rest without CR LF fails the test and is left out of the
    // result.
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF";
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Widens byte by byte, which is right only for ASCII paths.
std::u16string Wide(const std::filesystem::path& path)
{
    std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

// TearDown also runs after a failed ASSERT, so a broken test doesn't leave its configuration to
// the next one.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseLog(); }
    std::filesystem::path m_debug = videvov::testing::CurrentRoot() / "debug.log";
    std::filesystem::path m_audit = videvov::testing::CurrentRoot() / "audit.log";
};

TEST_F(LogTest, DebugLinesHaveThePrefixCrLfAndOneByteOrderMark)
{
    ConfigureLog(Wide(m_debug).c_str(), FALSE, nullptr);
    LogEnter(u"SCardStartCertExport");
    // Mixes a wide string with a character outside ASCII, a narrow string through %S and a number
    // padded to eight digits; the é must come back as the UTF-8 bytes C3 A9.
    LogTrace(u"reader %s, narrow %S, code 0x%0.8x", u"Lecteur \u00e9", "n", 0x8010001Du);
    LogLeave(u"SCardStartCertExport");

    EXPECT_EQ(Bytes(m_debug).substr(0, 2), "\xFF\xFE");
    auto lines = Lines(m_debug);
    ASSERT_EQ(lines.size(), 3u);
    char pid[16];
    // The log's own form of the id: process 4660 is written 0x00001234.
    std::snprintf(pid, sizeof pid, "0x%08x", static_cast<unsigned>(getpid()));
    // Group 1 is the process id and group 2 the text. The time and the thread id are checked for
    // their form only.
    const std::regex prefix(R"(\d{4}/\d{2}/\d{2}, \d{2}:\d{2}:\d{2}\.\d{3}, pid: (0x[0-9a-f]{8}), tid: 0x[0-9a-f]{8}, (.*))");
    const char* texts[] = {"Entering SCardStartCertExport", "reader Lecteur \xC3\xA9, narrow n, code 0x8010001d",
                           "Leaving SCardStartCertExport"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, prefix)) << lines[i];
        EXPECT_EQ(match[1], pid);
        EXPECT_EQ(match[2], texts[i]);
    }
}

TEST_F(LogTest, TwoProcessesAppendingToOneFileLoseNoLine)
{
    // Configured before the forks, so both children inherit the same log and write to the same
    // file.
    ConfigureLog(Wide(m_debug).c_str(), FALSE, nullptr);
    constexpr int kLines = 300;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i)
                LogTrace(u"child %d line %d", child, i);
            // _exit flushes no stdio buffers and runs no TearDown in the child, so a line counts
            // only if LogTrace had already handed it to the system.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
    }
    auto lines = Lines(m_debug);
    ASSERT_EQ(lines.size(), 2u * kLines);
    // The number expected next from each child. Lines of the two may mix freely, but 0, 2 from one
    // child fails at the 2, where 1 was due.
    int seen[2] = {0, 0};
    for (const auto& line : lines) {
        // The text starts behind the last comma and space, so the traced text itself must hold no
        // such pair.
        auto text = line.substr(line.rfind(", ") + 2);
        int child = -1, number = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "child %d line %d", &child, &number), 2) << line;
        ASSERT_TRUE(child == 0 || child == 1);
        EXPECT_EQ(number, seen[child]++) << "lines of one process stay in order";
    }
}

TEST_F(LogTest, AuditLinesAndTheirEventsCutAt999Characters)
{
    ConfigureLog(nullptr, TRUE, Wide(m_audit).c_str());
    LogAudit(u"%s,%s,,,,", u"Card removed", u"Reader A");
    // Longer than the 999 characters an event takes, so the file and the event must differ: the
    // file keeps all 1500.
    const std::u16string longText(1500, u'x');
    LogAudit(u"%s", longText.c_str());
    // No debug name was configured, so this line must create no file; the last check of the test
    // looks for one.
    LogTrace(u"no debug log");

    auto lines = Lines(m_audit);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z,(.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamp)) << lines[0];
    EXPECT_EQ(match[1], "Card removed,Reader A,,,,");
    ASSERT_TRUE(std::regex_match(lines[1], match, stamp));
    EXPECT_EQ(match[1].length(), 1500);

    std::ifstream events(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    std::vector<std::string> reported;
    // Drops the first word of the line, up to and including the first space. Without a space, find
    // gives npos, and npos + 1 is 0, which keeps the whole line.
    for (std::string line; std::getline(events, line);)
        reported.push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(reported.size(), 2u);
    const std::string head = "source=\"Vorlent Videvov Client\" type=audit-success category=7 id=0x40000003 strings=[\"";
    EXPECT_EQ(reported[0], head + "Card removed,Reader A,,,,\"] data=");
    EXPECT_EQ(reported[1], head + std::string(999, 'x') + "\"] data=");
    EXPECT_FALSE(std::filesystem::exists(m_debug));
}

TEST_F(LogTest, ASecondConfigurationChangesNothingAndNoNameWritesNoFile)
{
    // Even a configuration that names no file counts as the first one, so the names and the TRUE
    // in the next call are ignored.
    ConfigureLog(nullptr, FALSE, nullptr);
    ConfigureLog(Wide(m_debug).c_str(), TRUE, Wide(m_audit).c_str());
    LogTrace(u"lost");
    LogAudit(u"lost");
    EXPECT_FALSE(std::filesystem::exists(m_debug));
    EXPECT_FALSE(std::filesystem::exists(m_audit));
    EXPECT_FALSE(std::filesystem::exists(videvov::testing::CurrentRoot() / "eventlog" / "events.log"));

    // Only after the release can a new configuration take effect.
    ReleaseLog();
    ConfigureLog(u"", FALSE, u"");
    LogTrace(u"an empty name writes nothing either");
    LogAudit(u"nor here");
    EXPECT_FALSE(std::filesystem::exists(m_debug));
}

// A host run as root logging into a folder others can write: another user
// planted a link under the debug log's name and a file of their own under the
// audit file's. Neither the file the link names nor theirs is written; the
// event log still gets the audit line.
TEST_F(LogTest, ALinkOrAFilePlantedByAnotherUserIsNotWritten)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Execute permission for others lets the second user pass through the root to the shared
    // folder without being able to list it.
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms::owner_all |
                                                                       std::filesystem::perms::others_exec);
    auto shared = videvov::testing::CurrentRoot() / "shared";
    std::filesystem::create_directory(shared);
    // Anyone may create entries here, but the sticky bit keeps users from removing or renaming
    // those of others.
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    auto victim = videvov::testing::CurrentRoot() / "victim";
    std::ofstream(victim) << "keep";
    auto debug = shared / "CertProp.log", audit = shared / "audit.log";
    // The identity is given up in a child, because the test itself must stay root to do the
    // logging.
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. The link is made only if both changes succeeded.
        bool planted = setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 &&
                       symlink(victim.c_str(), debug.c_str()) == 0;
        std::FILE* own = planted ? std::fopen(audit.c_str(), "w") : nullptr;
        _exit(own && std::fclose(own) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ConfigureLog(Wide(debug).c_str(), TRUE, Wide(audit).c_str());
    LogTrace(u"into the link");
    LogAudit(u"into their file");
    EXPECT_EQ(Bytes(victim), "keep");
    // The other user's file was created empty and must have gained nothing, not even a byte-order
    // mark.
    EXPECT_EQ(Bytes(audit), "");
    EXPECT_TRUE(std::filesystem::is_symlink(debug));
    std::ifstream events(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    std::string line;
    EXPECT_TRUE(std::getline(events, line));
    EXPECT_NE(line.find("into their file"), std::string::npos) << line;
}

// Something other than a regular file at either log's name (planted in a
// folder others can write, where a host runs as root): the line is lost, the
// call returns at once, the thing stays as it was and the event log still gets
// the audit line.
TEST_F(LogTest, AFifoDeviceSocketFolderOrLinkAtALogsNameIsRefusedWithoutBlocking)
{
    using videvov::testing::Planted;
    auto victim = videvov::testing::CurrentRoot() / "victim";
    std::ofstream(victim) << "keep";
    for (Planted kind : videvov::testing::kEveryPlanted) {
        SCOPED_TRACE(videvov::testing::NameOf(kind));
        // The kind is planted at one name at a time, while the other name stays free for an
        // ordinary log file.
        for (const auto* log : {&m_debug, &m_audit}) {
            if (auto why = videvov::testing::Plant(kind, *log, victim); !why.empty()) {
                ADD_FAILURE() << why;  // as root every kind can be made
                continue;
            }
            // lstat looks at the planted thing itself; stat would follow a link to its target.
            struct stat before {};
            ASSERT_EQ(lstat(log->c_str(), &before), 0);
            // Without the release, the configuration of the round before would stay in force.
            ReleaseLog();
            ConfigureLog(Wide(m_debug).c_str(), TRUE, Wide(m_audit).c_str());
            // Opening a FIFO for writing normally blocks until a reader comes, so both calls run
            // under a limit of five seconds.
            EXPECT_TRUE(videvov::testing::ReturnsWithin(std::chrono::seconds(5), [] {
                LogTrace(u"a trace line");
                LogAudit(u"an audit line");
            }, *log)) << "blocked on " << *log;
            struct stat after {};
            ASSERT_EQ(lstat(log->c_str(), &after), 0);
            // The same mode and inode show that the thing was neither altered nor replaced by a
            // new file.
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(Bytes(victim), "keep");
            // Frees the name for the next kind.
            std::filesystem::remove_all(*log);
        }
    }
    std::ifstream events(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    std::string text(std::istreambuf_iterator<char>(events), {});
    EXPECT_NE(text.find("an audit line"), std::string::npos);
}

} // namespace
