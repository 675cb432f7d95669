// The older small card's page on a blank simulated card in process: the
// command trace and the card's files against golden ones, reruns, a create
// refused half-way, the error table, the key box and the state after success.
#include "FilePersoFixture.h"
#include "MsgBoxDouble.h"
#include "OldFormatGolden.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/OldFormat.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/cRegistry.h"
#include "vrlZeph/modMain.h"

#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/PublicKey.h"
#include "cci/FileCard.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "FileSystemCards.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vrlZeph::Zeph;
using namespace oldformat;
using iop::testing::kReader;
constexpr const char* kConfirm =
    "Personalizing your card will erase any certificates and keys that you have stored on the card.  Are you sure you "
    "want to continue?";
constexpr const char* kDone = "Finished creating files for this card";

// Runs the page in process on a blank simulated card. A test queues the answers to the message
// box, calls Run and compares the boxes, the command trace and the saved image.
class Personalize4K : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // A trapped error is recorded and also fails the test at once, so tests that expect one
        // need another fixture.
        m_previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) {
            trapped.push_back(r.number);
            ADD_FAILURE() << r.description << " in " << (r.trace.empty() ? std::string() : r.trace.back());
        });
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory({});
        // model is read here, so a derived fixture has to change it before SetUp, in its
        // constructor.
        image = iop::testing::AddSimulatedCard(
            *cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), false));
        // The record values outlive an editor; they are zeroed before this one is made and again
        // after it is gone, so that no test sees another's.
        vrlZeph::ZeroRecordValues();
        // The factory is in place only while the editor is constructed. The editor takes its
        // ksmMsgBox from it then, which is what makes the cast to MsgBoxDouble below valid.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        box = static_cast<MsgBoxDouble*>(zeph->ksmMsgBox);
        zeph->vsTabMain->SetTabEnabled(3, true); // as the host's AdminStyle does
        ASSERT_TRUE(zeph->ConnectToReader(kReader));
        // Forgets the boxes of the connection, so Shown begins with the run's confirmation.
        box->shown.clear();
        // Visibility and values go into one list, so a test can check their order against each
        // other.
        QObject::connect(zeph.get(), &Zeph::ProgVisible, [this](bool& b) { progress.push_back(b ? "show" : "hide"); });
        QObject::connect(zeph.get(), &Zeph::ProgValue,
                         [this](float& v) { progress.push_back(std::to_string(static_cast<int>(v))); });
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& s) { status.push_back(s.toStdString()); });
        Key("0102030405060708");
    }
    void TearDown() override
    {
        EXPECT_EQ(trapped, std::vector<long>{});
        EXPECT_EQ(zeph->m_iTransCount, 0);
        // The editor goes while the hook and the members its signal handlers write to still exist.
        zeph.reset();
        vrlZeph::ZeroRecordValues();
        IOPLib::SetSystemFactory({});
        errortrap::SetDialogHook(m_previousHook);
    }

    // The option is set before the text, because switching it converts the text already in the box
    // and changes the length allowed.
    void Key(const QString& key)
    {
        zeph->optAsciiHex4K[1]->SetValue(true);
        zeph->txtTransportKey4K->SetText(key);
    }
    // Runs the page's command with the confirmation answered answer.
    void Run(int answer = 1)
    {
        // The answer has to be queued before the click, since the confirmation comes up inside the
        // call. 1 goes on and 2 cancels. Only progress is cleared here; the shown boxes and the
        // status texts add up over several runs.
        box->answers.push_back({answer, 0});
        progress.clear();
        zeph->cmdPersonalize4K_Click();
    }
    Lines Shown() const
    {
        Lines out;
        for (const auto& s : box->shown)
            out.push_back(s.text.toStdString());
        return out;
    }
    // Holds the commands since the last StartTrace, so a test calls that just before the run it
    // wants to look at.
    Lines Trace() const { return cardsim::ReadTrace(image); }
    // The card's lines of its image (the files and secrets as the model saves them).
    Lines Files() const
    {
        Lines out;
        for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines)
            out.push_back(line.Format());
        return out;
    }
    // Picks out the create commands, written with or without spaces between the bytes.
    static Lines Creates(const Lines& trace)
    {
        Lines out;
        for (const std::string& line : trace)
            if (line.rfind("F0E0", 0) == 0 || line.rfind("F0 E0", 0) == 0)
                out.push_back(line);
        return out;
    }

    // The simulated card's model; it decides, among other things, the number under which the
    // transport key is checked.
    const char* model = "fs-morvalis-4k";
    std::filesystem::path image;
    std::unique_ptr<Zeph> zeph;
    // Borrowed from the editor and not to be used after zeph is reset.
    MsgBoxDouble* box = nullptr;
    std::vector<long> trapped;
    Lines progress, status;

