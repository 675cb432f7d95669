// PIN and key changes on simulated cards in the virtual reader of a real
// pcscd, checked afterwards with scriptor: the user PIN after a change and an
// unblock (a file card and the kind-3 Java card), the transport key after
// frmChangeTransportKey, and CHV 1's unblocking key after the PIN tab's
// mode 2. Needs the pcscd test fixture; skips otherwise.
#include "../../shell/tests/MsgBoxDouble.h"
#include "BridgedCard.h"
#include "RemovalCards.h"

#include "vrlZeph/PinLimits.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmChangeKeys.h"
#include "vrlZeph/frmChangeTransportKey.h"
#include "vrlZeph/frmChangeUserPIN.h"
#include "vrlZeph/frmUnblockUserPIN.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "win/module.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <filesystem>

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::Zeph;

// Holds one editor object, zeph, and records what it reports: message texts from its MessageLog
// signal and error numbers from the trap. A test inserts a card, calls Connect, works a dialog or
// the form, calls Release and then lets scriptor, a separate program, say which PIN or key the
// card accepts.
class PinChangePcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        std::filesystem::create_directories(win::LibraryDir());
        // create_directories accepts a directory that exists, but create_symlink without an error
        // code throws when the name is taken, so the library directory must not hold a
        // winscard.dll yet.
        std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
        vrlZeph::ZeroRecordValues();
        // Both factories are replaced before Zeph is made below, so card objects it asks them for
        // during construction are fakes. The earlier ones are kept for TearDown.
        m_previousSystem =
            IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        m_previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        // The fake system factory is needed only while Zeph is constructed. m_previousSystem still
        // holds what was set before the test.
        IOPLib::SetSystemFactory({});
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString&, QString& message, QString&, bool&) { messages << message; });
        m_previousTrap =
            errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        // The length limits are globals. They are set by hand here and go back to 0 in TearDown,
        // so the next test does not inherit them.
        vrlZeph::g_iMaxUserPINLen = 8;
        vrlZeph::g_iMaxUnblockPINLen = 8;
    }
    void TearDown() override
    {
        // The two shared dialogs were built on this Zeph, so they are released before it is
        // destroyed. The dialog hook captures this fixture and has to be replaced before the
        // fixture itself is gone.
        frmChangeTransportKeyRelease();
        zeph.reset();
        vrlZeph::SetMsgBoxFactory({});
        errortrap::SetDialogHook(m_previousTrap);
        IOPLib::SetSystemFactory(m_previousSystem);
        RUDEdi::SetCardFactory(m_previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
        vrlZeph::g_iMaxUserPINLen = 0;
        vrlZeph::g_iMaxUnblockPINLen = 0;
        CBridgedCardTest::TearDown();
    }
    static void frmChangeTransportKeyRelease()
    {
        vrlZeph::frmChangeTransportKey::Release();
        vrlZeph::frmChangeKeys::Release();
    }

    // The editor holds the virtual reader's card.
    void Connect()
    {
        RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
        ASSERT_TRUE(card->Connect(kVirtualReader));
        // zeph gets the card only once it has connected. On failure ASSERT_TRUE leaves this helper
        // alone, not the test that called it.
        zeph->m_cciCard = card;
        zeph->m_bConnected = true;
    }
    // Lets the card go, so that scriptor has it alone.
    void Release()
    {
        zeph->m_bConnected = false;
        if (zeph->m_cciCard)
            zeph->m_cciCard->Disconnect();
        zeph->m_cciCard.reset();
    }
    // scriptor's answers, upper case, one per command.
    QStringList Scriptor(const std::string& script)
    {
        std::string output;
        EXPECT_EQ(iop::testing::Run({"scriptor", "-r", kVirtualReader}, &output, script), 0) << output;
        QStringList answers;
        // scriptor marks the card's answers with "< ", so "< 90 00 : Normal processing." becomes
        // "90 00". For an answer carrying data, the five characters kept are its first two bytes
        // and not the status.
        for (const QString& line : QString::fromStdString(output).toUpper().split('\n'))
            if (line.startsWith("< "))
                answers << line.mid(2, 5); // "90 00", without the meaning scriptor adds
        return answers;
    }
    // A PIN dialog run modally: the three boxes typed, the action pressed, then Cancel if it stays.
    template <class Dialog>
    void RunDialog(const QString& first, const QString& newPin)
    {
        // The QPointer turns null if the dialog is destroyed while it runs. The Cancel click is
        // then skipped, and deleting a null pointer does nothing.
        QPointer<Dialog> dialog = new Dialog(*zeph);
        dialog->Init(*zeph);
        // The timer fires once ShowModal runs its event loop, so the boxes are filled with the
        // dialog already up. The captured references stay valid because ShowModal blocks until the
        // dialog ends.
        QTimer::singleShot(0, dialog, [&] {
            dialog->txtChange[0]->setText(first);
            dialog->txtChange[1]->setText(newPin);
            dialog->txtChange[2]->setText(newPin);
            dialog->cmdChange[0]->click();
            if (dialog && dialog->isVisible())
                dialog->cmdChange[1]->click();
        });
        dialog->ShowModal();
        delete dialog.data();
    }

    std::unique_ptr<Zeph> zeph;
    QStringList messages;
    std::vector<long> trapped;

private:
    IOPLib::SystemFactory m_previousSystem;
    RUDEdi::CardFactory m_previousCard;
    errortrap::DialogHook m_previousTrap;
};

