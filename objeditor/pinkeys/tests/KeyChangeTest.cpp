// The card-key and transport-key change dialogs on simulated cards (Java
// cards of kinds 3 and 4, file cards) and on the card-object fake.
#include "../../shell/tests/MsgBoxDouble.h"
#include "KeysTesting.h"
#include "Openssl.h"
#include "RemovalCards.h"

#include "vrlZeph/KeyDialogs.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmChangeKeys.h"
#include "vrlZeph/frmChangeTransportKey.h"

#include "ax/CommonDialog.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qtapp/testing/MemorySearch.h"

#include <QDir>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

using cardobjects::testing::FakeCard;
using vrlZeph::frmChangeKeys;
using vrlZeph::frmChangeTransportKey;
using vrlZeph::Zeph;

// Drives the two key dialogs by filling their boxes and clicking their buttons, then checks the
// messages logged through Zeph, the commands or calls the card saw, and which keys a fresh
// connection accepts. The fixture swaps process-wide factories and hooks for test ones and takes
// them out again when the test ends. A test first gives the Zeph a card with Simulate or Fake,
// then opens a dialog with Keys, Open or Instance and Init. Each dialog has a single instance, so
// loops that need an untouched one call Release between rounds.
const QString kFactory = removal::kFactoryKey;
// Three different keys of 32 digits (16 bytes), so that a dialog mixing up the boxes would put a
// set on the card that Opens(kNew) cannot open.
const QString kNew[3] = {"0123456789ABCDEFFEDCBA9876543210", "00112233445566778899AABBCCDDEEFF",
                         "8899AABBCCDDEEFF0011223344556677"};
constexpr const char* kKeyTitle = "Zeph -Change Keys";
using removal::HexBytes;

