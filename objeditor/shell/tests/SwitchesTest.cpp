// The host's feature switches, the interface style and the tab switch's pages
// other than the logon tab, by the object names of the form's controls.
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "ax/CommonDialog.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Loader.h"
#include "ax/PropertyBag.h"
#include "cardobjects/Fake.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QApplication>
#include <QFile>
#include <QMetaMethod>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::FakeSystem;
using vrlZeph::Zeph;

// Gives each test one Zeph with default properties, fresh fakes and a message box double that can
// be given answers and asked what it showed. The factories and hooks are global, and several
// capture the fixture, so TearDown has to clear them.
class SwitchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // The records are shared by the whole process. An answer left over from an earlier test
        // would settle a question without its box being shown.
        vrlZeph::ZeroRecordValues();
        IOPLib::SetSystemFactory([] { return std::make_shared<FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
        // This factory stays set for the whole test, unlike one cleared right after construction.
        // The pointers in boxes do not own the doubles, which are created with a Qt parent.
        vrlZeph::SetMsgBoxFactory([this](const QString&, QWidget* parent) {
            auto* box = new MsgBoxDouble(parent);
            boxes.push_back(box);
            return box;
        });
        zeph = std::make_unique<Zeph>();
        zeph->InitProperties();
        // Connected after InitProperties, so changed starts empty for each test.
        QObject::connect(zeph.get(), &ax::Control::propertyChanged, [this](const QString& key) { changed << key; });
    }
    void TearDown() override
    {
        // The control goes first, while changed still exists. Left to the member destructors, the
        // list would be gone before the control that writes to it.
        zeph.reset();
        vrlZeph::SetMsgBoxFactory({});
        ax::SetFileDialogHook({});
    }

    // "shown enabled" words of a control by its object name.
    QString State(const QString& name) const
    {
        auto* w = zeph->findChild<QWidget*>(name);
        if (!w)
            return "missing";
        // Both words describe the widget's own flags. isHidden does not depend on the window being
        // shown, and WA_ForceDisabled is set when the widget itself was disabled, not when it
        // merely sits in a disabled parent.
        return QString(w->isHidden() ? "hidden" : "shown") + " " +
               (w->testAttribute(Qt::WA_ForceDisabled) ? "disabled" : "enabled");
    }
    QString Tabs() const
    {
        // One digit for each tab with tab 0 at the left: "11001" means that tabs 2 and 3 are
        // unavailable.
        QString t;
        for (int i = 0; i < 5; ++i)
            t += zeph->vsTabMain->TabEnabled(i) ? '1' : '0';
        return t;
    }
    // The cast is valid because the fixture's factory was set when the control was built.
    MsgBoxDouble& Box() const { return *static_cast<MsgBoxDouble*>(zeph->ksmMsgBox); }
    // Gives access to the card data behind the fake, so a test can change the name and type the
    // control reads.
    cardobjects::testing::FakeIopCard& Iop() { return *std::dynamic_pointer_cast<FakeCard>(zeph->m_cciCard)->iop; }

    std::unique_ptr<Zeph> zeph;
    std::vector<MsgBoxDouble*> boxes;
    QStringList changed;
};

struct Expect {
    const char* name;
    const char* state;
};


