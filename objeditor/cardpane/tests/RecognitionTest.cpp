// Card recognition on connect over the fake card objects: the families,
// the PIN tab, the available space, the card state and the pane captions.
#include "CardStateFixture.h"

namespace {

using vrlZeph::AdminStyle;
using vrlZeph::UserStyle;
using vrlZeph::Zeph;

// Connects the editor control to fake cards and checks what recognition leaves behind: captions,
// tooltips, PIN controls, space figures, events and connection state. A test first sets up the
// fakes for reader, card and dialogs, then connects through ConnectIn, or through MakeEditor and
// ConnectToReader when the control needs settings in between. Dialog answers have to be queued
// before connecting, because the PIN entry opens while the connection is still running. Several
// tests also expect the transaction depth to return to 0, on success and on failure alike, so that
// no path leaves the card locked.
const QString kLead = "\r\n   ";
// Compared letter for letter with the control's caption and also passed to SetErrorMsg, where the
// exact text selects the tooltip; change it only together with the control's own text.
const char* const kNotCorrect = "The card is not personalized correctly, this view is not avaiable";

class RecognitionTest : public CardStateTest {};

TEST_F(RecognitionTest, AnUnrecognisedCardIsRefusedWithItsSpacedAtr)
{
    struct Case {
        std::int32_t type;
        QByteArray atr;
        const char* shownAtr;
    };
    // The types lie outside 1 to 4, the range the family rows below use. The last row has no ATR
    // bytes, so its message must show empty brackets: "Test Card ()."
    const Case cases[] = {
        {0, QByteArray::fromHex("3B0214500A"), "3B 02 14 50 0A"},
        {5, QByteArray::fromHex("3B0214500A"), "3B 02 14 50 0A"},
        {-1, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        iop.cardType = c.type;
        iop.atr = c.atr;
        ConnectIn(AdminStyle);
        const QString message = kLead + "Card is unrecognized -- Test Card (" + c.shownAtr + ")." + kLead +
                                "Cannot connect to that card";
        // Stops the test here on an empty list, since first() below needs at least one element.
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.first(), "Connected card");
        // Even a refused card ends with the status text cleared and then the connect button
        // enabled again, in that order.
        EXPECT_EQ(events.mid(events.size() - 2), (QStringList{"StatusMsg ", "ButtonConnect True"}));
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_EQ(zeph->m_CardState, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(zeph->frmTab[i]->Caption(), message);
            EXPECT_EQ(zeph->frmTab[i]->ToolTipText(), "The card you inserted is not supported");
        }
        // One box per round is expected, in the later rounds too; the assertion also guards the
        // index 0 used below.
        ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
        EXPECT_EQ(MsgBoxDouble::allShown[0].text, message);
        EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 16);
        EXPECT_EQ(MsgBoxDouble::allShown[0].title, "Zeph");
        EXPECT_EQ(iop.transactionDepth, 0);
    }
}

