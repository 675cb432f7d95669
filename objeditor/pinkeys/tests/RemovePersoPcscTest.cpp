// The remove-personalisation dialog on simulated cards in the virtual reader
// of a real pcscd (the card bridge plugs the image in): the file-card removal
// with its trace, and the Java-card removal, after which scriptor's SELECT of
// each AID answers 6A 82. Needs the pcscd test fixture; skips otherwise.
#include "../../shell/tests/MsgBoxDouble.h"
#include "BridgedCard.h"
#include "RemovalCards.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmRemovePerso.h"

#include "ax/Runtime.h"
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "win/module.h"

#include <filesystem>

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::frmRemovePerso;
using vrlZeph::Zeph;

// Runs the dialog against a real pcscd while the editor that owns it was built on fakes. The Zeph
// is created in InsertCard, so a test has to call Insert before Open.
class RemovePersoPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        std::filesystem::create_directories(win::LibraryDir());
        // Whatever loads winscard.dll from the library folder gets the library REAL_WINSCARD
        // names. The folder is created first because the link needs it.
        std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
        vrlZeph::ZeroRecordValues();
        m_previousSystem =
            IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        m_previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        // Cleared once the editor exists: from here on a new system object is the real one, which
        // can see the virtual reader.
        IOPLib::SetSystemFactory({});
        QObject::connect(zeph.get(), &Zeph::Disconnected, [this] { events << "Disconnected"; });
        QObject::connect(zeph.get(), &Zeph::PersoRemoved, [this] { events << "PersoRemoved"; });
        // The low three bits of the style hold the set of buttons; the mask drops the icon and
        // default-button bits. A question with an icon, 4 + 32 = 36, still gives 4, vbYesNo, and
        // is answered Yes.
        m_previousBox = ax::SetMsgBoxHook([this](const QString& prompt, std::int32_t buttons,
                                                 const QString&) -> std::int32_t {
            prompts << prompt;
            return (buttons & 7) == ax::vbYesNo ? ax::vbYes : ax::vbOK;
        });
        m_previousTrap =
            errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    void TearDown() override
    {
        // The dialog was made for this Zeph and is released before it. The hooks go back after
        // both, so a message during their destruction still reaches the test, and the base class
        // comes last.
        frmRemovePerso::Release();
        zeph.reset();
        ax::SetMsgBoxHook(m_previousBox);
        errortrap::SetDialogHook(m_previousTrap);
        IOPLib::SetSystemFactory(m_previousSystem);
        RUDEdi::SetCardFactory(m_previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
        CBridgedCardTest::TearDown();
    }

    frmRemovePerso& Open()
    {
        frmRemovePerso& dialog = frmRemovePerso::Instance(*zeph);
        // EXPECT and not ASSERT, because a function that returns a reference cannot use the
        // returning macros.
        EXPECT_TRUE(dialog.Init(kVirtualReader, *zeph));
        return dialog;
    }

    std::unique_ptr<Zeph> zeph;
    QStringList events, prompts;
    std::vector<long> trapped;

private:
    IOPLib::SystemFactory m_previousSystem;
    RUDEdi::CardFactory m_previousCard;
    ax::MsgBoxHook m_previousBox;
    errortrap::DialogHook m_previousTrap;
};

// The whole dialogue of a successful removal; comparing complete lists also rules out an error
// message in between.
const QStringList kSuccess = {"Are you sure you wish to remove card personalization?", "Personalization removed"};

