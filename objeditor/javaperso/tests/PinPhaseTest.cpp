// The PIN phase of both generations and the first generation's run, on the
// card objects' doubles: the PINs, policies and label the card gets, the
// retry dialog, the clean-ups and the endings.
#include "JavaPersoFixture.h"
#include "RecordingPolicy.h"

#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/frmSetPIN.h"

#include "ax/Error.h"
#include "errortrap/ErrorTrap.h"

namespace {

using vrlZeph::Zeph;
using cardobjects::testing::FakeCard;

constexpr const char* kPerso = "90817263"; // the setting's default
const QString kDone = "Personalization completed!";

// Each test arranges the fake card, clicks Personalize and compares what was recorded: pinLog
// holds the PIN calls, policyLog the policy writes, the loader script the card manager calls, and
// events the signals and status texts. PIN number 0 is the user PIN, 1 the personalisation PIN and
// 2 the unblock PIN.
class PinPhaseTest : public JavaPersoTest {
protected:
    // The card is configured and the factory installed before the editor connects, because
    // connecting uses that card. Reset comes last so that the records of connecting and showing
    // the page don't count towards a test's expectations.
    void SetUp() override
    {
        JavaPersoTest::SetUp();
        m_previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        card = std::make_shared<FakeCard>();
        card->readers = {"Reader"};
        // Type 4 leads the run down the second generation's path; FirstGenerationTest changes it
        // to 3.
        card->iop->cardType = 4;
        card->persoPin = kPerso;
        card->personalized = false; // a blank card: no PIN asked on connect
        card->policyFactory = [this] { return std::make_shared<RecordingPolicy>(policyLog); };
        // The factory hands out the one shared card, so a change a test makes through card also
        // reaches the editor.
        RUDEdi::SetCardFactory([this] { return card; });
        MakeEditor();
        Fill();
        ASSERT_TRUE(zeph->ConnectToReader("Reader"));
        QObject::connect(zeph.get(), &Zeph::PersoCompleted, [this] { events << "PersoCompleted"; });
        ShowJavaPage(*zeph);
        // Set before every test so that the tests can see that a run leaves the mark in place at
        // its end.
        zeph->m_bProfileChanged = true;
        Reset();
    }
    void TearDown() override
    {
        // The hook captures this fixture, so the previous one has to be back before the fixture is
        // destroyed.
        errortrap::SetDialogHook(m_previousTrap);
        JavaPersoTest::TearDown();
    }
    // Clears the records between the rounds of a loop. The new loader also drops its refusals, but
    // the card's settings (persoPin, pinRule, raises, label, calls) and trapped, shownPins and
    // shownLabels survive, so a test that changes them has to restore or clear them itself.
    void Reset()
    {
        events.clear();
        MsgBoxDouble::Reset();
        card->pinLog.clear();
        policyLog->clear();
        card->iop->loader = std::make_shared<cardobjects::testing::FakeLoaderScript>();
        dialogs.seen.clear();
    }
    void Click() { zeph->cmdPersonalize->click(); }
    // The boxes shown, without the save question that leaving the page asks
    // while the profile is marked changed.
    static QStringList Messages()
    {
        QStringList texts = ShownTexts();
        texts.removeAll("Personalization profile has changed. Do you want to save?");
        return texts;
    }
    QStringList Calls() const { return card->iop->loader->calls; }
    QStringList Deleted() const
    {
        QStringList aids;
        for (const QByteArray& aid : card->iop->loader->deletedAids)
            aids << QString::fromLatin1(aid.toHex().toUpper());
        return aids;
    }
    // The pins set, in order, as "number pin mode".
    QStringList PinsSet() const
    {
        QStringList set;
        for (const QString& line : card->pinLog)
            if (line.startsWith("SetPin "))
                set << line.mid(7);
        return set;
    }
    QStringList Selected() const { return policyLog->filter("SelectPin"); }
    // The retry dialog's answer: Retry with pin, after recording what Init showed.
    DialogScript::Action RetryWith(const QString& pin)
    {
        // The text and the label are read before the new PIN is typed over them. The ASSERT only
        // leaves this lambda: it prevents a null dialog from being used, but the test itself runs
        // on.
        return [this, pin](QWidget* w) {
            auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            shownPins << dialog->txtPIN->Text();
            shownLabels << dialog->lblError[0]->Caption();
            dialog->txtPIN->setText(pin);
            dialog->cmdMain[0]->click();
        };
    }
public:
    // Public, like card and WithGina, because the case tables reach them through a
    // FirstGenerationTest reference, and a derived test class may not use protected members of its
    // base through such a reference.
    void Script(DialogScript::Action action) { dialogs.actions.push_back(std::move(action)); }
    static DialogScript::Action Abort()
    {
        return [](QWidget* w) {
            auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            dialog->cmdMain[1]->click();
        };
    }
protected:
    // The state that each way of ending a run has to leave behind: the connect button enabled
    // last, the normal mouse pointer, no open card transaction and no trapped error. As trapped is
    // not cleared by Reset, an error in one round of a loop also fails the later rounds.
    void ExpectEnded()
    {
        // last() needs a non-empty list, so this check has to stop the function first.
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last(), "ButtonConnect True");
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        EXPECT_EQ(card->iop->transactionDepth, 0);
        EXPECT_TRUE(trapped.empty()) << (trapped.empty() ? 0 : trapped.front()) << " "
                                     << events.join('|').toStdString();
    }
    // After a clean-up: connected again on the Personalize tab, status cleared.
    void ExpectCleanedUpAndReconnected()
    {
        ExpectEnded();
        EXPECT_TRUE(zeph->m_bConnected);
        EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabPersonalize);
        EXPECT_TRUE(events.contains("StatusMsg Cleaning up files"));
        // The last status text must be empty: the clean-up message was shown and then wiped.
        EXPECT_EQ(events.filter("StatusMsg ").last(), "StatusMsg ");
        EXPECT_FALSE(events.contains("PersoCompleted"));
        // An invalidation may be in the log of a cleaned-up run only if it failed with its message
        // box; otherwise the run would have disabled the personalisation PIN and still deleted the
        // applets.
        EXPECT_FALSE(card->pinLog.contains("InvalidatePin 1") && !ShownTexts().contains("Invalidate Perso PIN failed"));
    }
    // The second generation's clean-up: ten deletes, the Share package kept.
    static QStringList FullCleanUp()
    {
        return {"A00000011652495A49564F445553", "A000000116564F5A455A555A4952", "A000000116564F5A455A555A4950",
                kGinaInstanceAid,
                kPkiInstanceAid,
                "A0000001160303",
                "A0000001160501",
                "A0000001160401",
                "A0000001160301",
                "A00000011601"};
    }

