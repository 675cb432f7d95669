/*
 * Checks the trace log byte for byte: its lines, banner, dumps, size cap, archives and what it
 * does when odd files lie in its way. Cases that compare the text of the process-wide exports run
 * them in a forked child with a frozen clock and thread id, and the parent then reads the log the
 * child left. Cases on TTrace build their own logger in the parent and freeze the clock there when
 * the expected text or archive name holds a time. The fixture supplies the "logs" folder and
 * releases the clock afterwards.
 */
#include "trace/testing.h"
#include "trace/trace.h"
#include "trace/TTrace.h"

#include "testing/Planted.h"
#include "testing/root.h"
#include "win/localtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The time prefix takes 19 characters and the two line ends two more, so the dashes start at
// offset 21. The case for the default folder relies on that number.
const std::string kBanner =
    "12/31/05 23:59:58  \n\n----Beginning of the session Default(module Default)----\n\n";
const std::string kPrefix = "12/31/05 23:59:58  ";

// Month, day, hour, minute and second all differ, so two swapped fields would show in the expected
// text.
void FreezeNewYearsEve() {
    SYSTEMTIME t{};
    t.wYear = 2005;
    t.wMonth = 12;
    t.wDay = 31;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 58;
    win::FreezeLocalTime(t);
}

// A file that cannot be opened reads as an empty string, so a missing log fails the comparison
// instead of throwing.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary: the file is closed, and its text written out, before the next
// statement runs.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The exports keep one logger per process: each case that uses them runs
// them in a child, which exits with the body's code.
int InChild(const std::function<int()>& body) {
    // The fork copies the parent's settings into the child, and whatever the child changes in its
    // own logger or clock ends with it.
    pid_t child = ::fork();
    if (child == 0) {
        FreezeNewYearsEve();
        // A fixed id lets whole lines be compared. The body's code leaves through _exit, which
        // skips the exit handlers and static destructors copied from the parent's test run.
        trace::testing::SetThreadIdSource([] { return 1544; });
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives 100, a code no body here returns, so a crash cannot pass
    // for a result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(videvov::testing::CurrentRoot()) / "logs";
        fs::create_directories(dir_);
    }
    // Several cases freeze the clock in the parent itself; without this the next case would start
    // with a stopped clock.
    void TearDown() override { win::ReleaseLocalTime(); }

    // A folder without "historic" gives an empty list, so callers can count archives without
    // checking for the folder first.
    std::vector<fs::path> Archives(const fs::path& dir) const {
        std::vector<fs::path> found;
        if (fs::exists(dir / "historic"))
            for (const auto& entry : fs::directory_iterator(dir / "historic"))
                found.push_back(entry.path());
        // Directory order is unspecified; sorting puts the names in time and number order, which
        // makes the indexes used by the cases reliable.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir_;
};

// The source field is the file name without its folders, for either kind of slash, and without its
// last extension: "a.b.cpp" gives "a.b". The line number is printed as given, even -1, and the Log
// calls leave the field out. One banner precedes seven lines, so it is not repeated per call.
TEST_F(Trace, LinesCarryTimeThreadSourceAndLabelAfterOneBanner) {
    ASSERT_EQ(InChild([&] {
                  TraceSetProperties(dir_.c_str(), "yvellinstall");
                  TraceInfo("C:\\src\\setup.cpp", 120, "Driver found.");
                  TraceWarn("/src/setup.cpp", 7, "w");
                  TraceErr("noext", -1, "e");
                  TraceInfo("a.b.cpp", 1, "i");
                  LogInfo("plain");
                  LogWarn("warned");
                  LogErr("failed");
                  return 0;
              }),
              0);
    EXPECT_EQ(Read(dir_ / "yvellinstall.log"),
              kBanner + kPrefix + "Thread:1544, setup:120, INFO, Driver found.\n" +  //
                  kPrefix + "Thread:1544, setup:7, WARNING, w\n" +                  //
                  kPrefix + "Thread:1544, noext:-1, ERROR, e\n" +                   //
                  kPrefix + "Thread:1544, a.b:1, INFO, i\n" +                       //
                  kPrefix + "Thread:1544, INFO, plain\n" +                          //
                  kPrefix + "Thread:1544, WARNING, warned\n" +                      //
                  kPrefix + "Thread:1544, ERROR, failed\n");
}

// Run only by the next test, in a program started with its own environment.
TEST(TraceDefault, DISABLED_LogsWithoutFolderOrName) { LogInfo("default"); }

TEST_F(Trace, WithoutFolderOrNameTheLogIsTraceInTempElseTmp) {
    // The two folders exist beforehand, and each run must pick one of them from its environment
    // alone.
    const fs::path temp = dir_ / "temp", tmp = dir_ / "tmp";
    fs::create_directories(temp);
    fs::create_directories(tmp);
    auto run = [](const char* tempValue, const char* tmpValue) {
        // The child replaces itself with a new run of this same program, so its logger starts with
        // the given environment and with no earlier call to TraceSetProperties.
        pid_t child = ::fork();
        if (child == 0) {
            tempValue ? ::setenv("TEMP", tempValue, 1) : ::unsetenv("TEMP");
            tmpValue ? ::setenv("TMP", tmpValue, 1) : ::unsetenv("TMP");
            ::execl("/proc/self/exe", "trace_tests", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=TraceDefault.DISABLED_LogsWithoutFolderOrName",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    };
    // With both variables set TEMP must win. Had this run written to TMP instead, the log in
    // "temp" would be missing and read as empty below.
    ASSERT_EQ(run(temp.c_str(), tmp.c_str()), 0);
    ASSERT_EQ(run(nullptr, tmp.c_str()), 0);
    for (const auto& folder : {temp, tmp}) {
        const std::string log = Read(folder / "trace.log");
        // The clock is not frozen in the new program, so the time itself is not compared; only its
        // width counts, 19 characters plus two line ends.
        EXPECT_EQ(log.find("----Beginning of the session Default(module Default)----"), 21u) << folder;
        EXPECT_NE(log.find("INFO, default\n"), std::string::npos) << folder;
    }
}

TEST_F(Trace, NotraceSilencesAtOnceAndMovesWithTheFolderButTheLogStays) {
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    ASSERT_EQ(InChild([&] {
                  TraceSetProperties(dir_.c_str(), "m");
                  // The marker is tested at the write itself: a line dropped before the log exists
                  // must not even create the file, and the body reports that failure as 2.
                  Write(dir_ / "notrace", "");
                  LogInfo("dropped");
                  if (fs::exists(dir_ / "m.log"))
                      return 2;
                  fs::remove(dir_ / "notrace");
                  LogInfo("one");
                  // The second call changes where the marker is looked for, but "two" still goes
                  // to m.log, which was opened under the first folder and name.
                  TraceSetProperties(other.c_str(), "renamed");
                  LogInfo("two");
                  Write(other / "notrace", "");
                  LogInfo("dropped too");
                  fs::remove(other / "notrace");
                  // The marker now lies in the old folder, which no longer counts, so "three" must
                  // be logged.
                  Write(dir_ / "notrace", "");
                  LogInfo("three");
                  return 0;
              }),
              0);
    EXPECT_EQ(Read(dir_ / "m.log"), kBanner + kPrefix + "Thread:1544, INFO, one\n" + kPrefix +
                                        "Thread:1544, INFO, two\n" + kPrefix +
                                        "Thread:1544, INFO, three\n");
    EXPECT_FALSE(fs::exists(other / "renamed.log"));
}

// Twenty bytes make one row of 16 and one of 4. Offsets stand in hex and decimal, 0x10 beside 16,
// and the short row is padded so that its text column lines up. Bytes outside the range from space
// to "~" show as dots, 0x7F included.
TEST_F(Trace, TwentyByteDumpGivesAFullAndAShortLine) {
    ASSERT_EQ(InChild([&] {
                  TraceSetProperties(dir_.c_str(), "d");
                  const unsigned char data[20] = {'H', 'e', 'l', 'l', 'o', 0,    1,    0x7F,
                                                  ' ', '~', 0x80, 0xFF, 'A', 'B', 'C', 'D',
                                                  0x10, 'z', 'y', 0x0A};
                  TraceDump("dump.cpp", 3, "buffer", data, sizeof data);
                  return 0;
              }),
              0);
    EXPECT_EQ(Read(dir_ / "d.log"),
              kBanner + kPrefix + "Thread:1544, dump:3, INFO buffer\n" +
                  "\t0000(    0)  48 65 6C 6C 6F 00 01 7F-20 7E 80 FF 41 42 43 44  Hello... ~..ABCD\n"
                  "\t0010(   16)  10 7A 79 0A                                      .zy.            \n");
}

TEST_F(Trace, DumpsReadBackIntoTheSameBytes) {
    std::vector<unsigned char> data(64);
    // The factor 37 is odd, so the 64 values are all different and a shifted or swapped byte
    // shows. At i = 7 the sum 264 wraps to 8.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 37 + 5);
    std::string command = std::string("python3 ") + READ_DUMP_SCRIPT;
    std::string expected;
    // The lengths cover one full row, a row with a short one after it, and four full rows.
    for (std::size_t length : {16u, 20u, 64u}) {
        const fs::path path = dir_ / ("dump" + std::to_string(length) + ".log");
        TTrace logger(path.string(), 102400);
        logger.Dump(false, data.data(), static_cast<std::uint32_t>(length));
        // The script gets the paths in the order in which the expected lines are built, one line
        // of hex digits for each file.
        command += " " + path.string();
        for (std::size_t i = 0; i < length; ++i) {
            // Two hex digits and the closing null.
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", data[i]);
            expected += pair;
        }
        expected += "\n";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The expected output is 200 digits and three line ends, well within the buffer; one byte is
    // left as the terminator.
    char out[1024] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(std::string(out, n), expected);
}

// The low 16 bits of the length count: 0x10000 becomes 0, which writes nothing and creates no
// file, and 0x10003 becomes 3. The array holds four bytes, so the full length would read far past
// its end.
TEST_F(Trace, LengthIsTakenAsSixteenBits) {
    const fs::path path = dir_ / "wrap.log";
    TTrace logger(path.string(), 102400);
    const unsigned char data[4] = {1, 2, 3, 4};
    logger.Dump(false, data, 0x10000);
    EXPECT_FALSE(fs::exists(path));
    logger.Dump(false, data, 0x10003);
    // A full hex column with its gap is 49 characters wide. Three bytes take 8, which leaves 41
    // spaces.
    EXPECT_EQ(Read(path), "\t0000(    0)  01 02 03" + std::string(41, ' ') + "...             \n");
}

// The message is held to 2047 characters, here 2046 letters and the line end. The time prefix is
// not counted in that limit.
TEST_F(Trace, LongMessageIsCutKeepingItsLineEnd) {
    FreezeNewYearsEve();
    const fs::path path = dir_ / "long.log";
    TTrace logger(path.string(), 102400);
    const std::string text(3000, 'x');
    logger.Message(true, "%s\n", text.c_str());
    EXPECT_EQ(Read(path), kPrefix + std::string(2046, 'x') + "\n");
}

// Writes lines of 1000 bytes until `stop` says so; returns everything written.
std::string Fill(TTrace& logger, const std::function<bool(std::size_t)>& stop) {
    // The size is tested before each line, so the total passes the limit by at most one line: a
    // limit of 52000 stops at 53000. The letters cycle, so a lost or repeated line changes the
    // text.
    std::string all;
    for (int i = 0; !stop(all.size()); ++i) {
        std::string line(999, static_cast<char>('a' + i % 26));
        line += '\n';
        logger.WriteBytes(line.data(), line.size(), false);
        all += line;
    }
    return all;
}

TEST_F(Trace, HalfTheCapArchivesTheWholeLogAndTheCapTheRest) {
    fs::create_directories(dir_ / "historic");
    FreezeNewYearsEve();
    TraceSetProperties(dir_.c_str(), nullptr);
    const fs::path path = dir_ / "cap.log";
    // A request of 102399 must come out as a cap of 102400, with its half at 51200.
    TTrace logger(path.string(), 102399);
    EXPECT_EQ(logger.Cap(), 102400u);

    std::string all = Fill(logger, [](std::size_t n) { return n > 52000; });
    auto archives = Archives(dir_);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].filename(), "20051231235958_000_cap.log");
    EXPECT_EQ(Read(archives[0]), all.substr(0, 52000));

    // A new folder moves the archives, not the log.
    const fs::path moved = dir_ / "moved";
    fs::create_directories(moved / "historic");
    TraceSetProperties(moved.c_str(), nullptr);
    all += Fill(logger, [&](std::size_t n) { return all.size() + n > 104000; });
    EXPECT_EQ(Archives(dir_).size(), 1u);
    const auto rest = Archives(moved);
    ASSERT_EQ(rest.size(), 1u);
    // The number goes on to 001 although the new folder held no archive.
    EXPECT_EQ(rest[0].filename(), "20051231235958_001_cap.log");
    EXPECT_EQ(Read(archives[0]) + Read(rest[0]), all.substr(0, 103000));
    EXPECT_EQ(Read(path), all.substr(103000));
}

TEST_F(Trace, WithoutHistoricFolderNoArchiveIsMadeAndTheLogStillRestarts) {
    TraceSetProperties(dir_.c_str(), nullptr);
    const fs::path path = dir_ / "nohist.log";
    TTrace logger(path.string(), 102400);
    // The same sizes as with archives: the log restarts after 103000 bytes and keeps the last
    // 2000.
    std::string all = Fill(logger, [](std::size_t n) { return n > 104000; });
    EXPECT_FALSE(fs::exists(dir_ / "historic"));
    EXPECT_EQ(Read(path), all.substr(103000));
}

TEST_F(Trace, ALogPastHalfAtTheFirstWriteIsArchivedFromItsFirstByte) {
    fs::create_directories(dir_ / "historic");
    TraceSetProperties(dir_.c_str(), nullptr);
    const fs::path path = dir_ / "old.log";
    // The "#" marks the first byte, so an archive that began later would show. The 60000 bytes are
    // past the half of 51200 before the logger exists.
    std::string all = "#" + std::string(59999, 'o');
    Write(path, all);
    TTrace logger(path.string(), 102400);
    // Another 43 lines bring the log to 103000, past the cap. That must give one archive with the
    // old bytes in front, and the 44th line starts the new log.
    all += Fill(logger, [&](std::size_t n) { return all.size() + n > 103000; });
    const auto archives = Archives(dir_);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(Read(archives[0]), all.substr(0, 103000));
    EXPECT_EQ(Read(path), all.substr(103000));
}

TEST_F(Trace, PlantedLinksAndForeignFilesAreNotWritten) {
    fs::create_directories(dir_ / "historic");
    FreezeNewYearsEve();
    TraceSetProperties(dir_.c_str(), nullptr);
    // The target stands for a file the log must not touch; each planted name below leads to it.
    const fs::path target = dir_ / "target";
    Write(target, "keep");

    const fs::path linked = dir_ / "linked.log";
    fs::create_symlink(target, linked);
    TTrace viaLink(linked.string(), 102400);
    viaLink.WriteBytes("x", 1, false);
    EXPECT_EQ(Read(target), "keep");

    const fs::path hard = dir_ / "hard.log";
    fs::create_hard_link(target, hard);
    TTrace viaHardLink(hard.string(), 102400);
    viaHardLink.WriteBytes("x", 1, false);
    EXPECT_EQ(Read(target), "keep");

    // The archive name that the first archive of "arch.log" takes.
    fs::create_symlink(target, dir_ / "historic" / "20051231235958_000_arch.log");
    // The taken name costs the archive but not the log: all 53000 bytes stay in it, since they are
    // still below the cap.
    TTrace archiving((dir_ / "arch.log").string(), 102400);
    std::string all = Fill(archiving, [](std::size_t n) { return n > 52000; });
    EXPECT_EQ(Read(target), "keep");
    EXPECT_EQ(Read(dir_ / "arch.log"), all);

    // Giving a file to another user needs root, so this part runs only then.
    if (::geteuid() == 0) {
        const fs::path foreign = dir_ / "foreign.log";
        Write(foreign, "theirs");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        TTrace viaForeign(foreign.string(), 102400);
        viaForeign.WriteBytes("x", 1, false);
        EXPECT_EQ(Read(foreign), "theirs");
    }
}

// A FIFO, device, socket or folder at the log's name, at its first archive's
// name or at "notrace": the write is lost (or the log not silenced) at once.
TEST_F(Trace, AFifoDeviceSocketOrFolderIsNeitherWrittenNorWaitedFor) {
    using videvov::testing::Planted;
    fs::create_directories(dir_ / "historic");
    FreezeNewYearsEve();
    TraceSetProperties(dir_.c_str(), nullptr);
    for (Planted kind : {Planted::Fifo, Planted::Device, Planted::Socket, Planted::Folder}) {
        SCOPED_TRACE(videvov::testing::NameOf(kind));
        const fs::path log = dir_ / "planted.log";
        ASSERT_EQ(videvov::testing::Plant(kind, log), "");
        TTrace direct(log.string(), 102400);
        // Opening a FIFO can block until the other end is opened, hence the time limit: a write
        // that waits must fail the case, not hang it.
        EXPECT_TRUE(videvov::testing::ReturnsWithin(std::chrono::seconds(5),
                                                    [&] { direct.WriteBytes("x", 1, false); }, log));
        EXPECT_FALSE(fs::is_regular_file(log));

        // The log is written; its archive's name is taken.
        const fs::path archived = dir_ / "arch.log", archive = dir_ / "historic" / "20051231235958_000_arch.log";
        // The log of the round before is removed, so the size checked below comes from this round
        // alone. A new logger starts again at number 000, which is the planted name.
        fs::remove(archived);
        ASSERT_EQ(videvov::testing::Plant(kind, archive), "");
        TTrace archiving(archived.string(), 102400);
        EXPECT_TRUE(videvov::testing::ReturnsWithin(
            std::chrono::seconds(20), [&] { Fill(archiving, [](std::size_t n) { return n > 52000; }); }, archive));
        EXPECT_FALSE(fs::is_regular_file(archive));
        EXPECT_GT(fs::file_size(archived), 52000u);
        // The planted entry may be a folder, and the next kind needs the name free.
        fs::remove_all(archive);
    }
    ASSERT_EQ(videvov::testing::Plant(Planted::Fifo, dir_ / "notrace"), "");
    // The child inherits the folder set in the parent, so it meets the FIFO without setting it
    // again. What is checked is that the call returns in time.
    EXPECT_EQ(InChild([&] {
                  bool returned = videvov::testing::ReturnsWithin(
                      std::chrono::seconds(5), [] { LogInfo("not silenced by a FIFO"); }, dir_ / "notrace");
                  return returned ? 0 : 1;
              }),
              0);
}

TEST_F(Trace, TwoThreadsNeverInterleaveAMessageWithItsDump) {
    ASSERT_EQ(InChild([&] {
                  TraceSetProperties(dir_.c_str(), "threads");
                  // Replaces the fixed id that InChild set, since two threads write here.
                  trace::testing::SetThreadIdSource(nullptr);
                  auto work = [](unsigned char fill) {
                      // A hundred bytes dump as six full rows and one of four, seven rows in all.
                      std::vector<unsigned char> data(100, fill);
                      const std::string text(1, static_cast<char>(fill));
                      for (int i = 0; i < 30; ++i)
                          LogDump(text.c_str(), data.data(), static_cast<std::uint32_t>(data.size()));
                  };
                  std::thread a(work, 'A'), b(work, 'B');
                  a.join();
                  b.join();
                  return 0;
              }),
              0);
    std::istringstream log(Read(dir_ / "threads.log"));
    std::string line;
    int messages = 0;
    char current = 0;
    int dumpLines = 0;
    while (std::getline(log, line)) {
        // A dump's header has no comma after INFO, so this text finds headers and passes over the
        // banner and plain messages.
        if (line.find(", INFO ") != std::string::npos) {
            // A new header may come only after the seven rows of the one before; the first header
            // has none before it.
            EXPECT_EQ(dumpLines, current == 0 ? 0 : 7);
            current = line.back();
            dumpLines = 0;
            ++messages;
        } else if (!line.empty() && line[0] == '\t') {
            // The last 16 characters are the text column. They must hold the current thread's
            // letter throughout, except in the seventh row, where padding begins at position 4.
            EXPECT_EQ(line.substr(line.size() - 16).find_first_not_of(current),
                      dumpLines == 6 ? 4u : std::string::npos);
            ++dumpLines;
        }
    }
    // No header follows the last dump, so its rows are counted here. Two threads with 30 calls
    // each give the 60 headers.
    EXPECT_EQ(dumpLines, 7);
    EXPECT_EQ(messages, 60);
}

} // namespace
