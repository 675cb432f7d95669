// Connecting and disconnecting, the card transaction, the card and reader
// events and the write progress, on the card-object fake.
#include "EditorFixture.h"

#include "vrlZeph/frmCPFAdvanced.h"
#include "vrlZeph/frmCPFAdvancedFile2048.h"
#include "vrlZeph/frmEnterPIN.h"

#include "ax/Runtime.h"

namespace {

using cardobjects::testing::FakeCard;
using vrlZeph::Zeph;

constexpr const char* kReader = "Reader A";

// Keeps each card object the factory makes, in order of creation. The editor gets one when it is
// made and another when it disconnects, so Current() is then the new object, and a test that needs
// the old one must take it beforehand.
class ConnectionTest : public EditorTest {
protected:
    // Every card object the editor makes: the fake, knowing kReader, with an
    // unpersonalised Java card (recognition keeps it connected without a PIN).
    void SetUp() override
    {
        EditorTest::SetUp();
        RUDEdi::SetCardFactory([this] {
            auto card = std::make_shared<FakeCard>();
            card->readers << kReader << "Reader B";
            card->personalized = false;
            card->iop->cardType = 3;
            card->iop->atr = QByteArray::fromHex("3B021450");
            card->iop->name = "Some Card";
            // Runs after the defaults, so it can override them, and at the moment a card is made:
            // set it before MakeEditor.
            if (configure)
                configure(*card);
            cards.push_back(card);
            return card;
        });
    }

    FakeCard& Current() { return *cards.back(); }
    // Clears the events, so a test sees just those that follow the connection. A failed ASSERT
    // leaves only this helper; the test itself goes on.
    void Connect()
    {
        ASSERT_TRUE(zeph->ConnectToReader(kReader));
        ASSERT_TRUE(zeph->m_bConnected);
        events.clear();
    }

    std::function<void(FakeCard&)> configure;
    std::vector<std::shared_ptr<FakeCard>> cards;
};

// In the first case the reader is unknown, so Connect answers False and the code is 0. In the
// others Connect raises, and the number is shown in hexadecimal: 91 as 0x5B. The cast to 32 bits
// keeps 0x8010000C negative even where long has 64.
TEST_F(ConnectionTest, AFailedConnectionNamesItsErrorAndKeepsTheReader)
{
    struct Case {
        const char* name;
        long raised; // 0: Connect answers False
        const char* status;
    };
    const Case cases[] = {
        {"refused", 0, "Connect Failed! (0x0) "},
        {"PC/SC error", static_cast<std::int32_t>(0x8010000CU), "Connect Failed! (0x8010000C) No smart card inserted."},
        {"positive number", 91, "Connect Failed! (0x5B) Simulated failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure = [&](FakeCard& card) {
            card.readers.clear();
            if (c.raised)
                card.raises["Connect"] = c.raised;
        };
        MakeEditor();
        events.clear();
        EXPECT_FALSE(zeph->ConnectToReader("Reader C"));
        EXPECT_EQ(events, QStringList{QString("StatusMsg ") + c.status});
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_EQ(zeph->GetReader(), "Reader C");
        // The stored name serves a call without argument.
        events.clear();
        EXPECT_FALSE(zeph->ConnectToReader());
        // Both attempts reach the same card object: a failed connection does not replace it, as a
        // disconnection does.
        EXPECT_EQ(Current().calls.count("Connect"), 2);
        EXPECT_EQ(events, QStringList{QString("StatusMsg ") + c.status});
    }
}

TEST_F(ConnectionTest, WithoutAReaderNameNothingIsTriedOrRaised)
{
    MakeEditor();
    events.clear();
    EXPECT_FALSE(zeph->ConnectToReader());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(Current().calls.contains("Connect"));
}

// The host hears of the card before reading starts. The button is disabled for the reading and
// enabled again as the very last event, and the count and depth of 0 show that no transaction is
// left open.
TEST_F(ConnectionTest, ARecognisedCardTellsTheHostFirstAndEndsWithTheButton)
{
    MakeEditor();
    events.clear();
    ASSERT_TRUE(zeph->ConnectToReader(kReader));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), "Connected card");
    EXPECT_EQ(events.mid(1, 2), (QStringList{"StatusMsg Reading card", "ButtonConnect False"}));
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(zeph->m_CardState, 1);
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(Current().iop->transactionDepth, 0);
    EXPECT_TRUE(zeph->m_bSupports2048);
}