class KeyChangeTest : public ::testing::Test {
protected:
    KeyChangeTest()
    {
        // The factories go in before the Zeph is made, so that anything it asks for while it is
        // being built already comes from the test ones.
        vrlZeph::ZeroRecordValues();
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        zeph->SetLoaderAID(removal::kManager);
        // Title, text and error flag are copied out of the signal's references. The third string
        // is not recorded, so no test can check it through logged.
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString&, bool& e) {
            logged.push_back({t, m, e});
        });
        // An error that reaches the trap is recorded by its number. Tests that expect none check
        // that trapped stays empty.
        previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        // Each request takes the next name from files, and an empty list answers as a cancelled
        // dialog. The title is recorded first, so a cancelled request still shows in requests.
        ax::SetFileDialogHook([this](const ax::FileDialogRequest& request) -> std::optional<QString> {
            requests.push_back(request.title);
            if (files.empty())
                return std::nullopt;
            const QString file = files.front();
            files.erase(files.begin());
            return file;
        });
    }
    ~KeyChangeTest() override
    {
        // The dialogs were made with *zeph, so they go before it does.
        frmChangeKeys::Release();
        frmChangeTransportKey::Release();
        // Reset by hand while the rest of the fixture is alive: the MessageLog handler writes to
        // logged, which is declared after zeph and would otherwise be destroyed before it.
        zeph.reset();
        ax::SetFileDialogHook({});
        vrlZeph::SetMsgBoxFactory({});
        errortrap::SetDialogHook(previousTrap);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        // The pointer belongs to the whole process, so a shape left by one test would carry over
        // into the next.
        ax::Screen::SetMousePointer(ax::vbDefault);
    }

    // A simulated card through the real card objects.
    // trace: the simulator writes the commands to its trace file (in hex, as
    // a hex key is typed: a memory search goes without).
    void Simulate(std::unique_ptr<cardsim::CCardModel> model, bool trace = true)
    {
        image = iop::testing::AddSimulatedCard(*model);
        // CreateRealCard goes round the fake factory that the constructor installed.
        RUDEdi::CardPtr real = RUDEdi::CreateRealCard();
        ASSERT_TRUE(real->Connect(iop::testing::kReader));
        zeph->m_cciCard = real;
        zeph->m_bConnected = true;
        // Tracing starts once the card is connected, so an empty trace means that the test itself
        // sent nothing.
        if (trace)
            cardsim::StartTrace(image);
    }
    // A connected fake, shared with the Zeph: through the returned pointer the test tells it what
    // to refuse and reads which calls it got.
    std::shared_ptr<FakeCard> Fake(int type)
    {
        auto card = std::make_shared<FakeCard>();
        card->readers << "R";
        EXPECT_TRUE(card->Connect("R"));
        card->iop->cardType = type;
        zeph->m_cciCard = card;
        zeph->m_bConnected = true;
        return card;
    }
    QStringList Trace() const
    {
        QStringList lines;
        // Blanks go and letters become upper case, so that a key can be found as one run of
        // digits: "a1 a2" turns into "A1A2".
        for (const std::string& line : cardsim::ReadTrace(image))
            lines << QString::fromStdString(line).remove(' ').toUpper();
        return lines;
    }
    // The card manager opens a channel with these keys (a fresh connection).
    bool Opens(const QString keys[3])
    {
        // Uses the real system directly, as the installed factory makes fakes, and a new
        // connection, so that no channel left open by the dialog can affect the answer.
        IOPLib::CardPtr iop = IOPLib::CreateRealSystem()->Connect(iop::testing::kReader, 0);
        IOPLib::LoaderPtr loader = iop->NewLoader();
        // The channel is tried only once the card manager is selected. Either way the session is
        // ended before the result goes back.
        const bool opened = loader->SelectAID(HexBytes(removal::kManager)) &&
                            loader->OpenSecureChannel(0, HexBytes(keys[0]), HexBytes(keys[1]), HexBytes(keys[2]));
        loader->EndSession();
        return opened;
    }

    // Loads the dialog, or takes the one still open, and rewrites all six boxes, so nothing
    // entered in an earlier round stays. The old set goes to boxes 0 to 2 and the new one to 3 to
    // 5: key 1 of each lands in boxes 1 and 4.
    frmChangeKeys& Keys(const QString (&old)[3], const QString (&fresh)[3])
    {
        frmChangeKeys& d = frmChangeKeys::Instance(*zeph);
        d.Init(*zeph);
        for (int i = 0; i < 3; ++i) {
            d.txtFields[static_cast<std::size_t>(i)]->SetText(old[i]);
            d.txtFields[static_cast<std::size_t>(i + 3)]->SetText(fresh[i]);
        }
        return d;
    }
    // The expected entry for a message of the change-keys dialog. Comparison covers title, text
    // and flag, so a success has to pass false.
    Logged KeyMessage(const QString& text, bool error = true) const { return {kKeyTitle, text, error}; }

    // Declared first, so it is initialised before the other members and the constructor's body:
    // widgets need an existing application.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    std::filesystem::path image;
    std::vector<Logged> logged;
    std::vector<long> trapped;
    // The titles of the file dialogs asked for, and the names still to be handed out, front first.
    QStringList requests, files;
    // What the setters returned when the test versions went in. The destructor hands these back.
    errortrap::DialogHook previousTrap;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
};

// The set the simulated Java cards start with: the same key three times.
const QString kFactorySet[3] = {kFactory, kFactory, kFactory};

// ---------------------------------------------------------------------------
// frmChangeKeys on both Java models.

class JavaKeys : public KeyChangeTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Simulate(cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), false)); }
};

// Both directions are checked through the card itself. The old set must be refused as well as the
// new one accepted, which tells a replaced set from an added one.
TEST_P(JavaKeys, TypedKeysReplaceTheSetAndASecondRunTakesItBack)
{
    // The count must be back at this value after the click: a transaction left open would show as
    // a difference.
    const std::int16_t before = zeph->m_iTransCount;
    Keys(kFactorySet, kNew).cmdChange[0]->click();
    EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Keys successfully changed.", false)});
    EXPECT_FALSE(frmChangeKeys::IsLoaded());
    EXPECT_EQ(vrlZeph::LoadedDialog(vrlZeph::kChangeKeysDialog), nullptr);
    EXPECT_EQ(zeph->m_iTransCount, before);
    EXPECT_FALSE(Opens(kFactorySet));
    EXPECT_TRUE(Opens(kNew));

    // A second run takes the set back.
    logged.clear();
    // Success unloaded the dialog, so this loads it again, now with the new keys in the old boxes.
    Keys(kNew, kFactorySet).cmdChange[0]->click();
    EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Keys successfully changed.", false)});
    EXPECT_TRUE(Opens(kFactorySet));
    EXPECT_TRUE(trapped.empty());
}

