// The card objects on a simulated card in the virtual reader through a real
// pcscd (the card bridge plugs the image in). Needs the pcscd test fixture;
// skips otherwise.
#include "BridgedCard.h"
#include "DigitalIdCard.h"
#include "DigitalIdContract.h"

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "cardsim/AppletCards.h"
#include "cardsim/EditorCards.h"
#include "cardsim/LoadFiles.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Pin.h"
#include "qttesting/Application.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "axtesting/ErrorOf.h"
#include "win/module.h"

#include <csignal>
#include <filesystem>

namespace {

using iop::testing::kVirtualReader;

using axtest::ErrorOf;

// Puts a personalised Morvalis 8K card in the virtual reader. The card is chosen by overriding
// InsertCard(), which the other fixtures here do too, each with a card of its own.
class CardObjectsPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis"), true));
    }
};

TEST_F(CardObjectsPcscTest, TheContractHoldsThroughPcscd)
{
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kVirtualReader));
    EXPECT_EQ(card->State(), 0);
    IOPLib::CardPtr iop = card->GetIOPCard();
    // Kind, name and key sizes must match the in-process editor table, so reaching the card
    // through pcscd may not change how it is recognised.
    EXPECT_EQ(iop->CardType(), 1);
    EXPECT_EQ(iop->CardName(), "Morvalis 8K");
    EXPECT_TRUE(iop->KeySizeSupported(3));
    EXPECT_FALSE(iop->KeySizeSupported(4)) << "the card table's 1024-bit card";
    EXPECT_TRUE(card->IsPersonalized());
    EXPECT_EQ(card->PersoCheck(), 0);

    // The label is set by property name and read back by a direct call, so both ways must lead to
    // the same value.
    ax::SetProperty(*card, "Label", QString("Through pcscd"));
    EXPECT_EQ(card->Label(), "Through pcscd");
    EXPECT_EQ(ErrorOf([&] { card->PrivateFreeSpace(); }), RUDEdi::kUserPinNeeded);
    EXPECT_FALSE(card->VerifyPin("9999"));
    EXPECT_EQ(ErrorOf([&] { card->VerifyPin("123456789"); }), static_cast<std::int32_t>(0x8010002AU));
    EXPECT_TRUE(card->VerifyPin("1234"));
    EXPECT_GT(card->PrivateTotalSpace(), 0);

    // The written blocks as DataSent brings them, and as the card saw them.
    QList<QByteArray> sent;
    QObject::connect(iop.get(), &IOPLib::Card::DataSent, [&](const QByteArray& data) { sent << data; });
    // Signal and trace are both attached after the label was written, so the two lists begin at
    // the same point and can be compared whole.
    cardsim::StartTrace(Image());
    IOPLib::FileSystemPtr fs = iop->GetFileSystem();
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile("/3F00/3F11/0030", info, found);
    ASSERT_TRUE(found);
    // 260 bytes are more than the 255 that fit in one short command, which makes two writes, the
    // first at offset 16.
    ASSERT_TRUE(fs->WriteBinary(16, QByteArray(260, '\x33')));
    QCoreApplication::processEvents();
    QList<QByteArray> written;
    for (const std::string& line : cardsim::ReadTrace(Image()))
        if (line.substr(2, 2) == "D6")
            written << QByteArray::fromHex(QByteArray::fromStdString(line));
    EXPECT_EQ(written.size(), 2);
    EXPECT_EQ(sent, written);

    EXPECT_TRUE(card->Disconnect());
    EXPECT_EQ(card->State(), 1);
}

// Processes events until count events of the list name the reader (at most 10 s).
bool WaitFor(const QStringList& events, const QString& reader, int count)
{
    // Events are handled in slices of up to 50 ms until enough have come or the time is up. The
    // list is counted once more at the end, so an event from the last slice still counts. Counts
    // run from the start of the list, which is not cleared between waits.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && events.count(reader) < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return events.count(reader) >= count;
}

