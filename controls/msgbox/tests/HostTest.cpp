/*
 * Tests the controls from outside: it runs the host program as a separate process, feeds it a
 * script on standard input and compares its whole output. RunHost does the process work and
 * expects exit code 0. The refusal of an unknown name ends with code 1, so that test starts the
 * host itself.
 */
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString RunHost(const QStringList& args, const QString& script)
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VIDEVOV_CONTROL_PATH", CONTROL_PATH);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    host.setProcessEnvironment(environment);
    host.start(AX_HOST, args + QStringList{"--script", "-"});
    host.write(script.toUtf8());
    // Marks the end of the script; a host that reads its input to the end would otherwise wait
    // until the timeout.
    host.closeWriteChannel();
    EXPECT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    return QString::fromUtf8(host.readAllStandardOutput());
}

TEST(Host, DrivesAButtonAsAContainerDoes)
{
    qttesting::Application();
    QString bag = QString::fromStdString((videvov::testing::CurrentRoot() / "button.bag").string());
    // The caption is set by its number and read by its name, so both must reach the same property.
    // 70000 does not fit in 16 bits, hence error 6, and the script goes on after it.
    QString out = RunHost({"vrlCoolButtons.CoolButton"},
                          "set #0x6803000D \"&Apply\"\n"
                          "set style 1\n"
                          "get Caption\n"
                          "set MousePointer 70000\n"
                          "press 20 10\nrelease 20 10\n"
                          "save " + bag + "\n");
    EXPECT_EQ(out, "changed Caption\nchanged Style\nvalue &Apply\nerror 6: Overflow\n"
                   "event MouseDown 1 0 20 10\nevent MouseUp 1 0 20 10\nevent Click\n");
    // A new process knows only the saved bag, so the caption and style must come from there.
    out = RunHost({"vrlCoolButtons.CoolButton", "--bag", bag}, "get Caption\nget style\n");
    EXPECT_EQ(out, "changed MouseIcon\nvalue &Apply\nvalue 1\n");
}

TEST(Host, LoadsTheMessageBoxAndRefusesUnknownProgIds)
{
    qttesting::Application();
    EXPECT_EQ(RunHost({"vrlCustomMsgBoxes.CustomMsgBox"}, "get checkboxValue\ncall CloseWindow\n"),
              "value 1\nerror 91: Object variable not set\n");
    QProcess host;
    host.start(AX_HOST, {"No.Such.Control", "--script", "-"});
    host.closeWriteChannel();
    host.waitForFinished(30000);
    EXPECT_EQ(host.exitCode(), 1);
}

} // namespace