public:
    std::shared_ptr<FakeCard> card;
    // Shared by all the policy objects the card's factory makes, so the log keeps the order across
    // the user and the unblock policy.
    std::shared_ptr<QStringList> policyLog = std::make_shared<QStringList>();
    std::vector<long> trapped;
    QStringList shownPins, shownLabels;

private:
    errortrap::DialogHook m_previousTrap;
};

TEST_F(PinPhaseTest, SecondGenerationSetsThePinsAndReconnects)
{
    zeph->chkPerso[0]->SetValue(1);
    zeph->txtPerso[0]->SetText("  My card");
    Click();
    // The user PIN is set twice. It first gets the personalisation PIN's value and is verified
    // with it, then the unblock PIN is set, and only then does the user PIN get its final value
    // 1234 and a second verification. The personalisation PIN is invalidated last, when nothing
    // needs it any more.
    EXPECT_EQ(card->pinLog, (QStringList{"VerifyPin 1 90817263", "SetPin 0 90817263 2", "VerifyPin 0 90817263",
                                         "SetPin 2 87654321 2", "SetPin 0 1234 2", "VerifyPin 0 1234",
                                         "InvalidatePin 1"}));
    EXPECT_EQ(Selected(), (QStringList{"SelectPin 0", "SelectPin 2"}));
    EXPECT_EQ(policyLog->filter("Write").size(), 2);
    // The leading blanks reach the card; the label is not trimmed.
    EXPECT_EQ(card->label, "  My card");
    EXPECT_EQ(Messages(), QStringList{kDone});
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    // Everything from the completion signal to the end is compared, so an extra or missing event
    // after it fails the test.
    const qsizetype completed = events.indexOf("PersoCompleted");
    EXPECT_EQ(events.mid(completed), (QStringList{"PersoCompleted", "ButtonConnect True", "StatusMsg ",
                                                  "ButtonConnect True"}));
    EXPECT_TRUE(events.contains("StatusMsg Reloading card information"));
    EXPECT_TRUE(events.contains("StatusMsg Personalization Completed"));
    // The card manager selected again and its session ended before the reconnection.
    EXPECT_EQ(Calls().mid(Calls().size() - 2), (QStringList{"SelectAID", "EndSession"}));
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_TRUE(zeph->m_bPINVerified);
    EXPECT_EQ(zeph->m_strUserPIN, "1234");
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabPersonalize);
    EXPECT_TRUE(zeph->m_bProfileChanged);
    EXPECT_TRUE(zeph->iopCardEvents);
    ExpectEnded();
}