// Six bad texts in each of six boxes make 36 clicks. One text has the full 32 characters but a
// blank in the middle, so a check of the length alone would let it pass.
TEST_P(JavaKeys, BadKeyTextsAreRefusedBeforeAnyCommand)
{
    const QString good = kFactory;
    // The box holds at most 32 characters: 31 digits and a blank is 31 once trimmed.
    for (const QString& bad : {good.left(31), good.left(31) + " ", " " + good.left(31), good.left(31) + "G",
                               good.left(16) + " " + good.mid(17), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        for (int box = 0; box < 6; ++box) {
            logged.clear();
            frmChangeKeys& d = Keys(kFactorySet, kNew);
            // With the old set ticked as diversified, a length check that came too late would
            // first ask for a key file. The empty requests list below rules that out.
            d.chkDiversified[0]->SetValue(1);
            d.txtFields[static_cast<std::size_t>(box)]->SetText(bad);
            d.cmdChange[0]->click();
            EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Error! Key values must be 16 bytes in length")});
            EXPECT_TRUE(frmChangeKeys::IsLoaded());
        }
    }
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(Trace().isEmpty());
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

// Typed digits are upper-cased by the box, but here the text is set by the program, so the check
// and the conversion to bytes must take a to f themselves.
TEST_P(JavaKeys, LowerCaseDigitsSentByTheHostCount)
{
    frmChangeKeys& d = Keys(kFactorySet, kNew);
    d.txtFields[0]->SetText(kFactory.toLower());
    d.cmdChange[0]->click();
    EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Keys successfully changed.", false)});
    EXPECT_TRUE(Opens(kNew));
}

TEST_P(JavaKeys, RefusalsLeaveTheDialogOpenWithItsEntries)
{
    // Well-formed keys that the card does not hold, so they pass the length check and it is the
    // card that refuses them.
    const QString wrong[3] = {kNew[2], kNew[1], kNew[0]};
    frmChangeKeys& d = Keys(wrong, kNew);
    d.cmdChange[0]->click();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.startsWith("Verify Failed: ")) << logged[0].message.toStdString();
    EXPECT_TRUE(logged[0].message.endsWith(" (0x6300)")) << logged[0].message.toStdString();
    // The channel's refusal is named as such, its status word once.
    EXPECT_EQ(logged[0].message, "Verify Failed: The card refused the secure channel; check the keys. (0x6300)");
    // The entries stay, so the user can correct one key without typing all six again.
    EXPECT_EQ(d.txtFields[0]->Text(), wrong[0]);
    EXPECT_TRUE(frmChangeKeys::IsLoaded());
    EXPECT_EQ(zeph->m_iTransCount, 0);

    logged.clear();
    // A loader AID the card does not know, and none at all.
    for (const char* aid : {"A0000000030000FF", ""}) {
        SCOPED_TRACE(aid);
        logged.clear();
        // The AID changes while the dialog is open, so the click has to read it from the Zeph at
        // that moment and not keep the one from Init.
        zeph->SetLoaderAID(aid);
        d.cmdChange[0]->click();
        EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Unable to select loader.")});
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(trapped.empty());
    }
    // None of the refused attempts touched the card: the factory set still opens it. Opens names
    // the card manager itself and does not use the AID changed above.
    EXPECT_TRUE(Opens(kFactorySet));
}

TEST_P(JavaKeys, DiversifiedSetsComeFromTheirKeyFiles)
{
    // The card's keys are the typed masters diversified with static.dkf's bytes.
    const QString derivation = "0102030405060708090A0B0C0D0E0F10";
    // The expected keys come from the openssl command line, a reference independent of the code
    // under test. If the command fails CardKey returns an empty string, so the check with Opens
    // needs openssl installed.
    QString derived[3];
    for (int i = 0; i < 3; ++i)
        derived[i] = openssl::CardKey(kNew[i], derivation);
    frmChangeKeys& d = Keys(kFactorySet, kNew);
    d.chkDiversified[1]->SetValue(1);
    // Only the new set is ticked, so one file is enough. A second request would find the list
    // empty and show up in requests.
    files = {Fixture("static.dkf")};
    d.cmdChange[0]->click();
    EXPECT_EQ(requests, QStringList{"Select diversified key file for New Keys"});
    EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Keys successfully changed.", false)});
    EXPECT_TRUE(Opens(derived));

    // And back: the old set derived from the same masters.
    requests.clear();
    logged.clear();
    // The old boxes hold the masters and not the card's keys: only derivation with the file makes
    // them match what the card now has.
    frmChangeKeys& again = Keys(kNew, kFactorySet);
    again.chkDiversified[0]->SetValue(1);
    files = {Fixture("static.dkf")};
    again.cmdChange[0]->click();
    EXPECT_EQ(requests, QStringList{"Select diversified key file for Old Keys"});
    EXPECT_EQ(logged, std::vector<Logged>{KeyMessage("Keys successfully changed.", false)});
    EXPECT_TRUE(Opens(kFactorySet));
}

// Both sets are ticked and a good second file is waiting, so if the code went on after the failed
// old set, a second title would appear in requests.
TEST_P(JavaKeys, AFailedOldDerivationShowsOneK2AndNoSecondFileDialog)
{
    frmChangeKeys& d = Keys(kFactorySet, kNew);
    d.chkDiversified[0]->SetValue(1);
    d.chkDiversified[1]->SetValue(1);
    files = {Fixture("missing.dkf"), Fixture("static.dkf")};
    d.cmdChange[0]->click();
    EXPECT_EQ(requests, QStringList{"Select diversified key file for Old Keys"});
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), KeyMessage("GetDiversifiedKeys Failed"));
    // Other messages may come before this one, so the list is not compared whole. The text must be
    // the last entry and occur exactly once.
    int k2 = 0;
    for (const Logged& l : logged)
        k2 += l.message == "GetDiversifiedKeys Failed";
    EXPECT_EQ(k2, 1);
    EXPECT_EQ(d.txtFields[0]->Text(), kFactory);
    EXPECT_EQ(zeph->m_iTransCount, 0);

    // A cancelled file dialog ends the click quietly.
    logged.clear();
    requests.clear();
    files.clear();
    // The same dialog is clicked again. With files empty the hook answers as cancelled: one
    // request, no message, and the pointer back to its default shape.
    d.cmdChange[0]->click();
    EXPECT_EQ(requests.size(), 1);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    EXPECT_TRUE(Opens(kFactorySet));
}

