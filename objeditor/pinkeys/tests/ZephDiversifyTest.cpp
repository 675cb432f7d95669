/*
 * Runs Zeph's key diversification as a host would call it and checks the three derived keys, the
 * messages and the state left on the card. The fixture swaps in fake card objects, a recording
 * message box and a recording error trap before each test. An outcome is then read from four
 * places: the return value, keys, the shown boxes with their log, and trapped. The tests tell
 * apart success, a failure with a message, a quiet failure of the card step and a raised error,
 * and check that the card transaction is closed after the card steps.
 */
#include "../../shell/tests/MsgBoxDouble.h"

#include "vrlZeph/Diversify.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modCryptoAPI.h"

#include "KeysTesting.h"
#include "Openssl.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "win/root.h"

#include <gtest/gtest.h>

namespace {

using vrlZeph::Zeph;
constexpr const char* kDiversifyTitle = "Zeph -Get Diversified Keys";

// Holds copies, since the MessageLog signal hands over its arguments by reference.
struct Logged {
    QString title, message, action;
    bool error;
};

class ZephDiversifyTest : public ::testing::Test {
protected:
    ZephDiversifyTest()
    {
        // Record values are zeroed first because a nonzero one can answer a message without
        // showing its box.
        vrlZeph::ZeroRecordValues();
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        // The factory is in place only while Zeph is constructed, which is when ksmMsgBox is made;
        // clearing it afterwards keeps the double out of later objects.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString& a, bool& e) {
            logged.push_back({t, m, a, e});
        });
        previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    ~ZephDiversifyTest() override
    {
        // These hooks and the mouse pointer are global, so they are put back for the next test.
        // This body runs before the members are destroyed, so zeph is still alive here.
        errortrap::SetDialogHook(previousHook);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
    }
    // The downcast relies on the constructor's factory having made the box as a MsgBoxDouble.
    MsgBoxDouble& Box() const { return static_cast<MsgBoxDouble&>(*zeph->ksmMsgBox); }

    bool Derive(QString file)
    {
        // The keys go in as masters and come back derived in the same strings. Refilling them
        // before each call keeps a second Derive from diversifying keys that are already derived.
        for (int i = 0; i < 3; ++i)
            keys[i] = kMasters[i];
        return zeph->GetDiversifiedKeys(file, keys[0], keys[1], keys[2]);
    }

    // Initialised before the constructor body runs, since no widget can be made without a
    // QApplication.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    std::vector<Logged> logged;
    std::vector<long> trapped;
    errortrap::DialogHook previousHook;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
    QString keys[3];
};

TEST_F(ZephDiversifyTest, GivesTheKeysOfTheCore)
{
    ASSERT_TRUE(Derive(Fixture("static.dkf")));
    QString core[3] = {kMasters[0], kMasters[1], kMasters[2]};
    // The core succeeds here with an empty AID and no card, so static.dkf needs neither. Matching
    // it shows that Zeph passes the keys through unchanged, and the OpenSSL value checks the
    // derivation independently.
    ASSERT_TRUE(vrlZeph::DeriveDiversifiedKeys(Fixture("static.dkf"), "", {}, [](const QString&) {}, core[0], core[1],
                                               core[2]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i], core[i]);
        EXPECT_EQ(keys[i], openssl::CardKey(kMasters[i], "0102030405060708090A0B0C0D0E0F10"));
    }
    EXPECT_TRUE(Box().shown.empty());
}

