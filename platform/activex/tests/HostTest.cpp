// The host program's window and commands, with a control that reports status
// and progress, keeps a size of its own and opens a dialog.
#include "Host.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"
#include "qttesting/Application.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Most of what is done to this control ends up in m_label, so the tests can read through Label()
// which action ran last. Its Q_OBJECT sits in a .cpp file, which is why the moc output is included
// at the end.
class Reporter : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(float ProgressMax READ ProgressMax WRITE SetProgressMax)
    Q_PROPERTY(QString Label READ Label WRITE SetLabel)

public:
    // The object names are what the host's commands look for, as in "click cmdGo", so they must
    // stay in step with the commands in the tests.
    Reporter() : Control("Reporter")
    {
        go = new QPushButton("&Go", this);
        go->setObjectName("cmdGo");
        go->setGeometry(0, 0, 60, 20);
        connect(go, &QPushButton::clicked, this, [this] { m_label = "went"; });
        items = new QListWidget(this);
        items->setObjectName("lstItems");
        items->addItems({"first", "second"});
        items->setGeometry(0, 20, 100, 60);
        // itemClicked comes from a mouse click and not from selecting a row in code, so the label
        // changes only if the host really clicks the entry.
        connect(items, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { m_label = item->text(); });
        box = new QLineEdit("old", this);
        box->setObjectName("txtBox");
        box->setGeometry(100, 0, 100, 20);
    }
    ax::DispTable Dispids() const override
    {
        using E = ax::DispEntry;
        // Static, so the entries outlive the call. Each name is a signal, property or slot of this
        // class and has to match it exactly.
        static const E table[] = {{1, E::Event, "StatusMsg"},   {2, E::Event, "ProgValue"},
                                  {3, E::Event, "ProgVisible"}, {0x68030000, E::Property, "ProgressMax"},
                                  {0x68030001, E::Property, "Label"}, {0x60030002, E::Method, "Ask"},
                                  {0x60030003, E::Method, "Busy"}};
        return table;
    }
    float ProgressMax() const { return m_max; }
    void SetProgressMax(float max) { m_max = max; }
    QString Label() const { return m_label; }
    void SetLabel(const QString& label) { m_label = label; }

    QPushButton* go;
    QListWidget* items;
    QLineEdit* box;

public slots:
    // A modal question; its answer becomes the label.
    void Ask()
    {
        // exec() runs an event loop of its own, so Ask returns only when the dialog closes. The
        // answer is read after that, while the dialog and its children still exist.
        QDialog dialog;
        auto* answer = new QLineEdit(&dialog);
        answer->setObjectName("txtAnswer");
        // It has no object name, so "click OK" has to find it by its text, without the "&".
        auto* ok = new QPushButton("&OK", &dialog);
        ok->move(0, 30);
        connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        dialog.setModal(true);
        dialog.exec();
        m_label = answer->text();
    }
    // Work that lets events run for a while before it ends.
    void Busy()
    {
        // DoEvents lets other input be handled in the middle of the command. As the label is set
        // only at the end, a command that didn't wait would read the old one.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300)
            ax::DoEvents();
        m_label = "done";
    }

signals:
    // The arguments are references that are not const, so whoever emits these signals must pass
    // variables, not literals.
    void StatusMsg(QString& statMsg);
    void ProgValue(float& lngProg);
    void ProgVisible(bool& bProg);

protected:
    void OnResize() override
    {
        // Setting the site's size can bring another resize, so each side is set only while it is
        // wrong, which ends the round. A control without a site is left alone.
        if (ax::Site* site = ControlSite(); site && site->Width() != 3000)
            site->SetWidth(3000);
        if (ax::Site* site = ControlSite(); site && site->Height() != 1500)
            site->SetHeight(1500);
    }

private:
    float m_max = 0;
    QString m_label;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { qttesting::Application(); }
    QString output;
    QTextStream out{&output};
};

