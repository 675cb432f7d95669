// The card tab: label, flags, object chart, space figures and pies, the
// label's Apply button, the size of a card directory and the time-out retries.
#include "CardStateFixture.h"
#include "ChartDouble.h"

#include "vrlZeph/CardPane.h"

#include "errortrap/ErrorTrap.h"

#include <QPointer>

#include <cmath>

namespace {

using vrlZeph::AdminStyle;
using vrlZeph::UserStyle;
using vrlZeph::Zeph;

// Compared as a whole, including the two spaces between the sentences.
constexpr const char* kTimeoutQuestion = "Timeout on card.  Do you want to try again?";

// Runs the card tab over the fake card with a recording chart in place of the real control. A test
// sets up the card, calls Connect, changes what the refresh is to meet, and then checks the
// controls and the recorded calls. Connect may be called repeatedly in one test, and each call
// starts from cleared records.
class CardPaneTest : public CardStateTest {
protected:
    void SetUp() override
    {
        CardStateTest::SetUp();
        // The factory has to be in place before MakeEditor, since the chart is created together
        // with the editor.
        m_previousChart = vrlZeph::SetChartFactory([this](const QString& progId, QWidget* parent) -> ax::Control* {
            EXPECT_EQ(progId, "vrlZeph.Chart");
            auto* made = new ChartDouble(parent);
            chart = made;
            return made;
        });
        SetPinVerifiedOnCard(true); // the file-system pre-check verifies without asking
    }
    void TearDown() override
    {
        CardStateTest::TearDown();
        // The factory set in SetUp captures this fixture, so it must not outlive it. Restoring the
        // saved one also undoes a factory that a test has set itself.
        vrlZeph::SetChartFactory(m_previousChart);
    }

    // Connects a card of the type; a Java card's PIN check is answered with the right PIN.
    void Connect(std::int32_t cardType, std::int32_t style = AdminStyle)
    {
        // The type is set before connecting, because recognition and the need for a PIN dialog
        // depend on it.
        iop.cardType = cardType;
        if (cardType >= 3)
            dialogs.actions.push_back(DialogScript::EnterPin("1234"));
        ConnectIn(style);
        // A failed ASSERT leaves just this helper: the test itself runs on, with the records not
        // cleared.
        ASSERT_TRUE(zeph->m_bConnected);
        Reset();
    }
    // Connecting already fills the pane and leaves calls and events behind; clearing them lets a
    // test compare whole lists of what its own refresh did. Answers still queued in
    // dialogs.actions and MsgBoxDouble::script are kept.
    void Reset()
    {
        events.clear();
        MsgBoxDouble::allShown.clear();
        dialogs.seen.clear();
        card.calls.clear();
        files.calls.clear();
        zeph->m_cardPaneCalls.clear();
        if (chart)
            chart->calls.clear();
    }
    // The order is private free, private total, public free, public total.
    QStringList Tags() const
    {
        QStringList tags;
        for (int i = 0; i < 4; ++i)
            tags << zeph->shpSpace[i]->Tag();
        return tags;
    }
    // As many objects of each kind (by collection name) as counts gives, and no others.
    void AddObjects(const std::map<QString, std::int32_t>& counts)
    {
        // The fake card outlives a single case, so the objects of the case before must go first.
        card.containers.clear();
        card.certificates.clear();
        card.publicKeys.clear();
        card.privateKeys.clear();
        card.dataObjects.clear();
        for (const auto& [kind, count] : counts)
            for (int i = 1; i <= count; ++i) {
                // A name that matches none of the four tested below ends up as a data object, so a
                // misspelt kind would not be noticed here.
                const QString label = kind + " " + QString::number(i);
                if (kind == "Containers")
                    card.AddContainer(label);
                else if (kind == "Certificates")
                    card.AddCert(label, {});
                else if (kind == "PublicKeys")
                    card.AddPublicKey(label);
                else if (kind == "PrivateKeys")
                    card.AddPrivateKey(label);
                else
                    card.AddDataObject(label);
            }
    }
    // The pies for private and public space are drawn on the tab itself; the file-space pie goes
    // to picFileSpace and is left out by this filter.
    QStringList Pies() const { return zeph->m_cardPaneCalls.filter("picTabs(1)"); }

