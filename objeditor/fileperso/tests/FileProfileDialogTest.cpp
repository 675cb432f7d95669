// The file-card profile dialogs, both variants: the form, Init's table, typing
// through QTest, the live values, the key-generation switch, the cautions,
// validation, OK and Cancel, card removal, and the way from the profile pane.
#include "FilePersoFixture.h"

#include "vrlZeph/CPFAdvancedForm.h"
#include "vrlZeph/frmCPFAdvancedFile.h"
#include "vrlZeph/frmCPFAdvancedFile2048.h"
#include "vrlZeph/modMain.h"

#include "ax/Convert.h"
#include "ax/FileControls.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

#include <QTest>
#include <QTimer>

#include <string>

namespace fileperso {
namespace {

using vrlZeph::CPFAdvancedFileForm;

// The caller's variables, which Init receives by address. Unchanged, the defaults pass validation
// in both variants, so a test sets just the fields it is about. The large total leaves room for
// key generation.
struct Profile {
    QString file = "card.cpf", keys = "1", keys2048 = "1", pub = "100", pri = "100";
    std::int16_t capi = 1, pkcs11 = 0, genKey = 0, protMode = 0, setTransPort = 0;
    QString transPort, total = "99999999", pinAttempts = "8", unblockAttempts = "8";
    std::int32_t favorSpeed = vrlZeph::Signing_Speed;
};

// Builds the form directly on the fixture's Zeph, without the profile pane, and runs each test for
// both variants. A test calls Make for a bare form or Open for one filled by Init; message boxes
// are recorded by the double instead of being shown.
class FileProfileDialogTest : public FilePersoFixture, public testing::WithParamInterface<bool> {
public:
    // The form was built on *zeph, so it is deleted before the base class cleans up. Deleting a
    // null form is harmless when a test made none.
    void TearDown() override
    {
        delete form;
        FilePersoFixture::TearDown();
    }

    bool Wide() const { return GetParam(); }

    // The factory is set just around the construction, because the form creates its message box
    // there; that also makes the cast to MsgBoxDouble valid. An earlier form is not deleted here,
    // so a test that loops must delete it first. msgs is renewed along with the form.
    CPFAdvancedFileForm* Make()
    {
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        if (Wide())
            form = new vrlZeph::frmCPFAdvancedFile2048(*zeph);
        else
            form = new vrlZeph::frmCPFAdvancedFile(*zeph);
        vrlZeph::SetMsgBoxFactory({});
        msgs = static_cast<MsgBoxDouble*>(form->ksmMsgBox);
        return form;
    }
    // The profile is moved into the member before its addresses are taken, since a local would be
    // gone while the form is still in use. The 1024-bit variant gets null for the 2048-bit key
    // count and for the optimisation, the two values it has no controls for.
    CPFAdvancedFileForm* Open(Profile p = {})
    {
        profile = std::move(p);
        Make();
        vrlZeph::FileProfileArgs args{zeph.get(),        &profile.file,         &profile.keys,
                                      Wide() ? &profile.keys2048 : nullptr,
                                      &profile.pub,      &profile.pri,          &profile.capi,
                                      &profile.pkcs11,   &profile.genKey,       &profile.protMode,
                                      &profile.setTransPort, &profile.transPort, &profile.total,
                                      &profile.pinAttempts, &profile.unblockAttempts,
                                      Wide() ? &profile.favorSpeed : nullptr};
        form->Init(args);
        return form;
    }
    // Focus moves and typed keys depend on an active window, so tests that type call this after
    // Open.
    void ShowActive()
    {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }
    ax::TextBox* Box(int i) const { return form->txtPerso[static_cast<std::size_t>(i)]; }
    ax::CheckBox* Check(int i) const { return form->chkPerso[static_cast<std::size_t>(i)]; }
    // Flattens the recorded messages to "text |icon| title" in the order they appeared, so one
    // comparison covers the wording, icon, title, count and order.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (const auto& s : msgs->shown)
            out.push_back(s.text.toStdString() + " |" + std::to_string(s.icon) + "| " + s.title.toStdString());
        return out;
    }
    // The selection makes the first key replace the old text. Keys go in one at a time, so the
    // filter and the clamp run on the intermediate texts too.
    void Type(int box, const QString& keys)
    {
        Box(box)->setFocus();
        Box(box)->selectAll();
        QTest::keyClicks(Box(box), keys);
    }
    // The box need not end up empty: a lower bound of 1 puts "1" back.
    void Clear(int box)
    {
        Box(box)->selectAll();
        QTest::keyClick(Box(box), Qt::Key_Backspace);
    }

