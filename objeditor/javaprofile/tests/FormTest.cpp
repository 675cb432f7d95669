/*
 * Compares a fresh dialog with tables of its design and checks how the rest of the program reaches
 * it. GoldenList gives the caption, state, tip and place of the controls, a second table gives the
 * up-downs' ranges and buddies, and DesignOrder gives the start of the tab order. The two policy
 * pages share one grid, so their rows are generated in loops, with "U" in the names of the second
 * page. The last tests save pictures of both tabs, look the form up in its owner's list and use it
 * through the JavaProfileDialog interface.
 */
#include "DialogFixture.h"
#include "qttesting/Layout.h"

#include <QTabBar>

#include <optional>

using namespace javaprofiletest;

namespace {

// The kind selects the class that a control must have and the properties that are compared beyond
// those shared by all kinds.
enum Kind { kLabel, kText, kCheck, kUpDown, kButton, kFrame };

// One control of a fresh dialog. Text is the caption or text; value the check
// box's value; maxLength only for text boxes; twips left, top, width, height
// where the form fixes them (-1: not fixed).
struct Golden {
    QString name;
    Kind kind;
    QString text;
    int maxLength;
    bool enabled;
    int value;
    QString tip;
    // Rows may stop early, and what they leave out stays at -1 and is not compared. A row ending
    // in 60, 480, 1700 fixes left, top and width but not the height.
    double left = -1, top = -1, width = -1, height = -1;
};

// The position in these arrays is the class index used in the control names, so "Lowercase" at 2
// belongs to chkAllow(2), txtAllow(2) and updnAllow(2). The last three classes have no tip.
const char* kClass[8] = {"Alphanumeric", "Alphabetic", "Lowercase", "Uppercase",
                         "Numeric", "Non-alphanumeric", "Non-printable", "Non-ASCII"};
const char* kTip[8] = {"Alphanumeric (A-Z, a-z, 0-9)", "Alphabetic (A-Z, a-z)", "Lowercase alphabetic (a-z)",
                       "Uppercase alphabetic (A-Z)", "Numeric (0-9)", "", "", ""};
// These tips occur on both tabs, with the same wording for the user PIN and the unblock PIN.
const QString kAttempts = "Maximum number of failed PIN attempts";
const QString kChange = "Allow user to change the PIN";

std::vector<Golden> GoldenList()
{
    // The controls outside the two policy grids are written out one by one. A check box with value
    // 1 here starts checked; an up-down's value column is not compared, since its settings have a
    // table of their own.
    std::vector<Golden> g = {
        {"lblLabels(0)", kLabel, "Personalization Filename", 0, true, 0, "", 60, 60, 1755},
        {"lblLabels(1)", kLabel, "Private 1024 Keys", 0, true, 0, "", 60, 480, 1700},
        {"lblLabels(2)", kLabel, "Private Space", 0, true, 0, "", 60, 840, 1700},
        {"lblLabels(3)", kLabel, "Public Space", 0, true, 0, "", 60, 1200, 1700},
        {"txtPerso(3)", kText, "", 0, true, 0, "", 1860, 60, 3840, 285},
        {"txtPerso(0)", kText, "1", 2, true, 0, "", 1800, 480, 615, 285},
        {"txtPerso(1)", kText, "0", 5, true, 0, "", 1800, 840, 615, 285},
        {"txtPerso(2)", kText, "0", 5, true, 0, "", 1800, 1200, 615, 285},
        {"updPerso(0)", kUpDown, "", 0, true, 0, "", 2430, 480, 195, 285},
        {"updPerso(1)", kUpDown, "", 0, true, 0, "", 2430, 840, 195, 285},
        {"updPerso(2)", kUpDown, "", 0, true, 0, "", 2430, 1200, 195, 285},
        {"chkPerso(0)", kCheck, "C&ryptoAPI Enabled", 0, true, 0,
         "Check this flag to allow the CryptoAPI to use this card", 3600, 480, 2100, 255},
        {"chkPerso(1)", kCheck, "&PKCS #11 Enabled", 0, true, 0, "Check this flag to enable PKCS#11 to use this card",
         3600, 780, 2100, 255},
        {"chkPerso(3)", kCheck, "Pro&tected Mode Enabled", 0, true, 0,
         "CAPI and PKCS#11 have different views on data protection.  Leaving this flag unchecked will allow both "
         "PKCS#11 and CAPI to work, but may leave data less secure than CAPI expects.  Checking this flag may affect "
         "the interoperability of your certificates",
         3600, 1080, 2100, 255},
        {"chkPerso(2)", kCheck, "&Generate Keys on Card", 0, true, 0,
         "Select this option to allow the card to generate key pairs", 3600, 1380, 2100, 255},
        {"cmdOK(0)", kButton, "&OK", 0, true, 0, "", 1688, 6675, 1155, 375},
        {"cmdOK(1)", kButton, "&Cancel", 0, true, 0, "", 2918, 6675, 1155, 375},
        {"frmePIN(0)", kFrame, "", 0, true, 0, "", 30, 60, 3270, 4395},
        {"frmePIN(1)", kFrame, "", 0, true, 0, "", 3360, 60, 2145, 1705},
        {"frmePIN(2)", kFrame, "", 0, true, 0, "", 3360, 1750, 2145, 1365},
        {"frmePIN(5)", kFrame, "", 0, true, 0, "", 3360, 3100, 2145, 1365},
        {"frmePIN(3)", kFrame, "", 0, true, 0, "", 30, 60, 3270, 4395},
        {"frmePIN(4)", kFrame, "", 0, true, 0, "", 3360, 60, 2145, 1725},
        // Tab 0, the small frames.
        {"lblMain(0)", kLabel, "PIN Attempts:", 0, true, 0, kAttempts},
        {"txtPINAttempts", kText, "8", 2, true, 0, kAttempts, 1530, -1, 380, 285},
        {"updnPINAttempts", kUpDown, "", 0, true, 0, kAttempts},
        {"chkPIN(0)", kCheck, "Allow PIN Change", 0, true, 1, kChange},
        {"lblMain(3)", kLabel, "History Length:", 0, true, 0, ""},
        {"txtLength(2)", kText, "0", 2, true, 0, "", 1530, -1, 380, 285},
        {"chkUnblock(0)", kCheck, "Allow Unblocking", 0, true, 1, ""},
        {"chkUnblock(1)", kCheck, "Restrict number of", 0, true, 0, ""},
        {"lblMain(9)", kLabel, "successful unblocks", 0, true, 0, ""},
        {"lblMain(15)", kLabel, "to:", 0, true, 0, ""},
        {"txtUnblock", kText, "1", 3, false, 0, "", 780, -1, 380, 285},
        {"updnUnblock", kUpDown, "", 0, false, 0, ""},
        {"chkOffline(0)", kCheck, "Allow Offline Unblock", 0, true, 1, ""},
        {"chkOffline(1)", kCheck, "Restrict offline ", 0, true, 1, ""},
        {"lblMain(33)", kLabel, "unblocks attempts", 0, true, 0, ""},
        {"lblMain(32)", kLabel, "to:", 0, true, 0, ""},
        {"txtOffline", kText, "15", 3, true, 0, "", 780, -1, 380, 285},
        {"updnOffline", kUpDown, "", 0, true, 0, ""},
        // Tab 1, the small frame.
        {"lblMain(11)", kLabel, "Unblock Attempts:", 0, true, 0, "Maximum number of failed Unblock attempts"},
        {"txtPINAttemptsU", kText, "8", 2, true, 0, kAttempts, 1530, -1, 380, 285},
        {"updnPINAttemptsU", kUpDown, "", 0, true, 0, kAttempts},
        {"chkPINU(0)", kCheck, "Allow Change Unblock", 0, true, 1, kChange},
        {"lblMain(12)", kLabel, "History Length:", 0, true, 0, ""},
        {"txtLengthU(2)", kText, "0", 2, true, 0, "", 1530, -1, 380, 285},
    };
    // The two policy frames: the same grid, labels numbered apart.
    struct Policy {
        // Either empty or "U"; it goes between the stem and the index, as in "txtLengthU(0)".
        QString u;
        int minLabel, maxLabel, allow, least, all;
        std::vector<int> classLabels;
        int repeatMax;
    };
    // The label indexes follow no common rule across the two pages, so each page lists its own.
    // "Minimum Length:" is lblMain(1) on the first and lblMain(8) on the second. The repeat box
    // also differs, taking three characters on the first page and two on the second.
    const Policy policies[2] = {{"", 1, 2, 4, 5, 13, {14, 16, 17, 18, 19, 20, 21, 22}, 3},
                                {"U", 8, 10, 6, 7, 23, {24, 25, 26, 27, 28, 29, 30, 31}, 2}};
    // The indents draw the classes as a tree. Alphabetic and Numeric at 450 sit below Alphanumeric
    // at 270, and Lowercase and Uppercase at 600 sit below Alphabetic. The remaining classes are
    // at the outer level.
    const double levelLeft[8] = {270, 450, 600, 600, 450, 270, 270, 270};
    for (const Policy& p : policies) {
        const auto label = [](int i) { return QString("lblMain(%1)").arg(i); };
        g.push_back({label(p.minLabel), kLabel, "Minimum Length:", 0, true, 0, "", 120});
        g.push_back({label(p.maxLabel), kLabel, "Maximum Length:", 0, true, 0, "", 120});
        g.push_back({"txtLength" + p.u + "(0)", kText, "1", 3, true, 0, "", 2560, 210, 380, 285});
        g.push_back({"updnLength" + p.u + "(0)", kUpDown, "", 0, true, 0, "", 2940, 210, 240, 285});
        g.push_back({"txtLength" + p.u + "(1)", kText, "14", 3, true, 0, "", 2560, 520, 380, 285});
        g.push_back({"updnLength" + p.u + "(1)", kUpDown, "", 0, true, 0, "", 2940, 520, 240, 285});
        g.push_back({"chkRepeat" + p.u, kCheck, "Limit repeatable characters to:", 0, true, 0, "", 60, 845, 2490});
        // The repeat count starts disabled because its check box starts unchecked.
        g.push_back({"txtRepeat" + p.u, kText, "1", p.repeatMax, false, 0, "", 2560, 830, 380, 285});
        g.push_back({"updnRepeat" + p.u, kUpDown, "", 0, false, 0, "", 2940, 830, 240, 285});
        g.push_back({label(p.allow), kLabel, "Allow", 0, true, 0, "", -1, 1350});
        g.push_back({label(p.least), kLabel, "At least", 0, true, 0, "", 2560, 1350});
        g.push_back({label(p.all), kLabel, "All characters", 0, true, 0, "", 120, 1620});
        g.push_back({"chkAll" + p.u, kCheck, "", 0, true, 0, "", 2130, 1620, 200, 255});
        for (int i = 0; i < 8; ++i) {
            // Rows are 300 twips apart, so class 0 is at 1920 and class 7 at 1920 + 2100 = 4020.
            const double top = 1920 + 300.0 * i;
            const QString n = QString("(%1)").arg(i);
            g.push_back({label(p.classLabels[i]), kLabel, kClass[i], 0, true, 0, kTip[i], levelLeft[i]});
            // Classes 0 to 5 start checked, and 6 and 7 do not. Classes 1 to 4 are disabled
            // because the checked Alphanumeric box above them in the tree covers them.
            g.push_back({"chkAllow" + p.u + n, kCheck, "", 0, i == 0 || i >= 5, i <= 5 ? 1 : 0, kTip[i], 2130, top,
                         200, 255});
            // The counts follow a different rule from the check boxes: 0 to 5 are enabled, even
            // where the check box beside them is not, and 6 and 7 are disabled.
            g.push_back({"txtAllow" + p.u + n, kText, "0", 3, i < 6, 0, kTip[i], 2560, top, 380, 285});
            g.push_back({"updnAllow" + p.u + n, kUpDown, "", 0, i < 6, 0, kTip[i], 2940, top, 240, 285});
        }
    }
    return g;
}

TEST_F(DialogFixture, AFreshDialogMatchesTheDesign)
{
    EXPECT_EQ(dialog->objectName(), "frmCPFAdvanced");
    EXPECT_EQ(dialog->windowTitle(), "Personalization File Settings");
    EXPECT_EQ(dialog->size(), QSize(384, 474));
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->bOK);
    EXPECT_EQ(dialog->m_cv, zeph.get());
    // One caption string holds both tab titles with a bar between them.
    EXPECT_EQ(dialog->tabMain->Caption(), "User &PIN Policy|&Unblock PIN Policy");
    EXPECT_EQ(dialog->tabMain->CurrTab(), 0);
    EXPECT_TRUE(dialog->tabMain->TabEnabled(1));
    EXPECT_EQ(dialog->tabMain->Left(), 60);
    EXPECT_EQ(dialog->tabMain->Top(), 1740);
    EXPECT_TRUE(Text("txtPerso(3)")->Locked());
    EXPECT_NE(box, nullptr);