    // The chart belongs to its parent widget. The QPointer turns null when that widget is
    // destroyed, which is why Reset tests it before use.
    QPointer<ChartDouble> chart;

private:
    vrlZeph::ChartFactory m_previousChart;
};

TEST_F(CardPaneTest, TheCardTabsControlsStandAtTheirPlaces)
{
    MakeEditor();
    struct Place {
        const char* name;
        double left, top, width, height;
    };
    // Positions and sizes are in twips. The warning shares its top, 3660, with the two captions
    // lblLabels(10) and lblLabels(11) and spans both, so it and they must not show together.
    const Place places[] = {
        {"txtCardLabel", 1080, 60, 3675, 285},  {"comCardLabelApply", 4800, 60, 675, 285},
        {"chkEnableds(1)", 3630, 400, 255, 255}, {"chkEnableds(2)", 60, 680, 255, 255},
        {"lblLabels(11)", 300, 3660, 1875, 255}, {"lblLabels(10)", 3000, 3660, 1875, 255},
        {"shpSpace(0)", 270, 4590, 1875, 855},  {"shpSpace(3)", 3000, 4710, 1875, 855},
        {"lblSpace(0)", 330, 5610, 1875, 195},  {"lblSpace(1)", 3030, 5610, 1875, 195},
        {"lblV1Warning", 420, 3660, 4995, 735},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        // Searching below the card tab also proves that the control stands on that tab and not on
        // another. A widget that is not found stays null through the cast, so the one assertion
        // covers both failures.
        auto* widget = zeph->picTabs[Zeph::TabCard]->findChild<QWidget*>(p.name);
        auto* control = dynamic_cast<ax::StdControl*>(widget);
        ASSERT_NE(control, nullptr);
        // The twips as placed (shown at the nearest pixel).
        EXPECT_EQ(control->Left(), p.left);
        EXPECT_EQ(control->Top(), p.top);
        EXPECT_EQ(control->Width(), p.width);
        EXPECT_EQ(control->Height(), p.height);
    }
    EXPECT_EQ(zeph->txtCardLabel->MaxLength(), 32);
    EXPECT_EQ(zeph->comCardLabelApply->Caption(), "&Apply");
    EXPECT_EQ(zeph->comCardLabelApply->ToolTipText(), "Click to save card label");
    EXPECT_EQ(zeph->lblCheckbox[3]->Caption(), "Protected Mode Enabled");
    EXPECT_FALSE(zeph->chkEnableds[0]->Enabled());
    EXPECT_FALSE(zeph->lblV1Warning->Visible());
    EXPECT_FALSE(zeph->lblLabels[12]->Visible());
    // Before a connection all four figures are 1; disconnecting brings them back to this state.
    EXPECT_EQ(Tags(), (QStringList{"1", "1", "1", "1"}));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->objectName(), "chartObjects");
    EXPECT_EQ(chart->parentWidget(), zeph->picTabs[Zeph::TabCard]);
}