TEST_F(CardObjectsPcscTest, TheBridgesRemovalInsertionAndExitAreSystemEvents)
{
    std::filesystem::create_directories(win::LibraryDir());
    // The link is in place before the system object is made. create_symlink() throws if the name
    // already exists, so the library directory must not hold a winscard.dll yet.
    std::filesystem::create_symlink(REAL_WINSCARD, win::LibraryFile("winscard.dll"));
    IOPLib::SystemPtr system = IOPLib::CreateRealSystem();
    QStringList removed, inserted;
    QObject::connect(system.get(), &IOPLib::System::CardRemoved, [&](const QString& r) { removed << r; });
    QObject::connect(system.get(), &IOPLib::System::CardInserted, [&](const QString& r) { inserted << r; });

    // The first signal makes the bridge take the card out and the second makes it put the card
    // back. Each wait finishes before the next step, so that the events cannot run into one
    // another.
    Bridge().Signal(SIGUSR1);
    EXPECT_TRUE(WaitFor(removed, kVirtualReader, 1));
    Bridge().Signal(SIGUSR2);
    EXPECT_TRUE(WaitFor(inserted, kVirtualReader, 1));
    Remove(); // the bridge exits
    // The list still holds the first removal, so the exit of the bridge has to bring the count to
    // 2.
    EXPECT_TRUE(WaitFor(removed, kVirtualReader, 2));
}

} // namespace

namespace {

// The Java card goes in blank, so the package and applet that the test loads are its own.
class LoaderPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    }
};

TEST_F(LoaderPcscTest, TheCardManagerLoadsInstallsAndDeletesThroughPcscd)
{
    const QByteArray key = QByteArray::fromHex("404142434445464748494A4B4C4D4E4F");
    const QByteArray package = QByteArray::fromHex("A00000006203010C01");
    const QByteArray applet = QByteArray::fromHex("A00000006203010C0101");
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kVirtualReader));
    IOPLib::CardPtr iop = card->GetIOPCard();
    EXPECT_EQ(iop->CardType(), 4);
    EXPECT_FALSE(card->IsPersonalized());
    IOPLib::LoaderPtr loader = iop->NewLoader();
    // The card manager has to be selected before the secure channel is opened, because loading,
    // installing and deleting are addressed to it.
    ASSERT_TRUE(loader->SelectAID(QByteArray::fromHex("A000000003000000")));
    int session = 0;
    // Fills in session, which InstallEx() below needs to work in this channel.
    ASSERT_TRUE(loader->OpenSecureChannelEx(key, key, key, 0, 1, 0, 0, session));
    // A load file of the suite's format: the editor's Java cards check its header and applet components.
    const cardsim::Bytes file = cardsim::MakeLoadFile({cardsim::Bytes(package.begin(), package.end()), 1, 0,
                                                       {cardsim::Bytes(applet.begin(), applet.end())}, 500});
    ASSERT_TRUE(loader->Load(QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size())),
                             package));
    EXPECT_TRUE(loader->InstallEx(package, applet, {}, {}, -1, 0, {}, session));
    // Selecting the new applet proves that it was installed. It also leaves the card manager, and
    // the secure channel with it, so both are set up again before anything is deleted.
    EXPECT_TRUE(loader->SelectAID(applet));
    ASSERT_TRUE(loader->SelectAID(QByteArray::fromHex("A000000003000000")));
    ASSERT_TRUE(loader->OpenSecureChannel(0, key, key, key));
    // The applet goes first and the package after it, since the package is what the applet was
    // made from.
    EXPECT_TRUE(loader->Delete(applet));
    EXPECT_TRUE(loader->Delete(package));
    EXPECT_TRUE(loader->EndSession());
    QByteArray data;
    EXPECT_TRUE(loader->ReadCardData(data));
    EXPECT_EQ(data.size(), 42);
}

} // namespace

// The digital-ID contract on a personalised applet card through pcscd.
namespace {

class DigitalIdsPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        // The objects are written in an inner scope, so this handle and its verified PIN are gone
        // before the card object under test connects.
        Insert(cardsim::PersonalisedAppletCard(0x0107));
        {
            cci::CCardHandle card(kVirtualReader);
            card->Pin(0)->Verify(Pin());
            digitalid_testing::WriteObjects(card);
        }
        m_subject.card = Connected();
        // The shared cases get two ways to look past their own connection: fresh opens another
        // one, on which only what is really on the card can be read, and addElsewhere changes the
        // card behind the first one's back through the cci classes.
        m_subject.fresh = [] { return Connected(); };
        m_subject.addElsewhere = [](const QString& label) {
            cci::CCardHandle other(kVirtualReader);
            other->Pin(0)->Verify(Pin());
            cci::CContainerHandle container(other, 1);
            container->SetName(label.toStdString());
        };
    }

    static scu::SecureBytes Pin()
    {
        return scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size());
    }

    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. The card is
    // returned even when connecting or the PIN failed, with the failure recorded.
    static RUDEdi::CardPtr Connected()
    {
        RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
        EXPECT_TRUE(card->Connect(kVirtualReader));
        EXPECT_TRUE(card->VerifyPin("1234"));
        return card;
    }

    digitalid_testing::Subject m_subject;
};