private:
    errortrap::DialogHook m_previousHook;
};

TEST_F(Personalize4K, BlankCardGetsTheFixedLayout)
{
    cardsim::StartTrace(image);
    Run();
    EXPECT_EQ(Shown(), (Lines{kConfirm, kDone}));
    EXPECT_EQ(UpToLastWrite(Trace()), GoldenTrace());
    // The secrets are compared too: both PINs must have been taken over from the CHV file, with
    // their full 10 tries.
    EXPECT_EQ(Files(), GoldenFiles());
    // The progress runs only during the three long writes.
    EXPECT_EQ(progress, (Lines{"0", "show", "0", "255", "510", "648", "hide", "0",
                               "0", "show", "0", "255", "300", "hide", "0",
                               "0", "show", "0", "255", "510", "765", "1020", "1275", "1530", "1744", "hide"}));
    // Only the first three texts are fixed; what follows them is left open.
    EXPECT_EQ(Lines(status.begin(), status.begin() + 3), (Lines{" Verifying Key", " Creating Files", " Writing Files"}));
    EXPECT_EQ(zeph->m_strUserPIN, "48261537");
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), 3);
    // The run's own hold on the card's write events is given up, while the editor's normal card
    // events stay connected.
    EXPECT_EQ(zeph->m_iopCardWriteEvents, nullptr);
    EXPECT_NE(zeph->iopCardEvents, nullptr);
    // The tabs read the new card without a reconnection, the card tab with the older format's notice.
    EXPECT_EQ(zeph->m_CardState, 2);
    EXPECT_EQ(zeph->vsTabMain->tabText(3), "Repersonalize");
    for (int tab : {1, 2, 3})
        EXPECT_EQ(zeph->frmTab[tab]->text(), "\r\n   personalized") << tab;
    EXPECT_TRUE(zeph->m_bCardSpaceRead);
    EXPECT_TRUE(zeph->lblV1Warning->Visible());
}

TEST_F(Personalize4K, ASecondRunCreatesNothingAndWritesEverythingAgain)
{
    Run();
    ASSERT_EQ(Files(), GoldenFiles());
    // Restarts the trace, so the creates of the first run cannot appear in what is checked below.
    cardsim::StartTrace(image);
    Run();
    // Four boxes, because the list still holds the two of the first run.
    EXPECT_EQ(Shown(), (Lines{kConfirm, kDone, kConfirm, kDone}));
    const Lines trace = UpToLastWrite(Trace());
    EXPECT_TRUE(Creates(trace).empty());
    Lines writes;
    // Only the writes are taken from the golden trace: with no file missing, the creates and the
    // selects around them do not match a blank card's.
    for (const std::string& line : GoldenTrace())
        if (line.rfind("00D6", 0) == 0)
            writes.push_back(line);
    Lines written;
    for (const std::string& line : trace)
        if (line.rfind("00D6", 0) == 0)
            written.push_back(line);
    EXPECT_EQ(written, writes);
    ExpectLines(Files(), GoldenFiles());
}

