// The remove-personalisation dialog on simulated cards through the real card
// objects: its connection, the file-card and Java-card removals, the key
// boxes, the control's entry and the key-text routing.
#include "../../shell/tests/MsgBoxDouble.h"

#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmRemovePerso.h"

#include "KeysTesting.h"
#include "Openssl.h"
#include "RemovalCards.h"

#include "ax/CommonDialog.h"
#include "ax/Runtime.h"
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/JavaCard.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "qttesting/Layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace {

using vrlZeph::frmRemovePerso;
using vrlZeph::Zeph;

const QString kReader = iop::testing::kReader;
// Sixteen hex digits for eight bytes. Tests that type this against a card from AddFileCard with
// its default key expect the removal to succeed, so it must stay equal to that default.
const QString kTransportHex = "0102030405060708";
using removal::kFactoryKey;
using removal::kManager;
// These texts are compared whole with what the dialog shows, so spacing counts: kNoChannel has two
// spaces after its full stop.
constexpr const char* kRemovePersoTitle = "Remove Personalization";
constexpr const char* kConfirm = "Are you sure you wish to remove card personalization?";
constexpr const char* kRemoved = "Personalization removed";
constexpr const char* kNoChannel = "Unable to establish secure channel.  Check your keys.";

// One message box as the fixture's hook saw it. The buttons value holds the button set and the
// icon together, so tests compare it with an OR of both.
struct Box {
    QString prompt;
    std::int32_t buttons;
    QString title;
};

// The INS byte and the data of each traced command.
struct Command {
    // Held as 0 to 255, converted through unsigned char. A signed char would make 0xE4 negative,
    // and the comparisons with 0xE4 and 0xA4 would not match.
    int ins;
    QByteArray data;
};
// Turns the card image's trace, one hex line for each command, into INS and data. The tests start
// the trace after the dialog has connected, so the result holds what the click sent and not the
// connection.
std::vector<Command> Commands(const std::filesystem::path& image)
{
    std::vector<Command> commands;
    for (const std::string& line : cardsim::ReadTrace(image)) {
        const QByteArray apdu = QByteArray::fromHex(QByteArray::fromStdString(line));
        // CLA, INS, P1 and P2 make four bytes. A shorter line has no complete header and is left
        // out.
        if (apdu.size() < 4)
            continue;
        // Byte 4 is the data length and the data starts at byte 5. For 00 20 00 00 08 and eight
        // key bytes the result is those eight, and a trailing expected-length byte is cut off. A
        // command of five bytes or fewer carries no data. Without the unsigned cast a length above
        // 127 would turn negative, and mid would then return everything to the end.
        const QByteArray data = apdu.size() > 5 ? apdu.mid(5, static_cast<unsigned char>(apdu[4])) : QByteArray();
        commands.push_back({static_cast<unsigned char>(apdu[1]), data});
    }
    return commands;
}