TEST_F(ConnectionTest, DisconnectingResetsTheViewsAndReplacesTheCardObject)
{
    MakeEditor(vrlZeph::UserStyle);
    zeph->SetDeleteObject(true);
    Connect();
    auto connected = cards.back();
    zeph->shpSpace[2]->SetTag("77");
    zeph->lblSpace[0]->SetCaption("5 / 9 bytes used");
    zeph->txtCardLabel->setText("label");
    zeph->m_strUserPIN = "1234";
    zeph->m_bPINVerified = true;
    zeph->tvwDigIDs->Nodes().Add({}, "Card", "Card", "registry");
    zeph->tvwDigIDs->Nodes().Add("Card", "cont1", "Container", "registry");
    vrlZeph::CNode& cert = zeph->tvwDigIDs->Nodes().Add("registryRoot", "regcert:1", "Cert", "registry");
    zeph->tvwDigIDs->SetSelectedItem(&cert);
    // Buttons 0, 1, 4 and 5 start in the opposite state to the one expected below, so a missing
    // update would show; button 2 starts disabled and must stay so.
    for (int i : {0, 1, 2, 4, 5})
        zeph->cmdDigID[i]->SetEnabled(i == 0 || i == 5);

    EXPECT_TRUE(zeph->DisconnectFromReader());
    EXPECT_EQ(events, (QStringList{"SyncLog none", "Disconnected", "StatusMsg "}));
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_TRUE(connected->ConnectedReader().isEmpty());
    EXPECT_NE(zeph->m_cciCard, connected);
    EXPECT_EQ(zeph->m_cciCard->State(), 1);
    EXPECT_EQ(zeph->iopCardEvents, nullptr);
    EXPECT_FALSE(zeph->m_bPINVerified);
    EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
    EXPECT_EQ(zeph->m_CardState, 0);
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabDigitalIDs);
    // The Card node goes together with its child cont1, while the certificate under registryRoot
    // belongs to the computer and stays.
    EXPECT_FALSE(zeph->NodeExists("Card"));
    EXPECT_FALSE(zeph->NodeExists("cont1"));
    EXPECT_TRUE(zeph->NodeExists("regcert:1"));
    for (ax::Shape* shape : zeph->shpSpace) {
        EXPECT_EQ(shape->Tag(), "1");
    }
    EXPECT_EQ(zeph->lblSpace[0]->Caption(), "0 / 0 bytes used");
    EXPECT_EQ(zeph->lblSpace[1]->Caption(), "0 / 0 bytes used");
    EXPECT_TRUE(zeph->txtCardLabel->text().isEmpty());
    EXPECT_EQ(zeph->frmTab[0]->Caption(), "Not connected"); // UserStyle: unchanged, no tooltip
    // A computer certificate stays selected: the switches decide in UserStyle.
    EXPECT_FALSE(zeph->cmdDigID[0]->Enabled());
    EXPECT_FALSE(zeph->cmdDigID[5]->Enabled());
    EXPECT_TRUE(zeph->cmdDigID[1]->Enabled());
    EXPECT_FALSE(zeph->cmdDigID[2]->Enabled());
    EXPECT_TRUE(zeph->cmdDigID[4]->Enabled());
}

TEST_F(ConnectionTest, NotConnectedADisconnectionRaisesNothingAndStillReplacesTheCard)
{
    MakeEditor();
    // Holding the old object keeps its address in use, so the new one cannot be allocated there
    // and make the comparison below fail by chance.
    auto first = zeph->m_cciCard;
    events.clear();
    EXPECT_FALSE(zeph->DisconnectFromReader());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_NE(zeph->m_cciCard, first);
}