// The PIN tab after recognition, by family, personalisation and style.
struct FamilyCase {
    const char* name;
    std::int32_t type;
    bool personalized;
    std::int32_t style;
    // Matters in UserStyle: fraPINS(0) is expected enabled only when this is set and the card is
    // personalised. The personalised Admin rows expect it enabled although this is false.
    bool changePIN;
    // 2 for a personalised card and 1 for a connected card that is not; 0 is left for no
    // connection.
    std::int32_t state;
    const char* caption; // without the Admin lead
    // Compared in AdminStyle only; for UserStyle the test expects an empty tooltip whatever stands
    // here.
    const char* tooltip;
    // Visible and enabled, by object name.
    std::vector<std::pair<const char*, bool>> visible, enabled;
    const char* tab3;
    std::int16_t userLength, unblockLength; // the boxes' limits; 0: not set
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FamilyCase. Without it a failing row is printed as raw bytes instead of its name.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class FamilyTest : public CardStateTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyTest, FitsThePinTabAndTellsTheState)
{
    const FamilyCase& c = GetParam();
    iop.cardType = c.type;
    card.personalized = c.personalized;
    SetPinVerifiedOnCard(true); // file-system cards need no PIN entry
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    MakeEditor(c.style);
    // Needs the editor that MakeEditor has just built, and has to come before the connection whose
    // result depends on it.
    zeph->SetChangePIN(c.changePIN);
    events.clear();
    ASSERT_TRUE(zeph->ConnectToReader("Test Reader"));
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, c.state);
    // The same row text serves both styles: "personalized" is expected as "\r\n   personalized" in
    // AdminStyle and unchanged in UserStyle.
    const QString caption = (c.style == AdminStyle ? kLead : QString()) + c.caption;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(zeph->frmTab[i]->Caption(), caption) << i;
        EXPECT_EQ(zeph->frmTab[i]->ToolTipText(), c.style == AdminStyle ? c.tooltip : "") << i;
    }
    // Searches only the fraPINS and comChange arrays. An unknown name is recorded as a failure and
    // gives null, so callers test the pointer and the remaining names are still checked.
    // ADD_FAILURE is used because a fatal assertion returns void and cannot stand in a lambda that
    // returns a value.
    auto byName = [&](const char* name) -> const ax::StdControl* {
        for (auto* frame : zeph->fraPINS)
            if (frame->objectName() == name)
                return frame;
        for (auto* button : zeph->comChange)
            if (button->objectName() == name)
                return button;
        ADD_FAILURE() << name;
        return nullptr;
    };
    for (const auto& [name, visible] : c.visible) {
        if (auto* control = byName(name)) {
            EXPECT_EQ(control->Visible(), visible) << name;
        }
    }
    for (const auto& [name, enabled] : c.enabled) {
        if (auto* control = byName(name)) {
            EXPECT_EQ(control->Enabled(), enabled) << name;
        }
    }
    EXPECT_EQ(zeph->vsTabMain->tabText(Zeph::TabPersonalize), c.tab3);
    // Blank rows carry 0 and skip this block: the limits are globals that may still hold an
    // earlier card's values, so there is nothing definite to compare.
    if (c.userLength) {
        EXPECT_EQ(vrlZeph::g_iMaxUserPINLen, c.userLength);
        EXPECT_EQ(vrlZeph::g_iMaxUnblockPINLen, c.unblockLength);
        EXPECT_EQ(zeph->txtChange[0]->MaxLength(), c.userLength);
        EXPECT_EQ(zeph->txtChange[2]->MaxLength(), c.userLength);
        // The unblock box depends on the family: types 1 and 2 use txtChange(7), types 3 and 4 use
        // txtChange(3). For type 4 that means box 3 with a limit of 16.
        const int unblockBox = c.type <= 2 ? 7 : 3;
        EXPECT_EQ(zeph->txtChange[unblockBox]->MaxLength(), c.unblockLength);
    }
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(iop.transactionDepth, 0);
    // The editor's own transaction count has to balance as well as the depth seen by the fake.
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

// The file-system family shows frame 2 with button 3 in AdminStyle, while the Java controls stay
// hidden.
const std::vector<std::pair<const char*, bool>> kFsAdminShown = {
    {"fraPINS(1)", false}, {"fraPINS(2)", true}, {"comChange(3)", true}, {"comChange(5)", false},
    {"comChange(6)", false}};
const std::vector<std::pair<const char*, bool>> kFsUserShown = {
    {"fraPINS(1)", false}, {"fraPINS(2)", false}, {"comChange(3)", false}, {"comChange(5)", false},
    {"comChange(6)", false}};
const std::vector<std::pair<const char*, bool>> kJavaAdminShown = {
    {"fraPINS(1)", true}, {"fraPINS(2)", false}, {"comChange(3)", false}, {"comChange(5)", true},
    {"comChange(6)", true}};
// Button 6 remains visible for a Java card in UserStyle, unlike frame 1 and button 5, which need
// AdminStyle.
const std::vector<std::pair<const char*, bool>> kJavaUserShown = {
    {"fraPINS(1)", false}, {"fraPINS(2)", false}, {"comChange(3)", false}, {"comChange(5)", false},
    {"comChange(6)", true}};

