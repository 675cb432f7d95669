/*
 * Follows a Zeph control from construction through InitProperties or ReadProperties and checks its
 * start values, what it saves, what a restore does to the widgets, and how the tree, tabs and file
 * choosers behave afterwards. A global environment installs fake system and card factories before
 * the first test, and the test that needs a failing system swaps the factory and puts the old one
 * back. Construction alone leaves the host properties at zero, so tests that depend on them call
 * InitProperties for the defaults or ReadProperties with a bag first.
 */
#include "vrlZeph/Zeph.h"

#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "ax/Runtime.h"
#include "cardobjects/Fake.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QDir>
#include <QFile>

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::FakeSystem;
using vrlZeph::Zeph;

// Every editor of this program gets fake card objects unless a test says otherwise.
class FakeCardObjects : public ::testing::Environment {
public:
    // The constructor already fetches its system and card, so the factories must be in place
    // before the first Zeph is built. Each call makes a new fake, which keeps one editor's card
    // state away from the next.
    void SetUp() override
    {
        IOPLib::SetSystemFactory([] { return std::make_shared<FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
    }
};
// The registration happens during static initialization, before the tests run. The variable exists
// only for that side effect, and googletest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_fakes = ::testing::AddGlobalTestEnvironment(new FakeCardObjects);

class StartUpTest : public ::testing::Test {
protected:
    // Initialized with the fixture, so a QApplication exists before a test body creates its first
    // widget.
    QApplication& application = qttesting::Application();
};

TEST_F(StartUpTest, ObjectsTreeTabsAndStartValues)
{
    Zeph zeph;
    ASSERT_NE(zeph.m_sys, nullptr);
    ASSERT_NE(zeph.m_cciCard, nullptr);
    EXPECT_EQ(zeph.m_cciCard->State(), 1);
    ASSERT_EQ(zeph.tvwDigIDs->Nodes().Count(), 10); // "MyComputer", "registryRoot" and the eight empty system stores
    EXPECT_EQ(zeph.tvwDigIDs->Nodes().Item("MyComputer").Text(), "My Computer");
    EXPECT_FALSE(zeph.vsTabMain->TabEnabled(Zeph::TabPersonalize));
    // These settings are held as text and compared with strings, while the ProfileValue results
    // below are numbers for some names and text for others.
    EXPECT_EQ(zeph.m_NumIDs, "1");
    EXPECT_EQ(zeph.m_NumIDs_2048, "0");
    EXPECT_EQ(zeph.m_PubSpace, "1");
    EXPECT_EQ(zeph.m_PriSpace, "1");
    EXPECT_EQ(zeph.m_MaxPIN, "14");
    EXPECT_EQ(zeph.m_KeyGen, 0);
    EXPECT_EQ(zeph.m_FavorSpeed, vrlZeph::Card_Space);
    EXPECT_EQ(zeph.ProfileValue("CAPI"), 1);
    EXPECT_EQ(zeph.ProfileValue("ProtectedMode"), 0);
    EXPECT_EQ(zeph.ProfileValue("PINAttempts"), "8");
    EXPECT_EQ(zeph.ProfileValue("TransPort"), "");
    // Before defaulting or restoring, everything is zero.
    EXPECT_EQ(zeph.GINAUserEX(), vrlZeph::No_GINA);
    EXPECT_FALSE(zeph.AutoConnect());
}

TEST_F(StartUpTest, AMissingResourceManagerIsReportedAndTheTreeStillFilled)
{
    // SetSystemFactory returns the factory it replaces, which is put back below so that later
    // tests get the working fake again.
    auto previous = IOPLib::SetSystemFactory([] {
        auto system = std::make_shared<FakeSystem>();
        system->succeeded = false;
        // The code has its top bit set and is negative as a signed 32-bit number. The message must
        // still print it as 0x8010001D.
        system->code = static_cast<std::int32_t>(0x8010001DU);
        system->description = "The Smart Card Resource Manager is not running.";
        return system;
    });
    QStringList shown;
    std::vector<std::int32_t> buttons;
    // The constructor itself reports the failure, so the hook has to be set before zeph exists. It
    // stands in for the message box, notes the prompt and the style, and answers OK so that
    // nothing waits for a user.
    auto hook = ax::SetMsgBoxHook([&](const QString& prompt, std::int32_t style, const QString& title) {
        shown << prompt;
        buttons.push_back(style);
        EXPECT_TRUE(title.isEmpty());
        return ax::vbOK;
    });
    Zeph zeph;
    ax::SetMsgBoxHook(hook);
    IOPLib::SetSystemFactory(previous);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "The Smart Card Resource Manager is not running. (0x8010001D)\r\n"
                        "Error: check Smart Card Resource Manager or Reader Installation");
    EXPECT_EQ(buttons, std::vector<std::int32_t>{ax::vbOKOnly});
    // Without a working system no card object is made, yet the computer branch of the tree must
    // still be there.
    EXPECT_EQ(zeph.m_cciCard, nullptr);
    EXPECT_EQ(zeph.tvwDigIDs->Nodes().Item("MyComputer").Text(), "My Computer");
}

TEST_F(StartUpTest, ANewInstanceSavesNothingAndReadsBackTheDefaults)
{
    Zeph zeph;
    zeph.InitProperties();
    ax::PropertyBag bag;
    zeph.WriteProperties(bag);
    // Values equal to their defaults are left out of the bag, so an untouched instance writes no
    // keys at all.
    EXPECT_TRUE(bag.Keys().isEmpty()) << bag.Keys().join(",").toStdString();
    Zeph restored;
    // Reading an empty bag must give the defaults and not the zeros of construction: AutoConnect,
    // for instance, is false in a bare Zeph and true here.
    restored.ReadProperties(bag);
    EXPECT_EQ(restored.InterfaceStyle(), vrlZeph::AdminStyle);
    EXPECT_EQ(restored.GINAUserEX(), vrlZeph::Admin_GINA);
    EXPECT_TRUE(restored.AutoConnect());
    EXPECT_TRUE(restored.ShowLogo());
    EXPECT_TRUE(restored.GINAUser());
    for (bool b : {restored.SelectKey(), restored.SetDefaultContainer(), restored.DeleteObject(),
                   restored.ClearCard(), restored.ChangeCardLabel(), restored.ChangePIN(), restored.UnblockPIN()})
        EXPECT_FALSE(b);
    EXPECT_TRUE(restored.AppletsFolder().isEmpty());
}

TEST_F(StartUpTest, SetsStoreAndNotifyRestoringDoesNot)
{
    Zeph zeph;
    zeph.InitProperties();
    QStringList changed;
    QObject::connect(&zeph, &ax::Control::propertyChanged, [&](const QString& key) { changed << key; });
    zeph.setProperty("GINAUser", false);
    // Writing GINAUser also moves GINAUserEX, so one write gives two notices, with the written
    // property first.
    EXPECT_EQ(changed, (QStringList{"GINAUser", "GINAUserEX"}));
    EXPECT_EQ(zeph.GINAUserEX(), vrlZeph::No_GINA);
    changed.clear();
    zeph.setProperty("InterfaceStyle", 1);
    zeph.setProperty("ChangePIN", true);
    zeph.setProperty("AppletsFolder", "/opt/applets");
    EXPECT_EQ(changed, (QStringList{"InterfaceStyle", "ChangePIN", "AppletsFolder"}));

    ax::PropertyBag bag;
    zeph.WriteProperties(bag);
    // The keys appear in the order WriteProperties writes them, not the order they were set:
    // InterfaceStyle was set after GINAUser but comes first. Properties still at their defaults,
    // such as ShowLogo, are absent.
    EXPECT_EQ(bag.Keys(), (QStringList{"InterfaceStyle", "GINAUser", "GINAUserEX", "ChangePIN", "AppletsFolder"}));
    changed.clear();
    Zeph other;
    // Connected before the restore and sharing the list just cleared, so a notice raised by
    // ReadProperties would show up in it.
    QObject::connect(&other, &ax::Control::propertyChanged, [&](const QString& key) { changed << key; });
    other.ReadProperties(bag);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(other.AppletsFolder(), "/opt/applets");
    EXPECT_EQ(other.GINAUserEX(), vrlZeph::No_GINA);
}

TEST_F(StartUpTest, AWrongTypeSkipsToTheNextKey)
{
    ax::PropertyBag bag;
    // This text cannot be read as a Boolean. The failure must stay with AutoConnect and not keep
    // the ShowLogo value from being applied.
    bag.WriteProperty("AutoConnect", QString("yes please"), true);
    bag.WriteProperty("ShowLogo", false, true);
    Zeph zeph;
    zeph.ReadProperties(bag);
    EXPECT_FALSE(zeph.ShowLogo());
    EXPECT_TRUE(zeph.picLogo->isHidden());
}

// Widget states by object name after a restore.
struct Restored {
    // Restore fills these fields by position, so their order must match its return list. label is
    // true only when both the card label's text box and its Apply button are enabled.
    bool tab3, tab4, fra0, fra0Enabled, fra1, label, gina0, gina4, gina2, gina3;
    double gina4Top;
};

// Saves the given settings in a bag, restores them into a temporary control and copies the widget
// states out as plain values, because the control is gone once the function returns. The control
// is never shown, so the states describe each widget's own flags and not what is on screen.
Restored Restore(std::int32_t style, bool changePIN, bool changeCardLabel, std::int32_t ginaEx)
{
    ax::PropertyBag bag;
    bag.WriteProperty("InterfaceStyle", style);
    bag.WriteProperty("GINAUserEX", ginaEx);
    bag.WriteProperty("ChangePIN", changePIN);
    bag.WriteProperty("ChangeCardLabel", changeCardLabel);
    // With GINAUserEX at 1, 2 or 3 this value contradicts the mode, which makes it visible that
    // the result follows GINAUserEX alone.
    bag.WriteProperty("GINAUser", false); // never applied
    Zeph zeph;
    zeph.ReadProperties(bag);
    // The index is part of the object name. findChild returns null for a name that does not match
    // exactly, and the calls below would then dereference it.
    auto frame = [&](const char* name) { return zeph.findChild<ax::Frame*>(name); };
    return {zeph.vsTabMain->TabEnabled(3),
            zeph.vsTabMain->TabEnabled(4),
            frame("fraPINS(0)")->Visible(),
            frame("fraPINS(0)")->Enabled(),
            frame("fraPINS(1)")->Visible(),
            zeph.findChild<ax::TextBox*>("txtCardLabel")->Enabled() &&
                zeph.findChild<ax::CommandButton*>("comCardLabelApply")->Enabled(),
            frame("freGINA(0)")->Visible(),
            frame("freGINA(4)")->Visible(),
            frame("freGINA(2)")->Visible(),
            frame("freGINA(3)")->Visible(),
            frame("freGINA(4)")->Top()};
}

TEST_F(StartUpTest, RestoreAppliesStyleAndLogonMode)
{
    // The loops cover 3 x 2 x 2 x 5 = 60 restores, each with a control of its own. Style 5 and
    // mode 7 lie outside the named values: 5 must act like any other style that is not 0, and 7
    // must leave the logon frames as they are at start-up.
    for (std::int32_t style : {0, 1, 5}) {
        for (bool changePIN : {false, true}) {
            for (bool changeLabel : {false, true}) {
                for (std::int32_t ginaEx : {0, 1, 2, 3, 7}) {
                    SCOPED_TRACE(testing::Message() << "style " << style << " ChangePIN " << changePIN
                                                    << " ChangeCardLabel " << changeLabel << " GINAUserEX " << ginaEx);
                    const Restored r = Restore(style, changePIN, changeLabel, ginaEx);
                    const bool admin = style == 0;
                    EXPECT_EQ(r.tab3, admin);
                    EXPECT_EQ(r.fra0, admin || changePIN);
                    EXPECT_EQ(r.fra0Enabled, admin || changePIN);
                    EXPECT_TRUE(r.fra1); // as designed under UserStyle
                    EXPECT_EQ(r.label, admin || changeLabel);
                    // The form's state at start-up: tab 4 available, every frame shown, (4) at 2280.
                    const bool known = ginaEx >= 0 && ginaEx <= 3;
                    // Mode 0 takes away tab 4 and frames 2 and 3 but leaves the flags of frames 0
                    // and 4 alone. Mode 2 hides only frame 4, while mode 3 hides frame 0 and moves
                    // frame 4 up from 2280 to 90. Mode 7 changes nothing, so its frames 2 and 3
                    // stay shown.
                    EXPECT_EQ(r.tab4, ginaEx != 0);
                    EXPECT_EQ(r.gina2, !known || ginaEx != 0);
                    EXPECT_EQ(r.gina3, r.gina2);
                    EXPECT_EQ(r.gina0, ginaEx != 3);
                    EXPECT_EQ(r.gina4, ginaEx != 2);
                    EXPECT_EQ(r.gina4Top, ginaEx == 3 ? 90 : 2280);
                }
            }
        }
    }
}

TEST_F(StartUpTest, RestoreShowsTheLogoAndTheKeyButtonAsSaved)
{
    for (bool on : {false, true}) {
        ax::PropertyBag bag;
        // The last argument is the default, true here and false for SelectKey, so in each pass one
        // of the two properties is at its default and the other is not.
        bag.WriteProperty("ShowLogo", on, true);
        bag.WriteProperty("SelectKey", on, false);
        Zeph zeph;
        zeph.ReadProperties(bag);
        // isHidden gives the logo's own flag. isVisible would be false in both passes because the
        // control itself is never shown.
        EXPECT_EQ(!zeph.picLogo->isHidden(), on);
        EXPECT_EQ(zeph.cmdSelect[2]->Visible(), on);
    }
}

TEST_F(StartUpTest, ANewInstanceZeroesTheMessageKindsARestoredOneDoesNot)
{
    // RecordValue returns a reference to storage outside any instance, so the test can plant a
    // value before a control exists.
    vrlZeph::RecordValue(vrlZeph::MsgKind::Continue) = 3;
    {
        // The inner block destroys the restored control before the check, so the 3 must survive
        // its teardown as well as its restore.
        Zeph restored;
        restored.ReadProperties(ax::PropertyBag());
    }
    EXPECT_EQ(vrlZeph::RecordValue(vrlZeph::MsgKind::Continue), 3);
    Zeph fresh;
    fresh.InitProperties();
    EXPECT_EQ(vrlZeph::RecordValue(vrlZeph::MsgKind::Continue), 0);
}

TEST_F(StartUpTest, CtrlTabWalksTheAvailableTabsOnlyFromTheStrip)
{
    Zeph zeph;
    zeph.InitProperties();
    // Key presses depend on keyboard focus, which needs a shown and active window, so the test
    // waits for activation before it gives the strip the focus.
    zeph.show();
    QApplication::setActiveWindow(&zeph);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&zeph));
    QTabBar* bar = zeph.vsTabMain->tabBar();
    bar->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), bar);
    // Tab 3 is unavailable after start-up.
    auto press = [&](Qt::KeyboardModifiers modifiers) {
        // The focus widget is looked up again for each press, so the walk also breaks if a tab
        // switch takes the focus away from the strip.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
        return zeph.vsTabMain->CurrTab();
    };
    // Forward the walk goes 1, 2, then over the unavailable 3 to 4, and wraps to 0. Backward it
    // wraps from 0 to 4 and skips 3 again to reach 2.
    EXPECT_EQ(press(Qt::ControlModifier), 1);
    EXPECT_EQ(press(Qt::ControlModifier), 2);
    EXPECT_EQ(press(Qt::ControlModifier), 4);
    EXPECT_EQ(press(Qt::ControlModifier), 0);
    EXPECT_EQ(press(Qt::ControlModifier | Qt::ShiftModifier), 4);
    EXPECT_EQ(press(Qt::ControlModifier | Qt::ShiftModifier), 2);

    zeph.txtCardLabel->setFocus();
    zeph.vsTabMain->SetCurrTab(1);
    // With the focus in a text box the same key must leave tab 1 current.
    QTest::keyClick(zeph.txtCardLabel, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(zeph.vsTabMain->CurrTab(), 1);
}