// Builds the control on fakes and then lets the dialog work with the real card objects. Message
// boxes, trapped errors and the control's signals are recorded in members instead of being shown,
// so a test clicks a button and compares the records afterwards.
class RemovePersoTest : public ::testing::Test {
protected:
    RemovePersoTest()
    {
        vrlZeph::ZeroRecordValues();
        // The factories have to be in place before Zeph is constructed below. Each setter hands
        // back what was installed before, which the destructor restores.
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        // Stands just while the control is constructed; the empty factory two lines below takes it
        // away again.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        // The dialog's own system object is the real one.
        IOPLib::SetSystemFactory({});
        // The signals write their names into one list, so a test can check the order between
        // different signals as well as their number.
        QObject::connect(zeph.get(), &Zeph::Connected, [this](QObject*&) { events << "Connected"; });
        QObject::connect(zeph.get(), &Zeph::Disconnected, [this] { events << "Disconnected"; });
        QObject::connect(zeph.get(), &Zeph::PersoRemoved, [this] { events << "PersoRemoved"; });
        QObject::connect(zeph.get(), &Zeph::SelectKeyClick, [this] { events << "SelectKeyClick"; });
        QObject::connect(zeph.get(), &Zeph::SelectKeyClick2, [this] { events << "SelectKeyClick2"; });
        // Records the box first and then answers it: with the next scripted answer if there is
        // one, otherwise with Yes or OK. The low three bits hold the button set, so vbYesNo |
        // vbQuestion, 4 + 32 = 36, gives 36 & 7 = 4 and is answered Yes, while vbCritical |
        // vbOKOnly gives 0 and is answered OK.
        previousBox = ax::SetMsgBoxHook([this](const QString& prompt, std::int32_t buttons,
                                               const QString& title) -> std::int32_t {
            boxes.push_back({prompt, buttons, title});
            if (answers.empty())
                return (buttons & 7) == ax::vbYesNo ? ax::vbYes : ax::vbOK;
            const std::int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        });
        // Keeps the number of an error that reached the trap. Most tests end by expecting this
        // list to be empty, which shows that the dialog dealt with its failures itself.
        previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    ~RemovePersoTest() override
    {
        // The dialog goes before the control it was made with. The hooks are put back after both,
        // because they capture this fixture and would write into a destroyed object if they stayed
        // installed.
        frmRemovePerso::Release();
        zeph.reset();
        // Tests install file dialog hooks of their own, one of them with a reference to a local
        // variable, so none may outlive its test.
        ax::SetFileDialogHook({});
        ax::SetMsgBoxHook(previousBox);
        errortrap::SetDialogHook(previousTrap);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        // The mouse pointer is shared by the whole process. A test that stopped halfway must not
        // hand a busy pointer to the next one.
        ax::Screen::SetMousePointer(ax::vbDefault);
    }

    // The dialog, made and connected to the reader's card.
    frmRemovePerso& Open(bool expected = true)
    {
        // The reference is good until Release. After a Release, calling Open again gives a newly
        // made dialog.
        frmRemovePerso& dialog = frmRemovePerso::Instance(*zeph);
        // A wrong result is recorded but does not stop the test, and the dialog is returned even
        // when Init gave false, so a test can still look at its labels.
        EXPECT_EQ(dialog.Init(kReader, *zeph), expected);
        return dialog;
    }

    // Just the texts, in the order shown. Comparing the whole list also proves that no further box
    // came up.
    QStringList Prompts() const
    {
        QStringList prompts;
        for (const Box& box : boxes)
            prompts << box.prompt;
        return prompts;
    }

    // Declared first because members are initialised in this order: the application must exist
    // before any widget, and the control is built later, in the constructor's body.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    QStringList events;
    std::vector<Box> boxes;
    // Taken from the front, one for each box. Once it is empty the hook falls back to Yes or OK,
    // so a test scripts just the answers that differ.
    std::deque<std::int32_t> answers;
    std::vector<long> trapped;
    // This and the three members below hold what was installed before the fixture, for the
    // destructor to put back.
    ax::MsgBoxHook previousBox;
    errortrap::DialogHook previousTrap;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
};

// ---------------------------------------------------------------------------
// Connection and the card model table.

TEST_F(RemovePersoTest, InitShowsTheCardAndPicksThePageOfItsModel)
{
    struct Case {
        const char* model;
        const char* label;
        int page;
    };
    // Page 0 has the transport key of the file cards, page 1 the three keys of the Java cards.
    const Case cases[] = {{"fs-morvalis", "Morvalis", 0},
                          {"fs-16k", "Tandrel Videvov 16K", 0},
                          {"java-dev-32k", "Tandrel Videvov Developer 32K", 1},
                          {"java-32k", "Tandrel Videvov 32K", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const auto card = cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), false);
        iop::testing::AddSimulatedCard(*card);
        // Each turn connects anew and must raise exactly one Connected, so the events of the turn
        // before are dropped.
        events.clear();
        // Set before the dialog opens, because Init decides from it whether the key buttons
        // appear.
        zeph->SetSelectKey(false);
        frmRemovePerso& dialog = Open();
        EXPECT_TRUE(dialog.Loaded());
        EXPECT_EQ(dialog.lblMain[1]->Caption(), kReader);
        EXPECT_EQ(dialog.lblMain[2]->Caption(), c.label);
        // The ATR is raw bytes that may contain zeros, so it is copied with its length and not
        // read as a C string.
        const QByteArray atr = QByteArray(reinterpret_cast<const char*>(card->Atr().data()),
                                          static_cast<qsizetype>(card->Atr().size()));
        EXPECT_EQ(dialog.lblMain[3]->Caption(), "ATR - " + QString::fromLatin1(atr.toHex().toUpper()));
        EXPECT_EQ(dialog.tabKeys->CurrTab(), c.page);
        EXPECT_EQ(events, QStringList{"Connected"});
        EXPECT_EQ(zeph->GetReader(), kReader);
        EXPECT_TRUE(boxes.empty());
        // "Select &Key..." only with the control's SelectKey.
        EXPECT_FALSE(dialog.cmdSelect[1]->Visible());
        zeph->SetSelectKey(true);
        // A second Init on the same dialog must take up the changed setting. It works without
        // making the dialog again.
        dialog.Init(kReader, *zeph);
        // isHidden asks for the button's own state. The dialog is never shown in this test, so a
        // check with isVisible would be false even for a button that would appear.
        EXPECT_FALSE(dialog.cmdSelect[1]->isHidden());
        EXPECT_FALSE(dialog.cmdSelect[0]->isHidden());
        // Without this the next model would meet the dialog of this one, and its labels could be
        // left over.
        frmRemovePerso::Release();
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, InitOfAnotherKindOfCardIsFalseWithoutAMessageOrDisconnected)
{
    iop::testing::AddSimulatedCard(); // the plain file-system card of the card I/O layer: kind 0
    // The connection itself succeeds and raises Connected. It is the kind of the card that makes
    // Init return false, so the caption checked below is not replaced by a card name.
    Open(false);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(events, QStringList{"Connected"});
    EXPECT_EQ(frmRemovePerso::Current()->lblMain[2]->Caption(), "Card Name");
}

TEST_F(RemovePersoTest, InitReportsTheResourceManagerAndAFailedConnection)
{
    // The fixture cleared the factory after building the control, so this one serves the dialog's
    // own system object, the one Init asks.
    IOPLib::SetSystemFactory([] {
        auto system = std::make_shared<cardobjects::testing::FakeSystem>();
        system->succeeded = false;
        // The code does not fit a signed 32-bit number and becomes -2146435043. The prompt must
        // still print it as unsigned with all eight digits, 0x8010001D.
        system->code = static_cast<std::int32_t>(0x8010001DU);
        system->description = "The Smart Card Resource Manager is not running.";
        return system;
    });
    Open(false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].prompt, "The Smart Card Resource Manager is not running. (0x8010001D)\r\n"
                               "Error: check Smart Card Resource Manager or Reader Installation");
    EXPECT_EQ(boxes[0].buttons, ax::vbOKOnly);
    EXPECT_EQ(boxes[0].title, "");
    // The dialog with the failed system object has to go, so that the second half starts with one
    // made after the factory is cleared.
    frmRemovePerso::Release();

    // A reader without a card: the low 16 bits of the error.
    IOPLib::SetSystemFactory({});
    iop::testing::AddSimulatedCard();
    boxes.clear();
    frmRemovePerso& dialog = frmRemovePerso::Instance(*zeph);
    // Called directly because Open always passes kReader.
    EXPECT_FALSE(dialog.Init("No Such Reader", *zeph));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].prompt.startsWith("Connect Failed! (0x")) << boxes[0].prompt.toStdString();
    // The text may have at most four hex digits. With a full code such as 0x8010001D it would be
    // four characters longer and fail here.
    EXPECT_LE(boxes[0].prompt.size(), QString("Connect Failed! (0xFFFF)").size());
    EXPECT_EQ(boxes[0].buttons, ax::vbCritical | ax::vbOKOnly);
    EXPECT_EQ(boxes[0].title, kRemovePersoTitle);
    // Neither attempt got as far as a connection, so no Connected was raised.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(trapped.empty());
}