// Ticking chkPerso[1] makes the final user PIN go in with mode 1 instead of 2. The run then does
// not verify 1234, keeps no user PIN and ends disconnected, although it still counts as completed.
TEST_F(PinPhaseTest, InitialPinIsSetInModeOneAndLeavesTheCardDisconnected)
{
    zeph->chkPerso[1]->SetValue(1);
    Click();
    EXPECT_TRUE(PinsSet().contains("0 1234 1"));
    EXPECT_FALSE(card->pinLog.contains("VerifyPin 0 1234"));
    EXPECT_EQ(Messages(), QStringList{kDone});
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_FALSE(zeph->m_bPINVerified);
    EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
    ExpectEnded();
}

TEST_F(PinPhaseTest, RefusedPinsGoRoundTheRetryDialog)
{
    struct Case {
        const char* name;
        int number;
        QStringList retries; // the PINs typed, the last one accepted
        int box;
        QString userPin; // m_strUserPIN at the end
    } cases[] = {
        {"user PIN refused twice", 0, {"12345", "123456"}, 1, "123456"},
        {"unblock PIN refused once", 2, {"8765432100"}, 2, "1234"},
    };
    for (const Case& c : cases) {
        // Puts the PIN boxes back to 1234 and 87654321, since the previous round left its accepted
        // PIN in one of them.
        Fill();
        // The second case types a ten-digit unblock PIN, so both the profile's limit and the
        // card's are raised to 12.
        zeph->m_MaxPINUnblock = "12";
        card->maxPinLength = 12;
        const int number = c.number;
        const QString accepted = c.retries.last();
        const QString refused = number == 0 ? "1234" : "87654321";
        // Only the PIN number under test is restricted. For the user PIN the personalisation PIN's
        // value must pass too, because it is set first; without that exception the run would fail
        // before it reached 1234.
        card->pinRule = [=](int n, const QString& pin) {
            return n != number || pin == accepted || (number == 0 && pin == kPerso);
        };
        shownPins.clear();
        shownLabels.clear();
        for (const QString& pin : c.retries)
            dialogs.actions.push_back(RetryWith(pin));
        zeph->m_bProfileChanged = true;
        Click();
        EXPECT_EQ(dialogs.seen, QStringList(c.retries.size(), "frmSetPIN")) << c.name;
        // Each dialog shows the PIN that was just refused. For the user PIN, 1234 is refused and
        // shown, then 12345 is refused and shown, and 123456 is accepted, so the dialogs showed
        // 1234 and 12345.
        QStringList expectedShown{refused};
        expectedShown << c.retries.mid(0, c.retries.size() - 1);
        EXPECT_EQ(shownPins, expectedShown) << c.name;
        EXPECT_EQ(shownLabels.value(0), number == 0 ? "Error User PIN" : "Error Unblock PIN") << c.name;
        EXPECT_EQ(zeph->txtPerso[c.box]->Text(), accepted) << c.name;
        // The other PIN's box must be untouched: with box 1 retried this looks at box 2, and the
        // other way round.
        EXPECT_EQ(zeph->txtPerso[c.box == 1 ? 2 : 1]->Text(), number == 0 ? "87654321" : "1234") << c.name;
        EXPECT_EQ(zeph->m_strUserPIN, c.userPin) << c.name;
        EXPECT_TRUE(PinsSet().contains(QString("%1 %2 2").arg(number).arg(accepted))) << c.name;
        EXPECT_EQ(Messages(), QStringList{kDone}) << c.name;
        EXPECT_TRUE(zeph->m_bProfileChanged) << c.name; // restored by the closing steps
        ExpectEnded();
        Reset();
    }
}