TEST_F(ZephDiversifyTest, MessagesGoThroughTheMessageRoutine)
{
    Box().answers = {{1, 0}};
    EXPECT_FALSE(Derive(Fixture("missing.dkf")));
    ASSERT_EQ(Box().shown.size(), 1u);
    const MsgBoxDouble::Shown& shown = Box().shown[0];
    EXPECT_EQ(shown.text, vrlZeph::kBadDkfText);
    EXPECT_EQ(shown.icon, 48);
    EXPECT_EQ(shown.style, 0);
    EXPECT_EQ(shown.defaultbutton, 0);
    EXPECT_EQ(shown.title, kDiversifyTitle);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].title, kDiversifyTitle);
    EXPECT_EQ(logged[0].message, vrlZeph::kBadDkfText);
    EXPECT_TRUE(logged[0].error);

    // The host's record value of MsgStandardError answers without a box.
    zeph->SetMsgStandardError(1);
    EXPECT_FALSE(Derive(Fixture("missing.dkf")));
    EXPECT_EQ(Box().shown.size(), 1u);
    // The answered message is still logged: the log grows to 2 while the count of boxes stays at
    // 1.
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ZephDiversifyTest, ReadsTheCardOfItsCardObjectThroughTheLoader)
{
    // A blank simulated Java card: its card manager answers GET DATA with its block.
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(iop::testing::kReader));
    IOPLib::CardPtr iop = card->GetIOPCard();
    QByteArray block;
    {
        // The block is read directly first, so the expected key follows from the card's own
        // answer. At least 5 bytes are needed because bytes 3 and 4 are used, counted from 0.
        IOPLib::LoaderPtr loader = iop->NewLoader();
        ASSERT_TRUE(loader->SelectAID(QByteArray::fromHex("A000000003000000")));
        ASSERT_TRUE(loader->ReadCardData(block));
        ASSERT_GE(block.size(), 5);
    }
    zeph->m_cciCard = card;
    zeph->SetLoaderAID("a000000003000000");

    // Setting3 takes the block's bytes 3 and 4.
    ASSERT_TRUE(Derive(Fixture("kek-card.dkf")));
    // The diversification data is 16 bytes: eight fixed ones, the two from the card, then six
    // fixed ones.
    EXPECT_EQ(keys[2], openssl::CardKey(kMasters[2], "0001020304050607" + block.mid(3, 2).toHex().toUpper() +
                                                          "0A0B0C0D0E0F"));
    // EndTransaction returning false means that there was no open transaction left to end.
    EXPECT_FALSE(iop->EndTransaction()) << "the derivation left its transaction open";
    EXPECT_TRUE(Box().shown.empty());

    // A wrong loader AID: the card step fails quietly, the transaction ended.
    zeph->SetLoaderAID("a0000000030000");
    // Seven bytes are an acceptable length, so this AID gets as far as the card, unlike the ones
    // tried below.
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_FALSE(iop->EndTransaction());
    EXPECT_TRUE(Box().shown.empty());
    EXPECT_TRUE(trapped.empty());

    // No AID to select (unset, too short, too long, not hex): quietly, nothing sent.
    for (const char* aid : {"", "A000000003", "A0000000030000000102030405060708FF", "A00000000300000G"}) {
        SCOPED_TRACE(aid);
        // Five bytes already count as too short and 17 as too long. The last AID has the right
        // number of digits but ends in G.
        zeph->SetLoaderAID(aid);
        EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
        EXPECT_FALSE(iop->EndTransaction());
        EXPECT_TRUE(Box().shown.empty());
        EXPECT_TRUE(trapped.empty());
    }

    // Without a card object the card step fails quietly too.
    zeph->m_cciCard.reset();
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_TRUE(Box().shown.empty());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ZephDiversifyTest, ARefusedOrFailingCardManagerEndsTheTransactionAndShowsNothing)
{
    auto card = std::make_shared<cardobjects::testing::FakeCard>();
    card->readers = {"Reader"};
    ASSERT_TRUE(card->Connect("Reader"));
    zeph->m_cciCard = card;
    zeph->SetLoaderAID("a000000003000000");

    // One SELECT and one GET DATA of one card manager object.
    card->iop->loader->cardData = QByteArray::fromHex("D0D1D2D3D4D5");
    ASSERT_TRUE(Derive(Fixture("kek-card.dkf")));
    // The fake keeps its list of calls, so this also shows that a single loader object served both
    // steps.
    EXPECT_EQ(card->iop->loader->calls, (QStringList{"SelectAID", "ReadCardData"}));
    // Bytes 3 and 4 of D0D1D2D3D4D5 are D3D4, placed after 07.
    EXPECT_EQ(keys[2], openssl::CardKey(kMasters[2], "0001020304050607D3D40A0B0C0D0E0F"));
    EXPECT_EQ(card->iop->transactionDepth, 0);

    // A refused read: false without a message.
    card->iop->loader->refused = {"ReadCardData"};
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_EQ(card->iop->transactionDepth, 0);
    EXPECT_TRUE(Box().shown.empty());
    EXPECT_TRUE(trapped.empty());

    // A card manager that raises: the error goes to the trap, after the transaction was ended.
    card->iop->RaiseOn("SelectAID", 0x8010000C);
    // ReadCardData is still refused, but SelectAID comes before it, so the raised error decides
    // the outcome.
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_EQ(trapped, std::vector<long>{0x8010000CL});
    EXPECT_EQ(card->iop->transactionDepth, 0);
    EXPECT_TRUE(Box().shown.empty());
    // The error must not leave a crypto context open either.
    EXPECT_EQ(vrlZeph::modCryptoAPI::CurrentHandles().context, 0u);
}

TEST_F(ZephDiversifyTest, LoaderAidIsAPropertyOfTheInterface)
{
    // The dispatch number is checked along with the name, because callers may bind to either.
    const ax::DispEntry& entry = ax::Lookup(zeph->Dispids(), 0x68030022, ax::DispEntry::Property);
    EXPECT_STREQ(entry.name, "LoaderAID");
    // The AID is stored as given, blanks and case included; an unusable one shows only when keys
    // are derived.
    ax::SetProperty(*zeph, "LoaderAID", " a0 00 ");
    EXPECT_EQ(ax::GetProperty(*zeph, "LoaderAID").toString(), " a0 00 ");
}

} // namespace

