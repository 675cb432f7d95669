// The PIN prompt, the about box, the property display dialog and the image collection.
#include <gtest/gtest.h>

#include "AboutDlg.h"
#include "Helpers.h"
#include "PwdDlg.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/testing/MemorySearch.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Indexed by VERSION_VARIANT, which must be 0 to 2: variant 1 expects "Version: 1.0".
const char* const kExpectedVersion[] = {"Version Not Available", "Version: 1.0", "Version: 1.0(beta)"};

// Gives each test a Qt application, the image collection and a recorder for message boxes. These
// and the pop-up toggle outlive a single test, so they are set up and undone around each one.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        InstallImageCollection();
        // A test that calls popUp() an odd number of times leaves the toggle set; the next test's
        // first popUp() would then block in exec().
        ImplGscisZephPwdDlg::s_popUpPrepared = false;
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it must go before the fixture is destroyed.
        SetMessageBoxHook({});
        CleanupImageCollection();
    }

    // Runs the dialog (both popUp calls); while it runs, step acts on it.
    static void Run(ImplGscisZephPwdDlg& dialog, bool error, bool initial, std::function<void()> step)
    {
        // The first call only shows the dialog and returns, which is why visibility can be checked
        // here.
        dialog.popUp(error, initial);
        EXPECT_TRUE(dialog.isVisible());
        // A zero timer fires once an event loop runs, which is inside exec() of the second
        // popUp(). The step thus acts after that call has wiped the fields, and its input
        // survives. It must end by closing the dialog, or exec() never returns and the test hangs.
        QTimer::singleShot(0, &dialog, step);
        dialog.popUp(error, initial);
    }

    // Text and kind of each message box, in the order they were raised.
    std::vector<std::pair<QString, int>> m_boxes;
};

// One character is enough in PIN mode. The first click hits a disabled button and has no effect;
// after "1" is entered the same click is accepted.
TEST_F(Dialogs, PinModeOkNeedsACharacter)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    bool disabledWhenEmpty = false;
    Run(dialog, false, false, [&] {
        disabledWhenEmpty = !dialog.PwdDlg_buttonOk->isEnabled();
        dialog.PwdDlg_buttonOk->click(); // nothing happens while empty
        dialog.PwdDlg_LineEdit->setText("1");
        dialog.PwdDlg_buttonOk->click();
    });
    EXPECT_TRUE(disabledWhenEmpty);
    int rc = 0;
    dialog.getRetCode(&rc);
    EXPECT_EQ(rc, 1);
    QString pin;
    dialog.getPwd(pin);
    EXPECT_EQ(pin, "1");
    // The two popUp() calls of one run leave the toggle as they found it.
    EXPECT_FALSE(ImplGscisZephPwdDlg::s_popUpPrepared);
}

TEST_F(Dialogs, PasswordModeAcceptsAnEmptyPassword)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    // Set before the run, because popUp() picks the title, the error text and the state of OK from
    // it.
    dialog.m_mode = 1;
    dialog.PwdDlg_buttonOk->setEnabled(true);
    bool enabled = false;
    Run(dialog, true, false, [&] {
        enabled = dialog.PwdDlg_buttonOk->isEnabled();
        // No text is entered: password mode skips the empty check, and the hidden new and confirm
        // fields are both empty, so they match.
        dialog.PwdDlg_buttonOk->click();
    });
    EXPECT_TRUE(enabled);
    int rc = 0;
    dialog.getRetCode(&rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(dialog.PwdDlg_Message->text(), "Invalid Password, retry!!");
    EXPECT_EQ(dialog.windowTitle(), "Import P12 File Password Dialog");
}

// The prompt stays for the next connection: once its fields are wiped after
// being read, neither the PIN nor the new PIN is left in memory.
TEST_F(Dialogs, ThePromptKeepsNoTypedPinOnceItsFieldsAreWiped)
{
    const qtapp::testing::ShiftedSecret pin("84:26579"), newPin("37159:48");
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    Run(dialog, false, true, [&] {
        pin.TypeInto(dialog.PwdDlg_LineEdit);
        newPin.TypeInto(dialog.NewPinLineEdit);
        newPin.TypeInto(dialog.ConfirmPinLineEdit);
        dialog.PwdDlg_buttonOk->click();
    });
    {
        // The strings read from the prompt hold the secrets too, so they are wiped along with the
        // fields before memory is searched. Only the lengths are compared.
        QString typed, typedNew;
        dialog.getPwds(typed, typedNew);
        EXPECT_EQ(typed.size(), static_cast<qsizetype>(pin.size()));
        EXPECT_EQ(typedNew.size(), static_cast<qsizetype>(newPin.size()));
        dialog.WipeFields();
        qtapp::Wipe(typed);
        qtapp::Wipe(typedNew);
    }
    // Lets events still queued be handled before the search.
    QCoreApplication::processEvents();
    for (const auto* secret : {&pin, &newPin})
        EXPECT_EQ(secret->FindInMemory(), std::vector<std::string>{});
}