// Even when the card refuses, the host is told Disconnected and the card object is replaced, but
// m_bConnected and the contents of the views stay as they were. The new object is not connected
// and its Disconnect succeeds, so the second call clears the state.
TEST_F(ConnectionTest, ARefusedDisconnectionStaysConnectedUntilTheNextOne)
{
    MakeEditor(vrlZeph::AdminStyle);
    Connect();
    std::shared_ptr<FakeCard> old = cards.back();
    Current().raises["Disconnect"] = static_cast<std::int32_t>(0x80100011U);
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    zeph->shpSpace[0]->SetTag("900");
    events.clear();

    EXPECT_FALSE(zeph->DisconnectFromReader());
    EXPECT_EQ(events, (QStringList{"SyncLog none", "Disconnected", "StatusMsg Disconnect Failed!"}));
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 1);                     // the views keep their content
    EXPECT_EQ(zeph->shpSpace[0]->Tag(), "900");
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabCard);
    EXPECT_NE(zeph->m_cciCard, old);
    // One reference is this local, the other is in cards, so the editor holds none.
    EXPECT_EQ(old.use_count(), 2);                       // released: only this test holds it
    EXPECT_EQ(zeph->m_cciCard->State(), 1);              // the new object is not connected

    // The new object's Disconnect answers True: the next call ends the state cleanly.
    events.clear();
    EXPECT_TRUE(zeph->DisconnectFromReader());
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 0);
    // The last one comes from the switch back to the digital-ID tab.
    EXPECT_EQ(events, (QStringList{"SyncLog none", "Disconnected", "StatusMsg ", "StatusMsg "}));
}

