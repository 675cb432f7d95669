/*
 * Tests the single-instance guard from both sides on the offscreen platform. The fixture makes a
 * fresh application for each test; a forked child plays the second instance, and the parent runs
 * its event loop until the child's broadcast has activated the main window. The message filter is
 * also called directly with messages it must take or decline.
 */
#include "qtapp/UniqueApplication.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kMutex = "QTAPP_TEST_UniqueInstance_Mutex";

// A second instance as its own process: 1 when the guard sent it away.
int SecondInstance(UINT message)
{
    // The child leaves through _exit, so the exit handlers copied from the test process do not run
    // in it.
    pid_t child = fork();
    if (child == 0)
        _exit(qtapp::ClaimSingleInstance(kMutex, message) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProcessEventsUntil(const std::function<bool()>& done)
{
    // Gives up after 5 seconds; the condition is checked once more at the end, so a late success
    // still counts.
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class UniqueApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before the application is made, since Qt picks its platform in the
        // constructor.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string runtime = (std::filesystem::temp_directory_path() / "qtapp-runtime-XXXXXX").string();
        if (mkdtemp(runtime.data()))
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        m_message = RegisterWindowMessageA("QtappTestEvents");
        m_app = std::make_unique<CUniqueApplication>(m_argc, m_argv, m_message);
    }

    // QApplication keeps references to argc and argv, so these members are declared before m_app
    // and outlive it.
    int m_argc = 1;
    char m_name[5] = "test";
    char* m_argv[2] = {m_name, nullptr};
    UINT m_message = 0;
    std::unique_ptr<CUniqueApplication> m_app;
};

TEST_F(UniqueApplicationTest, SecondInstanceActivatesTheMainWindow)
{
    ASSERT_TRUE(qtapp::ClaimSingleInstance(kMutex, m_message));
    QWidget main, other;
    main.show();
    other.show();
    // Another window is made active first, so that main can become active only through the
    // message.
    other.activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    m_app->mainWindow = &main;

    EXPECT_EQ(SecondInstance(m_message), 1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &main; }));
}

TEST_F(UniqueApplicationTest, DeclinesOtherMessages)
{
    QWidget main;
    m_app->mainWindow = &main;
    // The right message with wParam 2 is declined, as only 1 stands for a second instance.
    MSG other{nullptr, m_message, 2, 0};
    EXPECT_FALSE(m_app->winEventFilter(&other));
    MSG foreign{nullptr, m_message + 1, 1, 0};
    EXPECT_FALSE(m_app->winEventFilter(&foreign));
    MSG instance{nullptr, m_message, 1, 99};
    EXPECT_TRUE(m_app->winEventFilter(&instance));
    m_app->mainWindow = nullptr;
    // Without a main window the message is still taken, and there is just nothing to activate.
    EXPECT_TRUE(m_app->winEventFilter(&instance));
}

} // namespace