TEST_F(Personalize4K, ARefusedCreateStopsTheRunAndARerunCreatesOnlyTheMissingFiles)
{
    // The fourth create (the private key file) is refused with 6A 84; the
    // three before it run and answer in full.
    for (int i = 0; i < 3; ++i)
        cardsim::InjectFault(image, {0xE0, cardsim::Fault::fkTruncate, 2});
    // The injected answers are used up in order, one for each create, so this one meets the
    // fourth.
    cardsim::InjectFault(image, {0xE0, cardsim::Fault::fkStatus, 0x6A84});
    cardsim::StartTrace(image);
    Run();
    EXPECT_EQ(Shown(), (Lines{kConfirm, "Unable to create the RSA private key file."}));
    // The refused create is the last one sent; the run does not try the remaining three files.
    EXPECT_EQ(Creates(Trace()).size(), 4u);
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_TRUE(zeph->m_bConnected);
    // A run that fails must not leave a PIN remembered or marked as verified, though the card
    // stays connected.
    EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
    EXPECT_FALSE(zeph->m_bPINVerified);
    // The files are written only after the last create, so no progress was shown.
    EXPECT_TRUE(progress.empty());

    cardsim::StartTrace(image);
    Run();
    // The golden trace has seven creates. Three succeeded before the refusal, which leaves these
    // four, beginning with the refused one.
    const Lines again = Creates(UpToLastWrite(Trace()));
    EXPECT_EQ(again, (Lines{"F0E0FF00100000028800120100F1FFFF0103000000", "F0E0FF00100000012C0015010001FF110103000000",
                            "F0E0FF0010000000280005010001FF110103000000", "F0E0FF0010000006D00015010001FF110103000000"}));
    // After the rerun the card must be the same as one personalised in a single go.
    ExpectLines(Files(), GoldenFiles());
}

// The card library reads the personalised card as the fixed file-system
// format: the PINs of the CHV file with their 10 tries, a container named by
// the name file, and a key written to the key file signs as openssl checks.
TEST_F(Personalize4K, TheCardLibraryReadsTheFixedFormat)
{
    Run();
    ASSERT_EQ(Shown(), (Lines{kConfirm, kDone}));
    // The editor gives up the card before the library opens a connection of its own.
    zeph->DisconnectFromReader();

    cci::CCardHandle card(kReader);
    ASSERT_NE(dynamic_cast<cci::CFileCard*>(card.get()), nullptr);

    const cci::CPinHandle pin = card->Pin(0);
    // 63C9 is the answer to a wrong PIN with 9 tries left, which shows that the limit was 10.
    EXPECT_EQ(fscards::StatusOf([&] { pin->Verify(fscards::Secure("11111111")); }), 0x63C9);
    pin->Verify(fscards::Secure("48261537"));
    // The unblocking PIN has a try counter of its own, so it too answers with 9 left after one
    // wrong value.
    EXPECT_EQ(fscards::StatusOf([&] { card->Pin(2)->Verify(fscards::Secure("11111111")); }), 0x63C9);

    // The container store is empty until a container is made; it takes the name file's name.
    EXPECT_FALSE(card->DefaultContainer());
    const cci::CContainerHandle container(card, 1);
    EXPECT_EQ(container->Name(), "MyPrivateKey");

    // An openssl key as the signature key pair, read back over a new connection.
    const fscards::TestKey made = fscards::MakeTestKey(1024, "made");
    // The key pair ties the two key objects to the container; without it the new connection below
    // could not find them by way of the container.
    const cci::CKeyPairHandle pair = container->KeyPair(cci::kpSignature);
    cci::CPublicKeyHandle publicKey(card, 1);
    publicKey->SetKeyValue(made.Public);
    pair->SetPublicKey(publicKey);
    cci::CPrivateKeyHandle privateKey(card, 2);
    privateKey->SetKeyValue(made.Private);
    pair->SetPrivateKey(privateKey);

    cci::CCardHandle again(kReader);
    const cci::CContainerHandle read = again->DefaultContainer();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Name(), "MyPrivateKey");
    // The PIN is given again, because the check made through the first handle is not relied on for
    // this one.
    again->Pin(0)->Verify(fscards::Secure("48261537"));
    const cci::CPrivateKeyHandle key = read->KeyPair(cci::kpSignature)->PrivateKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(read->KeyPair(cci::kpSignature)->PublicKey()->KeyValue().Modulus, made.Public.Modulus);
    const scu::Blob info = fscards::DigestInfo("signed on the older small card");
    // The library takes and returns the bytes in the opposite order to openssl, so both the input
    // and the signature are turned round.
    EXPECT_TRUE(fscards::OpensslVerifies(made, info, scu::Reversed(key->DoSign(scu::Reversed(info)))));
}