TEST_F(PinPhaseTest, AbortInTheRetryDialogCleansUp)
{
    // Accepts the user PIN only with the personalisation PIN's value, so the first setting
    // succeeds and the later one with 1234 opens the dialog.
    card->pinRule = [](int n, const QString& pin) { return n != 0 || pin == kPerso; };
    dialogs.actions.push_back(Abort());
    Click();
    EXPECT_EQ(dialogs.seen, QStringList{"frmSetPIN"});
    // The first fifteen deletions belong to the start of the run; what follows them must be the
    // clean-up alone.
    EXPECT_EQ(Deleted().mid(15), FullCleanUp());
    EXPECT_FALSE(card->pinLog.contains("InvalidatePin 1"));
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_FALSE(zeph->findChild<vrlZeph::frmSetPIN*>());
    ExpectCleanedUpAndReconnected();
}

// A card error shows two boxes, first the error and then the same refusal text as a plain refusal.
// A failed verification stops the run before any PIN is set, while a failed invalidation comes
// after the PINs; both end in the full clean-up.
TEST_F(PinPhaseTest, RefusalsOfThePersonalisationPin)
{
    struct Case {
        const char* name;
        std::function<void(FakeCard&)> arrange;
        QStringList texts;
        QString title; // of the first box
        bool pinsSet;
    } cases[] = {
        {"verification refused", [](FakeCard& c) { c.persoPin = "00000000"; }, {"Verify Perso PIN failed"},
         "Zeph -Personalize Card", false},
        {"card error on the verification", [](FakeCard& c) { c.raises["VerifyPin"] = 0x8010006B; },
         {"Error: Could not verify Perso PIN", "Verify Perso PIN failed"}, "Verify Perso PIN",
         false},
        {"invalidation refused", [](FakeCard& c) { c.invalidateRefused = true; }, {"Invalidate Perso PIN failed"},
         "Zeph -Personalize Card", true},
        {"card error on the invalidation", [](FakeCard& c) { c.raises["InvalidatePin"] = 0x8010002A; },
         {"Error: Could not verify User PIN", "Invalidate Perso PIN failed"}, "Verify User PIN",
         true},
    };
    for (const Case& c : cases) {
        // The card's settings outlast Reset, so the previous case's arrangement is undone here
        // before the next one is applied.
        card->persoPin = kPerso;
        card->raises.clear();
        card->invalidateRefused = false;
        c.arrange(*card);
        Click();
        card->raises.clear();
        EXPECT_EQ(Messages(), c.texts) << c.name;
        ASSERT_FALSE(MsgBoxDouble::allShown.empty());
        EXPECT_EQ(MsgBoxDouble::allShown.front().title, c.title) << c.name;
        EXPECT_EQ(!PinsSet().isEmpty(), c.pinsSet) << c.name;
        EXPECT_EQ(Deleted().mid(15), FullCleanUp()) << c.name;
        ExpectCleanedUpAndReconnected();
        Reset();
    }
}