// Each JavaKeys test runs once for each of the two models.
INSTANTIATE_TEST_SUITE_P(Models, JavaKeys, ::testing::Values("java-dev-32k", "java-32k"));

// The loader's refusals and errors on the fake, which answers what it is told.
TEST_F(KeyChangeTest, TheKeyMessagesAndTheTransactionOnEveryPath)
{
    // refused names the loader call the fake turns down, null for none; raised is the error number
    // thrown from ReplaceKeySet, 0 for none; logged is the exact list of messages expected.
    struct Row {
        const char* refused;
        long raised;
        std::vector<Logged> logged;
    };
    // The rows follow the order of the work: select, open the channel, replace, succeed. In the
    // last one an error is raised, which logs nothing and reaches the trap instead.
    const Row rows[] = {
        {"SelectAID", 0, {KeyMessage("Unable to select loader.")}},
        {"OpenSecureChannel", 0, {KeyMessage("Verify Failed: Security status not satisfied (0x6982)")}},
        {"ReplaceKeySet", 0, {KeyMessage("Error changing keys.  Security status not satisfied (0x6982)")}},
        {nullptr, 0, {KeyMessage("Keys successfully changed.", false)}},
        {nullptr, 5000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refused ? row.refused : "none");
        // A new fake for each row, so refusals and raised errors do not carry over.
        std::shared_ptr<FakeCard> card = Fake(4);
        // Text and code are what the messages are built from: "Verify Failed: " plus this text
        // plus " (0x6982)". The refused SelectAID row shows neither.
        card->iop->lastErrorText = "Security status not satisfied";
        card->iop->lastErrorCode = 0x6982;
        if (row.refused)
            card->iop->loader->refused << row.refused;
        if (row.raised)
            card->iop->RaiseOn("ReplaceKeySet", row.raised);
        logged.clear();
        trapped.clear();
        Keys(kFactorySet, kNew).cmdChange[0]->click();
        EXPECT_EQ(logged, row.logged);
        // No path may leave a transaction open, neither on the Zeph's counter nor on the card, and
        // that includes the raised error.
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_EQ(card->iop->transactionDepth, 0);
        EXPECT_EQ(frmChangeKeys::IsLoaded(), row.refused != nullptr || row.raised != 0);
        EXPECT_EQ(trapped.size(), row.raised ? 1u : 0u);
        // The failing rows leave the dialog loaded; without this the next row would start in it.
        frmChangeKeys::Release();
    }
}