TEST_F(Personalize4K, ErrorsBeforeTheFirstCreate)
{
    // Each row changes the ready state through prepare and then lists the boxes and commands
    // expected. An empty trace means that nothing was sent to the card.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int answer;
        Lines shown;
        Lines trace;
    } cases[] = {
        {"cancelled confirmation", [] {}, 2, {kConfirm}, {}},
        {"no I/O card", [this] { zeph->DisconnectFromReader(); }, 1, {kConfirm, "Connect failed!"}, {}},
        {"wrong key", [this] { Key("1111111111111111"); }, 1, {kConfirm, "Verify Key failed!"},
         {"80200001081111111111111111"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row without an I/O card leaves the editor disconnected, so the next row has to
        // connect again.
        if (!zeph->m_bConnected) {
            ASSERT_TRUE(zeph->ConnectToReader(kReader));
        }
        // Puts the right key back before prepare, which may replace it or take the card away.
        Key("0102030405060708");
        c.prepare();
        box->shown.clear();
        status.clear();
        // Started after prepare, so that a disconnection made there does not count as part of the
        // run.
        cardsim::StartTrace(image);
        Run(c.answer);
        EXPECT_EQ(Shown(), c.shown);
        // With a wrong key the check is the only command sent: nothing is created on a card whose
        // key does not fit.
        EXPECT_EQ(Trace(), c.trace);
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled()) << "no transaction left open";
        EXPECT_FALSE(zeph->m_bPINVerified);
    }
}

class Personalize4KOn16K : public Personalize4K {
public:
    // Set in the constructor because SetUp inserts the card by this name.
    Personalize4KOn16K() { model = "fs-16k"; }
};

TEST_F(Personalize4KOn16K, TheKeyIsKeyNumberZero)
{
    // A wrong key stops the run after its first command, so the whole trace is that one line.
    Key("1111111111111111");
    cardsim::StartTrace(image);
    Run();
    EXPECT_EQ(Shown(), (Lines{kConfirm, "Verify Key failed!"}));
    // The fourth byte is the key number: 00 on this model, where fs-morvalis-4k gets 01.
    EXPECT_EQ(Trace(), Lines{"80200000081111111111111111"});
}

// An unexpected error inside the run still closes its transaction level.
class Personalize4KFake : public fileperso::FilePersoFixture {};

// Uses the fixture with the fake card object, because an error is expected here and
// Personalize4K's hook would fail the test on it.
TEST_F(Personalize4KFake, AnUnexpectedErrorClosesTheLevel)
{
    zeph->txtTransportKey4K->SetText("0102030405060708");
    box->answers.push_back({1, 0});
    zeph->cmdPersonalize4K_Click(); // the card object has no security object: error 438
    // Exactly one error, so closing the level raised no second one.
    EXPECT_EQ(trapped, std::vector<long>{438});
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_TRUE(zeph->vsTabMain->isEnabled());
    EXPECT_FALSE(zeph->m_bPINVerified);
}

TEST_F(Personalize4K, KeyBox)
{
    ax::TextBox& key = *zeph->txtTransportKey4K;
    EXPECT_EQ(key.PasswordChar(), "*");
    zeph->optAsciiHex4K[0]->SetValue(true);
    // Switching converts what was typed instead of clearing it: "abc" becomes the hex digits
    // 616263 and comes back as "abc".
    key.SetText("abc");
    zeph->optAsciiHex4K[1]->SetValue(true);
    EXPECT_EQ(key.Text(), "616263");
    // The key is 8 bytes either way, which is 16 hex digits or 8 characters.
    EXPECT_EQ(key.MaxLength(), 16);
    zeph->optAsciiHex4K[0]->SetValue(true);
    EXPECT_EQ(key.Text(), "abc");
    EXPECT_EQ(key.MaxLength(), 8);

    struct Case {
        bool ascii;
        const char* text;
        bool enabled;
    } cases[] = {{false, "01020304", false}, {false, "0102030405060708", true}, {false, "010203040506070", false},
                 {true, "abcdefgh", true},   {true, "abcdefg", false},          {true, "", false}};
    // The button is enabled only for a key of full length: 15 hex digits or 7 characters are not
    // enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zeph->optAsciiHex4K[c.ascii ? 0 : 1]->SetValue(true);
        key.SetText(c.text);
        EXPECT_EQ(zeph->cmdPersonalize4K->isEnabled(), c.enabled);
    }

    // Typed keys: in hex a is A and g is dropped; in ASCII both pass.
    zeph->optAsciiHex4K[1]->SetValue(true);
    // Keys are typed from here on, since SetText above does not go through the filter on key
    // presses.
    key.clear();
    QTest::keyClicks(&key, "ag1");
    EXPECT_EQ(key.Text(), "A1");
    zeph->optAsciiHex4K[0]->SetValue(true);
    key.clear();
    QTest::keyClicks(&key, "ag1");
    EXPECT_EQ(key.Text(), "ag1");
}