TEST_F(StartUpTest, TheComputerBranchAndTheTreeHelpers)
{
    Zeph zeph;
    EXPECT_TRUE(zeph.NodeExists("MyComputer"));
    EXPECT_TRUE(zeph.NodeExists("registryRoot"));
    // A missing key must give false and not an error.
    EXPECT_FALSE(zeph.NodeExists("Card"));
    EXPECT_EQ(zeph.tvwDigIDs->Nodes().Item("registryRoot").Parent()->Key(), "MyComputer");
    auto& nodes = zeph.tvwDigIDs->Nodes();
    // An empty parent makes "Card" a root node beside the computer branch. The next three calls
    // hang nodes below it, one of them two levels down.
    nodes.Add({}, "Card", "Card", "card");
    nodes.Add("Card", "cont1", "Key 1", "Container");
    nodes.Add("cont1", "cert1", "Cert", "cert");
    nodes.Add("Card", "cont2", "Key 2", "Container");
    // Only the descendants go, including the grandchild "cert1". Of 10 + 4 = 14 nodes three are
    // removed, which leaves 11 with "Card" itself.
    zeph.DeleteNodesChildren(nodes.Item("Card"));
    EXPECT_EQ(nodes.Item("Card").Children(), 0);
    EXPECT_FALSE(zeph.NodeExists("cert1"));
    EXPECT_EQ(nodes.Count(), 11); // the computer branch of ten nodes and "Card"
}