TEST_F(SwitchesTest, UserStyleThenChangePinThenAdminStyle)
{
    // Tab 2 is current before the style that takes it away is set, so the control has to move to a
    // tab that remains.
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    EXPECT_EQ(changed, QStringList{"InterfaceStyle"});
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabDigitalIDs);
    EXPECT_EQ(Tabs(), "11001");
    // Hiding and disabling are separate: the frames lose both flags, the buttons are hidden but
    // keep their enabled flag, and the label controls stay visible but disabled.
    const Expect user[] = {
        {"fraPINS(0)", "hidden disabled"},   {"fraPINS(1)", "hidden disabled"},   {"fraPINS(2)", "hidden disabled"},
        {"comChange(1)", "hidden enabled"},  {"comChange(3)", "hidden enabled"},  {"comChange(5)", "hidden enabled"},
        {"txtCardLabel", "shown disabled"},  {"comCardLabelApply", "shown disabled"},
    };
    for (const Expect& e : user) {
        EXPECT_EQ(State(e.name), e.state) << e.name;
    }
    EXPECT_EQ(zeph->tvwDigIDs->LabelEdit(), vrlZeph::CTreeView::tvwManual);
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("MyComputer").Text(), "My Computer");

    changed.clear();
    // In the user style this switch brings back tab 2 with frame 0 only. The other two frames and
    // tab 3 stay as they were.
    zeph->SetChangePIN(true);
    EXPECT_EQ(changed, QStringList{"ChangePIN"});
    EXPECT_EQ(Tabs(), "11101");
    EXPECT_EQ(State("fraPINS(0)"), "shown enabled");
    EXPECT_EQ(State("fraPINS(1)"), "hidden disabled");
    EXPECT_EQ(State("fraPINS(2)"), "hidden disabled");

    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    EXPECT_EQ(Tabs(), "11111");
    // Returning to AdminStyle enables everything listed, yet fraPINS(1) and comChange(5) remain
    // hidden, so enabled does not imply shown.
    const Expect admin[] = {
        {"fraPINS(0)", "shown enabled"},   {"fraPINS(1)", "hidden enabled"},  {"fraPINS(2)", "shown enabled"},
        {"comChange(1)", "shown enabled"}, {"comChange(3)", "shown enabled"}, {"comChange(5)", "hidden enabled"},
        {"txtCardLabel", "shown enabled"}, {"comCardLabelApply", "shown enabled"},
    };
    for (const Expect& e : admin) {
        EXPECT_EQ(State(e.name), e.state) << e.name;
    }
    EXPECT_EQ(zeph->tvwDigIDs->LabelEdit(), vrlZeph::CTreeView::tvwAutomatic);
}

TEST_F(SwitchesTest, CardLabelSwitchTakesEffectOutsideAdminStyleOnly)
{
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    changed.clear();
    // Under AdminStyle the switch is stored and notified but does not touch the controls. Its
    // effect appears with the change to UserStyle, and from then on a write acts at once.
    zeph->SetChangeCardLabel(false);
    EXPECT_EQ(changed, QStringList{"ChangeCardLabel"});
    EXPECT_EQ(State("txtCardLabel"), "shown enabled");
    EXPECT_EQ(State("comCardLabelApply"), "shown enabled");
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    EXPECT_EQ(State("txtCardLabel"), "shown disabled");
    zeph->SetChangeCardLabel(true);
    EXPECT_EQ(State("txtCardLabel"), "shown enabled");
    EXPECT_EQ(State("comCardLabelApply"), "shown enabled");
}

TEST_F(SwitchesTest, AnyStyleButZeroIsTheUserStyleAndIsSavedAsSet)
{
    zeph->SetInterfaceStyle(5);
    // The number is kept as given, although 5 is treated exactly like UserStyle, so a later save
    // does not turn it into 1.
    EXPECT_EQ(zeph->InterfaceStyle(), 5);
    EXPECT_EQ(Tabs(), "11001");
    EXPECT_EQ(State("fraPINS(0)"), "hidden disabled");
    ax::PropertyBag bag;
    zeph->WriteProperties(bag);
    // The fallback of 0 differs from 5, so a key missing from the bag fails the check.
    EXPECT_EQ(ax::ToLong(bag.ReadProperty("InterfaceStyle", 0)), 5);
}