// Without the unblock right, PIN 2 is neither selected for a policy nor set, and the run still
// completes.
TEST_F(PinPhaseTest, NoUnblockRightMeansNoUnblockPolicyOrPin)
{
    zeph->m_AllowUnblock = 0;
    Click();
    EXPECT_EQ(Selected(), QStringList{"SelectPin 0"});
    for (const QString& set : PinsSet()) {
        EXPECT_FALSE(set.startsWith("2 ")) << set.toStdString();
    }
    EXPECT_EQ(Messages(), QStringList{kDone});
    ExpectEnded();
}

// A label problem doesn't stop the run: the message appears, the personalisation PIN is still
// invalidated and the completion box follows. A text of blanks alone causes no label call, so the
// card keeps "old".
TEST_F(PinPhaseTest, TheLabel)
{
    struct Case {
        const char* name;
        QString text;
        bool ignored;
        // A label that sticks costs two calls, one write and one read to check it. The card that
        // ignores writes sees six, which makes three such pairs before the run gives up.
        int writes; // "Label" calls are writes and reads alike
        QStringList texts;
    } cases[] = {
        {"blanks only", "   ", false, 0, {kDone}},
        {"written once", " a", false, 2, {kDone}},
        {"never carried out", "Card", true, 6, {"Could not set the card's label", kDone}},
    };
    for (const Case& c : cases) {
        card->label = "old";
        card->labelWritesIgnored = c.ignored;
        // Reset leaves the card's call list alone, so the count needs its own clearing in each
        // round.
        card->calls.clear();
        zeph->chkPerso[0]->SetValue(1);
        zeph->txtPerso[0]->SetText(c.text);
        Click();
        EXPECT_EQ(card->calls.count("Label"), c.writes) << c.name;
        EXPECT_EQ(card->label, c.ignored || c.writes == 0 ? "old" : c.text) << c.name;
        EXPECT_EQ(Messages(), c.texts) << c.name;
        EXPECT_TRUE(card->pinLog.contains("InvalidatePin 1")) << c.name;
        ExpectEnded();
        Reset();
    }
}

// --- The first generation -----------------------------------------------------------------

class FirstGenerationTest : public PinPhaseTest {
protected:
    void SetUp() override
    {
        PinPhaseTest::SetUp();
        card->iop->cardType = 3;
        zeph->SetPKIAppletAID("564F5A455A555A4952");
        zeph->SetGINAAppletAID("52495A49564F44");
    }

public:
    // The GINA instance needs both the user's right and the ticked box. Showing the page again
    // raises events of its own, which are cleared so that they don't mix with those of the run.
    void WithGina()
    {
        zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
        zeph->chkPersoGina[0]->SetValue(1);
        ShowJavaPage(*zeph);
        events.clear();
    }
};

TEST_F(FirstGenerationTest, OnePackageTwoInstancesThenThePins)
{
    WithGina();
    zeph->chkPerso[0]->SetValue(1);
    zeph->txtPerso[0]->SetText("Label");
    Click();
    EXPECT_EQ(Calls().mid(0, 2), (QStringList{"SelectAID", "OpenSecureChannel"}));
    EXPECT_EQ(Deleted().mid(0, 10), vrlZeph::PersonalisationDeletions(*zeph).mid(0, 10));
    // Exactly ten, all from the start of the run: a run that succeeds adds no clean-up deletions.
    EXPECT_EQ(Calls().count("Delete"), 10);
    EXPECT_EQ(Calls().count("Load"), 1);
    EXPECT_EQ(Calls().count("Install"), 2);
    EXPECT_EQ(Calls().count("InstallEx"), 0);
    EXPECT_TRUE(events.contains("StatusMsg Reading IJC file"));
    EXPECT_TRUE(events.contains("StatusMsg Downloading Applet version: 01.01"));
    EXPECT_TRUE(events.contains("StatusMsg Creating GINA Applet Instance"));
    // Policy and PIN of the user, then of the unblock PIN, the label, the invalidation.
    EXPECT_EQ(card->pinLog, (QStringList{"VerifyPin 1 90817263", "SetPin 0 1234 2", "SetPin 2 87654321 2",
                                         "InvalidatePin 1"}));
    EXPECT_EQ(Selected(), (QStringList{"SelectPin 0", "SelectPin 2"}));
    // Flag words 5 and 4 are what the second generation writes outright for the change right; the
    // first generation has no such step.
    EXPECT_FALSE(policyLog->contains("Flags 5"));
    EXPECT_FALSE(policyLog->contains("Flags 4"));
    EXPECT_EQ(card->label, "Label");
    EXPECT_EQ(Messages(), QStringList{kDone});
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_TRUE(zeph->m_bPINVerified);
    ExpectEnded();
}