// The legend's squares, shown by a caller, draw as the boxes of their style
// sheet did: the colour inside a one-pixel black frame.
TEST_F(CardPaneTest, TheLegendSquaresDrawTheirColourInABlackFrame)
{
    MakeEditor();
    for (const auto& [index, colour] : {std::pair{12, "#ff0000"}, std::pair{13, "#00ff00"}}) {
        SCOPED_TRACE(index);
        ax::Label* box = zeph->lblLabels[index];
        // The reference has the same parent and geometry as the square, so the two pictures can
        // differ only by how the frame and the colour are drawn.
        ax::Label reference(box->parentWidget());
        reference.setGeometry(box->geometry());
        reference.setFrameShape(QFrame::Box);
        reference.setAutoFillBackground(true);
        reference.setStyleSheet(QString("background-color: %1; border: 1px solid black;").arg(colour));
        box->SetVisible(true);
        // Both pictures are brought to one format, because QImage does not treat images of
        // different formats as equal.
        const QImage drawn = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), expected.size());
        EXPECT_EQ(drawn, expected);
        // Two labels that both drew nothing would be equal as well, so a corner and the centre are
        // checked against fixed colours.
        EXPECT_EQ(drawn.pixelColor(0, 0), QColor(Qt::black));
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(colour));
    }
}

TEST_F(CardPaneTest, LabelFlagsAndTheChartScale)
{
    struct Case {
        std::map<QString, std::int32_t> counts;
        const char* maximum;
    };
    // In these cases the top of the scale is a multiple of 5 above the tallest bar, and 5 without
    // objects: a bar of 4 gives 5, one of 5 already gives 10, and one of 12 gives 15.
    const Case cases[] = {
        {{}, "Maximum 5"},
        {{{"PrivateKeys", 4}}, "Maximum 5"},
        {{{"Containers", 5}, {"Certificates", 1}}, "Maximum 10"},
        {{{"PublicKeys", 12}, {"DataObjects", 3}}, "Maximum 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        AddObjects(c.counts);
        card.label = "Alice's card";
        card.capi = false;
        card.protectedMode = true;
        Connect(1);
        zeph->RefreshCardPane();
        EXPECT_EQ(zeph->txtCardLabel->text(), "Alice's card");
        // Box 0 is clear because capi is false, and box 3 is ticked by protectedMode. The Tag
        // carries the same state as the tick, as text.
        const std::int16_t ticked[] = {0, 1, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(zeph->chkEnableds[i]->Tag(), i == 0 ? "0" : "1");
            EXPECT_EQ(zeph->chkEnableds[i]->Value(), ticked[i]);
        }
        ASSERT_NE(chart, nullptr);
        auto count = [&](const char* kind) { return c.counts.count(kind) ? c.counts.at(kind) : 0; };
        const QString bar = " 255 " + QString::number(vrlZeph::kUsedForeColor);
        // The whole list is compared, so the order counts too: Clear must come before the items,
        // or a repeated refresh would add its bars to the old ones.
        EXPECT_EQ(chart->calls, (QStringList{"Clear", c.maximum, "Division 5",
                                             QString("AddItem PubKeys %1").arg(count("PublicKeys")) + bar,
                                             QString("AddItem PriKeys %1").arg(count("PrivateKeys")) + bar,
                                             QString("AddItem Certs %1").arg(count("Certificates")) + bar,
                                             QString("AddItem DataObjs %1").arg(count("DataObjects")) + bar,
                                             QString("AddItem Conts %1").arg(count("Containers")) + bar}));
        // isHidden asks about the chart itself, whereas isVisible would also require its window to
        // be on the screen.
        EXPECT_FALSE(chart->isHidden());
        // The empty message at the end clears the status line. Other tests take it as the sign
        // that a refresh ran through to its end.
        EXPECT_EQ(events, (QStringList{"StatusMsg Getting Card Information",
                                       "StatusMsg Getting Card Information (calculating used object space)",
                                       "StatusMsg Getting Card Information (reading total and free data space)",
                                       "StatusMsg "}));
        EXPECT_TRUE(files.calls.contains("FindFile /3F00/3F11"));
        // The editor's own counter and the fake card's depth must both return to 0, which shows
        // that the transactions begun were also ended.
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_EQ(iop.transactionDepth, 0);
    }
}

TEST_F(CardPaneTest, SpaceFiguresByCardType)
{
    struct Case {
        std::int32_t cardType;
        QStringList tags;
        const char* privateCaption;
        const char* publicCaption;
    };
    // Types 1 and 2 show no private space and 60 bytes less of public space: 61 free becomes 1 and
    // 1000 in total becomes 940. Types 3 and 4 show the card's figures unchanged. The captions
    // give total minus free, so 940 - 1 and 1000 - 61 both come to 939.
    const Case cases[] = {
        {1, {"0", "0", "1", "940"}, "0 / 0 bytes used", "939 / 940 bytes used"},
        {2, {"0", "0", "1", "940"}, "0 / 0 bytes used", "939 / 940 bytes used"},
        {3, {"59", "60", "61", "1000"}, "1 / 60 bytes used", "939 / 1000 bytes used"},
        {4, {"59", "60", "61", "1000"}, "1 / 60 bytes used", "939 / 1000 bytes used"},
    };
    card.privateFree = 59;
    card.privateTotal = 60;
    card.publicFree = 61;
    card.publicTotal = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cardType);
        Connect(c.cardType);
        zeph->RefreshCardPane();
        EXPECT_EQ(Tags(), c.tags);
        EXPECT_EQ(zeph->lblSpace[0]->Caption(), c.privateCaption);
        EXPECT_EQ(zeph->lblSpace[1]->Caption(), c.publicCaption);
        EXPECT_TRUE(zeph->m_bCardSpaceRead);
        EXPECT_TRUE(zeph->lblSpace[0]->Visible());
        EXPECT_FALSE(zeph->lblV1Warning->Visible());
    }

    // A card type the pane does not know keeps the figures as they were.
    Connect(1);
    zeph->DisconnectFromReader();
    EXPECT_EQ(Tags(), (QStringList{"1", "1", "1", "1"}));
    Connect(1);
    // Connecting has filled the figures, so they are set back by hand. The type changes only
    // afterwards, so that the refresh and not the connection meets the unknown one.
    for (int i = 0; i < 4; ++i)
        zeph->shpSpace[i]->SetTag("1");
    iop.cardType = 7;
    zeph->RefreshCardPane();
    EXPECT_EQ(Tags(), (QStringList{"1", "1", "1", "1"}));
    // The captions are still written from the tags that were kept: 1 - 1 used of 1.
    EXPECT_EQ(zeph->lblSpace[0]->Caption(), "0 / 1 bytes used");
    EXPECT_EQ(zeph->lblSpace[1]->Caption(), "0 / 1 bytes used");
}