TEST_F(SwitchesTest, LogonModeLayouts)
{
    // Each row lists the full result of one write. Frame 4 is hidden at 1234 beforehand, so an
    // untouched frame can be told from a placed one: Admin_GINA shows it at 2280 and GINA_Add_Only
    // at 90, while GINA_Reg_Only leaves it hidden at 1234. The value 7 keeps the frames as
    // planted.
    struct Case {
        std::int32_t value;
        const char* tabs;     // availability of tabs 0 to 4 afterwards
        bool frame0, frames23, frame4;
        double top4;
        bool ginaUser;
    };
    // Before each write: tab 4 available, freGINA(0) hidden, the profile
    // pages' frames shown, freGINA(4) hidden at 1234, tab 1 current.
    const Case cases[] = {
        {vrlZeph::No_GINA, "11110", false, false, false, 1234, false},
        {vrlZeph::Admin_GINA, "11111", true, true, true, 2280, true},
        {vrlZeph::GINA_Reg_Only, "11111", true, true, false, 1234, true},
        {vrlZeph::GINA_Add_Only, "11111", false, true, true, 90, true},
        {7, "11111", false, true, false, 1234, true},
    };
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The start state is rebuilt for each row, so no row depends on the frames left by the one
        // before. Only GINAUser carries over.
        zeph->vsTabMain->SetTabEnabled(Zeph::TabGINA, true);
        zeph->freGINA[0]->SetVisible(false);
        zeph->freGINA[2]->SetVisible(true);
        zeph->freGINA[3]->SetVisible(true);
        zeph->freGINA[4]->SetVisible(false);
        zeph->freGINA[4]->SetTop(1234);
        zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
        changed.clear();
        zeph->SetGINAUserEX(c.value);
        // Both notices come even when GINAUser keeps its value, as in the step from Admin_GINA to
        // GINA_Reg_Only.
        EXPECT_EQ(changed, (QStringList{"GINAUserEX", "GINAUser"}));
        EXPECT_EQ(zeph->GINAUserEX(), c.value);
        EXPECT_EQ(Tabs(), c.tabs);
        EXPECT_EQ(zeph->freGINA[0]->Visible(), c.frame0);
        EXPECT_EQ(zeph->freGINA[2]->Visible(), c.frames23);
        EXPECT_EQ(zeph->freGINA[3]->Visible(), c.frames23);
        EXPECT_EQ(zeph->freGINA[4]->Visible(), c.frame4);
        EXPECT_EQ(zeph->freGINA[4]->Top(), c.top4);
        EXPECT_EQ(zeph->GINAUser(), c.ginaUser);
        EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabDigitalIDs);
    }
    // 7 left GINAUser as the write before it (True) set it; after No_GINA it stays False.
    zeph->SetGINAUserEX(vrlZeph::No_GINA);
    // The No_GINA write before this has to come first: it sets GINAUser to false, and the unknown
    // mode must not turn it on again.
    zeph->SetGINAUserEX(7);
    EXPECT_FALSE(zeph->GINAUser());
}

TEST_F(SwitchesTest, LogonSwitchOffHidesTheProfileFramesAndLeavesTheTabsFrames)
{
    // Frame 4 is shown beforehand so that the check below can tell that switching off leaves it
    // alone.
    zeph->freGINA[4]->SetVisible(true);
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    zeph->SetGINAUser(false);
    // The written property is named first, the reverse of the order that a write to GINAUserEX
    // gives.
    EXPECT_EQ(changed, (QStringList{"GINAUser", "GINAUserEX"}));
    EXPECT_EQ(zeph->GINAUserEX(), vrlZeph::No_GINA);
    EXPECT_FALSE(zeph->vsTabMain->TabEnabled(Zeph::TabGINA));
    EXPECT_FALSE(zeph->freGINA[2]->Visible());
    EXPECT_FALSE(zeph->freGINA[3]->Visible());
    EXPECT_TRUE(zeph->freGINA[4]->Visible());
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabDigitalIDs);
    zeph->SetGINAUser(true);
    EXPECT_EQ(zeph->GINAUserEX(), vrlZeph::Admin_GINA);
    EXPECT_TRUE(zeph->vsTabMain->TabEnabled(Zeph::TabGINA));
}

TEST_F(SwitchesTest, VersionFromTheLibrarysBlockAndMembersByDispid)
{
    EXPECT_EQ(zeph->GetVersion(), "5.2.26");
    // The version must be the same through the C++ getter and through the Qt property of that
    // name.
    EXPECT_EQ(zeph->property("GetVersion").toString(), "5.2.26");
    // Callers may bind by number, so each id has to stay with its name.
    const std::pair<int, const char*> members[] = {
        {0x68030023, "InterfaceStyle"}, {0x68030024, "GINAUserEX"}, {0x68030025, "GINAUser"},
        {0x6803002a, "GetVersion"},     {0x6803002b, "GetReader"},  {0x6803002c, "DeleteObject"},
        {0x6803002e, "ClearCard"},      {0x6803002f, "ChangePIN"},  {0x68030030, "ChangeCardLabel"},
        {0x68030032, "AutoConnect"},    {0x60030049, "SetTab"},
        {0x6003003D, "GetDiversifiedKeys"}, {0x60030043, "PersoRemovedProc"}, {0x60030044, "RemovePerso"},
        {0x60030045, "SelectKey2Proc"},     {0x60030046, "SelectKeyProc"},
    };
    const ax::DispTable table = zeph->Dispids();
    for (const auto& [id, name] : members) {
        bool found = false;
        // Id and name must match in the same entry, so a right name under another id does not
        // count.
        for (const ax::DispEntry& e : table)
            found = found || (e.id == id && QString(e.name) == name);
        EXPECT_TRUE(found) << name;
    }
}