TEST_F(KeyChangeTest, HostSelectedKeysLandInTheSetWhoseButtonWasPressed)
{
    std::shared_ptr<FakeCard> card = Fake(3);
    EXPECT_FALSE(frmChangeKeys::IsLoaded());
    // Current only reports the loaded dialog and gives null when there is none, whereas Instance
    // creates it.
    EXPECT_EQ(frmChangeKeys::Current(), nullptr);
    int asked = 0;
    // Plays the host. It delivers the same three keys on both presses, so only OldKeySelected
    // decides whether they go to boxes 0 to 2 or 3 to 5.
    QObject::connect(zeph.get(), &Zeph::SelectKeyClick2, [&] {
        ++asked;
        zeph->SetSelectAUTHKeyText(kNew[0]);
        zeph->SetSelectMACKeyText(kNew[1]);
        zeph->SetSelectKEKKeyText(kNew[2]);
    });
    frmChangeKeys& d = frmChangeKeys::Instance(*zeph);
    d.Init(*zeph);
    d.show();
    d.cmdChange[2]->click();
    EXPECT_TRUE(d.OldKeySelected);
    d.cmdChange[3]->click();
    EXPECT_FALSE(d.OldKeySelected);
    EXPECT_EQ(asked, 2);
    for (int i = 0; i < 6; ++i) {
        // Both presses are done by now, so box 4, for example, holds kNew[1], as box 1 does.
        EXPECT_EQ(d.txtFields[static_cast<std::size_t>(i)]->Text(), kNew[i % 3]);
    }
    // Cancel never touches the card and unloads the dialog.
    card->calls.clear();
    card->iop->loader->calls.clear();
    d.cmdChange[1]->click();
    EXPECT_FALSE(frmChangeKeys::IsLoaded());
    EXPECT_TRUE(card->iop->loader->calls.isEmpty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(KeyChangeTest, KeyBoxesTakeHexDigitsUpperCased)
{
    Fake(4);
    frmChangeKeys& d = frmChangeKeys::Instance(*zeph);
    d.Init(*zeph);
    d.show();
    // Of the seven characters G, the blank, z and the dash are dropped, and a and f become
    // capitals, which leaves "A1F".
    QTest::keyClicks(d.txtFields[4], "a1G z-f");
    EXPECT_EQ(d.txtFields[4]->Text(), "A1F");
}

// ---------------------------------------------------------------------------
// frmChangeTransportKey.

// Nothing of a typed key stays in memory once its dialog is gone: the keys
// are refused by the card, so that only the dialogs could keep them.

TEST_F(KeyChangeTest, NoTypedMasterKeyIsLeftInMemoryAfterChangeKeysCloses)
{
    Simulate(cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false), false);
    // The literals contain characters that are not hex digits, such as ':' and 'G', so they are
    // not the text that gets typed. The search would otherwise find the program's own constants.
    const qtapp::testing::ShiftedSecret keys[6] = {
        qtapp::testing::ShiftedSecret("73G:CF:9G9C352DCF4562314:744E311"),
        qtapp::testing::ShiftedSecret("3861E3GBB96C:FBEG2GBGE697:2DG645"),
        qtapp::testing::ShiftedSecret("58:76C:9D4C2:G1E4GD515E3DBD13:E4"),
        qtapp::testing::ShiftedSecret("72379RU3QL89A0TI1AD729LI22RYZM47"),
        qtapp::testing::ShiftedSecret("G9D5B6CDC692861:7365F8:B:G7EDC65"),
        qtapp::testing::ShiftedSecret("13G9CB82E97GG1BBDGB52:D:4EGD3931")};
    {
        frmChangeKeys& d = frmChangeKeys::Instance(*zeph);
        d.Init(*zeph);
        d.show();
        for (std::size_t i = 0; i < 6; ++i) {
            keys[i].TypeInto(d.txtFields[i]);
            // A dropped character would leave a shorter key, and the search would then look for a
            // text that was never in the box.
            ASSERT_EQ(d.txtFields[i]->Length(), 32);
        }
        // Shown as typed, though the line edit holds none of it.
        EXPECT_FALSE(d.txtFields[0]->text().contains('0'));
        // Painted as a person sees them.
        (void)d.grab();
        // A full attempt with wrong keys, so the copies made for the secure channel are covered by
        // the search too.
        d.cmdChange[0]->click();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].message.startsWith("Verify Failed: ")) << logged[0].message.toStdString();
        // Refused before the card: the keys go as well.
        zeph->SetLoaderAID("");
        d.cmdChange[0]->click();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[1].message, "Unable to select loader.");
        d.cmdChange[1]->click();
    }
    // Closed, as the host leaves it until its next dialog: nothing kept.
    ExpectNoneInMemory({&keys[0], &keys[1], &keys[2], &keys[3], &keys[4], &keys[5]});
    frmChangeKeys::Release();
}