TEST_F(CardPaneTest, ThePiesTakeTheFreeShares)
{
    struct Case {
        const char* name;
        std::int32_t privateFree, privateTotal, publicFree, publicTotal;
        QStringList pies;
    };
    // A share is free divided by total: 50 / 100 gives 0.5 and 250 / 1000 gives 0.25.
    const Case cases[] = {
        {"halves",
         50, 100, 250, 1000,
         {"DrawPie picTabs(1) shpSpace(0) shpSpace(1) 0.5 True", "DrawPie picTabs(1) shpSpace(2) shpSpace(3) 0.25 False"}},
        // A private total of 0 makes the free figure itself the share.
        {"private total 0",
         3, 0, 1000, 1000,
         {"DrawPie picTabs(1) shpSpace(0) shpSpace(1) 3 True", "DrawPie picTabs(1) shpSpace(2) shpSpace(3) 1 False"}},
        // The older format: a warning in place of the captions, and no pies.
        {"older format", 10, 20, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.privateFree = c.privateFree;
        card.privateTotal = c.privateTotal;
        card.publicFree = c.publicFree;
        card.publicTotal = c.publicTotal;
        // Type 3 passes the card's figures on as they are; types 1 and 2 would replace the private
        // ones with 0.
        Connect(3);
        zeph->RefreshCardPane();
        EXPECT_EQ(Pies(), c.pies);
        // A public total of 0 is what marks the older format, whatever the private figures are.
        const bool older = c.publicTotal == 0;
        EXPECT_EQ(zeph->lblV1Warning->Visible(), older);
        for (ax::Label* label : {zeph->lblSpace[0], zeph->lblSpace[1], zeph->lblLabels[10], zeph->lblLabels[11]})
            EXPECT_EQ(label->Visible(), !older);
        ASSERT_NE(chart, nullptr);
        EXPECT_EQ(chart->calls.value(0), "Clear");
    }
}

TEST_F(CardPaneTest, ACardNotPersonalised)
{
    card.publicTotal = 1000;
    Connect(1);
    // Changed after connecting, so that the connection runs as for a personalised card and the
    // refresh alone meets the blank one.
    card.personalized = false;
    card.label = "Blank";

    // Connected by the control: the chart and the figures are still filled, no pies are drawn.
    zeph->RefreshCardPane();
    EXPECT_EQ(zeph->txtCardLabel->text(), "Blank");
    EXPECT_EQ(chart->calls.value(0), "Clear");
    // The free figure is 0 on the card and stays 0; the 60 bytes taken off the total of 1000 do
    // not make it negative.
    EXPECT_EQ(Tags(), (QStringList{"0", "0", "0", "940"}));
    EXPECT_TRUE(Pies().isEmpty());

    // Not connected by the control: nothing on the tab but the label and the flags changes.
    Reset();
    // A refresh that went on would write 0 and 940 here, so 7 shows that the figures were not
    // touched.
    for (int i = 0; i < 4; ++i)
        zeph->shpSpace[i]->SetTag("7");
    zeph->lblSpace[0]->SetCaption("unchanged");
    // The flag alone is lowered while the fake card stays reachable, so the label and the flags
    // can still be read. It is raised again after the refresh, to match the connection that still
    // exists.
    zeph->m_bConnected = false;
    card.label = "Other";
    card.pkcs11 = false;
    zeph->RefreshCardPane();
    zeph->m_bConnected = true;
    EXPECT_EQ(zeph->txtCardLabel->text(), "Other");
    EXPECT_EQ(zeph->chkEnableds[1]->Value(), 0);
    EXPECT_TRUE(chart->calls.isEmpty());
    EXPECT_EQ(Tags(), (QStringList{"7", "7", "7", "7"}));
    EXPECT_EQ(zeph->lblSpace[0]->Caption(), "unchanged");
    EXPECT_FALSE(files.calls.contains("FindFile /3F00/3F11"));
}

TEST_F(CardPaneTest, WithoutTheUserPinThePublicFiguresAreZero)
{
    card.privateFree = 100;
    card.privateTotal = 200;
    card.publicFree = 300;
    card.publicTotal = 400;
    Connect(3);
    zeph->RefreshCardPane();
    EXPECT_EQ(Tags(), (QStringList{"100", "200", "300", "400"}));

    // The PIN from connecting is forgotten, both the flag and the text, so that the refresh has to
    // ask; the dialog is then closed without an answer.
    zeph->m_bPINVerified = false;
    zeph->m_strUserPIN.clear();
    dialogs.actions.push_back(DialogScript::Close());
    zeph->RefreshCardPane();
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
    // The private figures are still stored although the caption does not show them, while the
    // public ones become 0.
    EXPECT_EQ(Tags(), (QStringList{"100", "200", "0", "0"}));
    EXPECT_EQ(zeph->lblSpace[0]->Caption(), "(invalid PIN not verified)");
    EXPECT_EQ(zeph->lblSpace[1]->Caption(), "(invalid PIN not verified)");
    EXPECT_FALSE(zeph->m_bCardSpaceRead);
    EXPECT_EQ(iop.transactionDepth, 0);
}

TEST_F(CardPaneTest, WithoutTheChartControlTheRestIsFilled)
{
    // Set before Connect, as the editor asks for its chart while it is being made. The fixture's
    // chart pointer stays null throughout this test.
    vrlZeph::SetChartFactory([](const QString&, QWidget*) -> ax::Control* { return nullptr; });
    card.publicTotal = 1000;
    Connect(1);
    EXPECT_EQ(zeph->chartObjects, nullptr);
    card.label = "No chart";
    zeph->RefreshCardPane();
    EXPECT_EQ(zeph->txtCardLabel->text(), "No chart");
    EXPECT_EQ(Tags(), (QStringList{"0", "0", "0", "940"}));
    EXPECT_EQ(Pies().size(), 2);
    EXPECT_EQ(events.last(), "StatusMsg ");
}

TEST_F(CardPaneTest, TimeoutsOfTheRefresh)
{
    // The reading of the label fails the given number of times and then succeeds. The answers are
    // those queued for the question, and questions is how often it must have appeared.
    struct Case {
        const char* name;
        int failures;
        long number;
        std::int32_t lastError;
        std::deque<int> answers;
        int questions;
        bool labelRead;
    };
    // Failures 1 to 4 are repeated silently and the fifth asks. The count goes on after a Yes, so
    // with 7 failures the fifth, sixth and seventh each ask, which makes 3 questions. Error 57 is
    // enough by itself here, and so is a LastError of 121 beside another number.
    const Case cases[] = {
        {"four silent retries", 4, 57, 0, {}, 0, true},
        {"the fifth asks, Yes repeats", 5, 57, 0, {ax::vbYes}, 1, true},
        {"No skips the step", 5, 57, 0, {ax::vbNo}, 1, false},
        {"the counter is not reset", 7, 57, 0, {ax::vbYes, ax::vbYes, ax::vbYes}, 3, true},
        {"LastError 121 with another number", 5, 0x80042001, 121, {ax::vbYes}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.label = "Before";
        // The connection reads "Before" into the box, so the text afterwards tells whether the
        // step was repeated with success or skipped.
        Connect(1);
        card.label = "After";
        // Set after connecting, as the connection reads the label too and would use up the
        // failures.
        card.failures["Label"] = c.failures;
        card.failNumber = c.number;
        iop.lastErrorCode = c.lastError;
        for (int answer : c.answers)
            MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(answer));
        zeph->RefreshCardPane();
        // Put back before the next case, whose connection would otherwise start with this error
        // code.
        iop.lastErrorCode = 0;
        EXPECT_EQ(ShownTexts(), QStringList(c.questions, kTimeoutQuestion));
        if (!MsgBoxDouble::allShown.empty()) {
            EXPECT_EQ(MsgBoxDouble::allShown[0].title, "Zeph");
            EXPECT_EQ(MsgBoxDouble::allShown[0].icon, ax::vbQuestion);
            EXPECT_EQ(MsgBoxDouble::allShown[0].style, ax::vbYesNo);
        }
        EXPECT_EQ(zeph->txtCardLabel->text(), c.labelRead ? "After" : "Before");
        // The refresh went on after the step.
        EXPECT_EQ(events.last(), "StatusMsg ");
        EXPECT_EQ(iop.transactionDepth, 0);
    }
}

TEST_F(CardPaneTest, APresetTimeoutAnswerRetriesUnseen)
{
    Connect(1);
    // With this setting the fifth failure is answered with a retry by the control itself; no
    // answer is queued for a message box.
    zeph->SetMsgTimeoutError(2);
    card.label = "After";
    card.failures["Label"] = 5;
    zeph->RefreshCardPane();
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());
    EXPECT_EQ(zeph->txtCardLabel->text(), "After");
}