// The first OK compares 5678 with 5679, raises one message and leaves the typed text in place.
// Correcting the confirmation alone is then enough for the second OK.
TEST_F(Dialogs, DifferingConfirmationKeepsTheDialogOpen)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    bool openAfterMismatch = false;
    Run(dialog, false, true, [&] {
        dialog.PwdDlg_LineEdit->setText("1234");
        dialog.NewPinLineEdit->setText("5678");
        dialog.ConfirmPinLineEdit->setText("5679");
        dialog.PwdDlg_buttonOk->click();
        openAfterMismatch = dialog.isVisible() && dialog.NewPinLineEdit->Text() == "5678";
        dialog.ConfirmPinLineEdit->setText("5678");
        dialog.PwdDlg_buttonOk->click();
    });
    EXPECT_TRUE(openAfterMismatch);
    // ASSERT, because the next lines index the first element.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "New and confirm PINs are not the same.");
    EXPECT_EQ(m_boxes[0].second, mkInformation);
    QString pin, newPin;
    dialog.getPwds(pin, newPin);
    EXPECT_EQ(pin, "1234");
    EXPECT_EQ(newPin, "5678");
}

// An empty new PIN would be written to the card: with the new-PIN rows shown,
// neither OK nor Enter takes one, and a later plain PIN prompt needs the PIN only.
TEST_F(Dialogs, InitialPinPromptWaitsForANewPin)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    struct Seen {
        bool okEnabled;
        bool open;
    };
    // Three snapshots are taken: with the PIN alone, with PIN and confirmation, and with all three
    // fields filled.
    std::vector<Seen> seen;
    auto look = [&] { seen.push_back({dialog.PwdDlg_buttonOk->isEnabled(), dialog.isVisible()}); };
    Run(dialog, false, true, [&] {
        QTest::keyClicks(dialog.PwdDlg_LineEdit, "1234");
        // Return in a field triggers the dialog's default button, OK. It is disabled here, so
        // neither the key nor the mouse click closes the prompt.
        QTest::keyClick(dialog.PwdDlg_LineEdit, Qt::Key_Return);
        QTest::mouseClick(dialog.PwdDlg_buttonOk, Qt::LeftButton);
        look(); // the PIN alone
        QTest::keyClicks(dialog.ConfirmPinLineEdit, "5678");
        QTest::keyClick(dialog.ConfirmPinLineEdit, Qt::Key_Return);
        look(); // the confirmation without a new PIN
        QTest::keyClicks(dialog.NewPinLineEdit, "5678");
        look();
        QTest::mouseClick(dialog.PwdDlg_buttonOk, Qt::LeftButton);
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].okEnabled);
    EXPECT_TRUE(seen[0].open);
    EXPECT_FALSE(seen[1].okEnabled);
    EXPECT_TRUE(seen[1].open);
    EXPECT_TRUE(seen[2].okEnabled);
    // A blank new PIN is stopped before the comparison, so no mismatch message appears even when
    // only the confirmation is filled.
    EXPECT_TRUE(m_boxes.empty());
    int rc = 0;
    dialog.getRetCode(&rc);
    EXPECT_EQ(rc, 1);
    QString pin, newPin;
    dialog.getPwds(pin, newPin);
    EXPECT_EQ(pin, "1234");
    EXPECT_EQ(newPin, "5678");

    bool enabled = false;
    // The same dialog runs again without the new-PIN rows. The empty new PIN no longer holds OK
    // back, and Return now accepts.
    Run(dialog, false, false, [&] {
        QTest::keyClicks(dialog.PwdDlg_LineEdit, "1");
        enabled = dialog.PwdDlg_buttonOk->isEnabled();
        QTest::keyClick(dialog.PwdDlg_LineEdit, Qt::Key_Return);
    });
    EXPECT_TRUE(enabled);
    // popUp() set the code back to 0, so a 1 here comes from the second run and not from the
    // first.
    dialog.getRetCode(&rc);
    EXPECT_EQ(rc, 1);
}