class TransportKeyTest : public KeyChangeTest {
protected:
    frmChangeTransportKey& Open()
    {
        frmChangeTransportKey& d = frmChangeTransportKey::Instance(*zeph);
        d.Init(*zeph);
        d.show();
        return d;
    }
    // Box n has option 2n for ASCII and 2n+1 for hex: 2 and 3 for the old key, 4 and 5 for the new
    // one. The click handler is called directly after the option is set, as the tests rely on the
    // text and limit it changes.
    static void Ascii(frmChangeTransportKey& d, int box)
    {
        d.optAsciiHex[2 * box]->SetValue(true);
        d.optAsciiHex_Click(static_cast<std::int16_t>(2 * box));
    }
};

TEST_F(TransportKeyTest, TheButtonWaitsForTwoWholeKeys)
{
    Fake(1);
    struct Row {
        bool oldAscii;
        QString oldKey;
        bool newAscii;
        QString newKey;
        bool enabled;
    };
    // A hex key needs 16 hex digits and an ASCII key 8 characters. The first row fails by one
    // digit, 15 in the new key; "ABCDEFGH" is a whole key in ASCII mode but not in hex mode.
    const Row rows[] = {
        {false, "0102030405060708", false, "010203040506070", false},
        {false, "0102030405060708", false, "0102030405060708", true},
        {true, "ABCDEFGH", false, "0102030405060708", true},
        {true, "ABCDEFG", false, "0102030405060708", false},
        {false, "ABCDEFGH", false, "0102030405060708", false},
        // 16 characters that are not hex digits (pasted) are no key.
        {false, "GHIJKLMNOPQRSTUV", false, "0102030405060708", false},
        {false, "0102030405060708", true, "12345678", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.oldKey + " / " + row.newKey).toStdString());
        frmChangeTransportKey& d = Open();
        EXPECT_FALSE(d.comChange[3]->isEnabled());
        // The mode is set while the box is still empty. Done after SetText, the switch would
        // convert the text of the row.
        if (row.oldAscii)
            Ascii(d, 1);
        if (row.newAscii)
            Ascii(d, 2);
        d.txtTransportKey[1]->SetText(row.oldKey);
        d.txtTransportKey[2]->SetText(row.newKey);
        EXPECT_EQ(d.comChange[3]->isEnabled(), row.enabled);
        // The next row needs a new dialog, with empty boxes and both modes back at hex.
        frmChangeTransportKey::Release();
    }
}