// Each call goes through to the card, but tabs and pointer follow the editor's own count and are
// locked while it is above 0. For "EBB" the count runs -1, 0, 1, so the lock comes with the second
// begin, while the fake's depth does not fall below 0 and ends at 2.
TEST_F(ConnectionTest, TransactionsNestLockTheTabsAndShowTheWaitPointer)
{
    struct Case {
        const char* calls; // B begin, E end
        std::int16_t count;
        bool tabsEnabled;
        std::int16_t pointer;
        int cardDepth;
    };
    const Case cases[] = {
        {"B", 1, false, ax::vbHourglass, 1},
        {"BBE", 1, false, ax::vbHourglass, 1},
        {"BBEE", 0, true, ax::vbDefault, 0},
        {"E", -1, true, ax::vbDefault, 0},     // an unmatched end still ends one on the card
        {"EB", 0, true, ax::vbDefault, 1},     // the count reaches 0 only: no lock
        {"EBB", 1, false, ax::vbHourglass, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        MakeEditor();
        Connect();
        for (const char* p = c.calls; *p; ++p)
            *p == 'B' ? zeph->BeginTransaction() : zeph->EndTransaction();
        EXPECT_EQ(zeph->m_iTransCount, c.count);
        EXPECT_EQ(zeph->vsTabMain->isEnabled(), c.tabsEnabled);
        EXPECT_EQ(ax::Screen::MousePointer(), c.pointer);
        EXPECT_EQ(Current().iop->transactionDepth, c.cardDepth);
        zeph->EndAllTransactions();
        // After "E" the count was already -1, so the check is for at most 0 and not for equality.
        EXPECT_LE(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        // The pointer belongs to the screen, not to the editor, so it could carry over into the
        // next case.
        ax::Screen::SetMousePointer(ax::vbDefault);
    }
}

// Without a connection a begin is not counted, and an end sets the count straight to 0, here from
// 3, instead of lowering it by one. Tabs and pointer are put into the locked state by hand to show
// that the end leaves them alone.
TEST_F(ConnectionTest, NotConnectedTransactionsChangeNothingButTheEndsCount)
{
    MakeEditor();
    zeph->BeginTransaction();
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_TRUE(zeph->vsTabMain->isEnabled());
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    zeph->m_iTransCount = 3;
    zeph->vsTabMain->setEnabled(false);
    ax::Screen::SetMousePointer(ax::vbHourglass);
    zeph->EndTransaction();
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_FALSE(zeph->vsTabMain->isEnabled());
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbHourglass);
    zeph->m_iTransCount = 2;
    zeph->EndAllTransactions();
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

// The count falls only once the card accepts an end, so a loop waiting for 0 has to give up at the
// first error. The remaining 2 shows that neither transaction was taken as ended.
TEST_F(ConnectionTest, EndingAllStopsWhenTheCardRefusesAnEnd)
{
    MakeEditor();
    Connect();
    zeph->BeginTransaction();
    zeph->BeginTransaction();
    Current().iop->RaiseOn("EndTransaction", static_cast<std::int32_t>(0x80100067U));
    zeph->EndAllTransactions(); // returns instead of trying for ever
    EXPECT_EQ(zeph->m_iTransCount, 2);
}

TEST_F(ConnectionTest, AnInsertedCardIsOfferedAndYesConnectsIt)
{
    MakeEditor();
    // Runs while the box is open, when the prompt count is 1 and the array holds an extra element
    // for this box; both fall back once it closes. The return value is the user's answer.
    MsgBoxDouble::script.push_back([this](MsgBoxDouble& box) {
        EXPECT_EQ(zeph->m_iAutoPrompts, 1);
        EXPECT_EQ(zeph->ksmMsgBoxAuto.size(), 2u);
        EXPECT_EQ(zeph->ksmMsgBoxAuto[1], &box);
        return int(ax::vbYes);
    });
    system->RaiseCardInserted(kReader);
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
    const auto& shown = MsgBoxDouble::allShown[0];
    EXPECT_EQ(shown.box, "ksmMsgBoxAuto(1)");
    EXPECT_EQ(shown.text, "You just inserted a card into the Reader A reader.  Do you want to connect to it?");
    EXPECT_EQ(shown.title, "AutoConnect");
    EXPECT_EQ(shown.icon, 32);
    EXPECT_EQ(shown.style, 4);
    EXPECT_EQ(zeph->m_iAutoPrompts, 0);
    EXPECT_EQ(zeph->ksmMsgBoxAuto.size(), 1u);
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->GetReader(), kReader);
}

TEST_F(ConnectionTest, NoIsNoConnection)
{
    MakeEditor();
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(ax::vbNo));
    system->RaiseCardInserted(kReader);
    EXPECT_EQ(MsgBoxDouble::allShown.size(), 1u);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_FALSE(Current().calls.contains("Connect"));
}

// The second insertion is raised from inside the first prompt, so one box is nested in the other.
// The removal names a reader neither prompt asked about, yet it closes both, and a prompt closed
// this way does not connect.
TEST_F(ConnectionTest, TwoInsertionsStackTwoPromptsAndAnyRemovalClosesBoth)
{
    MakeEditor();
    int openWhenRemoved = 0;
    MsgBoxDouble::script.push_back(MsgBoxDouble::WaitAfter([this] { system->RaiseCardInserted("Reader B"); }));
    MsgBoxDouble::script.push_back(MsgBoxDouble::WaitAfter([&] {
        openWhenRemoved = zeph->m_iAutoPrompts;
        system->RaiseCardRemoved("Reader Z");
    }));
    system->RaiseCardInserted(kReader);
    EXPECT_EQ(openWhenRemoved, 2);
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 2u);
    EXPECT_EQ(MsgBoxDouble::allShown[0].box, "ksmMsgBoxAuto(1)");
    EXPECT_EQ(MsgBoxDouble::allShown[1].box, "ksmMsgBoxAuto(2)");
    EXPECT_EQ(MsgBoxDouble::allShown[1].text,
              "You just inserted a card into the Reader B reader.  Do you want to connect to it?");
    EXPECT_EQ(zeph->m_iAutoPrompts, 0);
    EXPECT_EQ(zeph->ksmMsgBoxAuto.size(), 1u);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_FALSE(Current().calls.contains("Connect"));
}