// Blank and personalised rows share their visible lists, since visibility follows family and
// style; the enabled lists carry the difference made by personalisation. The limits are 8 and 8
// for the file-system family, 12 and 16 for Java.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyTest,
    ::testing::Values(
        FamilyCase{"fs_personalised_admin", 1, true, AdminStyle, false, 2, "personalized",
                   "This card is personalized correctly", kFsAdminShown,
                   {{"fraPINS(0)", true}, {"fraPINS(2)", true}, {"comChange(1)", true}}, "Repersonalize", 8, 8},
        FamilyCase{"fs16k_personalised_user_no_change", 2, true, UserStyle, false, 2, "personalized", "",
                   kFsUserShown, {{"fraPINS(0)", false}, {"comChange(1)", true}}, "Repersonalize", 8, 8},
        FamilyCase{"fs_blank_admin", 1, false, AdminStyle, false, 1, kNotCorrect, "This card must be personalized",
                   kFsAdminShown, {{"fraPINS(0)", false}, {"fraPINS(2)", false}, {"comChange(1)", false}},
                   "Personalize", 0, 0},
        FamilyCase{"fs_blank_user", 2, false, UserStyle, true, 1, kNotCorrect, "", kFsUserShown,
                   {{"fraPINS(0)", false}}, "Personalize", 0, 0},
        FamilyCase{"java_personalised_admin", 3, true, AdminStyle, false, 2, "personalized",
                   "This card is personalized correctly", kJavaAdminShown,
                   {{"fraPINS(0)", true}, {"fraPINS(1)", true}, {"comChange(1)", true}}, "Repersonalize", 12, 16},
        FamilyCase{"java32k_personalised_user_change", 4, true, UserStyle, true, 2, "personalized", "",
                   kJavaUserShown, {{"fraPINS(0)", true}}, "Repersonalize", 12, 16},
        FamilyCase{"java_blank_admin", 4, false, AdminStyle, false, 1, kNotCorrect,
                   "This card must be personalized", kJavaAdminShown,
                   {{"fraPINS(0)", false}, {"fraPINS(1)", false}, {"comChange(1)", false}}, "Personalize", 0, 0}));