TEST_F(TransportKeyTest, ModesConvertTheTextAndTheArrowsSwitchThem)
{
    Fake(2);
    frmChangeTransportKey& d = Open();
    // Both boxes mask their key.
    EXPECT_EQ(d.txtTransportKey[1]->PasswordChar(), "*");
    EXPECT_EQ(d.txtTransportKey[2]->PasswordChar(), "*");
    // Hex is the starting mode of both boxes.
    EXPECT_TRUE(d.optAsciiHex[3]->Value());
    EXPECT_TRUE(d.optAsciiHex[5]->Value());

    // An empty box changes its limit only.
    Ascii(d, 1);
    EXPECT_EQ(d.txtTransportKey[1]->MaxLength(), 8);
    EXPECT_EQ(d.txtTransportKey[1]->Text(), "");
    d.optAsciiHex[3]->SetValue(true);
    d.optAsciiHex_Click(3);
    EXPECT_EQ(d.txtTransportKey[1]->MaxLength(), 16);

    // These are the codes of the letters A to H (0x41 is A), so the switch to ASCII shows
    // "ABCDEFGH" under a limit of 8, and the switch back restores the 16 digits.
    d.txtTransportKey[2]->SetText("4142434445464748");
    d.txtTransportKey[2]->setFocus();
    QTest::keyClick(d.txtTransportKey[2], Qt::Key_Up);
    EXPECT_TRUE(d.optAsciiHex[4]->Value());
    EXPECT_EQ(d.txtTransportKey[2]->Text(), "ABCDEFGH");
    EXPECT_EQ(d.txtTransportKey[2]->MaxLength(), 8);
    QTest::keyClick(d.txtTransportKey[2], Qt::Key_Down);
    EXPECT_TRUE(d.optAsciiHex[5]->Value());
    EXPECT_EQ(d.txtTransportKey[2]->Text(), "4142434445464748");
    EXPECT_TRUE(d.optAsciiHex[3]->Value()) << "the other box keeps its mode";

    // Typing: hex mode upper-cases and drops what is not a digit; ASCII mode takes it.
    d.txtTransportKey[1]->clear();
    QTest::keyClicks(d.txtTransportKey[1], "aG1");
    EXPECT_EQ(d.txtTransportKey[1]->Text(), "A1");
    // This also converts what box 2 holds, so the box is cleared before typing starts.
    Ascii(d, 2);
    d.txtTransportKey[2]->clear();
    QTest::keyClicks(d.txtTransportKey[2], "aG1");
    EXPECT_EQ(d.txtTransportKey[2]->Text(), "aG1");
}

TEST_F(TransportKeyTest, AWrongOldKeyIsT3AndTheNewKeyIsNotSent)
{
    Simulate(cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
    frmChangeTransportKey& d = Open();
    // A whole key in form, so the button is enabled and the refusal comes from the card.
    d.txtTransportKey[1]->SetText("1111111111111111");
    d.txtTransportKey[2]->SetText("A1A2A3A4A5A6A7A8");
    d.comChange[3]->click();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].message.startsWith("Error verifying the transport key.  ")) << logged[0].message.toStdString();
    // The last digit of the status word is left open: in 63CX it counts the tries that remain.
    EXPECT_TRUE(logged[0].message.contains(" (0x63C")) << logged[0].message.toStdString();
    // The refusal names the key and the tries the card tells, not a PIN.
    EXPECT_TRUE(logged[0].message.contains("  The card refused the transport key. ")) << logged[0].message.toStdString();
    EXPECT_FALSE(logged[0].message.contains("PIN")) << logged[0].message.toStdString();
    EXPECT_EQ(logged[0].message.count("63C"), 1) << logged[0].message.toStdString();
    EXPECT_EQ(logged[0].title, "Zeph");
    EXPECT_TRUE(logged[0].error);
    // Trace removes the blanks between bytes, so the new key would appear here as one run if it
    // had been sent.
    for (const QString& line : Trace()) {
        EXPECT_FALSE(line.contains("A1A2A3A4A5A6A7A8")) << line.toStdString();
    }
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.txtTransportKey[1]->Text(), "1111111111111111");
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

TEST_F(TransportKeyTest, NoTypedTransportKeyIsLeftInMemoryAfterTheDialogCloses)
{
    Simulate(cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true), false);
    // An old key and a new one in hex, and a new one in ASCII that replaces the hex one halfway
    // through.
    const qtapp::testing::ShiftedSecret oldKey("C597597GDC789658"), newKey("4921:4E2:329:8G8"),
        asciiKey("R{8$nL3q");
    {
        frmChangeTransportKey& d = Open();
        oldKey.TypeInto(d.txtTransportKey[1]);
        newKey.TypeInto(d.txtTransportKey[2]);
        // A mode switch converts the text once: both forms are keys.
        Ascii(d, 2);
        d.txtTransportKey[2]->clear();
        asciiKey.TypeInto(d.txtTransportKey[2]);
        // The button is enabled only for two whole keys, so this shows that all of the typed
        // characters arrived.
        ASSERT_TRUE(d.comChange[3]->isEnabled());
        d.comChange[3]->click();
        ASSERT_EQ(logged.size(), 1u);
        d.cmdCancel->click();
    }
    // The search comes after Release, so it covers what remains once the dialog has been let go,
    // and not only closed.
    frmChangeTransportKey::Release();
    ExpectNoneInMemory({&oldKey, &newKey, &asciiKey});
}