TEST_F(CardPaneTest, AnyOtherErrorIsReportedAndTheStepSkipped)
{
    // Box 1 is clear after connecting and the flag is raised afterwards, so its tick at the end
    // proves that the flags were read after the label step had failed.
    card.pkcs11 = false;
    Connect(1);
    card.label = "After";
    card.pkcs11 = true;
    card.failures["Label"] = 1;
    // Neither 57 nor accompanied by a LastError of 121, so a single failure ends the step without
    // a retry.
    card.failNumber = 5;
    std::vector<long> trapped;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    zeph->RefreshCardPane();
    // The hook refers to the local vector, so it has to be taken out before the test returns.
    errortrap::SetDialogHook(previous);
    EXPECT_EQ(trapped, std::vector<long>{5});
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());
    // The label read while connecting stays in the box.
    EXPECT_EQ(zeph->txtCardLabel->text(), "Test");
    EXPECT_EQ(zeph->chkEnableds[1]->Value(), 1);
    EXPECT_TRUE(files.calls.contains("FindFile /3F00/3F11"));
    EXPECT_EQ(events.last(), "StatusMsg ");
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(iop.transactionDepth, 0);
}

TEST_F(CardPaneTest, TheSizeOfACardDirectory)
{
    using E = cardobjects::testing::FakeDirectory::Entry;
    using D = cardobjects::testing::FakeDirectory;
    constexpr int file = IOPLib::ftFile, dir = IOPLib::ftDirectory;
    struct Case {
        const char* name;
        std::map<QString, D> dirs;
        std::int32_t total;
    };
    // A directory counts 24 plus its own size, and a file 16 plus its size, each size rounded up
    // to a multiple of 4: a file of 5 gives 24 + 16 + 8 = 48. Files of size 0 and the entry with
    // id FFFF add nothing. In the last case the subdirectory adds 24 + 4 + 20 and the file of 8
    // after it adds 24, 96 in all.
    const Case cases[] = {
        {"empty", {{"/3F00/D", D{0, {}}}}, 24},
        {"own size 5", {{"/3F00/D", D{5, {}}}}, 32},
        {"file of 1", {{"/3F00/D", D{0, {E{0x10, file, 1}}}}}, 44},
        {"file of 4", {{"/3F00/D", D{0, {E{0x10, file, 4}}}}}, 44},
        {"file of 5", {{"/3F00/D", D{0, {E{0x10, file, 5}}}}}, 48},
        {"file of 0 and FFFF", {{"/3F00/D", D{0, {E{0x10, file, 0}, E{0xFFFF, file, 8}}}}}, 24},
        {"subdirectory",
         {{"/3F00/D", D{0, {E{0x0A1, dir, 0}, E{0x11, file, 8}}}}, {"/3F00/D/A1", D{4, {E{0x12, file, 3}}}}},
         24 + (24 + 4 + 20) + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connect also clears files.calls, so the look-ups compared after the loop are those of
        // the last case alone.
        Connect(1);
        // Replaced after connecting, because the connection still needs the fixture's own
        // directories.
        files.directories = c.dirs;
        EXPECT_EQ(zeph->GetCardDirTotalSize(files, "/3F00/D"), c.total);
        EXPECT_EQ(iop.transactionDepth, 0);
        EXPECT_EQ(zeph->m_iTransCount, 0);
    }
    // The child path has the id in upper-case hex without leading zeros, and the
    // parent is current again for the entry after it.
    EXPECT_EQ(files.calls.filter("FindFile"),
              (QStringList{"FindFile /3F00/D", "FindFile /3F00/D/A1", "FindFile /3F00/D"}));

    // A directory that is not there counts nothing.
    SetRootSize(0);
    EXPECT_EQ(zeph->GetCardDirTotalSize(files, "/3F00"), 0);

    // The user style does not touch the card.
    SetRootSize(1000);
    Connect(1, UserStyle);
    // The directory of the last case is still in the fake, so the 0 comes from the style and not
    // from a failed look-up.
    EXPECT_EQ(zeph->GetCardDirTotalSize(files, "/3F00/D"), 0);
    EXPECT_TRUE(card.calls.isEmpty());
    EXPECT_TRUE(files.calls.isEmpty());
}

TEST_F(CardPaneTest, TimeoutsOfTheDirectorySize)
{
    struct Case {
        const char* name;
        int failures;
        long number;
        std::int32_t lastError;
        std::deque<int> answers;
        int questions;
        std::int32_t total;
    };
    // Unlike in the refresh, the count starts again when the question appears: with 9 failures the
    // fifth asks and the next four are silent, and the tenth asks a second time. The number 57
    // needs a LastError of 121 beside it; alone it ends the look-up at once with a total of 0.
    const Case cases[] = {
        {"four silent retries", 4, 57, 121, {}, 0, 24},
        {"the fifth asks", 5, 57, 121, {ax::vbYes}, 1, 24},
        {"reset when it asks", 9, 57, 121, {ax::vbYes}, 1, 24},
        {"asks again after four more", 10, 57, 121, {ax::vbYes, ax::vbYes}, 2, 24},
        {"No skips the look-up", 5, 57, 121, {ax::vbNo}, 1, 0},
        {"error 57 alone is no time-out", 1, 57, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(1);
        // An empty directory, which counts 24 once its look-up has succeeded.
        files.directories = {{"/3F00/D", {}}};
        files.failures["FindFile /3F00/D"] = c.failures;
        files.failNumber = c.number;
        iop.lastErrorCode = c.lastError;
        for (int answer : c.answers)
            MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(answer));
        EXPECT_EQ(zeph->GetCardDirTotalSize(files, "/3F00/D"), c.total);
        iop.lastErrorCode = 0;
        EXPECT_EQ(ShownTexts(), QStringList(c.questions, kTimeoutQuestion));
        EXPECT_EQ(iop.transactionDepth, 0);
    }
}

TEST_F(CardPaneTest, ApplyingTheLabel)
{
    card.label = "Old";
    Connect(1);
    zeph->RefreshCardPane();
    Reset();

    // An equal label asks nothing and writes nothing.
    zeph->comCardLabelApply_Click();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(card.calls.contains("SetLabel"));
    EXPECT_TRUE(dialogs.seen.isEmpty());

    // A label differing only in case is written, after the PIN.
    zeph->txtCardLabel->setText("old");
    // The card's PIN was already verified when the editor connected, so the editor has not asked
    // for it yet and does so before the first write.
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    // Clicking the button covers its connection to the handler, which the other steps call
    // directly.
    zeph->comCardLabelApply->click();
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
    EXPECT_EQ(card.label, "old");
    ASSERT_GE(events.size(), 4);
    // The connect button is locked before the write and the pane's refresh, and released at the
    // very end.
    EXPECT_EQ(events.mid(0, 3), (QStringList{"SyncLog card", "ButtonConnect False", "StatusMsg Getting Card Information"}));
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(iop.transactionDepth, 0);

    // A refused PIN leaves the card's label and the typed text.
    Reset();
    zeph->m_bPINVerified = false;
    zeph->m_strUserPIN.clear();
    // The blanks at both ends must reach the card untrimmed.
    zeph->txtCardLabel->setText(" New label ");
    dialogs.actions.push_back(DialogScript::Close());
    zeph->comCardLabelApply_Click();
    EXPECT_EQ(card.label, "old");
    EXPECT_EQ(zeph->txtCardLabel->text(), " New label ");
    // The PIN is asked for before the button is locked, so after a refusal there is nothing to
    // release and no refresh follows.
    EXPECT_EQ(events, QStringList{"SyncLog card"});

    // An accepted one shows on a fresh connection.
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    zeph->comCardLabelApply_Click();
    EXPECT_EQ(card.label, " New label ");
    ASSERT_TRUE(zeph->DisconnectFromReader());
    // The box is empty before the new connection, so the label seen next was read from the card.
    EXPECT_EQ(zeph->txtCardLabel->text(), "");
    ASSERT_TRUE(zeph->ConnectToReader("Test Reader"));
    EXPECT_EQ(zeph->txtCardLabel->text(), " New label ");
    EXPECT_EQ(iop.transactionDepth, 0);
}

} // namespace