    Profile profile;
    CPFAdvancedFileForm* form = nullptr;
    MsgBoxDouble* msgs = nullptr;
};

std::string Variant(const testing::TestParamInfo<bool>& info) { return info.param ? "For2048" : "For1024"; }

TEST_P(FileProfileDialogTest, FreshFormHasItsOwnControlsSizeAndBounds)
{
    // Init is not called, so the values checked here are the ones the constructor sets.
    Make();
    EXPECT_EQ(form->objectName(), Wide() ? "frmCPFAdvancedFile2048" : "frmCPFAdvancedFile");
    EXPECT_EQ(form->windowTitle(), "Personalization File Settings");
    // The 2048-bit form is 690 twips taller, with the same width.
    EXPECT_EQ(form->size(), QSize(static_cast<int>(ax::TwipsToPixels(5250)),
                                  static_cast<int>(ax::TwipsToPixels(Wide() ? 3915 : 3225))));
    EXPECT_FALSE(form->bOK);
    struct Spin {
        int index;
        const char* text;
        int maxLength, increment, min, max, value;
    };
    // The 1024-bit key count may be 0 only in the 2048-bit dialog, where a 2048-bit key can take
    // its place. The upper bound of the two space boxes is one below the largest signed 32-bit
    // number.
    std::vector<Spin> spins = {{0, "1", 2, 1, Wide() ? 0 : 1, 15, 1}, {1, "0", 5, 50, 0, 2147483646, 0},
                               {2, "0", 5, 50, 0, 2147483646, 0},     {4, "8", 2, 1, 1, 15, 8},
                               {5, "8", 2, 1, 0, 15, 8}};
    if (Wide())
        spins.push_back({6, "1", 2, 1, 0, 15, 1});
    for (const Spin& s : spins) {
        SCOPED_TRACE(s.index);
        auto* box = qobject_cast<ax::TextBox*>(form->Control("txtPerso", s.index));
        auto* updown = qobject_cast<ax::UpDown*>(form->Control("updPerso", s.index));
        // Stops the test before a missing control is dereferenced.
        ASSERT_TRUE(box && updown);
        EXPECT_EQ(box->Text(), s.text);
        EXPECT_EQ(box->MaxLength(), s.maxLength);
        EXPECT_TRUE(box->alignment() & Qt::AlignRight);
        EXPECT_EQ(updown->Increment(), s.increment);
        EXPECT_EQ(updown->Min(), s.min);
        EXPECT_EQ(updown->Max(), s.max);
        EXPECT_EQ(updown->Value(), s.value);
    }
    const std::pair<const char*, int> named[] = {{"txtPerso", 3},    {"txtPerso", 7},         {"chkPerso", 0},
                                                 {"chkPerso", 4},    {"optAsciiHex", 0},      {"optAsciiHex", 1},
                                                 {"cmdOK", 0},       {"cmdOK", 1},            {"lblLabels", 6},
                                                 {"updPerso", 6},    {"optOptimizations", 0}, {"optOptimizations", 1},
                                                 {"frmeOptimize", -1}};
    for (const auto& [name, index] : named) {
        const bool only2048 = (index == 6) || std::string(name) == "optOptimizations" ||
                              std::string(name) == "frmeOptimize";
        // A control must exist if both variants have it or if this is the 2048-bit form. So
        // "lblLabels" 6 has to be found in one run and has to be null in the other.
        EXPECT_EQ(form->Control(name, index) != nullptr, !only2048 || Wide()) << name << index;
    }
    EXPECT_TRUE(Box(3)->Locked());
    EXPECT_EQ(Box(7)->MaxLength(), 16);
    EXPECT_TRUE(form->optAsciiHex[1]->Value());
    EXPECT_EQ(Check(4)->Caption(), "&Set Transport Key");
    EXPECT_EQ(Check(4)->ToolTipText(), "Select this option to create a new transport key: write this number down!");
    if (Wide()) {
        // Neither choice is marked until Init selects one from the profile.
        EXPECT_FALSE(form->optOptimizations[0]->Value());
        EXPECT_FALSE(form->optOptimizations[1]->Value());
        EXPECT_EQ(form->optOptimizations[1]->Caption(), "Car&d Space");
    }
}

TEST_P(FileProfileDialogTest, InitFillsTheBoxesAndWritesTheLiveValues)
{
    Profile p;
    p.keys = "3";
    // Above the bound of 15, as are the PIN attempts below, to show that the two boxes treat it
    // differently: the key count is cut to "15", while the attempts text stays "20".
    p.keys2048 = "20";
    p.pub = "250";
    p.pri = "500";
    p.capi = 0;
    p.pkcs11 = 1;
    p.protMode = 1;
    p.setTransPort = 1;
    p.transPort = "0102030405060708";
    p.pinAttempts = "20";
    p.unblockAttempts = "";
    p.favorSpeed = vrlZeph::Card_Space;
    // The opposite of the profile's choice, so the 2048-bit run proves that Init wrote the value
    // and the 1024-bit run proves that it left it alone.
    zeph->m_FavorSpeed = vrlZeph::Signing_Speed;
    // Taken before Init, as the check below asks for at least one redraw and not for an exact
    // number.
    const int updates = zeph->m_totalGraphUpdates;
    Open(p);
    EXPECT_EQ(Box(0)->Text(), "3");
    EXPECT_EQ(Box(1)->Text(), "500");
    EXPECT_EQ(Box(2)->Text(), "250");
    EXPECT_EQ(Box(3)->Text(), "card.cpf");
    EXPECT_EQ(Box(7)->Text(), "0102030405060708");
    // The attempt boxes keep their texts for validation; their spinners take the bound.
    EXPECT_EQ(Box(4)->Text(), "20");
    EXPECT_EQ(form->updPerso[4]->Value(), 15);
    EXPECT_EQ(Box(5)->Text(), "");
    // An empty text counts as 0 for the spinner, which is within this box's bounds.
    EXPECT_EQ(form->updPerso[5]->Value(), 0);
    EXPECT_EQ(form->updPerso[1]->Value(), 500);
    EXPECT_EQ(Check(0)->Value(), 0);
    EXPECT_EQ(Check(1)->Value(), 1);
    EXPECT_EQ(Check(3)->Value(), 1);
    EXPECT_EQ(Check(4)->Value(), 1);
    EXPECT_EQ(zeph->m_NumIDs, "3");
    EXPECT_EQ(zeph->m_PriSpace, "500");
    EXPECT_EQ(zeph->m_PubSpace, "250");
    EXPECT_GT(zeph->m_totalGraphUpdates, updates);
    if (Wide()) {
        EXPECT_EQ(Box(6)->Text(), "15"); // limited at once
        EXPECT_EQ(form->updPerso[6]->Value(), 15);
        EXPECT_EQ(zeph->m_NumIDs_2048, "15");
        EXPECT_TRUE(form->optOptimizations[1]->Value());
        EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Card_Space);
    } else {
        EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Signing_Speed);
    }
    // Protected mode with PKCS #11: no caution while hidden.
    EXPECT_TRUE(msgs->shown.empty());
}