// ---------------------------------------------------------------------------
// The key boxes.

TEST_F(RemovePersoTest, KeyBoxesFilterTheirKeys)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), false));
    frmRemovePerso& dialog = Open();
    struct Case {
        char16_t typed;
        char16_t hex;   // what passes in hex mode (0 dropped)
        char16_t ascii; // in ASCII mode
    };
    // Hex mode raises a to A and drops g, the exclamation mark and the blank. ASCII mode leaves
    // the case alone and lets them through. The control codes 3, 8 and 9 (copy, backspace and tab)
    // must pass in both modes, or editing in the box would stop working.
    const Case cases[] = {{'a', 'A', 'a'}, {'f', 'F', 'f'}, {'7', '7', '7'}, {'g', 0, 'g'}, {'!', 0, '!'},
                          {' ', 0, ' '},   {8, 8, 8},       {9, 9, 9},       {3, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.typed));
        // The handler changes its argument in place and 0 means the key is dropped, so each call
        // needs a fresh copy of the typed character. The first turn also relies on a new dialog
        // starting in hex mode.
        std::int16_t key = static_cast<std::int16_t>(c.typed);
        dialog.txtKey_KeyPress(1, key);
        EXPECT_EQ(key, c.hex);
        key = static_cast<std::int16_t>(c.typed);
        dialog.txtTransportKey_KeyPress(0, key);
        EXPECT_EQ(key, c.hex);
        dialog.optAsciiHex[0]->SetValue(true);
        key = static_cast<std::int16_t>(c.typed);
        dialog.txtTransportKey_KeyPress(0, key);
        EXPECT_EQ(key, c.ascii);
        // Back to hex, which the next turn expects at its start.
        dialog.optAsciiHex[1]->SetValue(true);
    }
    // Enter is dropped in both modes.
    std::int16_t enter = 13;
    dialog.txtKey_KeyPress(0, enter);
    EXPECT_EQ(enter, 0);

    // The arrows switch the mode and convert the text once.
    ax::TextBox& box = *dialog.txtTransportKey[0];
    // The limit follows the mode: eight characters or sixteen hex digits, the same eight bytes
    // either way.
    dialog.optAsciiHex[0]->SetValue(true);
    EXPECT_EQ(box.MaxLength(), 8);
    box.SetText("abc");
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and be sent again, and the checks need no event loop.
    QCoreApplication::sendEvent(&box, &down);
    EXPECT_TRUE(dialog.optAsciiHex[1]->Value());
    EXPECT_EQ(box.Text(), "616263");
    EXPECT_EQ(box.MaxLength(), 16);
    // In hex mode already, so Down must change nothing. Converting again would turn 616263 into
    // 363136323633.
    QCoreApplication::sendEvent(&box, &down);
    EXPECT_EQ(box.Text(), "616263");
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(&box, &up);
    EXPECT_TRUE(dialog.optAsciiHex[0]->Value());
    EXPECT_EQ(box.Text(), "abc");
    EXPECT_EQ(box.MaxLength(), 8);
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, LoadedIsReadWithoutMakingTheDialogAndRoutesTheKeyTexts)
{
    EXPECT_FALSE(frmRemovePerso::IsLoaded());
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);
    // Setting a key text with no dialog loaded must not make one as a side effect, which the next
    // line checks.
    zeph->SetSelectAUTHKeyText("11");
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);

    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    frmRemovePerso& dialog = Open();
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    // Three different texts, so that a swap between the AUTH, MAC and KEK boxes would be seen;
    // they belong to boxes 0, 1 and 2 in that order.
    const QString keys[3] = {"AA", "BB", "CC"};
    zeph->SetSelectAUTHKeyText(keys[0]);
    zeph->SetSelectMACKeyText(keys[1]);
    zeph->SetSelectKEKKeyText(keys[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dialog.txtKey[i]->Text(), keys[i]);
    }
    dialog.optAsciiHex[0]->SetValue(true);
    dialog.txtTransportKey[0]->SetText("abc");
    // Arrives while the box is in ASCII mode with abc in it. The mode must change to hex and the
    // old text be replaced: the key is neither cut to eight characters nor taken as ASCII.
    zeph->SetSelectKeyText(kTransportHex);
    EXPECT_TRUE(dialog.optAsciiHex[1]->Value());
    EXPECT_EQ(dialog.txtTransportKey[0]->Text(), kTransportHex);

    // The key buttons ask the host.
    dialog.cmdSelect[0]->click();
    // The numbers cross over: button 0 raises SelectKeyClick2 and button 1 raises SelectKeyClick.
    dialog.cmdSelect[1]->click();
    EXPECT_EQ(events, (QStringList{"Connected", "SelectKeyClick2", "SelectKeyClick"}));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, CancelRaisesOnlyDisconnectedAndTheCloseBoxNothing)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true));
    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching a dead dialog.
    QPointer<frmRemovePerso> dialog = &Open();
    events.clear();
    dialog->cmdMain[1]->click();
    EXPECT_EQ(events, QStringList{"Disconnected"});
    EXPECT_FALSE(frmRemovePerso::IsLoaded());
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);
    // Cancel already made the dialog count as unloaded. The object itself is expected to be gone
    // after Release, which must also work on a dialog that has closed.
    frmRemovePerso::Release();
    EXPECT_TRUE(dialog.isNull());

    dialog = &Open();
    events.clear();
    // Closing the window by itself raises no event. Disconnected belongs to the Cancel button and
    // to a completed removal.
    dialog->close();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(frmRemovePerso::IsLoaded());
    EXPECT_TRUE(boxes.empty());
}

// ---------------------------------------------------------------------------
// File cards.

std::filesystem::path AddFileCard(const char* model, const cardsim::Bytes& transportKey = cardsim::kEditorTransportKey)
{
    // The returned path names the card's image. StartTrace, InjectFault, Commands and Deletes need
    // it to reach the same card that the dialog talks to through the reader.
    return iop::testing::AddSimulatedCard(*removal::FileCard(model, transportKey));
}