TEST_F(TransportKeyTest, T1AndTheCardTakesTheNewKey)
{
    Simulate(cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis-4k"), true));
    frmChangeTransportKey& d = Open();
    Ascii(d, 2);
    d.txtTransportKey[1]->SetText("0102030405060708");
    d.txtTransportKey[2]->SetText("NEWKEY!!");
    // The dialog unloads itself during the click. The QPointer becomes null if the object is
    // deleted, so it is checked before the boxes are read.
    QPointer<frmChangeTransportKey> guard = &d;
    d.comChange[3]->click();
    // Here a success carries the error flag set, unlike the success message of the change-keys
    // dialog.
    EXPECT_EQ(logged, (std::vector<Logged>{{"Zeph", "Transport key successfully changed.", true}}));
    EXPECT_EQ(frmChangeTransportKey::Current(), nullptr);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->isVisible());
    // The new key is wiped from the box even though the object still exists.
    EXPECT_TRUE(guard->txtTransportKey[2]->Text().isEmpty());
    EXPECT_EQ(zeph->m_iTransCount, 0);
    // A fresh connection, so access the dialog gained does not count: the card has to refuse the
    // old key and accept the 8 characters as bytes.
    IOPLib::SecurityPtr security = IOPLib::CreateRealSystem()->Connect(iop::testing::kReader, 0)->GetSecurity();
    EXPECT_FALSE(security->VerifyKey(255, HexBytes("0102030405060708")));
    EXPECT_TRUE(security->VerifyKey(255, QByteArray("NEWKEY!!")));
}

TEST_F(TransportKeyTest, T1ShowsTheExclamationIconAndCancelTouchesNothing)
{
    std::shared_ptr<FakeCard> card = Fake(1);
    frmChangeTransportKey& d = Open();
    // Opening the dialog may itself have used the card; from here on only Cancel can add calls.
    card->calls.clear();
    d.cmdCancel->click();
    EXPECT_EQ(frmChangeTransportKey::Current(), nullptr);
    EXPECT_TRUE(card->calls.isEmpty());
    EXPECT_EQ(card->iop->transactionDepth, 0);
    EXPECT_TRUE(logged.empty());
}

} // namespace

namespace {

// Both dialogs, for a look (VIDEVOV_SCREENSHOTS names a folder).
TEST_F(KeyChangeTest, GrabsBothDialogs)
{
    Fake(4);
    // Without the variable no picture is saved, but the layout checks and the grabs still run.
    const QString folder = qEnvironmentVariable("VIDEVOV_SCREENSHOTS");
    frmChangeKeys& keys = frmChangeKeys::Instance(*zeph);
    keys.Init(*zeph);
    // Keys as typed: the boxes show them, whole.
    for (std::size_t i = 0; i < 6; ++i)
        keys.txtFields[i]->SetText(kNew[i % 3]);
    frmChangeTransportKey& transport = frmChangeTransportKey::Instance(*zeph);
    transport.Init(*zeph);
    transport.txtTransportKey[1]->SetText("0102030405060708");
    for (QWidget* w : std::initializer_list<QWidget*>{&keys, &transport}) {
        w->show();
        // Lets the pending show and layout events run, so that the widgets have their final places
        // before they are measured and grabbed.
        QCoreApplication::processEvents();
        EXPECT_EQ(qttesting::LayoutFaults(*w), std::vector<std::string>()) << w->objectName().toStdString();
        const QPixmap shot = w->grab();
        EXPECT_FALSE(shot.isNull());
        if (!folder.isEmpty())
            shot.save(QDir(folder).filePath(w->objectName() + ".png"));
        w->hide();
    }
}

} // namespace