TEST_F(HostTest, TheWindowFitsTheControlAndShowsStatusAndProgress)
{
    Reporter control;
    ax::Host host(control, 0, 0, {}, out);
    auto* status = host.Window().findChild<QLabel*>("hostStatus");
    auto* progress = host.Window().findChild<QProgressBar*>("hostProgress");
    ASSERT_TRUE(status && progress);
    EXPECT_EQ(control.size(), QSize(200, 100)); // the control's own 3000 x 1500 twips
    EXPECT_EQ(host.Window().width(), 200);
    EXPECT_GT(host.Window().height(), 100) << "the status bar under the control";

    QString text = "Loading applet";
    emit control.StatusMsg(text);
    EXPECT_EQ(status->text(), "Loading applet");
    // The host takes the bar's maximum from this property, so it is set before the first progress
    // value is sent.
    control.SetProgressMax(200);
    bool visible = true;
    emit control.ProgVisible(visible);
    float value = 50.5f;
    emit control.ProgValue(value);
    // The window is never shown in this test, so isVisible() would be false; isVisibleTo() asks
    // whether the bar would show along with it.
    EXPECT_TRUE(progress->isVisibleTo(&host.Window()));
    EXPECT_EQ(progress->maximum(), 200);
    EXPECT_EQ(progress->value(), 50); // halves to even
    value = 900;
    emit control.ProgValue(value);
    // 900 is cut to the maximum of 200 on the bar, while the event's line in the output keeps 900.
    EXPECT_EQ(progress->value(), 200);
    visible = false;
    emit control.ProgVisible(visible);
    EXPECT_FALSE(progress->isVisibleTo(&host.Window()));
    EXPECT_EQ(output, "event StatusMsg Loading applet\nevent ProgVisible true\nevent ProgValue 50.5\n"
                      "event ProgValue 900\nevent ProgVisible false\n");

    Reporter other;
    ax::Host sized(other, 1500, 600, {}, out); // a size asked for: the control still decides
    EXPECT_EQ(sized.Window().width(), 200);
}

TEST_F(HostTest, CommandsSetValuesAndClickTypeIntoTheNamedChildren)
{
    Reporter control;
    ax::Host host(control, 0, 0, {}, out);
    host.Window().show();
    // A command that fails leaves the label as the step before set it, hence "second" three times.
    const struct {
        const char* command;
        const char* label; // the label afterwards
    } steps[] = {
        {"set Label 0042", "0042"},          // text stays text
        {"click cmdGo", "went"},
        {"click lstItems second", "second"},
        {"click lstItems third", "second"},  // no such entry: error 5
        {"click cmdNone", "second"},
    };
    for (const auto& step : steps) {
        host.Run(step.command);
        EXPECT_EQ(control.Label(), step.label) << step.command;
    }
    EXPECT_EQ(control.items->currentRow(), 1);
    host.Run("click txtBox");
    // {BS} is a backspace: a and b are typed, b is taken away, then c follows.
    host.Run("key ab{BS}c");
    EXPECT_EQ(control.box->text(), "ac") << "the click selects the text, typing replaces it";
    host.Run("set ProgressMax 12.5");
    host.Run("get ProgressMax");
    // A failed command writes a line and doesn't throw out of Run; set and click write nothing
    // when they succeed.
    EXPECT_EQ(output, "error 5: lstItems has no third\nerror 5: No control cmdNone\nvalue 12.5\n");
    control.go->setEnabled(false);
    control.SetLabel("");
    host.Run("click cmdGo");
    EXPECT_EQ(control.Label(), "") << "a disabled button is not pressed";
}

// Standard input: a command waits for the one before it, unless that one
// waits on a dialog it opened; then the next ones answer the dialog.
TEST_F(HostTest, InputWaitsForTheCommandBeforeUnlessItOpenedADialog)
{
    Reporter control;
    ax::Host host(control, 0, 0, {}, out);
    host.Window().show();
    // The input breaks off inside "get Label", so the host has to keep the unfinished line until
    // the rest comes. The last line has no newline and runs because the second call marks the end
    // of the input. "done" coming first shows that the first get waited for Busy.
    host.Feed("call Busy\nget Label\ncall Ask\nclick txtAnswer\nkey yes\nclick OK\nget La");
    host.Feed("bel\nget Label", true);
    QTRY_COMPARE(output, QString("value done\nvalue yes\nvalue yes\n"));
}

} // namespace

// The program ends as its command line says, every time: the help and a wrong
// command line end it while the toolkit has only just started.
TEST(HostProgram, HelpAndWrongCommandLinesEndWithTheirCodes)
{
    struct Case {
        QStringList arguments;
        int code;
        const char* output;
    };
    const Case cases[] = {
        {{"--help"}, 0, "The control to show."},
        {{}, 2, "The control to show."},
        {{"nosuch.Control"}, 1, "no control library serves nosuch.Control"},
    };
    // The offscreen platform lets the program start on a machine without a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const Case& c : cases)
        for (int run = 0; run < 6; ++run) {
            QProcess host;
            host.setProcessEnvironment(environment);
            // One stream for both channels, so the expected text is found whether it goes to
            // standard output or to standard error.
            host.setProcessChannelMode(QProcess::MergedChannels);
            host.start(AX_HOST, c.arguments);
            ASSERT_TRUE(host.waitForFinished(30000)) << c.arguments.join(' ').toStdString();
            const QString output = QString::fromLocal8Bit(host.readAll());
            // Checked apart from the code: a crash while the program shuts down can come after the
            // right text has been written.
            EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << c.arguments.join(' ').toStdString() << ", run " << run;
            EXPECT_EQ(host.exitCode(), c.code) << c.arguments.join(' ').toStdString() << ", run " << run;
            EXPECT_TRUE(output.contains(c.output)) << output.toStdString();
        }
}

#include "HostTest.moc"