TEST_F(StartUpTest, AContainerNodeEnablesTheButtonsByStyleAndSwitches)
{
    for (std::int32_t style : {0, 1}) {
        for (bool on : {false, true}) {
            Zeph zeph;
            ax::PropertyBag bag;
            bag.WriteProperty("InterfaceStyle", style);
            // The three switches are turned on and off together, so this test shows that they
            // enable the buttons but not which switch belongs to which button.
            bag.WriteProperty("DeleteObject", on);
            bag.WriteProperty("ClearCard", on);
            bag.WriteProperty("SetDefaultContainer", on);
            zeph.ReadProperties(bag);
            auto& nodes = zeph.tvwDigIDs->Nodes();
            // A click selects the node, then the update reads the selection.
            zeph.tvwDigIDs->SetSelectedItem(&nodes.Item("registryRoot"));
            zeph.tvwDigIDs_NodeClick(&nodes.Item("registryRoot"));
            // A node of the computer branch leaves this button disabled in either style, even with
            // the switches on.
            EXPECT_FALSE(zeph.cmdDigID[1]->Enabled());
            nodes.Add({}, "Card", "Card", "card");
            zeph.tvwDigIDs->SetSelectedItem(&nodes.Add("Card", "cont1", "Key", "Container"));
            zeph.tvwDigIDs_NodeClick(zeph.tvwDigIDs->SelectedItem());
            // Style 0 enables the buttons whatever the switches say, while style 1 needs them on.
            const bool expected = style == 0 || on;
            EXPECT_EQ(zeph.cmdDigID[1]->Enabled(), expected);
            EXPECT_EQ(zeph.cmdDigID[2]->Enabled(), expected);
            EXPECT_EQ(zeph.cmdDigID[5]->Enabled(), expected);
        }
    }
}