// Each round switches on one half only: first the right without the tick, then the tick without
// the right. Both must leave a single Install, that of the PKI instance.
TEST_F(FirstGenerationTest, NoGinaInstanceWithoutBothSwitches)
{
    for (bool ticked : {false, true}) {
        zeph->SetGINAUserEX(ticked ? vrlZeph::No_GINA : vrlZeph::Admin_GINA);
        zeph->chkPersoGina[0]->SetValue(ticked ? 1 : 0);
        ShowJavaPage(*zeph);
        Reset();
        Click();
        EXPECT_EQ(Calls().count("Install"), 1) << ticked;
        EXPECT_EQ(Messages(), QStringList{kDone});
    }
}

// The clean-up goes backwards, instances before their package, and grows with the progress of the
// run: a refused load deletes the package alone, a refused PKI instance adds that instance. From
// the GINA step on both instances are listed, even in the cases that never created a GINA
// instance.
TEST_F(FirstGenerationTest, FailuresCleanUpTheirPackage)
{
    const QString rizivod = "52495A49564F44", vozezuzir = "564F5A455A555A4952", package = "A00000011610";
    struct Case {
        const char* name;
        std::function<void(FirstGenerationTest&)> arrange;
        QStringList texts;
        QStringList deleted; // after the ten of the start
        bool reconnected;
    } cases[] = {
        {"load refused", [](FirstGenerationTest& t) { t.card->iop->loader->refused = {"Load"}; },
         {"Error loading applet"}, {package}, false},
        {"PKI instance refused", [](FirstGenerationTest& t) { t.card->iop->loader->refused = {"Install"}; },
         {"Error creating applet instance"}, {vozezuzir, package}, false},
        {"GINA instance refused",
         [](FirstGenerationTest& t) {
             t.WithGina();
             t.card->iop->loader->refused = {"Install"};
             // Lets the first Install, the PKI instance, through and refuses the second.
             t.card->iop->loader->refusedAfter = 1;
         },
         {"Error creating GINA applet instance"}, {rizivod, vozezuzir, package}, true},
        {"perso PIN refused", [](FirstGenerationTest& t) { t.card->persoPin = "00000000"; },
         {"Verify Perso PIN failed"}, {rizivod, vozezuzir, package}, true},
        {"user PIN aborted",
         [](FirstGenerationTest& t) {
             // The user PIN can be refused for every value here, because this generation doesn't
             // set it to the personalisation PIN's value first.
             t.card->pinRule = [](int n, const QString&) { return n != 0; };
             t.Script(Abort());
         },
         {}, {rizivod, vozezuzir, package}, true},
        {"unblock PIN aborted",
         [](FirstGenerationTest& t) {
             t.card->pinRule = [](int n, const QString&) { return n != 2; };
             t.Script(Abort());
         },
         {}, {rizivod, vozezuzir, package}, true},
    };
    for (const Case& c : cases) {
        // Has to come before arrange, which puts its refusals on the loader that Reset replaces.
        Reset();
        card->persoPin = kPerso;
        card->pinRule = nullptr;
        c.arrange(*this);
        QList<bool> shown;
        // Records each request to show or hide the progress display; the last must hide it. The
        // lambda refers to the local list, so it is disconnected before the round ends.
        const auto watch = QObject::connect(zeph.get(), &Zeph::ProgVisible, [&](bool& b) { shown << b; });
        Click();
        QObject::disconnect(watch);
        EXPECT_EQ(Messages(), c.texts) << c.name;
        EXPECT_EQ(Deleted().mid(10), c.deleted) << c.name;
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_FALSE(shown.last()) << c.name;
        EXPECT_EQ(events.filter("StatusMsg ").last(), "StatusMsg ") << c.name;
        EXPECT_EQ(zeph->m_bConnected, true) << c.name;
        if (c.reconnected) {
            EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabPersonalize) << c.name;
        }
        EXPECT_FALSE(events.contains("PersoCompleted")) << c.name;
        ExpectEnded();
        // Undoes WithGina, so that the next case starts without a GINA instance.
        zeph->SetGINAUserEX(vrlZeph::No_GINA);
        zeph->chkPersoGina[0]->SetValue(0);
        ShowJavaPage(*zeph);
    }
}