// Wraps a shared contract function in a test of the same name. A new case needs the function in
// digitalid_testing and one line below.
#define DIGITAL_ID_CASE(name) \
    TEST_F(DigitalIdsPcscTest, name) { digitalid_testing::name(m_subject); }

DIGITAL_ID_CASE(ItemTakesANumberOrDecimalText)
DIGITAL_ID_CASE(ContainersAndTheirPairs)
DIGITAL_ID_CASE(HomelessListsHoldWhatNoPairRefersTo)
DIGITAL_ID_CASE(LabelsSetByNameReadBackOnAFreshConnection)
DIGITAL_ID_CASE(DeleteByName)
DIGITAL_ID_CASE(MovingTheDefault)
DIGITAL_ID_CASE(ClearEmptiesTheCard)
DIGITAL_ID_CASE(RefreshSeesAnotherConnectionsContainer)
DIGITAL_ID_CASE(DecodedCertificatesAnswerTheStoreMembers)

// The PIN and key doors through pcscd: a file card's transport key, CHV 1
// and unblocking key, and a Java card's unblock PIN.
class FileCardDoorsPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
    }
};

TEST_F(FileCardDoorsPcscTest, TheDoorsAnswerAsInProcess)
{
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kVirtualReader));
    IOPLib::CardPtr iop = card->GetIOPCard();
    IOPLib::FileSystemPtr fs = iop->GetFileSystem();
    IOPLib::SecurityPtr security = iop->GetSecurity();
    const QByteArray transport("\x01\x02\x03\x04\x05\x06\x07\x08", 8), wrong("ABCDEFGH");
    // Both members must answer alike for a wrong key. With the next line three wrong keys are sent
    // before the right one, so the card has to allow more than three tries.
    EXPECT_EQ(fs->VerifyTransportKey(255, wrong), security->VerifyKey(255, wrong));
    EXPECT_FALSE(fs->VerifyTransportKey(255, wrong));
    // The card takes a PIN of eight bytes, so the four digits are filled up with 0xFF.
    EXPECT_TRUE(fs->VerifyCHV(1, QByteArray("1234\xFF\xFF\xFF\xFF", 8)));
    const QByteArray newKey("NEWKEY!!"), newPin("2468\xFF\xFF\xFF\xFF", 8);
    // The user PIN is verified at this point and yet is not enough: changing the unblocking key
    // takes the transport key, after which the same call succeeds.
    EXPECT_FALSE(fs->ChangeUnblockKey(1, newKey));
    EXPECT_EQ(iop->GetLastError()->Code(), 0x6982);
    ASSERT_TRUE(fs->VerifyTransportKey(255, transport));
    EXPECT_TRUE(fs->ChangeUnblockKey(1, newKey));
    // Sent as a raw command, with eight bytes of unblocking key followed by eight of new PIN. It
    // passes only if the changed key is really on the card.
    EXPECT_TRUE(iop->SendCommand(0x00, 0x2C, 0x00, 0x01, newKey + newPin, 0));
    EXPECT_TRUE(fs->VerifyCHV(1, newPin));
}

class JavaUnblockPinPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
    }
};

TEST_F(JavaUnblockPinPcscTest, TheChangedUnblockPinUnblocks)
{
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kVirtualReader));
    // The wrong old value is refused and must leave the unblock PIN as it was, or the change on
    // the next line would fail.
    EXPECT_FALSE(card->ChangeUnblockPin("11111111", "13572468"));
    EXPECT_TRUE(card->ChangeUnblockPin("87654321", "13572468"));
    // After the change the former unblock PIN no longer works. The new one does, and it sets the
    // user PIN that the last line verifies.
    EXPECT_FALSE(card->UnblockPin("87654321", "2468"));
    EXPECT_TRUE(card->UnblockPin("13572468", "2468"));
    EXPECT_TRUE(card->VerifyPin("2468"));
}

} // namespace