// Looks on the card through a connection of its own, made by the real system whatever factory is
// installed, so the answer does not depend on the dialog's state.
bool Exists(const QString& path)
{
    IOPLib::CardPtr card = IOPLib::CreateRealSystem()->Connect(kReader, 0);
    IOPLib::FileInfo info;
    bool found = false;
    card->GetFileSystem()->FindFile(path, info, found);
    return found;
}

// The file ids that DELETE FILE named, and whether a VERIFY came just before each.
QStringList Deletes(const std::filesystem::path& image, bool& verifiedBeforeEach)
{
    QStringList deleted;
    // Starts true and stays true when nothing was deleted, so a caller must check the returned
    // list as well.
    verifiedBeforeEach = true;
    const std::vector<Command> commands = Commands(image);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].ins != 0xE4)
            continue;
        deleted << QString::fromLatin1(commands[i].data.toHex().toUpper());
        // The first command has nothing before it and counts as unverified; testing i first also
        // keeps i - 1 from wrapping round. The trace 20 E4 20 E4 gives true and 20 E4 E4 gives
        // false, because one VERIFY does not cover two deletes.
        if (i == 0 || commands[i - 1].ins != 0x20)
            verifiedBeforeEach = false;
    }
    return deleted;
}

class FileCardTest : public RemovePersoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileCardTest, RemovesTheSuitesFilesDeepestFirstAfterTheTransportKey)
{
    const std::filesystem::path image = AddFileCard(GetParam());
    frmRemovePerso& dialog = Open();
    ASSERT_EQ(dialog.tabKeys->CurrTab(), 0);
    dialog.txtTransportKey[0]->SetText(kTransportHex);
    // Drops the Connected of Open, so that the list below holds the events of the click alone.
    events.clear();
    cardsim::StartTrace(image);
    dialog.cmdMain[0]->click();

    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    EXPECT_EQ(boxes[0].buttons, ax::vbYesNo | ax::vbQuestion);
    EXPECT_EQ(boxes[0].title, "Remove Personalization?");
    EXPECT_EQ(boxes[1].buttons, ax::vbOKOnly);
    EXPECT_EQ(boxes[1].title, kRemoved);
    // The host hears of the removal before the disconnection, and a change of that order would be
    // visible to it.
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));
    EXPECT_FALSE(frmRemovePerso::IsLoaded());
    bool verified = false;
    // Deletes sets verified, so this line has to run before the check of it. The list is compared
    // in order, since a directory can go just after the files in it.
    EXPECT_EQ(Deletes(image, verified), removal::kFileDeletes);
    EXPECT_TRUE(verified) << "a DELETE FILE without the transport key just before it";
    // A removal takes away the suite's files and no more: these must survive it.
    for (const char* kept : {"/3f00/0000", "/3f00/0002", "/3f00/3F13"}) {
        EXPECT_TRUE(Exists(kept)) << kept;
    }
    for (const char* gone : {"/3f00/0005", "/3f00/0015", "/3f00/3F11", "/3f00/3F12"}) {
        EXPECT_FALSE(Exists(gone)) << gone;
    }
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
    EXPECT_TRUE(trapped.empty());
}

// Both file-card models must behave alike, so the whole test runs once for each.
INSTANTIATE_TEST_SUITE_P(Kinds, FileCardTest, ::testing::Values("fs-morvalis", "fs-16k"));

TEST_F(RemovePersoTest, AWrongTransportKeyOrNoDeletesNothingAndTheDialogStays)
{
    const std::filesystem::path image = AddFileCard("fs-morvalis");
    frmRemovePerso& dialog = Open();
    events.clear();
    cardsim::StartTrace(image);

    // No to the question: the card is not touched.
    answers = {ax::vbNo};
    // Uses up the one scripted No. The later clicks find the queue empty and get Yes.
    dialog.cmdMain[0]->click();
    // An empty trace shows that the question comes before the first command, not just before the
    // first delete.
    EXPECT_TRUE(Commands(image).empty());

    // Differs from the right key in the last byte alone, 09 for 08, so it has the right form and
    // is refused by the card itself.
    dialog.txtTransportKey[0]->SetText("0102030405060709");
    dialog.cmdMain[0]->click();
    // The question answered No, the question answered Yes, and then the failure.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[2].prompt.startsWith("Could not verify transport key: ")) << boxes[2].prompt.toStdString();
    EXPECT_TRUE(boxes[2].prompt.endsWith(")"));
    // The key is named, not a PIN, with the tries the card tells, and the status word once.
    EXPECT_TRUE(boxes[2].prompt.contains("The card refused the transport key. ")) << boxes[2].prompt.toStdString();
    // In 63Cx the last digit is the number of tries left, so the check stops before it.
    EXPECT_TRUE(boxes[2].prompt.contains(" left. (0x63C")) << boxes[2].prompt.toStdString();
    EXPECT_FALSE(boxes[2].prompt.contains("PIN")) << boxes[2].prompt.toStdString();
    EXPECT_EQ(boxes[2].prompt.count("63C"), 1) << boxes[2].prompt.toStdString();
    EXPECT_EQ(boxes[2].buttons, ax::vbOKOnly);
    EXPECT_EQ(boxes[2].title, "");
    bool verified = false;
    EXPECT_TRUE(Deletes(image, verified).isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    // EndTransaction gives false when there is no transaction to end, so false is the wanted
    // answer here and in the tests below. A transaction left open would keep other connections
    // from the card.
    EXPECT_FALSE(dialog.Card()->EndTransaction()) << "a transaction was left open";

    // Corrected, the next OK starts again and removes.
    dialog.txtTransportKey[0]->SetText(kTransportHex);
    dialog.cmdMain[0]->click();
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));
    EXPECT_FALSE(Exists("/3f00/3F11"));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, AnAsciiTransportKeyIsTheCodesOfItsCharacters)
{
    // As bytes the key is 41 62 63 44 31 32 33 34. Mixed case is used because raising the letters,
    // as hex mode does, would give another key.
    AddFileCard("fs-16k", {'A', 'b', 'c', 'D', '1', '2', '3', '4'});
    frmRemovePerso& dialog = Open();
    dialog.optAsciiHex[0]->SetValue(true);
    dialog.txtTransportKey[0]->SetText("AbcD1234");
    dialog.cmdMain[0]->click();
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    EXPECT_FALSE(Exists("/3f00/0005"));
}