class FileCardPcscTest : public RemovePersoPcscTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileCardPcscTest, RemovesTheSuitesFilesWithAVerificationBeforeEachDelete)
{
    Insert(*removal::FileCard(GetParam()));
    frmRemovePerso& dialog = Open();
    ASSERT_EQ(dialog.tabKeys->CurrTab(), 0);
    dialog.txtTransportKey[0]->SetText("0102030405060708");
    // Started just before the click, so the trace leaves out the commands Init sent.
    cardsim::StartTrace(Image());
    dialog.cmdMain[0]->click();
    EXPECT_EQ(prompts, kSuccess);
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));

    QStringList deleted;
    int lastIns = -1;
    // Each line is one command in hex. Byte 1 is the instruction and the data follow the five
    // header bytes, so 00 E4 00 00 02 00 20 is a DELETE FILE of 0020.
    for (const std::string& line : cardsim::ReadTrace(Image())) {
        const QByteArray apdu = QByteArray::fromHex(QByteArray::fromStdString(line));
        const int ins = static_cast<unsigned char>(apdu.at(1));
        if (ins == 0xE4) {
            EXPECT_EQ(lastIns, 0x20) << "no VERIFY just before the DELETE FILE of " << apdu.mid(5).toHex().data();
            deleted << QString::fromLatin1(apdu.mid(5, 2).toHex().toUpper());
        }
        // Updated for every command, so even a SELECT between VERIFY and DELETE FILE fails the
        // check, as does a delete at the very start, where the value is -1.
        lastIns = ins;
    }
    // A directory comes after its contents, such as 0020 before 3F12. The root's 0000, 0002 and
    // 3F13 are not in the list and must stay.
    EXPECT_EQ(deleted, removal::kFileDeletes);
    EXPECT_TRUE(trapped.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileCardPcscTest, ::testing::Values("fs-morvalis", "fs-16k"));

TEST_F(RemovePersoPcscTest, AJavaCardLosesItsAidsAndScriptorFindsNoneOfThem)
{
    Insert(*removal::JavaCard());
    {
        // The inner block drops this connection before the dialog opens its own.
        IOPLib::CardPtr card = IOPLib::CreateRealSystem()->Connect(kVirtualReader, 0);
        removal::Personalise(*card);
    }
    // These have to be the AIDs that Personalise installed, as the dialog is given no other source
    // for them here.
    zeph->SetLoaderAID(removal::kManager);
    zeph->SetPKIPackageAID(removal::kPkiPackage);
    zeph->SetPKIInstanceAID(removal::kPkiInstance);

    frmRemovePerso& dialog = Open();
    ASSERT_EQ(dialog.tabKeys->CurrTab(), 1);
    // Wrong keys first: the channel is refused and nothing goes.
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText("000102030405060708090A0B0C0D0E0F");
    dialog.cmdMain[0]->click();
    // The question comes first, so the error is entry 1; value() gives an empty string if it is
    // missing.
    EXPECT_EQ(prompts.value(1), "Unable to establish secure channel.  Check your keys.");
    EXPECT_TRUE(events.isEmpty());

    prompts.clear();
    for (ax::TextBox* box : dialog.txtKey)
        box->SetText(removal::kFactoryKey);
    dialog.cmdMain[0]->click();
    EXPECT_EQ(prompts, kSuccess);
    EXPECT_EQ(events, (QStringList{"PersoRemoved", "Disconnected"}));

    std::string script;
    // One SELECT by name for each AID, with its length in front: the seven bytes of A0000001160201
    // give 00 A4 04 00 07 A0 00 00 01 16 02 01.
    for (const QString& aid : removal::Installed()) {
        const QByteArray bytes = removal::HexBytes(aid);
        script += QString("00 A4 04 00 %1 %2\n")
                      .arg(bytes.size(), 2, 16, QChar('0'))
                      .arg(QString::fromLatin1(bytes.toHex(' ')))
                      .toStdString();
    }
    std::string output;
    ASSERT_EQ(iop::testing::Run({"scriptor", "-r", kVirtualReader}, &output, script), 0) << output;
    const QString answers = QString::fromStdString(output).toUpper();
    // Six AIDs were installed, so six answers of 6A 82 are due; an AID still on the card would
    // lower the count.
    EXPECT_EQ(answers.count("< 6A 82"), removal::Installed().size()) << output;
    EXPECT_TRUE(trapped.empty());
}

} // namespace