TEST_P(FileProfileDialogTest, ASavedKeyCountOfZeroOpensAsTheLowerBound)
{
    Profile p;
    p.keys = "0";
    Open(p);
    EXPECT_EQ(Box(0)->Text(), Wide() ? "0" : "1");
    EXPECT_EQ(zeph->m_NumIDs, Wide() ? "0" : "1");
    // The spinner has to agree with the box, or the next arrow click would start from a different
    // number.
    EXPECT_EQ(form->updPerso[0]->Value(), Wide() ? 0 : 1);
}

TEST_P(FileProfileDialogTest, KeyGenerationFollowsTheCardAndTheSpace)
{
    // genKey is what the profile asks for, keyGenBefore what Zeph held, and the last four columns
    // the outcome. A card that cannot generate disables the switch. If the switch was off as well,
    // the 2048-bit form writes 0 while the 1024-bit form leaves the earlier 1.
    struct Case {
        const char* what;
        bool connected, canGenerate;
        std::int16_t genKey;
        const char* total;
        std::int16_t keyGenBefore;
        bool enabled;
        std::int16_t checked, keyGen;
        bool spaceMessage;
    } cases[] = {
        {"card generates, enough space", true, true, 1, "99999999", 0, true, 1, 1, false},
        {"card generates, too little space", true, true, 1, "0", 1, true, 0, 0, true},
        {"card cannot generate", true, false, 1, "99999999", 1, false, 0, 0, false},
        {"card cannot generate, switch off", true, false, 0, "99999999", 1, false, 0, static_cast<std::int16_t>(Wide() ? 0 : 1), false},
        {"no card", false, false, 1, "99999999", 7, true, 1, 1, false},
        {"no card, switch off", false, true, 0, "99999999", 7, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete form;
        form = nullptr;
        // Set before Open, because Init is where the switch is enabled or disabled.
        card->iop->canGenerateKeys = c.canGenerate;
        if (!c.connected)
            card->Disconnect();
        else if (card->ConnectedReader().isEmpty())
            card->Connect("Reader 0");
        // The cases without a card use 7, which is neither on nor off, to tell an untouched value
        // from a written 0 or 1.
        zeph->m_KeyGen = c.keyGenBefore;
        Profile p;
        p.genKey = c.genKey;
        p.total = c.total;
        Open(p);
        EXPECT_EQ(Check(2)->isEnabled(), c.enabled);
        EXPECT_EQ(Check(2)->Value(), c.checked);
        // With no card and the switch off, no click runs and nothing is written, so the table's
        // keyGen column is not used for that case.
        if (c.connected || c.genKey) {
            EXPECT_EQ(zeph->m_KeyGen, c.keyGen);
        } else {
            EXPECT_EQ(zeph->m_KeyGen, 7); // untouched without a card and without a click
        }
        EXPECT_EQ(Shown(), c.spaceMessage ? std::vector<std::string>{std::string(CPFAdvancedFileForm::kNoSpace) +
                                                                     " |48| Zeph"}
                                          : std::vector<std::string>{});
    }
}

TEST_P(FileProfileDialogTest, CheckingKeyGenerationTestsTheSpaceOfTheProfileAsItStood)
{
    Open();
    // The total is set to exactly what the profile needs with key generation off. Equality must be
    // accepted, so the click goes through without a message.
    form->m_totalVal = QString::number(zeph->GetPersonalizeSpaceRequired());
    zeph->m_KeyGen = 0;
    Check(2)->click();
    EXPECT_EQ(zeph->m_KeyGen, 1);
    EXPECT_TRUE(msgs->shown.empty());
    Check(2)->click();
    EXPECT_EQ(zeph->m_KeyGen, 0);

    // One byte less than needed is the nearest failing total: the box unchecks itself, the live
    // value stays 0 and the message appears.
    form->m_totalVal = QString::number(zeph->GetPersonalizeSpaceRequired() - 1);
    Check(2)->click();
    EXPECT_EQ(Check(2)->Value(), 0);
    EXPECT_EQ(zeph->m_KeyGen, 0);
    EXPECT_EQ(Shown(), std::vector<std::string>{std::string(CPFAdvancedFileForm::kNoSpace) + " |48| Zeph"});
}

TEST_P(FileProfileDialogTest, CautionsOnlyWhileVisible)
{
    const std::string a = std::string(vrlZeph::CPFAdvancedForm::kCautionA) + " |48| Zeph";
    const std::string b = std::string(vrlZeph::CPFAdvancedForm::kCautionB) + " |48| Zeph";
    // Turning protected mode on brings the first caution whenever PKCS #11 is on, with or without
    // CryptoAPI. Turning it off brings the second one only if both are on. The hidden rows repeat
    // two of these and expect silence.
    struct Case {
        std::int16_t capi, pkcs11, mode;
        bool visible;
        std::vector<std::string> shown;
    } cases[] = {
        {1, 1, 1, true, {a}}, {0, 1, 1, true, {a}},  {1, 0, 1, true, {}},  {1, 1, 0, true, {b}},
        {0, 1, 0, true, {}},  {1, 1, 1, false, {}}, {1, 1, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capi << c.pkcs11 << c.mode << c.visible);
        delete form;
        Profile p;
        p.capi = c.capi;
        p.pkcs11 = c.pkcs11;
        // Opens with the opposite mode, so that setting the box below is a real change and its
        // handler runs.
        p.protMode = static_cast<std::int16_t>(1 - c.mode);
        Open(p);
        // Shown only after Init, so the filling itself cannot add a caution to the list.
        if (c.visible)
            form->show();
        Check(3)->SetValue(c.mode);
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_EQ(Check(3)->Value(), c.mode); // the caution undoes nothing
        form->hide();
    }
    form->hide();
}

TEST_P(FileProfileDialogTest, TypingClampsAndStoresAtOnce)
{
    Open();
    ShowActive();
    Clear(0);
    // After the first key the box holds "2", which is allowed; the second makes it "20", which is
    // cut to "15" at once.
    Type(0, "20");
    EXPECT_EQ(Box(0)->Text(), "15");
    EXPECT_EQ(zeph->m_NumIDs, "15");
    Clear(0);
    // With a lower bound of 0 the box may stay empty and is stored as "0". With a lower bound of 1
    // the box is refilled with "1", and the same text is stored.
    EXPECT_EQ(Box(0)->Text(), Wide() ? "" : "1");
    EXPECT_EQ(zeph->m_NumIDs, Wide() ? "0" : "1");
    Clear(1);
    EXPECT_EQ(zeph->m_PriSpace, "0");
    Type(1, "75");
    EXPECT_EQ(zeph->m_PriSpace, "75");
    // The space captions follow.
    EXPECT_EQ(zeph->lblLabels[27]->Caption(),
              "Space Required: " + QString::number(zeph->GetPersonalizeSpaceRequired()) + " bytes");
    Clear(2);
    Type(2, "9");
    EXPECT_EQ(zeph->m_PubSpace, "9");
    // The attempt boxes have no live value.
    const QString before = zeph->m_PINAttempts;
    // Attempts reach Zeph only when OK is accepted, so typing here must not change it.
    Type(4, "3");
    EXPECT_EQ(zeph->m_PINAttempts, before);
    if (Wide()) {
        Clear(6);
        Type(6, "7");
        EXPECT_EQ(zeph->m_NumIDs_2048, "7");
    }
    // A spinner arrow steps the box within its bounds and runs the same handling.
    form->updPerso[1]->SetValue(75);
    Box(1)->SetText("75");
    const int updates = zeph->m_totalGraphUpdates;
    form->updPerso[1]->Step(true);
    // One step is the increment of 50, so 75 becomes 125.
    EXPECT_EQ(Box(1)->Text(), "125");
    EXPECT_EQ(zeph->m_PriSpace, "125");
    EXPECT_GT(zeph->m_totalGraphUpdates, updates);
}

TEST_P(FileProfileDialogTest, TypingFilters)
{
    Open();
    ShowActive();
    // Box 3 is locked and box 7 has its own filter, so both are left out here.
    for (int i : {0, 1, 2, 4, 5}) {
        SCOPED_TRACE(i);
        Clear(i);
        // Rejected characters must not use up the two places some of these boxes have. The
        // remaining "12" lies within the bounds of all five, so the clamp does not alter it.
        Type(i, "a-1 x2");
        EXPECT_EQ(Box(i)->Text(), "12");
    }
    // In hex mode "g" is dropped and the other letters are raised to capitals.
    Type(7, "ag0f");
    EXPECT_EQ(Box(7)->Text(), "A0F");
    form->optAsciiHex[0]->click();
    // Eight characters give the same key length as sixteen hex digits.
    EXPECT_EQ(Box(7)->MaxLength(), 8);
    // Switching the mode converted the earlier digits, so the box is emptied before the ASCII
    // filter is tried.
    Clear(7);
    Type(7, "ag-");
    EXPECT_EQ(Box(7)->Text(), "ag-");
    // Enter moves the focus on and presses no button.
    Box(0)->setFocus();
    QTest::keyClick(Box(0), Qt::Key_Return);
    // Lets pending events run, in case the focus change was queued.
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), Box(0));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(msgs->shown.empty());
}