// With both calls working a Java card gives 16, as in the family rows. Here one call fails at a
// time, and the connection must still succeed.
TEST_F(RecognitionTest, AJavaCardsUnblockLengthFallsBackWhenItsPolicyCannotBeHad)
{
    struct Case {
        const char* name;
        bool selectable, readable;
        std::int16_t unblock;
    };
    const Case cases[] = {
        {"selection fails: the user PIN's policy answers", false, true, 12},
        {"read fails: the previous card's length stays", true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iop.cardType = 3;
        // Removes the error left by the previous row; otherwise the failed selection of the first
        // row would also decide the second.
        card.raises.clear();
        // Errors are keyed by call and argument, so only the calls for PIN 2 fail and the user
        // PIN's length is still read. The cast is needed because the literal is above the signed
        // 32-bit range.
        if (!c.selectable)
            card.raises["SelectPin 2"] = static_cast<std::int32_t>(0x80041007U);
        if (!c.readable)
            card.raises["MaxLength 2"] = static_cast<std::int32_t>(0x80041007U);
        // Differs from the lengths 8, 12 and 16 that the fakes report, so finding 5 afterwards
        // shows that the old value was kept.
        vrlZeph::g_iMaxUnblockPINLen = 5;
        dialogs.actions.push_back(DialogScript::EnterPin("1234"));
        ConnectIn(AdminStyle);
        EXPECT_TRUE(zeph->m_bConnected);
        EXPECT_EQ(vrlZeph::g_iMaxUserPINLen, 12);
        EXPECT_EQ(vrlZeph::g_iMaxUnblockPINLen, c.unblock);
        EXPECT_EQ(zeph->txtChange[4]->MaxLength(), c.unblock);
    }
}

TEST_F(RecognitionTest, TheAvailableSpaceOfAFileSystemCard)
{
    struct Case {
        const char* name;
        bool personalized, found;
        int rootSize;
        const char* available;
    };
    // Personalised: 1000 + 24 + 24 = 1048, and 1001 is first rounded up to 1004, giving 1052. A
    // card not personalised starts 40 lower: 1048 - 40 = 1008. Without a root the sum is 0, and
    // the 40 taken off would make it negative, so 1 is the floor there.
    const Case cases[] = {
        // The fake file system has both directories empty: 24 bytes each.
        {"multiple of 4", true, true, 1000, "1048"},
        {"one above", true, true, 1001, "1052"},
        {"not personalised", false, true, 1000, "1008"},
        {"no root, personalised", true, false, 1000, "0"},
        {"no root, not personalised", false, false, 1000, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.personalized = c.personalized;
        // A root size of 0 stands for a root that is not found.
        SetRootSize(c.found ? c.rootSize : 0);
        SetPinVerifiedOnCard(true);
        ConnectIn(AdminStyle);
        EXPECT_TRUE(zeph->m_bConnected);
        EXPECT_EQ(zeph->shpSpace[5]->Tag(), c.available);
        EXPECT_EQ(zeph->shpSpace[4]->Tag(), "0");
        EXPECT_EQ(zeph->lblLabels[27]->Caption(), "Space Required: 0 bytes");
        EXPECT_EQ(zeph->lblSpace[2]->Caption(), QString("0 / ") + c.available + " bytes");
        // value(0) yields an empty string when nothing was drawn, so a missing pie fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(zeph->m_cardPaneCalls.value(0), "DrawPie picFileSpace shpSpace(4) shpSpace(5) 1 True");
    }
}

TEST_F(RecognitionTest, UserStyleComputesNoSpace)
{
    SetPinVerifiedOnCard(true);
    ConnectIn(UserStyle);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->shpSpace[5]->Tag(), "0"); // its design value
    EXPECT_FALSE(zeph->m_cardPaneCalls.join(",").contains("DrawPie"));
}

TEST_F(RecognitionTest, ASpaceBeyondSixteenBitsTakesTheDisconnectPath)
{
    // 32767 still fits a signed 16-bit integer, but 32768 does not. The overflow must end like any
    // failed connection, with state 0, no open transaction and the mouse pointer restored.
    SetRootSize(32767); // rounded up to 32768
    SetPinVerifiedOnCard(true);
    ConnectIn(AdminStyle);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 0);
    EXPECT_EQ(iop.transactionDepth, 0);
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
}

TEST_F(RecognitionTest, ACardNotPersonalisedCorrectlyGetsNoPinCheck)
{
    // A non-zero check result alone puts the card in state 1. The connection stays up, but PIN
    // status, PIN entry and card information are all skipped, which is why no dialog answer is
    // queued.
    card.persoCheck = 1;
    ConnectIn(AdminStyle);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 1);
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_FALSE(card.calls.contains("PinStatus"));
    EXPECT_FALSE(events.contains("StatusMsg Getting Card Information"));
    EXPECT_EQ(zeph->frmTab[1]->Caption(), kLead + kNotCorrect);
    EXPECT_EQ(zeph->frmTab[1]->ToolTipText(), "This card must be personalized");
    EXPECT_EQ(iop.transactionDepth, 0);
}

TEST_F(RecognitionTest, AStepThatNeedsThePinRunsAgainAfterItIsVerified)
{
    iop.cardType = 3;
    card.personalized = false;
    card.raises["IsPersonalized"] = RUDEdi::kUserPinNeeded;
    dialogs.actions.push_back([this](QWidget* w) {
        // The error is cleared before the PIN is entered, because the step is repeated once the
        // entry succeeds. IsPersonalized is therefore called twice, failing first and then
        // answering, with a single dialog between.
        card.raises.clear();
        DialogScript::EnterPin("1234")(w);
    });
    ConnectIn(AdminStyle);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 1);
    EXPECT_EQ(card.calls.count("IsPersonalized"), 2);
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
}