TEST_F(RemovePersoTest, AFailedDeleteIsReportedWithoutEventsAfterTheWholeWalk)
{
    const std::filesystem::path image = AddFileCard("fs-morvalis");
    frmRemovePerso& dialog = Open();
    dialog.txtTransportKey[0]->SetText(kTransportHex);
    events.clear();
    cardsim::StartTrace(image);
    // The first delete, 0020 in 3F12, is refused.
    cardsim::InjectFault(image, {0xE4, cardsim::Fault::fkStatus, 0x6985});
    dialog.cmdMain[0]->click();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].prompt.startsWith("Could not remove personalization: ")) << boxes[1].prompt.toStdString();
    EXPECT_TRUE(boxes[1].prompt.endsWith(" (0x6985)")) << boxes[1].prompt.toStdString();
    EXPECT_EQ(boxes[1].prompt.count("6985"), 1) << "the status word once: " << boxes[1].prompt.toStdString();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    // The emptying of 3F12 stopped, the rest of the walk went on.
    bool verified = false;
    // The trace holds a command whatever the card replied, so the refused delete is in the list
    // too, and the list equals that of a clean run.
    EXPECT_EQ(Deletes(image, verified), removal::kFileDeletes);
    EXPECT_FALSE(Exists("/3f00/3F11"));
    EXPECT_TRUE(Exists("/3f00/0000"));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, ARootThatCannotBeSelectedIsNoSuccess)
{
    const std::filesystem::path image = AddFileCard("fs-16k");
    frmRemovePerso& dialog = Open();
    dialog.txtTransportKey[0]->SetText(kTransportHex);
    events.clear();
    cardsim::StartTrace(image);
    // Both selections of the root are refused: the one before the key and the one after it.
    cardsim::InjectFault(image, {0xA4, cardsim::Fault::fkStatus, 0x6A82});
    cardsim::InjectFault(image, {0xA4, cardsim::Fault::fkStatus, 0x6A82});
    dialog.cmdMain[0]->click();
    ASSERT_EQ(boxes.size(), 2u) << (trapped.empty() ? 0 : trapped[0]);
    EXPECT_TRUE(boxes[1].prompt.startsWith("Could not remove personalization: ")) << boxes[1].prompt.toStdString();
    EXPECT_TRUE(boxes[1].prompt.endsWith(" (0x6A82)")) << boxes[1].prompt.toStdString();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    bool verified = false;
    // With no root selected there is nothing to walk. Zero deletes with zero failures could look
    // like success, so the failed selection itself has to be reported.
    EXPECT_TRUE(Deletes(image, verified).isEmpty());
    EXPECT_TRUE(Exists("/3f00/3F11"));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, OkRunsThePageShownNotTheCardsModel)
{
    const std::filesystem::path image = AddFileCard("fs-morvalis");
    frmRemovePerso& dialog = Open();
    zeph->SetLoaderAID(kManager);
    // Turned by hand: Init chose page 0 for this card. OK must follow the page and use the three
    // keys, not the transport key.
    dialog.tabKeys->SetCurrTab(1);
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText(kFactoryKey);
    cardsim::StartTrace(image);
    dialog.cmdMain[0]->click();
    // The file card has no card manager.
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, "Unable to select loader."}));
    EXPECT_EQ(boxes[1].buttons, ax::vbExclamation | ax::vbOKOnly);
    EXPECT_EQ(boxes[1].title, kRemovePersoTitle);
    const std::vector<Command> commands = Commands(image);
    ASSERT_FALSE(commands.empty());
    // The first command is a SELECT with the loader's AID, which shows that the Java-card way was
    // taken and that no file was touched before it.
    EXPECT_EQ(commands[0].ins, 0xA4);
    EXPECT_EQ(commands[0].data.toHex().toUpper(), kManager.toLatin1());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    EXPECT_FALSE(dialog.Card()->EndTransaction());
}

// ---------------------------------------------------------------------------
// Java cards.

using removal::HexBytes;
using removal::Installed;
using removal::kPkiInstance;
using removal::kPkiPackage;

// A personalised Java card in the simulated reader.
std::filesystem::path AddJavaCard()
{
    const std::filesystem::path image = iop::testing::AddSimulatedCard(*removal::JavaCard());
    // Personalised over a separate connection before any trace starts, so the DELETEs found later
    // are the dialog's own.
    IOPLib::CardPtr iop = IOPLib::CreateRealSystem()->Connect(kReader, 0);
    removal::Personalise(*iop);
    return image;
}

// The AIDs that DELETE named, in order.
QStringList DeletedAids(const std::filesystem::path& image)
{
    QStringList aids;
    // The data of a DELETE is a tag byte, a length byte and the AID. For 4F 05 A0 00 00 00 03 the
    // result is A000000003. Commands with fewer than two data bytes have no length to read and are
    // passed over.
    for (const Command& command : Commands(image))
        if (command.ins == 0xE4 && command.data.size() >= 2)
            aids << QString::fromLatin1(command.data.mid(2, static_cast<unsigned char>(command.data[1])).toHex().toUpper());
    return aids;
}

// SELECT by AID of each: false with 6A 82 when the card does not hold it.
void ExpectGone(const QStringList& aids)
{
    IOPLib::CardPtr iop = IOPLib::CreateRealSystem()->Connect(kReader, 0);
    for (const QString& aid : aids) {
        EXPECT_FALSE(iop->SendCommand(0x00, 0xA4, 0x04, 0x00, HexBytes(aid), 0)) << aid.toStdString();
        // The exact status is needed: SendCommand is also false for other failures, and those
        // would not prove that the applet is gone. It is read before the next command can replace
        // it.
        EXPECT_EQ(iop->GetLastError()->Code(), 0x6A82) << aid.toStdString();
    }
}