// "1234" as CHV 1's block: the codes filled with FF to 8 bytes.
std::string ChvBlock(const std::string& pin)
{
    // Every byte brings its own leading blank, so the block can follow a command header directly:
    // "1234" gives " 31 32 33 34 FF FF FF FF". A PIN of more than 8 characters is not cut.
    std::string block;
    for (char c : pin)
        block += QString(" %1").arg(static_cast<unsigned char>(c), 2, 16, QChar('0')).toStdString();
    for (std::size_t i = pin.size(); i < 8; ++i)
        block += " FF";
    return block;
}

TEST_F(PinChangePcscTest, AChangedAndAnUnblockedPinVerifyOnAFileCard)
{
    Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
    Connect();
    RunDialog<vrlZeph::frmChangeUserPIN>("1234", "5678");
    EXPECT_EQ(zeph->m_strUserPIN, "5678");
    RunDialog<vrlZeph::frmUnblockUserPIN>("87654321", "2468");
    EXPECT_EQ(messages, (QStringList{"PIN successfully changed.", "PIN successfully unblocked."}));
    Release();
    // The unblock replaced the changed PIN: 5678 is refused, 2468 verifies.
    const QStringList answers =
        Scriptor("00 20 00 01 08" + ChvBlock("5678") + "\n00 20 00 01 08" + ChvBlock("2468") + "\n");
    ASSERT_EQ(answers.size(), 2);
    // The digit after 63 C is the number of tries left; the prefix alone is compared, so the test
    // does not depend on that count.
    EXPECT_TRUE(answers[0].startsWith("63 C")) << answers[0].toStdString();
    EXPECT_EQ(answers[1], "90 00");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(PinChangePcscTest, AChangedAndAnUnblockedPinVerifyOnTheKind3Card)
{
    Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true));
    // What the card object sends to verify a PIN: its selection, then the VERIFY.
    cardsim::StartTrace(Image());
    {
        RUDEdi::CardPtr probe = RUDEdi::CreateRealCard();
        ASSERT_TRUE(probe->Connect(kVirtualReader));
        ASSERT_TRUE(probe->VerifyPin("1234"));
        probe->Disconnect();
    }
    QStringList commands;
    for (const std::string& line : cardsim::ReadTrace(Image()))
        commands << QString::fromStdString(line).remove(' ').toUpper();
    // Matches a class byte of any value, instruction 20, P1 00, any P2 and length, then "1234" as
    // 31323334 with nothing after it, so the PIN goes unpadded. indexOf returns -1 when no command
    // fits.
    const qsizetype verify = commands.indexOf(QRegularExpression("^..2000....31323334$"));
    ASSERT_GE(verify, 0) << commands.join(' ').toStdString();
    // Replays the commands recorded before the VERIFY, then the VERIFY with another PIN. The first
    // 10 hex digits, the five header bytes, are kept with their length byte, so the new PIN must
    // have four characters too: "5678" becomes 35363738.
    auto script = [&](const QString& pin) {
        std::string text;
        for (qsizetype i = 0; i < verify; ++i)
            text += commands[i].toStdString() + "\n";
        text += (commands[verify].left(10) + QString::fromLatin1(pin.toLatin1().toHex().toUpper())).toStdString() + "\n";
        return text;
    };

    Connect();
    RunDialog<vrlZeph::frmChangeUserPIN>("1234", "5678");
    Release();
    // There is one answer per command, so the VERIFY's answer has the VERIFY's index. value()
    // gives an empty string if scriptor stopped early, which fails the comparison instead of
    // reading past the list.
    EXPECT_EQ(Scriptor(script("5678")).value(verify), "90 00");
    Connect();
    RunDialog<vrlZeph::frmUnblockUserPIN>("87654321", "2468");
    Release();
    EXPECT_EQ(messages, (QStringList{"PIN successfully changed.", "PIN successfully unblocked."}));
    const QStringList answers = Scriptor(script("2468"));
    EXPECT_EQ(answers.value(verify), "90 00");
    EXPECT_TRUE(trapped.empty());
}