TEST_F(RecognitionTest, AStepThatNeedsThePinDisconnectsWhenItIsNotGiven)
{
    iop.cardType = 3;
    card.raises["IsPersonalized"] = RUDEdi::kUserPinNeeded;
    // Closing the entry without a PIN means no second attempt: the call count stays at 1 and the
    // card is disconnected.
    dialogs.actions.push_back(DialogScript::Close());
    ConnectIn(AdminStyle);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(card.calls.count("IsPersonalized"), 1);
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(iop.transactionDepth, 0);
}

TEST_F(RecognitionTest, AnyOtherErrorDisconnects)
{
    // An error other than kUserPinNeeded must not lead to a retry; it ends the connection and
    // raises Disconnected.
    card.raises["MaxPinLength"] = 57;
    SetPinVerifiedOnCard(true);
    ConnectIn(AdminStyle);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 0);
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_TRUE(events.contains("Disconnected"));
}

TEST_F(RecognitionTest, TheCardPaneComesFirstOnlyOnTheCardTab)
{
    for (const auto& [tab, paneFirst] : {std::pair{Zeph::TabCard, true}, std::pair{Zeph::TabGINA, false},
                                         std::pair{Zeph::TabDigitalIDs, false}}) {
        SCOPED_TRACE(tab);
        SetPinVerifiedOnCard(true);
        MakeEditor(AdminStyle);
        zeph->vsTabMain->SetTabEnabled(tab, true);
        zeph->vsTabMain->SetCurrTab(tab);
        bool paneBeforeIds = false;
        int paneRefreshes = 0;
        // Connected after MakeEditor, since the connection belongs to that editor object. On the
        // card tab the card information text arrives first, so the count is 1 at "Adding
        // Containers" and the flag becomes true. On the other tabs the count is still 0 at that
        // point and the flag stays false.
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [&](QString& t) {
            if (t == "Getting Card Information")
                ++paneRefreshes;
            if (t == "Adding Containers")
                paneBeforeIds = paneRefreshes > 0;
        });
        ASSERT_TRUE(zeph->ConnectToReader("Test Reader"));
        EXPECT_EQ(paneBeforeIds, paneFirst);
        // The tab changes only the order; the pane is refreshed exactly once either way.
        EXPECT_EQ(paneRefreshes, 1);
    }
}

TEST_F(RecognitionTest, TheStatusTextsAndTheirTooltips)
{
    struct Case {
        QString text;
        QString adminCaption, adminTip;
    };
    // A text that already begins with the lead does not get a second one, and its tooltip is still
    // found. An empty text leaves the lead alone as caption, and a text without a matching key
    // clears the tooltip.
    const Case cases[] = {
        {"Not connected", kLead + "Not connected", "Please insert a smart card"},
        {"personalized", kLead + "personalized", "This card is personalized correctly"},
        {kNotCorrect, kLead + kNotCorrect, "This card must be personalized"},
        {"Cannot display, PIN not verified", kLead + "Cannot display, PIN not verified",
         "This card is personalized correctly, but PIN is not verified"},
        {"Not personalized", kLead + "Not personalized", ""},
        {"", kLead, ""},
        {kLead + "personalized", kLead + "personalized", "This card is personalized correctly"},
        {"Personalized", kLead + "Personalized", ""}, // the key is compared case-sensitively
    };
    MakeEditor(AdminStyle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        zeph->SetErrorMsg(c.text);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(zeph->frmTab[i]->Caption(), c.adminCaption);
            EXPECT_EQ(zeph->frmTab[i]->ToolTipText(), c.adminTip);
        }
        // Only captions 0 to 3 carry the card state; the fifth has to stay untouched.
        EXPECT_EQ(zeph->frmTab[4]->Caption(), "");
    }
    // In UserStyle the text is shown exactly as passed, including a lead it already contains, and
    // never with a tooltip.
    MakeEditor(UserStyle);
    for (const Case& c : cases) {
        zeph->SetErrorMsg(c.text);
        EXPECT_EQ(zeph->frmTab[0]->Caption(), c.text);
        EXPECT_EQ(zeph->frmTab[0]->ToolTipText(), "");
    }
}

} // namespace