// 40000 is above the signed 16-bit limit of 32767 but fits in 16 bits unsigned; 70000 fits in
// neither, and cut to 16 bits it would pass as 4464. Both must raise overflow error 6 once, before
// anything on the card is deleted.
TEST_F(FirstGenerationTest, AnOverflowingProfileStopsBeforeTheDeletes)
{
    for (const char* space : {"40000", "70000"}) {
        Reset();
        trapped.clear();
        zeph->m_PubSpace = space;
        Click();
        EXPECT_EQ(trapped, std::vector<long>{6}) << space;
        trapped.clear();
        EXPECT_FALSE(Calls().contains("Delete")) << space;
        EXPECT_EQ(card->iop->transactionDepth, 0);
    }
}

// The first generation's blocks and sizes.
TEST(FirstGenerationBlocks, PkiBlockAndSizes)
{
    vrlZeph::ProfileRecord p;
    p.m_MaxPIN = "8";
    p.m_MaxPINUnblock = "12";
    p.m_HistoryPIN = "0";
    p.m_HistoryPINUnblock = "0";
    p.m_PINAttempts = "3";
    p.m_UnblockAttempts = "5";
    p.m_CAPI = p.m_PKCS11 = p.m_ProtectedMode = p.m_KeyGen = 1;
    p.m_PubSpace = "1000";
    p.m_PriSpace = "2000";
    p.m_NumIDs = "2";
    const QByteArray block = vrlZeph::javaperso::PkiBlock1(p, kPerso);
    // The two literals are joined before the plus, and the first ends in the middle of a byte. The
    // block opens with 0C, the larger PIN maximum 12; 35 carries the attempts 3 and 5, and 03E8
    // and 07D0 are the spaces 1000 and 2000. Eighteen bytes are followed by the eight of the PIN,
    // which gives 26.
    EXPECT_EQ(block.toHex().toUpper(), "0C00350"
                                       "08B03E807D0000000000000020000" +
                                           QByteArray(kPerso).toHex().toUpper());
    ASSERT_EQ(block.size(), 26);
    EXPECT_EQ(block.mid(18), QByteArray(kPerso));
    // With the two maxima swapped the first byte is still 12, so it is the larger one that counts
    // and not a fixed field.
    p.m_MaxPINUnblock = "8";
    p.m_MaxPIN = "12";
    EXPECT_EQ(vrlZeph::javaperso::PkiBlock1(p, kPerso)[0], 12);
    p.m_MaxPIN = "8";
    const QByteArray eight = vrlZeph::javaperso::PkiBlock1(p, kPerso);
    EXPECT_EQ(eight[0], 8);
    EXPECT_EQ(vrlZeph::javaperso::PkiSize1(p, eight), 4742);
    EXPECT_EQ(vrlZeph::javaperso::GinaSize1(2), 724);
    EXPECT_EQ(vrlZeph::javaperso::GinaBlock(2).toHex().toUpper(), "0082002001");
    p.m_PubSpace = "40000";
    try {
        vrlZeph::javaperso::PkiSize1(p, eight);
        ADD_FAILURE() << "no overflow";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Number(), ax::errOverflow);
    }
}

} // namespace