// Every method of each control's dispatch table takes, by name, the texts a
// host passes for its parameters, whatever their declared types (16-bit ones,
// by reference or not, included); only the methods' own errors come back.
TEST_F(SwitchesTest, EveryMethodOfEveryControlIsCallableByName)
{
    QStringList dialogs; // whatever a call opens is closed again
    QTimer closer;
    // A call that opens a modal dialog does not return until the dialog closes. The timer still
    // fires inside the dialog's own event loop and hides it, which lets the call come back.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogs << modal->objectName();
            modal->hide();
        }
    });
    closer.start(20);
    const QStringList folders = QString(CONTROL_PATH).split(':');
    // Owns the loaded controls for as long as the plain pointers gathered below are in use. The
    // fixture keeps its own Zeph.
    std::vector<std::unique_ptr<ax::Control>> loaded;
    for (const char* progId : {"vrlZeph.Chart", "vrlCoolButtons.CoolButton", "vrlCustomMsgBoxes.CustomMsgBox"}) {
        loaded.emplace_back(ax::LoadControl(progId, folders));
        ASSERT_TRUE(loaded.back()) << progId;
    }
    std::vector<ax::Control*> controls{zeph.get()};
    for (const auto& control : loaded)
        controls.push_back(control.get());
    int called = 0;
    for (ax::Control* control : controls) {
        for (const ax::DispEntry& entry : control->Dispids()) {
            if (entry.kind != ax::DispEntry::Method)
                continue;
            SCOPED_TRACE(std::string(control->ClassName()) + "." + entry.name);
            const QMetaObject* meta = control->metaObject();
            // Qt lists a slot with default arguments once for each shorter form too, so the
            // longest form is picked to cover all its parameters. Signals are passed over because
            // one could share the method's name.
            QMetaMethod widest;
            for (int i = 0; i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() != QMetaMethod::Signal && QString(method.name()) == entry.name &&
                    (!widest.isValid() || method.parameterCount() > widest.parameterCount()))
                    widest = method;
            }
            ASSERT_TRUE(widest.isValid()) << "no slot of that name";
            QVariantList args;
            // Object parameters get a null pointer, strings an empty text and the rest the text
            // "0", so numbers and Booleans must be converted from text.
            for (const QByteArray& type : widest.parameterTypes())
                args << (type.startsWith("QObject*") ? QVariant::fromValue<QObject*>(nullptr)
                         : type.contains("QString")  ? QVariant(QString())
                                                     : QVariant(QString("0")));
            try {
                ax::CallMethod(*control, entry.name, args);
            } catch (const ax::RuntimeError& error) {
                // A method may refuse these arguments with an error of its own. Only a failed
                // conversion or an unknown name counts against the dispatch table.
                EXPECT_NE(error.Number(), ax::errTypeMismatch);
                EXPECT_NE(error.Number(), ax::errNoMember);
            }
            ++called;
        }
    }
    // Guards against empty tables, with which the loops would pass without testing anything.
    EXPECT_GT(called, 0);
}

TEST_F(SwitchesTest, CardAndPinPagesByCardState)
{
    // cardPage and pinPage say whether each page is shown, and text is what the card tab says in
    // its place. State 2 appears twice because it is not enough by itself: the card page also
    // needs the space to have been read.
    struct Case {
        std::int16_t state;
        bool spaceRead;
        bool cardPage, pinPage;
        const char* text;
    };
    const Case cases[] = {
        {0, false, false, false, "Not connected"},
        {1, false, false, true, "Not personalized"},
        {2, false, false, true, "Cannot display, PIN not verified"},
        {2, true, true, true, ""},
    };
    zeph->SetInterfaceStyle(vrlZeph::UserStyle); // the card-state text without the admin's lead
    zeph->SetChangePIN(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The state is written straight into the control, so no card has to be brought into it.
        zeph->m_CardState = c.state;
        zeph->m_bCardSpaceRead = c.spaceRead;
        // The planted caption makes the last row meaningful: an empty text there means it was
        // cleared, not left alone.
        zeph->frmTab[0]->SetCaption("unset");
        zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
        EXPECT_EQ(zeph->picTabs[Zeph::TabCard]->Visible(), c.cardPage);
        EXPECT_EQ(zeph->frmTab[0]->Caption(), c.text);
        zeph->vsTabMain->SetCurrTab(Zeph::TabPIN);
        EXPECT_EQ(zeph->picTabs[Zeph::TabPIN]->Visible(), c.pinPage);
        // Leaving the tab makes the next row's switch to it a real change, which is what refreshes
        // the page.
        zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
    }
}