TEST_F(PinChangePcscTest, TheNewTransportKeyVerifiesAndTheOldOneNoLonger)
{
    Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true));
    Connect();
    vrlZeph::frmChangeTransportKey& d = vrlZeph::frmChangeTransportKey::Instance(*zeph);
    d.Init(*zeph);
    // Box 1 takes the present key and box 2 the new one, each as 16 hex digits for 8 bytes.
    d.txtTransportKey[1]->SetText("0102030405060708");
    d.txtTransportKey[2]->SetText("A1A2A3A4A5A6A7A8");
    // click() on a disabled button does nothing, so the test stops here rather than fail later on
    // a missing message.
    ASSERT_TRUE(d.comChange[3]->isEnabled());
    d.comChange[3]->click();
    EXPECT_EQ(messages, QStringList{"Transport key successfully changed."});
    Release();
    const QStringList answers = Scriptor("80 20 00 00 08 A1 A2 A3 A4 A5 A6 A7 A8\n"
                                         "80 20 00 00 08 01 02 03 04 05 06 07 08\n");
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0], "90 00");
    EXPECT_TRUE(answers[1].startsWith("63 C")) << answers[1].toStdString();
    EXPECT_TRUE(trapped.empty());
}

TEST_F(PinChangePcscTest, ModeTwoGivesChvOneAnUnblockingKeyFilledWithFf)
{
    Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
    Connect();
    // The options come in pairs, box * 2 for ASCII and box * 2 + 1 for hex, so index 3 makes
    // transport key box 1 read its 16 digits as 8 bytes.
    zeph->optAsciiHex[3]->SetValue(true);
    zeph->optAsciiHex_Click(3);
    zeph->txtTransportKey[1]->SetText("0102030405060708");
    // The key and its confirmation have four characters; the card must hold them as 32 34 36 38 FF
    // FF FF FF. The reset command below carries 10 hex, 16 bytes: this block and the new PIN's
    // block.
    zeph->txtChange[7]->SetText("2468");
    zeph->txtChange[8]->SetText("2468");
    zeph->comChange_Click(2);
    EXPECT_EQ(messages, QStringList{"Unblock PIN successfully changed."});
    Release();
    // RESET RETRY COUNTER with the padded key and a new CHV 1, which then verifies.
    EXPECT_EQ(Scriptor("00 2C 00 01 10" + ChvBlock("2468") + ChvBlock("1357") + "\n00 20 00 01 08" +
                       ChvBlock("1357") + "\n"),
              (QStringList{"90 00", "90 00"}));
    EXPECT_TRUE(trapped.empty());
}

// The card manager's keys changed through pcscd: the old set is refused, the new one opens the channel.
class JavaKeysPcscTest : public PinChangePcscTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JavaKeysPcscTest, TheNewSetOpensTheChannelAndTheOldOneNoLonger)
{
    Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), false));
    Connect();
    zeph->SetLoaderAID(removal::kManager);
    const QString fresh = "00112233445566778899AABBCCDDEEFF";
    vrlZeph::frmChangeKeys& d = vrlZeph::frmChangeKeys::Instance(*zeph);
    d.Init(*zeph);
    // Fields 0 to 2 take the three present keys and 3 to 5 the three new ones. Within each set the
    // same value serves for all three.
    for (int i = 0; i < 6; ++i)
        d.txtFields[static_cast<std::size_t>(i)]->SetText(i < 3 ? removal::kFactoryKey : fresh);
    d.cmdChange[0]->click();
    EXPECT_EQ(messages, QStringList{"Keys successfully changed."});
    EXPECT_EQ(zeph->m_iTransCount, 0);
    Release();
    // Each call makes its own connection and session, so the two attempts do not share a channel.
    // If the manager cannot be selected, no channel is tried and the result is false; EndSession
    // runs either way.
    auto opens = [](const QString& key) {
        IOPLib::CardPtr card = IOPLib::CreateRealSystem()->Connect(kVirtualReader, 0);
        IOPLib::LoaderPtr loader = card->NewLoader();
        const QByteArray k = removal::HexBytes(key);
        const bool opened =
            loader->SelectAID(removal::HexBytes(removal::kManager)) && loader->OpenSecureChannel(0, k, k, k);
        loader->EndSession();
        return opened;
    };
    EXPECT_FALSE(opens(removal::kFactoryKey));
    EXPECT_TRUE(opens(fresh));
    EXPECT_TRUE(trapped.empty());
}

// The parameter is the card model's name, so the test runs once for each of the two Java models.
INSTANTIATE_TEST_SUITE_P(Kinds, JavaKeysPcscTest, ::testing::Values("java-dev-32k", "java-32k"));

} // namespace
