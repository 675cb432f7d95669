// The main window on a simulated applet card in the virtual reader of a real
// pcscd, with the card monitor over the PC/SC library.
#include "BridgedCard.h"

#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PwdDlg.h"

#include "cardsim/AppletCards.h"
#include "iop/EventMonitor.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "win/module.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Runs the event loop in slices of at most 20 ms until the condition holds or ten seconds pass.
// The condition is asked once more at the end, so one met just at the deadline still counts.
bool ProcessEventsUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class MainWindowPcsc : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(cardsim::PersonalisedAppletCard(0x0101)); }
};

TEST_F(MainWindowPcsc, ConnectsTheCardAndDisconnectsOnRemoval)
{
    qttesting::Application();
    // No message box is expected, so one fails the test with its text.
    SetMessageBoxHook([](const QString& text, int, QWidget*) { ADD_FAILURE() << text.toStdString(); });
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
    {
        // The inner scope destroys the app and its window before the hook is taken away and the
        // images are cleaned up.
        CMyApp app;
        app.CreateMainWindow();
        ImplGscisZephMainWin& window = *app.MainWindow();
        window.setRdrs();
        ASSERT_EQ(window.CurrentReader(), iop::testing::kVirtualReader);
        int context = 0;
        iop::CEventMonitor::Instance().RegisterEvent(OnCardMonitorEvent, &context);
        int prompts = 0;
        QTimer feeder;
        // The click on Connect returns after the PIN dialog has closed, so the answer has to come
        // from a timer that fires inside the dialog's own event loop.
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            ImplGscisZephPwdDlg* dialog = window.PinDialog();
            if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog)
                return;
            ++prompts;
            if (!dialog->NewPinLineEdit->isHidden()) {
                ADD_FAILURE() << "a new PIN was asked for on a card whose PIN need not change";
                dialog->PwdDlg_buttonCancel->click();
                return;
            }
            dialog->PwdDlg_LineEdit->setText("1234");
            dialog->PwdDlg_buttonOk->click();
        });
        feeder.start(10);
        window.MainWin_CnxnPushBtn->click();
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(window.IsLoggedIn());
        EXPECT_TRUE(window.PinText().isEmpty());

        // The removal travels through pcscd and the monitor's thread, so the window can react once
        // events are processed here.
        Remove();
        EXPECT_TRUE(ProcessEventsUntil([&] { return !window.IsConnected(); }));
        EXPECT_FALSE(app.IsCardPresent());
        // Unregistered while the context and the app still exist; events already posted are then
        // delivered before the app is destroyed.
        iop::CEventMonitor::Instance().UnregisterEvent(OnCardMonitorEvent, &context);
        QCoreApplication::sendPostedEvents(&app);
    }
    SetMessageBoxHook({});
    CleanupImageCollection();
}

} // namespace