class JavaCardTest : public RemovePersoTest {
protected:
    // Runs after the fixture's constructor, so the control exists. The loader and the list of
    // deletions both come from the control, so the AIDs must be set before a click on OK.
    void SetUp() override
    {
        zeph->SetLoaderAID(kManager);
        zeph->SetPKIPackageAID(kPkiPackage);
        zeph->SetPKIInstanceAID(kPkiInstance);
    }
};

TEST_F(JavaCardTest, DeletesTheListInOrderOverAChannelOfTypedKeys)
{
    const std::filesystem::path image = AddJavaCard();
    frmRemovePerso& dialog = Open();
    ASSERT_EQ(dialog.tabKeys->CurrTab(), 1);
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText(kFactoryKey);
    events.clear();
    cardsim::StartTrace(image);
    dialog.cmdMain[0]->click();

    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));
    // Every non-empty AID of the list, in its order; the empty ones reach no card.
    QStringList expected;
    // The expectation comes from the same list that the dialog uses, so this checks order and
    // completeness and not the choice of AIDs. ExpectGone checks the effect on the card.
    for (const QString& aid : vrlZeph::RemovalDeletions(*zeph))
        if (!aid.isEmpty())
            expected << aid;
    EXPECT_EQ(DeletedAids(image), expected);
    ExpectGone(Installed());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(JavaCardTest, OpensTheChannelWithKeysDiversifiedFromAKeyFile)
{
    // The card's keys are its masters diversified by the file's fixed bytes.
    const QString masters[3] = {"0123456789ABCDEFFEDCBA9876543210", "00112233445566778899AABBCCDDEEFF",
                                "404142434445464748494A4B4C4D4E4F"};
    // Must stay equal to the derivation bytes in static.dkf, or the card's keys and the dialog's
    // would differ and no channel would open.
    const QString derivation = "0102030405060708090A0B0C0D0E0F10";
    auto card = std::make_unique<cardsim::CJavaCard>();
    cardsim::Bytes keys[3];
    for (int i = 0; i < 3; ++i) {
        // CardKey takes and returns hex text, while the simulated card wants bytes.
        const QByteArray key = HexBytes(openssl::CardKey(masters[i], derivation));
        keys[i].assign(key.begin(), key.end());
    }
    card->SetKeys(keys[0], keys[1], keys[2], 1);
    const std::filesystem::path image = iop::testing::AddSimulatedCard(*card);

    frmRemovePerso& dialog = Open();
    for (int i = 0; i < 3; ++i)
        dialog.txtKey[i]->SetText(masters[i]);
    dialog.chkDiversified->SetValue(1);
    std::vector<ax::FileDialogRequest> requests;
    // Holds a reference to the local requests, so it must not be called after this test's body.
    ax::SetFileDialogHook([&](const ax::FileDialogRequest& request) -> std::optional<QString> {
        requests.push_back(request);
        return Fixture("static.dkf");
    });
    events.clear();
    dialog.cmdMain[0]->click();
    // One file serves the three keys, so the box may come up just once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Select diversified key file");
    EXPECT_EQ(requests[0].filter, "Diversified Key File (.dkf)|*.dkf");
    EXPECT_TRUE(requests[0].open);
    // The channel opens just when the three derived keys equal those set on the card, so the
    // success message proves the derivation.
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));
    // The typed masters stay in the boxes.
    EXPECT_EQ(dialog.txtKey[0]->Text(), masters[0]);
    (void)image;
    EXPECT_TRUE(trapped.empty());
}

TEST_F(JavaCardTest, FailuresOfTheKeysLeaveTheDialogOpen)
{
    const std::filesystem::path image = AddJavaCard();
    frmRemovePerso& dialog = Open();
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText("000102030405060708090A0B0C0D0E0F");
    events.clear();
    cardsim::StartTrace(image);
    dialog.cmdMain[0]->click();
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kNoChannel}));
    EXPECT_EQ(boxes[1].buttons, ax::vbExclamation | ax::vbOKOnly);
    EXPECT_EQ(boxes[1].title, kRemovePersoTitle);
    // Without a channel no delete may even be tried.
    EXPECT_TRUE(DeletedAids(image).isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    EXPECT_FALSE(dialog.Card()->EndTransaction());

    // No loader AID to select: said so, as for one the card refuses.
    for (const char* aid : {"", "A000000003", "A0000000030000000102030405060708FF"}) {
        SCOPED_TRACE(aid);
        boxes.clear();
        // In turn no bytes, five bytes and seventeen, one more than the sixteen an AID may have.
        // The boxes still hold the wrong keys, yet the message is about the loader, because it is
        // selected before the channel is opened.
        zeph->SetLoaderAID(aid);
        dialog.cmdMain[0]->click();
        EXPECT_EQ(Prompts(), (QStringList{kConfirm, "Unable to select loader."}));
        EXPECT_TRUE(trapped.empty());
        EXPECT_FALSE(dialog.Card()->EndTransaction());
    }
    // A usable loader again, so that the failures below come from the key file and not from the
    // selection.
    zeph->SetLoaderAID(kManager);

    // The key file box cancelled: the click ends quietly.
    boxes.clear();
    dialog.chkDiversified->SetValue(1);
    ax::SetFileDialogHook([](const ax::FileDialogRequest&) -> std::optional<QString> { return std::nullopt; });
    // Cancelling is a choice and not an error, so no box follows the question.
    dialog.cmdMain[0]->click();
    EXPECT_EQ(Prompts(), QStringList{kConfirm});

    // A bad key file: the derivation's message, then the dialog's.
    boxes.clear();
    ax::SetFileDialogHook([](const ax::FileDialogRequest&) -> std::optional<QString> {
        return Fixture("missing.dkf");
    });
    dialog.cmdMain[0]->click();
    // Both messages appear, in this order: the cause first, then the step that failed.
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, "Error, Bad data in Diversified Key File, Please check",
                                      "GetDiversifiedKeys Failed"}));
    EXPECT_EQ(boxes[1].title, kRemovePersoTitle);
    EXPECT_EQ(boxes[1].buttons, ax::vbExclamation | ax::vbOKOnly);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    EXPECT_TRUE(trapped.empty());
}