    for (const Golden& g : GoldenList()) {
        SCOPED_TRACE(g.name.toStdString());
        // Splits the name into stem and index: "txtPerso(3)" gives "txtPerso" and "3)", and
        // chopped(1) removes the bracket to leave 3. A name without a bracket, such as
        // "txtUnblock", is looked up with -1.
        QObject* object = dialog->Control(g.name.section('(', 0, 0),
                                          g.name.contains('(') ? g.name.section('(', 1).chopped(1).toInt() : -1);
        ASSERT_NE(object, nullptr);
        // State, tip and place are read through the base that the controls share. The switch below
        // then casts to the class that the row's kind calls for.
        auto* control = dynamic_cast<ax::StdControl*>(object);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->Enabled(), g.enabled);
        EXPECT_EQ(control->ToolTipText(), g.tip);
        switch (g.kind) {
        case kLabel:
            ASSERT_NE(qobject_cast<ax::Label*>(object), nullptr);
            EXPECT_EQ(qobject_cast<ax::Label*>(object)->Caption(), g.text);
            break;
        case kText: {
            auto* text = qobject_cast<ax::TextBox*>(object);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->Text(), g.text);
            EXPECT_EQ(text->MaxLength(), g.maxLength);
            break;
        }
        case kCheck: {
            auto* check = qobject_cast<ax::CheckBox*>(object);
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->Caption(), g.text);
            EXPECT_EQ(check->Value(), g.value);
            break;
        }
        // Only the class is checked here; value, range, step and buddy are compared in
        // UpDownsHaveTheirDesignSettings.
        case kUpDown:
            ASSERT_NE(qobject_cast<ax::UpDown*>(object), nullptr);
            break;
        case kButton:
            ASSERT_NE(qobject_cast<ax::CommandButton*>(object), nullptr);
            EXPECT_EQ(qobject_cast<ax::CommandButton*>(object)->Caption(), g.text);
            break;
        case kFrame:
            ASSERT_NE(qobject_cast<ax::Frame*>(object), nullptr);
            EXPECT_EQ(qobject_cast<ax::Frame*>(object)->Caption(), "");
            break;
        }
        // The places are compared exactly in twips, the form's own unit, and not in pixels.
        const double place[4] = {control->Left(), control->Top(), control->Width(), control->Height()};
        const double want[4] = {g.left, g.top, g.width, g.height};
        for (int i = 0; i < 4; ++i)
            if (want[i] >= 0) {
                EXPECT_EQ(place[i], want[i]) << "twips " << i;
            }
    }
    // The eleven tree lines of each page.
    for (int i = 1; i <= 22; ++i) {
        EXPECT_NE(dialog->Control(QString("Line%1").arg(i)), nullptr) << i;
    }
    // One past the last line and one past the last txtPerso index: looking up a control that does
    // not exist must give null.
    EXPECT_EQ(dialog->Control("Line23"), nullptr);
    EXPECT_EQ(dialog->Control("txtPerso", 4), nullptr);
    // The second picture box must be a direct child of the tab control's second page.
    EXPECT_EQ(dialog->Control("picMain", 1)->parent(), dialog->tabMain->Page(1));
}

