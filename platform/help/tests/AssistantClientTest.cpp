/*
 * Runs the help client and WinHelpA against a shell script that plays the viewer and writes what
 * it receives to a log. The tests compare that log with the expected arguments and commands,
 * waiting for it while Qt events are processed. The viewer is chosen through VIDEVOV_ASSISTANT,
 * which belongs to the whole process, so the tests that set it clear it at the end.
 */
#include "help/AssistantClient.h"
#include "help/winhelp.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

QCoreApplication& App()
{
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does;
    // hence all are static.
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A stand-in viewer: records its arguments, then every command it reads.
std::filesystem::path FakeViewer(const std::filesystem::path& folder, const std::filesystem::path& log)
{
    auto script = folder / "assistant";
    // The first echo overwrites the log and the later ones append, so each start begins a fresh
    // log. Streaming a path puts it in quotes, which the shell needs if it has spaces.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << log << "\nwhile read line; do echo \"$line\" >> "
                          << log << "; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::string WaitForLines(const std::filesystem::path& log, int lines)
{
    QDeadlineTimer deadline(5000);
    std::string text;
    while (!deadline.hasExpired()) {
        // The client's process writes its input and reports its signals through the event loop, so
        // a plain sleep would not let the page command out.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (std::count(text.begin(), text.end(), '\n') >= lines)
            break;
    }
    // After five seconds whatever has arrived is returned, so a failed comparison shows how far
    // the viewer got.
    return text;
}

TEST(AssistantClientTest, StartsTheViewerAndAsksForPages)
{
    App();
    auto root = videvov::testing::CurrentRoot();
    auto log = root / "viewer.log";
    auto viewer = FakeViewer(root, log);

    QAssistantClient client(QString::fromStdString(viewer.string()));
    client.setArguments({"-profile", "Help/vrlConfig.dcf"});
    client.showPage("/opt/videvov/Help/About.html");
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(WaitForLines(log, 2), "-collectionFile Help/vrlConfig.qhc -enableRemoteControl\n"
                                    "setSource file:///opt/videvov/Help/About.html\n");
    client.closeAssistant();
    EXPECT_FALSE(client.isOpen());
}

TEST(AssistantClientTest, FindsTheViewerBySettingNeverInTheCurrentFolder)
{
    auto root = videvov::testing::CurrentRoot();
    auto viewer = FakeViewer(root, root / "unused.log");
    auto previous = std::filesystem::current_path();
    // Makes the folder with the runnable "assistant" the current one, the very case in which it
    // must not be picked up.
    std::filesystem::current_path(root);
    unsetenv("VIDEVOV_ASSISTANT");
    EXPECT_NE(FindAssistant(), QString::fromStdString(viewer.string()));
    EXPECT_FALSE(FindAssistant().startsWith(QString::fromStdString(root.string())));

    setenv("VIDEVOV_ASSISTANT", "assistant", 1); // relative: refused
    EXPECT_FALSE(FindAssistant().startsWith(QString::fromStdString(root.string())));
    setenv("VIDEVOV_ASSISTANT", viewer.c_str(), 1);
    EXPECT_EQ(FindAssistant(), QString::fromStdString(viewer.string()));
    unsetenv("VIDEVOV_ASSISTANT");
    std::filesystem::current_path(previous);
}

TEST(AssistantClientTest, WinHelpOpensTheCollectionOnceAndQuitCloses)
{
    App();
    auto root = videvov::testing::CurrentRoot();
    auto log = root / "viewer.log";
    setenv("VIDEVOV_ASSISTANT", FakeViewer(root, log).c_str(), 1);
    auto collection = root / "vrlSysTrayENU.qhc";
    // The viewer exists but the collection does not yet, so this failure comes from the missing
    // help file.
    EXPECT_FALSE(WinHelpA(nullptr, collection.c_str(), HELP_CONTEXT, 1));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::ofstream(collection) << "collection";
    EXPECT_FALSE(WinHelpA(nullptr, collection.c_str(), 3, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WinHelpA(nullptr, nullptr, HELP_CONTEXT, 1));

    ASSERT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_CONTEXT, 1));
    EXPECT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_CONTEXT, 1));  // the same viewer
    EXPECT_EQ(WaitForLines(log, 1), "-collectionFile " + collection.string() + " -enableRemoteControl\n");
    EXPECT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_QUIT, 0));
    EXPECT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_QUIT, 0));  // none open: nothing

    // Without the old log, the wait below can be satisfied by a newly started viewer alone.
    std::filesystem::remove(log);
    ASSERT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_CONTEXT, 1));  // started again
    EXPECT_EQ(WaitForLines(log, 1), "-collectionFile " + collection.string() + " -enableRemoteControl\n");
    EXPECT_TRUE(WinHelpA(nullptr, collection.c_str(), HELP_QUIT, 0));
    unsetenv("VIDEVOV_ASSISTANT");
}

} // namespace