// Keys typed into the dialog and refused by the card, on both pages and with
// the masters of a diversification: none stays in memory once the dialog is gone.
TEST_F(JavaCardTest, NoTypedKeyIsLeftInMemoryAfterTheDialogCloses)
{
    using qtapp::testing::ShiftedSecret;
    // The literals contain characters that are no hex digits, so they are not the text that gets
    // typed. A key written out here would itself lie in the memory searched at the end.
    const ShiftedSecret transportKey("6E955610785028L0");
    const ShiftedSecret keys[3] = {ShiftedSecret("9GE5484588B4CB79C7C7B:BE3D8F93D1"),
                                   ShiftedSecret("929247G6B29293B:FE76178EE84E3EF:"),
                                   ShiftedSecret("33FDG584:ECCB24B9FB2E53F652D4B:1")};
    AddFileCard("fs-16k");
    {
        frmRemovePerso& dialog = Open();
        transportKey.TypeInto(dialog.txtTransportKey[0]);
        // The card refuses the key, so this goes through the failure path, where the text of the
        // error is put together while the key is in use.
        dialog.cmdMain[0]->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[1].prompt.startsWith("Could not verify transport key: ")) << boxes[1].prompt.toStdString();
        // The dialog must be gone before the search. The block around it keeps the dead reference
        // from being used afterwards.
        frmRemovePerso::Release();
    }
    AddJavaCard();
    for (const bool diversified : {false, true}) {
        SCOPED_TRACE(diversified ? "diversified" : "typed");
        boxes.clear();
        frmRemovePerso& dialog = Open();
        for (int i = 0; i < 3; ++i)
            keys[i].TypeInto(dialog.txtKey[static_cast<std::size_t>(i)]);
        dialog.chkDiversified->SetValue(diversified ? 1 : 0);
        // Set in both turns, but needed just in the diversified one.
        ax::SetFileDialogHook(
            [](const ax::FileDialogRequest&) -> std::optional<QString> { return Fixture("static.dkf"); });
        dialog.cmdMain[0]->click();
        // The card refuses the keys in both turns: neither the typed ones nor those derived from
        // them are the card's.
        EXPECT_EQ(Prompts(), (QStringList{kConfirm, kNoChannel}));
        frmRemovePerso::Release();
    }
    EXPECT_TRUE(trapped.empty());
    // Comes last, after the third dialog is released, so a copy left by any of the three runs
    // would be found.
    ExpectNoneInMemory({&transportKey, &keys[0], &keys[1], &keys[2]});
}

TEST_F(JavaCardTest, ARefusedDeleteIsReportedAndAnAbsentAidIsNot)
{
    const std::filesystem::path image = AddJavaCard();
    // An instance that the list does not name keeps the PKI package from going (69 85).
    const QString stray = "A000000116020199";
    {
        // The block ends this connection and its loader before the dialog connects.
        IOPLib::CardPtr iop = IOPLib::CreateRealSystem()->Connect(kReader, 0);
        IOPLib::LoaderPtr loader = iop->NewLoader();
        ASSERT_TRUE(loader->SelectAID(HexBytes(kManager)));
        // Install needs the open channel, and the channel needs the selected loader, so the three
        // calls depend on this order.
        ASSERT_TRUE(loader->OpenSecureChannel(0, HexBytes(kFactoryKey), HexBytes(kFactoryKey), HexBytes(kFactoryKey)));
        ASSERT_TRUE(loader->Install(HexBytes(kPkiPackage), HexBytes(stray), {}, -1));
    }
    frmRemovePerso& dialog = Open();
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText(kFactoryKey);
    events.clear();
    cardsim::StartTrace(image);
    dialog.cmdMain[0]->click();
    ASSERT_EQ(boxes.size(), 2u) << (trapped.empty() ? 0 : trapped[0]);
    EXPECT_TRUE(boxes[1].prompt.startsWith("Could not remove personalization: ")) << boxes[1].prompt.toStdString();
    EXPECT_TRUE(boxes[1].prompt.endsWith(" (0x6985)")) << boxes[1].prompt.toStdString();
    EXPECT_EQ(boxes[1].buttons, ax::vbOKOnly);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(frmRemovePerso::IsLoaded());
    // The walk went to the end of the list.
    EXPECT_EQ(DeletedAids(image).size(), vrlZeph::RemovalDeletions(*zeph).filter(QRegularExpression(".")).size());
    EXPECT_FALSE(dialog.Card()->EndTransaction());

    // With the stray instance gone, everything else is absent (6A 88) and counts as deleted.
    {
        IOPLib::CardPtr iop = IOPLib::CreateRealSystem()->Connect(kReader, 0);
        IOPLib::LoaderPtr loader = iop->NewLoader();
        ASSERT_TRUE(loader->SelectAID(HexBytes(kManager)));
        ASSERT_TRUE(loader->OpenSecureChannel(0, HexBytes(kFactoryKey), HexBytes(kFactoryKey), HexBytes(kFactoryKey)));
        // Removes the obstacle from a second connection while the dialog stays open, which works
        // because the dialog left no transaction behind.
        ASSERT_TRUE(loader->Delete(HexBytes(stray)));
    }
    boxes.clear();
    // The same dialog with the keys still in its boxes: a failed removal can simply be tried
    // again.
    dialog.cmdMain[0]->click();
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));
    ExpectGone(Installed());
    EXPECT_TRUE(trapped.empty());
}

// ---------------------------------------------------------------------------
// The control's entry.