TEST_F(DialogFixture, UpDownsHaveTheirDesignSettings)
{
    // The value is also the text expected in the buddy, and enabled holds for both, so one row
    // describes the pair.
    struct Setting {
        QString updown, buddy;
        std::int32_t value, min, max, increment;
        bool enabled;
    };
    std::vector<Setting> settings = {
        {"updPerso(0)", "txtPerso(0)", 1, 1, 15, 1, true},
        {"updPerso(1)", "txtPerso(1)", 0, 0, 2147483646, 50, true},
        {"updPerso(2)", "txtPerso(2)", 0, 0, 2147483646, 50, true},
        {"updnUnblock", "txtUnblock", 1, 1, 125, 1, false},
        {"updnOffline", "txtOffline", 15, 1, 15, 1, true},
    };
    // These up-downs exist once per tab with equal settings, so the loop adds the same rows under
    // both spellings.
    for (QString u : {"", "U"}) {
        settings.push_back({"updnLength" + u + "(0)", "txtLength" + u + "(0)", 1, 1, 125, 1, true});
        settings.push_back({"updnLength" + u + "(1)", "txtLength" + u + "(1)", 14, 1, 125, 1, true});
        // Index 2 is the history length, which may be 0 and ends at 50, unlike the two lengths
        // above with their range of 1 to 125.
        settings.push_back({"updnLength" + u + "(2)", "txtLength" + u + "(2)", 0, 0, 50, 1, true});
        settings.push_back({"updnRepeat" + u, "txtRepeat" + u, 1, 1, 125, 1, false});
        settings.push_back({"updnPINAttempts" + u, "txtPINAttempts" + u, 8, 1, 15, 1, true});
        for (int i = 0; i < 8; ++i)
            settings.push_back({QString("updnAllow%1(%2)").arg(u).arg(i), QString("txtAllow%1(%2)").arg(u).arg(i), 0, 0,
                                125, 1, i < 6});
    }
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.updown.toStdString());
        ax::UpDown* updown = UpDown(s.updown);
        ASSERT_NE(updown, nullptr);
        ASSERT_NE(updown->BuddyControl(), nullptr);
        EXPECT_EQ(updown->BuddyControl()->objectName(), s.buddy);
        EXPECT_EQ(updown->Value(), s.value);
        EXPECT_EQ(updown->Min(), s.min);
        EXPECT_EQ(updown->Max(), s.max);
        EXPECT_EQ(updown->Increment(), s.increment);
        EXPECT_EQ(updown->Enabled(), s.enabled);
        // An up-down starts where its buddy's text is and enabled exactly where its buddy is.
        EXPECT_EQ(updown->BuddyControl()->Text(), QString::number(s.value));
        EXPECT_EQ(updown->BuddyControl()->Enabled(), s.enabled);
    }
}