TEST_F(Personalize4K, PinsComeFromTheSettings)
{
    // Writes one of the page's settings, or removes it when data is invalid, so that a row can
    // also test a missing value.
    auto set = [](const char* value, const QVariant& data, std::int32_t type) {
        vrlZeph::cRegistry registry;
        registry.SetClassKey(vrlZeph::HKeyLocalMachine);
        registry.SetSectionKey("SOFTWARE\\Vorlent\\Videvov\\Zeph");
        registry.SetValueKey(value);
        if (!data.isValid()) {
            try {
                registry.DeleteValue();
            } catch (...) {
                // already missing
            }
            return;
        }
        registry.SetValueType(type);
        registry.SetValue(data);
    };
    // A setting is used only if it is a string of exactly eight plain characters. Seven, nine, an
    // accented letter among eight or a number value all fall back to the default.
    struct Case {
        QVariant user;
        std::int32_t type;
        const char* expected;
    } cases[] = {{QVariant(), vrlZeph::RegSz, "48261537"},
                 {QString("11112222"), vrlZeph::RegSz, "11112222"},
                 {QString("1111222"), vrlZeph::RegSz, "48261537"},
                 {QString("111122223"), vrlZeph::RegSz, "48261537"},
                 {QString::fromUtf8("1111222\xC3\xA9"), vrlZeph::RegSz, "48261537"},
                 {8, vrlZeph::RegDword, "48261537"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toString().toStdString());
        set("DefaultUserPIN", c.user, c.type);
        const vrlZeph::OldFormatPins pins = vrlZeph::ReadOldFormatPins();
        EXPECT_EQ(pins.user, c.expected);
        // The two PINs are read independently, so a good or bad user PIN leaves the unblocking PIN
        // at its default.
        EXPECT_EQ(pins.unblock, "73950284");
    }
    set("DefaultUserPIN", QString("11112222"), vrlZeph::RegSz);
    set("DefaultUnblockPIN", QString("55556666"), vrlZeph::RegSz);
    // The editor was made before these settings were written, so the run must read them when it
    // starts.
    Run();
    // The PINs stand in the CHV file as ASCII, a 1 as 31 and a 5 as 35, each followed by 0A0A;
    // GoldenFiles cuts the expected secrets out of the same text.
    EXPECT_EQ(Files(), GoldenFiles("01FFFF3131313132323232" "0A0A" "3535353536363636" "0A0A"));
    EXPECT_EQ(zeph->m_strUserPIN, "11112222");
    EXPECT_EQ(vrlZeph::OldFormatPinNotice(vrlZeph::ReadOldFormatPins()),
              "Personalizing your card from this page will set the PIN to '11112222', and the unblock PIN to "
              "'55556666'.  You can use the PIN page to change these after personalization.");
    set("DefaultUserPIN", QVariant(), 0);
    set("DefaultUnblockPIN", QVariant(), 0);
    // Both settings are gone again by now, and the label names the default PINs.
    EXPECT_EQ(zeph->lblLabels.at(24)->Caption(), vrlZeph::OldFormatPinNotice({"48261537", "73950284"}));
}

// What a person sees on the page: its notices, key and button, every text
// whole (the picture is kept for a look).
TEST_F(Personalize4K, ThePageShowsEveryTextWhole)
{
    // The window has to be shown first: Qt reports a widget as visible only when its parents are
    // visible too.
    zeph->show();
    std::int16_t tab = 3;
    zeph->SetTab(tab);
    // The older card's page is the second one inside the personalisation tab.
    zeph->vsTabPerso->SetCurrTab(1);
    QWidget* page = zeph->vsTabPerso->Page(1);
    EXPECT_EQ(page->objectName(), "frmPersoTab(1)");
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(zeph->cmdPersonalize4K->isVisible());
    EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
    const QString dir = QDir(QString(VRL_GRAB_DIR)).absolutePath();
    // Saving does not create the directory, so it is made beforehand. The result of the save is
    // not checked, so the picture cannot fail the test.
    QDir().mkpath(dir);
    zeph->grab().save(dir + "/Personalize4K.png");
    zeph->hide();
}

} // namespace