TEST_P(FileProfileDialogTest, KeyBoxSwitchesBetweenAsciiAndHex)
{
    Open();
    form->optAsciiHex[0]->click();
    Box(7)->SetText("abc");
    form->optAsciiHex[1]->click();
    // Three characters become three pairs of digits: 61, 62 and 63. Switching back below must give
    // the same text, so changing the mode loses nothing.
    EXPECT_EQ(Box(7)->Text(), "616263");
    EXPECT_EQ(Box(7)->MaxLength(), 16);
    form->optAsciiHex[0]->click();
    EXPECT_EQ(Box(7)->Text(), "abc");
}

TEST_P(FileProfileDialogTest, OptimisationIsWrittenAtOnce)
{
    if (!Wide())
        GTEST_SKIP() << "no optimisation choice";
    Open();
    // Written by Init from the default profile, before any click.
    EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Signing_Speed);
    const int updates = zeph->m_totalGraphUpdates;
    form->optOptimizations[1]->click();
    EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Card_Space);
    // One click must cause exactly one redraw; the handler must not run a second time for the
    // option that is switched off.
    EXPECT_EQ(zeph->m_totalGraphUpdates, updates + 1);
    form->optOptimizations[0]->click();
    EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Signing_Speed);
}

TEST_P(FileProfileDialogTest, ValidationShowsOneMessageForEachFailingRuleInOrder)
{
    const std::string title = " | Zeph -Personalize Card";
    // Builds the same "text |icon| title" form as Shown. The first two characters of title are cut
    // off because the text here already supplies the bar, which leaves " Zeph -Personalize Card"
    // behind the icon.
    auto m = [&](const char* text, int icon) { return std::string(text) + " |" + std::to_string(icon) + "|" + title.substr(2); };
    const std::string key = m("Invalid Transport Key", 16);
    // The one message whose icon differs between the two variants.
    const std::string neither = m("Either CryptoAPI or PKCS #11 must be enabled", Wide() ? 16 : 48);
    // change alters the default profile, and wide and narrow list the messages expected from each
    // variant, in order. Narrow has no message for a key count of 0, because opening already
    // raised it to 1. An empty private space counts as 0. A three-digit key breaks two rules and
    // is reported twice, a twelve-digit key once. A bad key is ignored while the transport key is
    // not to be set.
    struct Case {
        const char* what;
        std::function<void(Profile&)> change;
        std::vector<std::string> wide, narrow;
    } cases[] = {
        {"valid", [](Profile&) {}, {}, {}},
        {"no 1024-bit key, one 2048-bit key", [](Profile& p) { p.keys = "0"; }, {}, {}},
        {"no key at all", [](Profile& p) { p.keys = "0"; p.keys2048 = "0"; },
         {m("Total number of Private Keys cannot be less than 1", 48)}, {}},
        {"both spaces 0", [](Profile& p) { p.pub = "0"; p.pri = ""; },
         {m("Public Space cannot be less than 1", 48), m("Private Space cannot be less than 1", 48)},
         {m("Public Space cannot be less than 1", 48), m("Private Space cannot be less than 1", 48)}},
        {"attempts", [](Profile& p) { p.pinAttempts = "0"; p.unblockAttempts = "16"; },
         {m("Number of Pin Attempts cannot be less than 1", 48),
          m("Number of unblock Pin Attempts cannot be greater than 15", 48)},
         {m("Number of Pin Attempts cannot be less than 1", 48),
          m("Number of unblock Pin Attempts cannot be greater than 15", 48)}},
        {"attempts above", [](Profile& p) { p.pinAttempts = "99"; },
         {m("Number of Pin Attempts cannot be greater than 15", 48)},
         {m("Number of Pin Attempts cannot be greater than 15", 48)}},
        {"no interface", [](Profile& p) { p.capi = 0; p.pkcs11 = 0; }, {neither}, {neither}},
        {"3 hex digits", [](Profile& p) { p.setTransPort = 1; p.transPort = "ABC"; }, {key, key}, {key, key}},
        {"12 hex digits", [](Profile& p) { p.setTransPort = 1; p.transPort = "0102030405AB"; }, {key}, {key}},
        {"16 hex digits", [](Profile& p) { p.setTransPort = 1; p.transPort = "0102030405060708"; }, {}, {}},
        {"empty key", [](Profile& p) { p.setTransPort = 1; }, {key}, {key}},
        {"pasted text that is not hex", [](Profile& p) { p.setTransPort = 1; p.transPort = "01020304050607GZ"; },
         {key}, {key}},
        {"key not set", [](Profile& p) { p.transPort = "xyz"; }, {}, {}},
        {"everything", [](Profile& p) {
             // Breaks one or more rules in each group at once, to show that a failure does not end
             // the checking and that the order holds. The 1024-bit list lacks just the key count
             // message.
             p.keys = "0"; p.keys2048 = "0"; p.pub = "0"; p.pri = "0"; p.pinAttempts = "0"; p.unblockAttempts = "99";
             p.setTransPort = 1; p.transPort = "1"; p.capi = 0; p.pkcs11 = 0; },
         {m("Total number of Private Keys cannot be less than 1", 48), m("Public Space cannot be less than 1", 48),
          m("Private Space cannot be less than 1", 48), m("Number of Pin Attempts cannot be less than 1", 48),
          m("Number of unblock Pin Attempts cannot be greater than 15", 48), key, key, neither},
         {m("Public Space cannot be less than 1", 48), m("Private Space cannot be less than 1", 48),
          m("Number of Pin Attempts cannot be less than 1", 48),
          m("Number of unblock Pin Attempts cannot be greater than 15", 48), key, key, neither}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Open makes a new form without deleting the old one, so the previous case's form goes
        // here.
        delete form;
        Profile p;
        c.change(p);
        Open(p);
        const auto& expected = Wide() ? c.wide : c.narrow;
        // Validation is called directly first and then through OK; both must give the same
        // messages, so the list is cleared in between.
        EXPECT_EQ(form->ValidDataInput(), expected.empty());
        EXPECT_EQ(Shown(), expected);
        msgs->shown.clear();
        form->cmdOK->click();
        // OK sets the flag only when there was nothing to report.
        EXPECT_EQ(form->bOK, expected.empty());
        EXPECT_EQ(Shown(), expected);
        // Even texts that are empty or not hex must end in a message and not in a trapped error.
        EXPECT_TRUE(trapped.empty());
    }
}

TEST_P(FileProfileDialogTest, ValidationReadsBoxesOutsideTheirBounds)
{
    // Key counts that slip past the clamp (text set under a changed bound) still fail at OK.
    Open();
    // With the spinner's bound raised to 99 the clamp lets "16" stand, but validation keeps to its
    // own limit of 15.
    form->updPerso[0]->SetMax(99);
    Box(0)->SetText("16");
    EXPECT_FALSE(form->ValidDataInput());
    // The wording differs since only the 2048-bit dialog has to say which of its two key counts is
    // meant.
    EXPECT_EQ(msgs->shown.at(0).text, Wide() ? "Number of Private 1024 Keys cannot be greater than 15"
                                              : "Number of Private Keys cannot be greater than 15");
}

TEST_P(FileProfileDialogTest, OkTurnsAnAsciiKeyIntoHexAndCancelClears)
{
    Profile p;
    p.setTransPort = 1;
    Open(p);
    form->optAsciiHex[0]->click();
    // Eight characters are a complete key: they become sixteen digits, which is the length
    // validation accepts.
    Box(7)->SetText("abcdefgh");
    form->cmdOK->click();
    EXPECT_TRUE(form->bOK);
    EXPECT_TRUE(form->optAsciiHex[1]->Value());
    EXPECT_EQ(Box(7)->Text(), "6162636465666768");
    // bOK is true at this point, so the check below shows that Cancel takes an earlier OK back.
    form->cmdCancel->click();
    EXPECT_FALSE(form->bOK);

    // A failing key stays in hex.
    form->optAsciiHex[0]->click();
    // Too short: three characters give six digits. The conversion happens before the key is
    // rejected, so the box is left with "616263".
    Box(7)->SetText("abc");
    form->bOK = false;
    form->cmdOK->click();
    EXPECT_FALSE(form->bOK);
    EXPECT_EQ(Box(7)->Text(), "616263");
}

// The names from Variant replace the default number in the test names, so a failure says which
// dialog it belongs to.
INSTANTIATE_TEST_SUITE_P(Both, FileProfileDialogTest, testing::Bool(), Variant);

} // namespace
} // namespace fileperso