// Lists the first part of the tab order: 7 entries up to tabMain, 24 for each policy, 3 for
// unblocking and 3 at the end, which makes 61. chkPerso(3) comes last, although it stands beside
// the other chkPerso boxes on the form.
QStringList DesignOrder()
{
    QStringList order{"txtPerso(0)", "txtPerso(1)", "txtPerso(2)", "chkPerso(0)", "chkPerso(1)", "chkPerso(2)",
                      "tabMain"};
    for (QString u : {"", "U"}) {
        order << "txtLength" + u + "(0)" << "txtLength" + u + "(1)" << "chkRepeat" + u << "txtRepeat" + u
              << "chkAll" + u;
        for (int i = 0; i < 8; ++i)
            order << QString("chkAllow%1(%2)").arg(u).arg(i) << QString("txtAllow%1(%2)").arg(u).arg(i);
        order << "txtPINAttempts" + u << "chkPIN" + u + "(0)" << "txtLength" + u + "(2)";
        if (u.isEmpty())
            order << "chkUnblock(0)" << "chkUnblock(1)" << "txtUnblock";
    }
    order << "cmdOK(0)" << "cmdOK(1)" << "chkPerso(3)";
    return order;
}

TEST_F(DialogFixture, TheTabOrderIsTheDesignOrder)
{
    const QStringList order = dialog->TabOrder();
    const QStringList design = DesignOrder();
    // Stops the test if the list is too short, because the index and the tail taken below need
    // that many entries.
    ASSERT_GE(order.size(), design.size() + 4);
    EXPECT_EQ(order.mid(0, design.size()), design);
    EXPECT_EQ(order[design.size()], "txtPerso(3)");
    // Then the up-downs but updnOffline, then the offline frame, updnOffline last.
    EXPECT_EQ(order.mid(order.size() - 4), (QStringList{"chkOffline(0)", "txtOffline", "chkOffline(1)", "updnOffline"}));
    // What is left after the design order, txtPerso(3) and the last four names; the 5 stands for
    // those five.
    const QStringList between = order.mid(design.size() + 1, order.size() - design.size() - 5);
    // Three updPerso, then for each tab three lengths, one repeat limit, eight classes and one
    // attempts count, and last updnUnblock: 3 + 2 * 13 + 1 = 30.
    EXPECT_EQ(between.size(), 3 + 2 * (3 + 1 + 8 + 1) + 1);
    for (const QString& name : between) {
        EXPECT_TRUE(name.startsWith("upd")) << name.toStdString();
    }
    QStringList unique = order;
    // removeDuplicates returns how many entries it took out, so 0 means that no control is listed
    // twice. It works on a copy because it changes the list.
    EXPECT_EQ(unique.removeDuplicates(), 0);

    // Tab walks the enabled controls of the front page in that order; up-downs are passed by.
    ShowActive();
    Text("txtPerso(0)")->setFocus();
    QStringList walked;
    // The walk normally ends when the focus is back at its start. The limit of 60 steps keeps a
    // focus that never returns from looping for ever.
    for (int i = 0; i < 60; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // On the tab control the focus sits on its inner tab bar, so that is recorded under the
        // name used in the order.
        const QString name = qobject_cast<QTabBar*>(focus) ? QString("tabMain") : focus->objectName();
        // The first step is at the starting box itself, so only a later visit counts as the way
        // round.
        if (i > 0 && name == "txtPerso(0)")
            break;
        walked << name;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QStringList expected;
    for (const QString& name : order) {
        auto* widget = qobject_cast<QWidget*>(dialog->findChild<QWidget*>(name));
        // Controls of the hidden page are not visible and drop out here, as do disabled ones such
        // as txtUnblock. tabMain is let in by name because its tab bar takes the focus for it.
        if (name == "tabMain" || (widget && widget->isVisible() && widget->isEnabled() && !name.startsWith("upd")))
            expected << name;
    }
    EXPECT_EQ(walked, expected);
}

// What a person sees: both tabs, and tab 1 when unblocking is not allowed.
TEST_F(DialogFixture, GrabsOfBothTabs)
{
    ShowActive();
    // An empty list means no layout faults. The check is made again after the switch, once the
    // second page is in front.
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    EXPECT_TRUE(dialog->grab().save("frmCPFAdvanced-tab0.png"));
    dialog->tabMain->SetCurrTab(1);
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    EXPECT_TRUE(dialog->grab().save("frmCPFAdvanced-tab1.png"));
    // Tab 0 goes to the front before tab 1 is disabled. CurrTab being 0 at the end then shows that
    // the switch to the disabled tab was refused.
    dialog->tabMain->SetCurrTab(0);
    Check("chkUnblock(0)")->SetValue(0);
    EXPECT_FALSE(dialog->tabMain->TabEnabled(1));
    dialog->tabMain->SetCurrTab(1); // a disabled tab never comes to the front
    EXPECT_EQ(dialog->tabMain->CurrTab(), 0);
    EXPECT_TRUE(dialog->grab().save("frmCPFAdvanced-tab1-disabled.png"));
}

TEST_F(DialogFixture, TheRemovalFindsTheFormByName)
{
    // back() on an empty list is undefined, so the test must stop here if the form did not enter
    // itself in its owner's list.
    ASSERT_FALSE(zeph->m_forms.empty());
    EXPECT_EQ(zeph->m_forms.back(), dialog);
    EXPECT_EQ(zeph->m_forms.back()->objectName(), "frmCPFAdvanced");
}

TEST_F(DialogFixture, TheProfileCodeReachesTheFormThroughItsInterface)
{
    bool made = false;
    // The factory is only stored here and first called by Init, which is what the flag shows. It
    // refers to a local variable, so the view must not call it after this test has ended.
    std::unique_ptr<vrlZeph::JavaProfileDialog> view = vrlZeph::JavaProfileDialogOf([&](vrlZeph::Zeph& cv) {
        made = true;
        return new vrlZeph::frmCPFAdvanced(cv);
    });
    EXPECT_EQ(view->Control("txtPerso", 0), nullptr); // no form before Init
    // Before Init the answers come from the wrapper itself: null for a control and false for bOK,
    // without a crash on the form that is not there yet.
    EXPECT_FALSE(view->bOK());
    vrlZeph::JavaProfileArgs args;
    args.CV = zeph.get();
    view->Init(args);
    // An ASSERT, as the control lookups below need the form.
    ASSERT_TRUE(made);
    auto* text = qobject_cast<ax::TextBox*>(view->Control("txtAllow", 3));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), "0");
    // The index -1 asks for a control that has no index in its name.
    EXPECT_NE(qobject_cast<ax::CheckBox*>(view->Control("chkRepeatU", -1)), nullptr);
    // A QPointer turns null when its object is destroyed, so it can be tested after the form is
    // gone, where a plain pointer could not.
    QPointer<QObject> form = view->Control("txtPerso", 0)->parent();
    // The view owns the form it had made, so resetting it must destroy the form too, while the
    // owner is still alive.
    view.reset(); // unloading the dialog
    EXPECT_TRUE(form.isNull());
}

} // namespace