TEST_F(SwitchesTest, PersonalizePageByNameThenType)
{
    // before is the page current on arrival and page the one expected. Type 3 gives page 1 or 2
    // depending on the name, types 1 and 2 lead to page 0, and type 4 to page 2. Types 0 and 5
    // keep the page that was current.
    struct Case {
        const char* name;
        std::int32_t type;
        std::int16_t before, page;
    };
    const Case cases[] = {
        {"Tandrel morvalis 4k card", 3, 0, 1}, {"Morvalis 4K", 3, 0, 2}, {"Morvalis 4K", 1, 2, 0},
        {"x", 2, 2, 0},                         {"x", 4, 0, 2},          {"x", 0, 2, 2},
        {"x", 5, 1, 1},
    };
    // The personalize tab is available only under this style.
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    auto card = std::dynamic_pointer_cast<FakeCard>(zeph->m_cciCard);
    card->readers << "Reader";
    ASSERT_TRUE(card->Connect("Reader"));
    zeph->m_CardState = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        Iop().name = c.name;
        Iop().cardType = c.type;
        zeph->vsTabPerso->SetCurrTab(c.before);
        // Hidden before each switch, so the check shows that arriving on the tab brings the pages
        // back. With card state 0 they are hidden instead.
        zeph->vsTabPerso->SetVisible(false);
        zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
        EXPECT_EQ(zeph->vsTabPerso->CurrTab(), c.page);
        EXPECT_TRUE(zeph->vsTabPerso->Visible());
        zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
    }
    zeph->m_CardState = 0;
    zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
    EXPECT_FALSE(zeph->vsTabPerso->Visible());
}

TEST_F(SwitchesTest, PersonalizeInUserStyleOnlyClearsTheChangeMark)
{
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
    zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->vsTabMain->SetTabEnabled(Zeph::TabPersonalize, true); // reach it as the host could by SetTab
    zeph->m_CardState = 0;
    // With card state 0 the admin's version of this page would hide vsTabPerso. It stays visible
    // here, which shows that only the change mark is handled in the user style.
    zeph->vsTabPerso->SetVisible(true);
    zeph->m_bProfileChanged = true;
    // SetTab takes its argument by reference, so it needs a variable of the exact 16-bit type.
    std::int16_t tab = Zeph::TabPersonalize;
    zeph->SetTab(tab);
    EXPECT_FALSE(zeph->m_bProfileChanged);
    EXPECT_TRUE(zeph->vsTabPerso->Visible());
}

TEST_F(SwitchesTest, LeavingAChangedProfile)
{
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    std::vector<ax::FileDialogRequest> asked;
    const QString chosen = QString::fromStdString((videvov::testing::CurrentRoot() / "chosen.cpf").string());
    // Answers each file dialog with the chosen path and keeps the request, so the test can count
    // how often a name was asked for.
    ax::SetFileDialogHook([&](const ax::FileDialogRequest& r) -> std::optional<QString> {
        asked.push_back(r);
        return chosen;
    });
    // Plays one visit to the tab. The mark is set last, just before leaving, so nothing done on
    // arrival can clear it.
    auto leave = [&](std::int16_t page) {
        zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
        zeph->vsTabPerso->SetCurrTab(page);
        zeph->m_bProfileChanged = true;
        zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
    };
    // The older format's page asks nothing and keeps the mark.
    leave(1);
    EXPECT_TRUE(Box().shown.empty());
    EXPECT_TRUE(zeph->m_bProfileChanged);

    // No: nothing written, the next switch asks nothing.
    Box().answers.push_back({ax::vbNo, 0});
    // The answer is queued in advance because the box is asked and answered inside the tab switch.
    leave(2);
    ASSERT_EQ(Box().shown.size(), 1u);
    EXPECT_EQ(Box().shown[0].text, "Personalization profile has changed. Do you want to save?");
    EXPECT_FALSE(zeph->m_bProfileChanged);
    zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
    zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
    // The count still stands at one, so the second departure showed no further box.
    EXPECT_EQ(Box().shown.size(), 1u);
    EXPECT_TRUE(asked.empty());

    // Yes without a profile file: the writer asks for a name, which becomes the selected file.
    zeph->m_strProfileFile.clear();
    Box().answers.push_back({ax::vbYes, 0});
    leave(2);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(zeph->m_strProfileFile, chosen);
    EXPECT_TRUE(QFile::exists(chosen));
}