TEST_F(RemovePersoTest, RemovePersoOpensTheDialogInAdminStyleOnly)
{
    AddFileCard("fs-morvalis");
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    events.clear();
    // In user style the call ends quietly, without a connection, a message or a dialog.
    zeph->RemovePerso(kReader);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);

    // A reader without a usable card: reported by the dialog, none left loaded.
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    zeph->RemovePerso("No Such Reader");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].prompt.startsWith("Connect Failed!"));
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);
    // The control keeps a list of its forms. An entry left there would point to a dialog that no
    // longer exists.
    EXPECT_TRUE(std::none_of(zeph->m_forms.begin(), zeph->m_forms.end(),
                             [](QWidget* w) { return w->objectName() == "frmRemovePerso"; }));

    // Shown modally: the removal runs in it, and the dialog is gone after it.
    boxes.clear();
    bool shown = false;
    // Has to be arranged first, because RemovePerso does not return until the modal dialog has
    // closed.
    qttesting::WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<frmRemovePerso*>(modal);
        // A failed ASSERT leaves just this lambda and not the test; shown then stays false and is
        // reported below.
        ASSERT_NE(dialog, nullptr);
        shown = dialog->isVisible() && dialog->windowTitle() == kRemovePersoTitle;
        dialog->txtTransportKey[0]->SetText(kTransportHex);
        // A successful removal closes the dialog, which ends the modal loop and lets RemovePerso
        // return.
        dialog->cmdMain[0]->click();
    });
    zeph->RemovePerso(kReader);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Prompts(), (QStringList{kConfirm, kRemoved}));
    // One Connected, although RemovePerso ran twice in admin style: the attempt with the unknown
    // reader raised none.
    EXPECT_EQ(events, (QStringList{"Connected", "PersoRemoved", "Disconnected"}));
    EXPECT_EQ(frmRemovePerso::Current(), nullptr);
    EXPECT_TRUE(std::none_of(zeph->m_forms.begin(), zeph->m_forms.end(),
                             [](QWidget* w) { return w->objectName() == "frmRemovePerso"; }));
    EXPECT_FALSE(Exists("/3f00/3F12"));
    EXPECT_TRUE(trapped.empty());
}

TEST_F(RemovePersoTest, NoticesRaiseTheirEventsByTheirNumbers)
{
    zeph->PersoRemovedProc();
    zeph->SelectKeyProc();
    zeph->SelectKey2Proc();
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "SelectKeyClick", "SelectKeyClick2"}));
    const ax::DispTable table = zeph->Dispids();
    // A host binds to these events by number, so the pairs must not change even if the events are
    // reordered.
    for (auto [id, name] : {std::pair{7, "SelectKeyClick"}, std::pair{9, "PersoRemoved"}, std::pair{14, "SelectKeyClick2"}}) {
        EXPECT_STREQ(ax::Lookup(table, id, ax::DispEntry::Event).name, name);
    }

    // The personalisation tab's buttons: 2 is the transport key's.
    events.clear();
    // Button 2 raises SelectKeyClick and button 0 SelectKeyClick2, so the numbers are not the ones
    // the dialog's buttons use.
    zeph->cmdSelect_Click(2);
    zeph->cmdSelect_Click(0);
    EXPECT_EQ(events, (QStringList{"SelectKeyClick", "SelectKeyClick2"}));
}

TEST_F(RemovePersoTest, BothFrontEndsDeriveTheSameKeysFromTheSameCard)
{
    iop::testing::AddSimulatedCard(*removal::JavaCard());
    frmRemovePerso& dialog = Open();
    zeph->SetLoaderAID(kManager);
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kReader));
    // The fixture built the control on a fake card. Replacing it with a real connection lets both
    // sides read the same simulated card.
    zeph->m_cciCard = card;
    const QString masters[3] = {"0123456789ABCDEFFEDCBA9876543210", "00112233445566778899AABBCCDDEEFF",
                                "404142434445464748494A4B4C4D4E4F"};
    for (const char* file : {"static.dkf", "multi.dkf", "kek-card.dkf"}) {
        SCOPED_TRACE(file);
        // The keys are passed in as masters and come back derived, so each file needs fresh
        // copies; otherwise the second file would start from the first one's results.
        QString fromDialog[3] = {masters[0], masters[1], masters[2]};
        QString fromControl[3] = {masters[0], masters[1], masters[2]};
        QString path = Fixture(file);
        ASSERT_TRUE(dialog.GetDiversifiedKeys(path, fromDialog[0], fromDialog[1], fromDialog[2]));
        ASSERT_TRUE(zeph->GetDiversifiedKeys(path, fromControl[0], fromControl[1], fromControl[2]));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fromDialog[i], fromControl[i]);
            EXPECT_EQ(fromDialog[i].size(), 32);
            // Equal results alone would also come from two methods that changed nothing, so the
            // keys must differ from the masters too. Their 32 hex digits are 16 bytes.
            EXPECT_NE(fromDialog[i], masters[i]);
        }
    }
    EXPECT_FALSE(dialog.Card()->EndTransaction()) << "the derivation left its transaction open";
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(trapped.empty());
}

// Both pages, for a look (VIDEVOV_SCREENSHOTS names a folder).
TEST_F(RemovePersoTest, GrabsBothPages)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    // Brings the key buttons onto the pages, so that the layout check covers them as well.
    zeph->SetSelectKey(true);
    frmRemovePerso& dialog = Open();
    dialog.show();
    const QString folder = qEnvironmentVariable("VIDEVOV_SCREENSHOTS");
    for (int page : {0, 1}) {
        dialog.tabKeys->SetCurrTab(static_cast<std::int16_t>(page));
        // Lets the page change and its layout take effect before the positions are checked and the
        // picture is taken.
        QCoreApplication::processEvents();
        EXPECT_EQ(qttesting::LayoutFaults(dialog), std::vector<std::string>()) << page;
        const QPixmap shot = dialog.grab();
        EXPECT_FALSE(shot.isNull());
        // Without the variable nothing is written, but the layout and the grab are still checked.
        if (!folder.isEmpty())
            shot.save(QDir(folder).filePath(QString("frmRemovePerso-%1.png").arg(page)));
    }
    dialog.hide();
}

} // namespace
