/*
 * Checks the splitting of parameters and the way ShellExecuteA picks a program, a document opener
 * or an error code. Most of the ShellExecuteA tests install a Recorder, whose hook stores each
 * request and reports success, so nothing is run. The last test leaves the hook empty and starts a
 * real script, reading its output through a fifo. Hook and PATH are shared by the whole process,
 * so each test that changes them puts them back.
 */
#include "win/shellapi.h"
#include "win/process.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using win::SplitArguments;
using win::StartRequest;
using Args = std::vector<std::string>;

namespace {

int Code(HINSTANCE h)
{
    // The handle carries a number, not an address. It goes through intptr_t because a pointer
    // cannot be cast straight to a narrower int.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

fs::path Script(const fs::path& path, const std::string& body)
{
    // The temporary stream closes at the end of this statement, so the whole script is in the file
    // before it is made executable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0755));
    return path;
}

// Records the starts instead of running them.
struct Recorder {
    std::vector<StartRequest> starts;
    Recorder()
    {
        // The hook holds this, so a Recorder must stay where it was built until its destructor
        // removes the hook. Returning 0 means a successful start, which ShellExecuteA reports as
        // 42.
        win::SetStartHook([this](const StartRequest& r) {
            starts.push_back(r);
            return 0;
        });
    }
    ~Recorder() { win::SetStartHook({}); }
};

struct PathGuard {
    // Member initializers run before the constructor's body, so this reads the old PATH before
    // setenv replaces it.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit PathGuard(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    ~PathGuard() { setenv("PATH", saved.c_str(), 1); }
};

} // namespace

TEST(SplitArguments, WindowsRules)
{
    // Quotes may open and close inside a word, so a"b c"d is the single word ab cd, and a pair of
    // quotes alone is one empty word. In the last case the backslash makes the second quote
    // literal, so the quoted part runs on to the end of the line.
    const std::pair<const char*, Args> cases[] = {
        {"", {}},
        {"  a\tb  c ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a""b")", {R"(a"b)"}},
        {R"("C:\Program Files\x\" y)", {R"(C:\Program Files\x" y)"}},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(SplitArguments(line), expected);
    }
}

TEST(ShellExecute, StartsAnExecutableWithSplitParametersInTheDirectory)
{
    fs::path root = videvov::testing::CurrentRoot();
    fs::create_directory(root / "work");
    Script(root / "tool", "exit 0\n");
    Recorder rec;
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", (root / "tool").c_str(), "a \"b c\" d\\\"e",
                                 (root / "work").c_str(), 0)),
              42);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0].program, (root / "tool").string());
    EXPECT_EQ(rec.starts[0].argv, (Args{(root / "tool").string(), "a", "b c", "d\"e"}));
    EXPECT_EQ(rec.starts[0].directory, (root / "work").string());

    // Relative to the directory; null verb is "open".
    EXPECT_EQ(Code(ShellExecuteA(nullptr, nullptr, "../tool", nullptr, (root / "work").c_str(), 0)), 42);
    // The path is joined but not normalized, so the ".." stays in it.
    EXPECT_EQ(rec.starts.back().program, (root / "work" / "../tool").string());
}

TEST(ShellExecute, DocumentsGoToXdgOpenAndBareNamesAreSearched)
{
    fs::path root = videvov::testing::CurrentRoot();
    fs::create_directory(root / "bin");
    Script(root / "bin" / "xdg-open", "exit 0\n");
    Script(root / "bin" / "helper", "exit 0\n");
    std::ofstream(root / "doc.txt") << "x";
    // PATH holds only this folder, so an xdg-open installed on the machine cannot be found and
    // removing the script below really leaves no opener.
    PathGuard path((root / "bin").string());
    Recorder rec;

    // The file exists in the given directory, but a bare name is searched along PATH only.
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "doc.txt", "ignored", root.c_str(), 0)), SE_ERR_FNF);
    // With a slash in its name the file is found, and lacking execute permission it goes to the
    // opener without the parameters.
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", (root / "doc.txt").c_str(), "ignored", nullptr, 0)), 42);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0].argv, (Args{(root / "bin" / "xdg-open").string(), (root / "doc.txt").string()}));

    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "helper", "-x", nullptr, 0)), 42);
    EXPECT_EQ(rec.starts.back().argv, (Args{(root / "bin" / "helper").string(), "-x"}));

    fs::remove(root / "bin" / "xdg-open");
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", (root / "doc.txt").c_str(), nullptr, nullptr, 0)), SE_ERR_NOASSOC);
    // The count is still 2: the failed call never reached the hook.
    EXPECT_EQ(rec.starts.size(), 2u);
}

TEST(ShellExecute, Failures)
{
    fs::path root = videvov::testing::CurrentRoot();
    Script(root / "tool", "exit 0\n");
    Recorder rec;
    const struct {
        const char* label;
        const char* verb;
        std::string file;
        std::string dir;
        int code;
    } cases[] = {
        {"missing file", "open", (root / "none").string(), "", SE_ERR_FNF},
        {"missing bare name", "open", "no-such-program-here", "", SE_ERR_FNF},
        {"missing directory", "open", (root / "tool").string(), (root / "nodir").string(), SE_ERR_PNF},
        {"directory is a file", "open", (root / "tool").string(), (root / "tool").string(), SE_ERR_PNF},
        {"other verb", "print", (root / "tool").string(), "", SE_ERR_NOASSOC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty folder in the table is passed as null.
        EXPECT_EQ(Code(ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr, c.dir.empty() ? nullptr : c.dir.c_str(),
                                     SW_SHOWNORMAL)),
                  c.code);
    }

    // A bare name found along PATH that nobody may run (so not even root).
    std::ofstream(root / "locked") << "#!/bin/sh\n";
    // Without any execute bit even root is refused. The search notes EACCES and goes through the
    // rest of PATH; finding nothing there, it reports access denied instead of a missing file.
    fs::permissions(root / "locked", fs::perms::owner_read);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root.string() + ":" + path).c_str(), 1);
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "locked", nullptr, nullptr, SW_SHOWNORMAL)), SE_ERR_ACCESSDENIED);
    setenv("PATH", path.c_str(), 1);
    // All these failures must be found before a start is tried.
    EXPECT_TRUE(rec.starts.empty());
}

TEST(ShellExecute, RealStartRunsWithoutAShell)
{
    fs::path root = videvov::testing::CurrentRoot();
    fs::create_directory(root / "work");
    fs::path fifo = root / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The braces send all output through one opening of the fifo, so the reader sees the end of
    // the file only when the loop is done.
    Script(root / "tool", "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" + fifo.string() + "\"\n");
    // The last word holds a variable and a semicolon. It must arrive unchanged, which shows that
    // no shell read the parameters.
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", (root / "tool").c_str(), "one \"two three\" $HOME;x",
                                 (root / "work").c_str(), 0)),
              42);
    std::ifstream in(fifo); // blocks until the script writes
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), (root / "work").string() + "\n[one]\n[two three]\n[$HOME;x]\n");
}