TEST_F(ConnectionTest, NoPromptWhileConnectedSwitchedOffOrAskingToSave)
{
    struct Case {
        const char* name;
        std::function<void(Zeph&)> arrange;
    };
    const Case cases[] = {
        {"connected", [](Zeph& z) { z.ConnectToReader(kReader); }},
        {"AutoConnect off", [](Zeph& z) { z.SetAutoConnect(false); }},
        {"save question open", [](Zeph& z) { z.m_bSavePromptOpen = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeEditor();
        c.arrange(*zeph);
        // Drops any box shown while arranging the case, so that the insertion alone is judged.
        MsgBoxDouble::allShown.clear();
        system->RaiseCardInserted("Reader B");
        EXPECT_TRUE(MsgBoxDouble::allShown.empty());
        EXPECT_EQ(zeph->ksmMsgBoxAuto.size(), 1u);
    }
}

// Reader names are compared with case, so "reader a" counts as another reader than "Reader A".
TEST_F(ConnectionTest, ARemovalFromAnotherReaderOnlyClearsTheStatus)
{
    for (const char* reader : {"Reader B", "reader a"}) {
        SCOPED_TRACE(reader);
        MakeEditor();
        Connect();
        system->RaiseCardRemoved(reader);
        EXPECT_EQ(events, QStringList{"StatusMsg "});
        EXPECT_TRUE(zeph->m_bConnected);
    }
}

// Both dialogs start with bOK set, so finding it False afterwards shows that the removal cancelled
// them. ShowModal blocks, so the removal and the inner display are queued first and run from the
// event loop of outer. Forms stand in m_forms from construction, in order of creation, until they
// are deleted.
TEST_F(ConnectionTest, ARemovalCancelsTheProfileDialogsEndsTheTransactionsAndDisconnects)
{
    for (bool readerGone : {false, true}) {
        SCOPED_TRACE(readerGone ? "reader removed" : "card removed");
        MakeEditor();
        Connect();
        zeph->BeginTransaction();
        zeph->BeginTransaction();
        auto* outer = new vrlZeph::frmCPFAdvanced(*zeph);
        auto* inner = new vrlZeph::frmCPFAdvancedFile2048(*zeph);
        outer->bOK = inner->bOK = true;
        QMetaObject::invokeMethod(
            inner,
            [&] {
                EXPECT_EQ(zeph->m_forms, (std::vector<QWidget*>{outer, inner}));
                readerGone ? system->RaiseReaderRemoved(kReader) : system->RaiseCardRemoved(kReader);
            },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(outer, [&] { inner->ShowModal(); }, Qt::QueuedConnection);
        outer->ShowModal(); // both end, innermost first
        EXPECT_FALSE(outer->bOK);
        EXPECT_FALSE(inner->bOK);
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_EQ(Current().iop->transactionDepth, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        EXPECT_EQ(events, (QStringList{"StatusMsg ", "StatusMsg ", "SyncLog none", "Disconnected", "StatusMsg "}));
        delete inner;
        delete outer;
        EXPECT_TRUE(zeph->m_forms.empty());
    }
}

TEST_F(ConnectionTest, ARemovalClosesThePinEntry)
{
    MakeEditor();
    Connect();
    // VerifyPIN does not return while its dialog is open, so the removal must be queued before the
    // call. An entry closed by the removal counts as cancelled, and VerifyPIN answers False.
    QMetaObject::invokeMethod(
        zeph.get(),
        [this] {
            // The entry dialog is up by now: VerifyPIN's modal display runs this.
            ASSERT_EQ(zeph->m_forms.size(), 1u);
            EXPECT_EQ(zeph->m_forms[0]->objectName(), "frmEnterPIN");
            system->RaiseCardRemoved(kReader);
        },
        Qt::QueuedConnection);
    dialogs.actions.push_back([](QWidget*) {}); // leave it open for the removal
    EXPECT_FALSE(zeph->VerifyPIN());
    EXPECT_TRUE(zeph->m_bPINCancelled);
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_TRUE(zeph->m_forms.empty());
}

// Five bytes of each command do not count: two of 260 give 2 x 255 = 510. The clamp applies to the
// total and not to each command: 40 and 3 give 35 - 2 = 33, while 3 alone gives -2 and shows 0.
TEST_F(ConnectionTest, DataSentCountsTheDataBytesOfEachCommand)
{
    struct Case {
        std::vector<int> blocks;
        float progress;
    };
    const Case cases[] = {
        {{5}, 0}, {{10}, 5}, {{260, 260}, 510}, {{40, 3}, 33}, {{3}, 0}, // clamped at 0
    };
    for (const Case& c : cases) {
        MakeEditor();
        // Well above the largest expected total of 510, so the upper limit plays no part.
        zeph->SetProgressMax(1000);
        auto iop = std::make_shared<cardobjects::testing::FakeIopCard>();
        zeph->SetCardWriteEvents(iop);
        for (int n : c.blocks)
            iop->RaiseDataSent(QByteArray(n, '\x11'));
        EXPECT_EQ(zeph->ProgressValue(), c.progress);
    }
}

// The destructor still sends the events of an ordinary disconnection, so whatever receives them
// must outlive the control.
TEST_F(ConnectionTest, DestroyingTheControlWhileConnectedDisconnectsTheCard)
{
    MakeEditor();
    Connect();
    auto card = cards.back();
    zeph.reset();
    EXPECT_EQ(events, (QStringList{"SyncLog none", "Disconnected", "StatusMsg "}));
    EXPECT_TRUE(card->ConnectedReader().isEmpty());
}

// The control deletes the forms still in m_forms. A QPointer turns null when its object is
// destroyed, so this can be checked without touching a dead pointer.
TEST_F(ConnectionTest, DialogsStillLoadedGoWithTheControl)
{
    MakeEditor();
    QPointer<QWidget> dialog = new vrlZeph::frmCPFAdvanced(*zeph);
    QPointer<QWidget> pin = new vrlZeph::frmEnterPIN(*zeph);
    EXPECT_EQ(zeph->m_forms.size(), 2u);
    zeph.reset();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(pin.isNull());
}

// For a connection the host holds itself, the two Proc calls pass the events on and store the
// reader's name. m_bConnected stays False, and no log or status event comes with them, unlike the
// editor's own disconnection.
TEST_F(ConnectionTest, TheHostsOwnConnectionIsOnlyRelayed)
{
    MakeEditor();
    QObject card;
    QObject* got = nullptr;
    QObject::connect(zeph.get(), &Zeph::Connected, [&](QObject*& c) { got = c; });
    events.clear();
    zeph->ConnectedProc(&card, "Reader Q");
    EXPECT_EQ(got, &card);
    EXPECT_EQ(zeph->GetReader(), "Reader Q");
    EXPECT_FALSE(zeph->m_bConnected);
    zeph->DisconnectedProc();
    EXPECT_EQ(events, (QStringList{"Connected card", "Disconnected"}));
}

// An early-bound client calls by these numbers and not by name, so renumbering would send its
// calls to another method or to none.
TEST_F(ConnectionTest, TheMethodsHaveTheirDispatchIds)
{
    MakeEditor();
    const std::pair<ax::DISPID, const char*> methods[] = {
        {0x60030037, "BeginTransaction"}, {0x60030038, "ConnectedProc"},       {0x60030039, "ConnectToReader"},
        {0x6003003A, "DisconnectedProc"}, {0x6003003B, "DisconnectFromReader"}, {0x6003003C, "EndTransaction"},
    };
    for (const auto& [id, name] : methods) {
        EXPECT_EQ(QString(ax::Lookup(zeph->Dispids(), id, ax::DispEntry::Method).name), name);
    }
}

} // namespace
