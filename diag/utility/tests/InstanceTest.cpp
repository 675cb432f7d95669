#include "Start.h"

#include "qtapp/UniqueApplication.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

bool ProcessEventsUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(InstanceTest, SecondStartEndsWithOneAndActivatesTheFirst)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "diag-runtime-XXXXXX").string();
    if (mkdtemp(runtime.data()))
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const UINT message = RegisterWindowMessageA(diag::kInstanceMessageName);
    ASSERT_TRUE(qtapp::ClaimSingleInstance(diag::kInstanceMutex, message));
    int argc = 1;
    char name[] = "first";
    char* argv[] = {name, nullptr};
    CUniqueApplication application(argc, argv, message);
    QWidget main, other;
    main.show();
    other.show();
    other.activateWindow();
    ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &other; }));
    application.mainWindow = &main;

    QProcess second;
    second.start(VRLDIAG, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &main; }));
}

} // namespace