// CardRemoved() must also end the blocking run, or the test would not get past Run().
TEST_F(Dialogs, CardRemovalClosesWithZero)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    Run(dialog, false, false, [&] {
        dialog.PwdDlg_LineEdit->setText("12");
        dialog.CardRemoved();
    });
    // Starts at 1, so the 0 below has to come from the dialog.
    int rc = 1;
    dialog.getRetCode(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(Dialogs, ErrorLineIsRedAndCleared)
{
    ImplGscisZephPwdDlg dialog(nullptr, nullptr, true);
    // A single popUp() shows the dialog without blocking, so its look can be checked directly.
    dialog.popUp(true, false);
    EXPECT_EQ(dialog.PwdDlg_Message->text(), "Invalid PIN, retry!!");
    EXPECT_EQ(dialog.PwdDlg_Message->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(dialog.textLabelInitialPIN->isHidden());
    // popUp() asks for a height of 75, but the layout's minimum height applies when it is larger.
    EXPECT_EQ(dialog.height(), std::max(75, dialog.minimumSizeHint().height()));
    dialog.PwdDlg_LineEdit->setText("12345678"); // an eight-character PIN shows whole, masked
    EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
    dialog.grab().save("ksv-pin-prompt.png");
    // The call above left the toggle set; without this reset the next popUp() would block in
    // exec() with nobody to close it.
    ImplGscisZephPwdDlg::s_popUpPrepared = false;
    dialog.popUp(false, true);
    EXPECT_TRUE(dialog.PwdDlg_Message->text().isEmpty());
    EXPECT_FALSE(dialog.NewPinLineEdit->isHidden());
    // The new-PIN rows have just become visible, so the dialog is fitted to its contents before
    // the layout check.
    dialog.adjustSize();
    for (QLineEdit* box : {dialog.PwdDlg_LineEdit, dialog.NewPinLineEdit, dialog.ConfirmPinLineEdit})
        box->setText("12345678");
    EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>());
    dialog.grab().save("ksv-pin-change-prompt.png");
    dialog.hide();
}

TEST_F(Dialogs, AboutBoxVersion)
{
    ImplAboutZephDlg about;
    about.ShowVersion();
    // The expected text depends on the variant the test was built with.
    EXPECT_EQ(about.VersionLabel->text(), kExpectedVersion[VERSION_VARIANT]);
    EXPECT_FALSE(about.HelpAboutKsmLogo->pixmap().isNull());
    about.show();
    EXPECT_EQ(qttesting::LayoutFaults(about), std::vector<std::string>());
    about.grab().save("ksv-about.png");
}

TEST_F(Dialogs, F1IsTakenByBothDialogs)
{
    ImplAboutZephDlg about;
    ImplGscisZephPwdDlg pin(nullptr, nullptr, true);
    for (QWidget* dialog : std::initializer_list<QWidget*>{&about, &pin}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        // Key events start out accepted. Clearing the flag first means the check below passes only
        // if handling the event accepted it.
        press.ignore();
        EXPECT_TRUE(QApplication::sendEvent(dialog, &press));
        EXPECT_TRUE(press.isAccepted());
    }
}

TEST_F(Dialogs, PropertyDisplayRows)
{
    ImplPropertyDisplayDialog dialog;
    dialog.close(); // before Init: nothing to delete
    dialog.Init(3, 1, "grid");
    ASSERT_TRUE(dialog.Grid());
    EXPECT_EQ(dialog.CloseButton()->objectName(), "OK");
    dialog.setFixedHeight(660);
    dialog.resize(400, 660);
    QWidget widget;
    dialog.SetWidget(0, 0, &widget);
    EXPECT_EQ(widget.height(), std::max(200, dialog.minimumSizeHint().height()));
    // Pins the value itself: the line above would also pass if the minimum height hint rose above
    // 200.
    EXPECT_EQ(widget.height(), 200);
    // The widget lives on the stack, and Qt deletes a parent's children; it is detached so that no
    // parent deletes it.
    widget.setParent(nullptr);
    dialog.close();
    // A second close finds the grid and button already gone and must do no harm; Init() can then
    // build them again.
    dialog.close();
    EXPECT_FALSE(dialog.Grid());
    EXPECT_FALSE(dialog.CloseButton());
    dialog.Init(1, 1, "again");
    EXPECT_TRUE(dialog.Grid());
}

TEST_F(Dialogs, ImagesDecodeOnce)
{
    QPixmap first = PixmapFromCollection("Cert.png");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(16, 16));
    CImageCollectionFactory factory(kConsoleImagePrefix, ConsoleImages());
    // Equal cache keys mean both calls gave the same pixmap data, so the second did not decode the
    // image again.
    EXPECT_EQ(factory.data("Cert.png").cacheKey(), factory.data("Cert.png").cacheKey());
    for (const char* name : {"Card.png", "Drive.png", "wizard-personalization.png", "VorLogoV3D.png", "write_card.png"})
        EXPECT_FALSE(PixmapFromCollection(name).isNull()) << name;
    // Names are case-sensitive: "Cert.png" is found above, "cert.png" gives a null pixmap.
    EXPECT_TRUE(PixmapFromCollection("cert.png").isNull());
}

} // namespace
