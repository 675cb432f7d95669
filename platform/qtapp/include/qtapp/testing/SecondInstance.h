// Test support for single-instance programs: a second start of the program
// ends with 1 and brings the first instance's main window to the front.
#pragma once

#include "qtapp/UniqueApplication.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace qtapp::testing {

inline bool ProcessEventsUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// This process plays the first instance (its guard and a shown main window
// that another window hides); then program starts as the second.
inline void ExpectSecondStartActivatesTheFirst(const char* mutexName, const char* messageName, const QString& program)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "instance-runtime-XXXXXX").string();
    if (mkdtemp(runtime.data()))
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const UINT message = RegisterWindowMessageA(messageName);
    ASSERT_TRUE(qtapp::ClaimSingleInstance(mutexName, message));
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
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &main; }));
}

} // namespace qtapp::testing