TEST_F(StartUpTest, TheDigitalIdPaneReportsItsSteps)
{
    QStringList texts; // outlives the control, whose teardown disconnects and reports too
    Zeph zeph;
    QObject::connect(&zeph, &Zeph::StatusMsg, [&](QString& text) { texts << text; });
    // The cast holds because the global environment's factory makes FakeCard objects.
    auto card = std::static_pointer_cast<FakeCard>(zeph.m_cciCard);
    card->readers << "Reader 0";
    ASSERT_TRUE(card->Connect("Reader 0"));
    // The card is connected directly and not through the control, so the control's own flag has to
    // be set by hand before the refresh.
    zeph.m_bConnected = true;
    zeph.RefreshDigIDPane();
    // The steps must come in this order, and the empty text at the end clears the status.
    EXPECT_EQ(texts, (QStringList{"Adding Containers", "Adding Certificates", "Adding Public Keys",
                                  "Adding Private Keys", "Adding Data Objects", ""}));
}

TEST_F(StartUpTest, SaveProfileAsksAndHoldsThePromptFlag)
{
    Zeph zeph;
    zeph.InitProperties();
    for (std::int16_t remembered : {1, 2}) { // the Yes/No set answered unseen: 1 No, 2 Yes
        // A remembered answer settles the question without a box. It is planted after
        // InitProperties, which would set it back to zero.
        vrlZeph::RecordValue(vrlZeph::MsgKind::SaveFileMsg) = remembered;
        EXPECT_EQ(zeph.SaveProfile(), remembered == 2);
        // The flag must be down again after either answer.
        EXPECT_FALSE(zeph.m_bSavePromptOpen);
    }
}

} // namespace