TEST_F(SwitchesTest, PinPageNoticeOnDisabledControlsInAdminStyle)
{
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    ax::Frame* frame = zeph->fraPINS[2];
    // The frame and the button are disabled by hand, so the notice can be tested without a card in
    // the matching state.
    frame->SetEnabled(false);
    ax::CommandButton* unblock = zeph->comChange[1];
    unblock->SetEnabled(false);
    const float right = static_cast<float>(frame->Left() + frame->Width());
    const float bottom = static_cast<float>(frame->Top() + frame->Height());
    // index is the page that receives the press. The frame's edges belong to it: its corners give
    // the notice and a point one unit to the right does not. The same point on page 1 gives
    // nothing. The button's notice keeps the ampersand of its caption.
    struct Case {
        std::int16_t index;
        float x, y;
        const char* notice; // nullptr: none
    };
    const Case cases[] = {
        {2, right, bottom, "The Change Unblock frame is disabled because the card is not personalized"},
        {2, static_cast<float>(frame->Left()), static_cast<float>(frame->Top()),
         "The Change Unblock frame is disabled because the card is not personalized"},
        {2, right + 1, bottom, nullptr},
        {1, right, bottom, nullptr},
        {2, static_cast<float>(unblock->Left()), static_cast<float>(unblock->Top() + unblock->Height()),
         "The &Unblock PIN... button is disabled because the card is not personalized"},
        // An enabled frame shows nothing.
        {2, static_cast<float>(zeph->fraPINS[0]->Left() + 10), static_cast<float>(zeph->fraPINS[0]->Top() + 10),
         nullptr},
    };
    QStringList logged;
    QObject::connect(zeph.get(), &Zeph::MessageLog, [&](QString& title, QString&, QString&, bool& error) {
        logged << title + (error ? " error" : "");
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice ? c.notice : "none");
        Box().shown.clear();
        zeph->picTabs_MouseDown(c.index, 1, 0, c.x, c.y);
        if (!c.notice) {
            EXPECT_TRUE(Box().shown.empty());
            continue;
        }
        ASSERT_EQ(Box().shown.size(), 1u);
        EXPECT_EQ(Box().shown[0].text, c.notice);
        EXPECT_EQ(Box().shown[0].icon, 64);
        EXPECT_EQ(Box().shown[0].title, "Zeph");
        // The notice is also passed on through MessageLog, without the error mark the handler
        // above would add.
        EXPECT_EQ(logged.last(), "ZephZeph");
    }
    // Outside AdminStyle nothing is explained.
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    // UserStyle hid the frame, so it is shown again. The missing box is then due to the style and
    // not to a hidden frame.
    frame->SetVisible(true);
    Box().shown.clear();
    zeph->picTabs_MouseDown(2, 1, 0, right, bottom);
    EXPECT_TRUE(Box().shown.empty());
}

TEST_F(SwitchesTest, SetTabOutsideTheStripChangesNothingAndTheLogoAsksForTheAboutBox)
{
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    QStringList status;
    QObject::connect(zeph.get(), &Zeph::StatusMsg, [&](QString& t) { status << t; });
    // The strip has tabs 0 to 4, so 9 and -1 lie beyond either end. Both must be ignored without
    // an error, a tab change or a status message.
    for (std::int16_t bad : {std::int16_t(9), std::int16_t(-1)}) {
        std::int16_t tab = bad;
        zeph->SetTab(tab);
        EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabCard);
    }
    EXPECT_TRUE(status.isEmpty());
    std::int16_t tab = Zeph::TabDigitalIDs;
    zeph->SetTab(tab);
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabDigitalIDs);
    // The valid switch raises exactly one status message, an empty one, and the two ignored calls
    // before it added none.
    EXPECT_EQ(status, QStringList{""});

    int about = 0;
    QObject::connect(zeph.get(), &Zeph::ShowAbout, [&] { ++about; });
    // The handler is called directly, and it only asks the host for the about box by raising
    // ShowAbout once.
    zeph->picLogo_DblClick();
    EXPECT_EQ(about, 1);
}

} // namespace