namespace {

TEST_F(StartUpTest, TheProfileChoosersShowTheControlsFolder)
{
    Zeph zeph;
    EXPECT_EQ(zeph.drvSelect->Drive(), "c:");
    EXPECT_FALSE(zeph.dirSelect->Path().isEmpty());
    // Both folder and file list pairs start in the same folder, so the two choosers agree before
    // anyone touches them.
    EXPECT_EQ(zeph.fileSelect->Path(), zeph.dirSelect->Path());
    EXPECT_EQ(zeph.fileSelectFile->Path(), zeph.dirSelectFile->Path());
    EXPECT_EQ(zeph.dirSelect->Path(), zeph.dirSelectFile->Path());
}

TEST_F(StartUpTest, AFolderChangeListsItsProfiles)
{
    const QString root = QString::fromStdString(videvov::testing::CurrentRoot().string());
    QDir(root).mkpath("profiles/sub");
    // The names are created out of alphabetical order and with one other extension, so the list
    // below proves both the sorting and the *.cpf filter.
    for (const char* name : {"b.cpf", "a.cpf", "notes.txt"}) {
        QFile file(root + "/profiles/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Zeph zeph;
    int changes = 0;
    QObject::connect(zeph.dirSelectFile, &ax::DirListBox::Change, [&] { ++changes; });
    // The folder is given in Windows form, with a drive and backslashes, and Path must return it
    // in the form of the file system with forward slashes and no drive.
    zeph.dirSelectFile->SetPath("c:" + QString(root + "/profiles").replace('/', '\\'));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(zeph.dirSelectFile->Path(), root + "/profiles");
    ASSERT_EQ(zeph.dirSelectFile->ListCount(), 1);
    EXPECT_EQ(zeph.dirSelectFile->List(0), root + "/profiles/sub");
    // Only the folder list was told the new path, so the file list must have followed it.
    ASSERT_EQ(zeph.fileSelectFile->ListCount(), 2);
    EXPECT_EQ(zeph.fileSelectFile->List(0), "a.cpf");
    EXPECT_EQ(zeph.fileSelectFile->List(1), "b.cpf");
    // Stays 0 if SetPath accepts the missing folder, which then fails the comparison with 76.
    long error = 0;
    try {
        zeph.dirSelect->SetPath(root + "/missing");
    } catch (const ax::RuntimeError& e) {
        error = e.Number();
    }
    EXPECT_EQ(error, 76);
}

} // namespace
