// The card file primitives on blank simulated cards of kinds 1 and 2, through
// the real card objects: creates with their access fields, the depth-first
// emptying of a directory, the raw create of the older card and the hex-text
// write with its messages.
#include "CardStateTable.h"

#include "vrlZeph/Zeph.h"

#include "cardobjects/Fake.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using vrlZeph::Zeph;
using iop::testing::kReader;

// The card's file system with its creates, deletes and writes recorded.
class RecordingFileSystem final : public IOPLib::FileSystem {
public:
    // Wraps the file system that does the real work. The tests pass the wrapper to the editor and
    // also use it themselves to look at the card.
    explicit RecordingFileSystem(IOPLib::FileSystemPtr inner) : m_inner(std::move(inner)) {}

    void FindFile(const QString& path, IOPLib::FileInfo& info, bool& found) override
    {
        m_inner->FindFile(path, info, found);
    }
    void FindEntry(int number, IOPLib::FileInfo& info, bool& found) override
    {
        m_inner->FindEntry(number, info, found);
    }
    bool ReadBinary(int offset, int length, QByteArray& buffer) override
    {
        return m_inner->ReadBinary(offset, length, buffer);
    }
    // Notes the id before passing the call on, so a create that the card refuses is listed too. An
    // empty list therefore means that the editor gave up before it asked for a create. The object
    // must be a FileInfo, as the cast result is used at once.
    bool CreateFile(QObject* info) override
    {
        creates.push_back(qobject_cast<IOPLib::FileInfo*>(info)->FileId());
        return m_inner->CreateFile(info);
    }
    // Also noted before the call: the test of a refused delete relies on finding the refused id
    // here.
    bool DeleteFile(int id) override
    {
        deletes.push_back(id);
        return m_inner->DeleteFile(id);
    }
    // Passes straight through without a note. The tests follow writes through the DataSent signal,
    // which fills the fixture's list of sizes.
    bool WriteBinary(int offset, const QByteArray& data) override { return m_inner->WriteBinary(offset, data); }

    // File ids in the order of the calls. Tests clear the lists after their preparations, so that
    // they hold the steps under test.
    std::vector<int> creates, deletes;

private:
    IOPLib::FileSystemPtr m_inner;
};

// Runs each test once for each card model named by the parameter. The editor works on a simulated
// card through the real card objects, and the helpers read the card back independently of the
// editor's own return values.
class FilePrimitives : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // The earlier hook is kept for TearDown, because this one captures the fixture and must
        // not outlive it.
        m_previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        // An empty factory gives the real card objects. The system stays a fake one, set just
        // above.
        RUDEdi::SetCardFactory({});
        // Puts a blank card of the model in the reader. The path of its image is kept so that
        // Stored can look into the card from outside.
        image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), false));
        zeph = std::make_unique<Zeph>();
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString& title, QString& message, QString&, bool& error) {
                             messages << title + " | " + message + (error ? " | error" : "");
                         });
        // The host's stored answer: show nothing, log the message.
        vrlZeph::RecordValue(vrlZeph::MsgKind::StandardError) = 1;
        // The transport key field is read as hex, so its 16 digits are the 8 bytes of the key.
        zeph->optAsciiHex[0]->setChecked(false);
        zeph->optAsciiHex[1]->setChecked(true);
        zeph->txtTransportKey[0]->setText("0102030405060708");
        ASSERT_TRUE(zeph->m_cciCard->Connect(kReader));
        // The card object was connected directly and not through the editor, so the editor's own
        // flag is set by hand.
        zeph->m_bConnected = true;
        iop = zeph->m_cciCard->GetIOPCard();
        // Can be made only after Connect, from the connected card's file system. The card and the
        // wrapper act on the same selected file, which is why a test can select through fs and
        // then write through iop.
        fs = std::make_shared<RecordingFileSystem>(iop->GetFileSystem());
        // Records the size of each command, header included, and not its data.
        QObject::connect(iop.get(), &IOPLib::Card::DataSent, [this](const QByteArray& data) { sent.push_back(data.size()); });
    }

    void TearDown() override
    {
        // Each primitive must close the card transactions it opens, whether it succeeds or fails.
        // The editor's count must be back at 0, and the card itself must have no level left to
        // end.
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_FALSE(iop->EndTransaction()) << "a card transaction level left open";
        EXPECT_TRUE(trapped.empty());
        // The wrapper and the card go before the editor that they were taken from.
        fs.reset();
        iop.reset();
        zeph.reset();
        // Clears the stored answer from SetUp, which would otherwise keep the boxes of later tests
        // from showing.
        vrlZeph::ZeroRecordValues();
        IOPLib::SetSystemFactory({});
        errortrap::SetDialogHook(m_previousHook);
    }

    // The one model of kind 2 is "fs-16k"; the other two parameters are kind 1. Many expected
    // values below hang on this.
    bool Kind2() const { return std::string(GetParam()) == "fs-16k"; }
    // An elementary file's rule text: the ACL on kind 2, the access conditions on kind 1.
    // Anyone reads and writes.
    QString EfRule() const { return Kind2() ? "0300000000000000" : "00000000000000"; }
    // A directory's ACL: anyone lists, the transport key does everything.
    QString DfRule() const { return Kind2() ? "0100006700000000" : "0100000067000000"; }

    // Finding a file also selects it, so tests call this just to choose the target of the next
    // read or write. A missing file is reported as a test failure and the returned info is then
    // not meaningful.
    std::shared_ptr<IOPLib::FileInfo> Info(const QString& path)
    {
        auto info = std::make_shared<IOPLib::FileInfo>();
        bool found = false;
        fs->FindFile(path, *info, found);
        EXPECT_TRUE(found) << path.toStdString();
        return info;
    }
    // Like Info, but a missing file is a plain answer and not a failure. It can move the
    // selection, so select again before a command that depends on it.
    bool Exists(const QString& path)
    {
        IOPLib::FileInfo info;
        bool found = false;
        fs->FindFile(path, info, found);
        return found;
    }
    // Reads from the start of the file. The call to Info selects the file first, as ReadBinary
    // takes no path.
    QByteArray Read(const QString& path, int length)
    {
        Info(path);
        QByteArray data;
        EXPECT_TRUE(fs->ReadBinary(0, length, data));
        return data;
    }

    // A file's bytes as the card image holds them, whatever its read right.
    QByteArray Stored(const std::string& path) const
    {
        // Restores the saved image into a second card object. No command goes to the card in the
        // reader, so its selection and the sent list stay as they were.
        cardsim::CFileSystemCard card;
        card.Restore(cardsim::CCardImage::Load(image));
        const cardsim::Bytes bytes = card.Content(path);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }

    std::filesystem::path image;
    std::unique_ptr<Zeph> zeph;
    IOPLib::CardPtr iop;
    std::shared_ptr<RecordingFileSystem> fs;
    QStringList messages;
    std::vector<int> sent;
    std::vector<long> trapped;
    errortrap::DialogHook m_previousHook;
};

// A directory's rule goes into the ACL on both kinds. An elementary file's rule goes into the ACL
// on kind 2 and into the access conditions on kind 1, and the field not used reads back as zeros.
TEST_P(FilePrimitives, CreatePutsTheRuleTextIntoTheFieldOfTheCardKind)
{
    // The ACL has 16 digits and the access conditions 14. Distinct digits in each show that the
    // text arrives in the right field and in the right order.
    const QString acl = Kind2() ? "0103000000000000" : "00011F4F000000";
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/3F11", 200, DfRule(), IOPLib::ftDirectory));
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/3F11/0020", 48, acl, IOPLib::ftFile));

    const auto dir = Info("/3F00/3F11");
    EXPECT_EQ(dir->FileKind(), IOPLib::ftDirectory);
    EXPECT_EQ(dir->ACL(), DfRule());
    EXPECT_EQ(dir->AccessConditions(), "00000000000000");
    const auto file = Info("/3F00/3F11/0020");
    EXPECT_EQ(file->FileId(), 0x20);
    EXPECT_EQ(file->FileSize(), 48);
    EXPECT_EQ(file->FileStatus(), 1);
    EXPECT_EQ(file->ACL(), Kind2() ? acl : "0000000000000000");
    EXPECT_EQ(file->AccessConditions(), Kind2() ? "00000000000000" : acl);
    EXPECT_EQ(fs->creates, (std::vector<int>{0x3F11, 0x20}));
}

// A path that already exists counts as success and is not touched, even when the size and type
// asked for differ. A missing parent or a refused key gives False before a create is asked of the
// card.
TEST_P(FilePrimitives, CreateLeavesAnExistingFileAndNeedsParentAndKey)
{
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/0015", 32, EfRule(), IOPLib::ftFile));
    fs->creates.clear();

    struct Case {
        const char* what;
        const char* path;
        const char* key;
        bool ok;
        bool exists;
    } cases[] = {
        {"existing file, other size and type", "/3F00/0015", "0102030405060708", true, true},
        {"parent missing", "/3F00/3F22/0001", "0102030405060708", false, false},
        {"transport key refused", "/3F00/0016", "0102030405060709", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is read from the page at each call, so changing the field is enough to have it
        // refused. The bad key differs from the good one in its last byte.
        zeph->txtTransportKey[0]->setText(c.key);
        EXPECT_EQ(zeph->CreateFile(fs, c.path, 64, "0000000000000000", IOPLib::ftDirectory), c.ok);
        EXPECT_EQ(Exists(c.path), c.exists);
        EXPECT_TRUE(fs->creates.empty());
    }
    // Still 32 bytes and an elementary file, although the first row asked for a directory of 64.
    EXPECT_EQ(Info("/3F00/0015")->FileSize(), 32);
    EXPECT_EQ(Info("/3F00/0015")->FileKind(), IOPLib::ftFile);
}

// Files go from the last entry to the first, and a subdirectory is emptied before it is deleted
// itself. The file with id 0 and the directory named in the call stay.
TEST_P(FilePrimitives, DeleteFilesEmptiesDepthFirstAndKeepsIdZero)
{
    // Listed with parents before their children, because CreateFile needs the parent to exist.
    const char* tree[][2] = {{"/3F00/3F11", "dir"},      {"/3F00/3F11/0000", "ef"}, {"/3F00/3F11/0001", "ef"},
                             {"/3F00/3F11/0002", "dir"}, {"/3F00/3F11/0002/0021", "ef"},
                             {"/3F00/3F11/0002/0022", "ef"}, {"/3F00/3F11/0003", "ef"}};
    const int sizes[] = {200, 16, 16, 80, 16, 16, 16};  // 3F11 just holds its children
    int n = 0;
    for (const auto& [path, type] : tree) {
        // The running index n pairs each path with its size, so the two tables must keep the same
        // order and length.
        ASSERT_TRUE(zeph->CreateFile(fs, path, sizes[n++], std::string(type) == "dir" ? DfRule() : EfRule(),
                                     std::string(type) == "dir" ? IOPLib::ftDirectory : IOPLib::ftFile));
    }

    EXPECT_TRUE(zeph->DeleteFiles(fs, "/3F00/3F11"));
    // 0003 is last in 3F11 and goes first. Then comes 0002, whose children 0022 and 0021 must go
    // before it, and finally 0001. 0000 is not even tried.
    EXPECT_EQ(fs->deletes, (std::vector<int>{0x0003, 0x0022, 0x0021, 0x0002, 0x0001}));
    EXPECT_TRUE(Exists("/3F00/3F11/0000"));
    const auto dir = Info("/3F00/3F11");
    // One entry is left, the file 0000.
    EXPECT_EQ(dir->NumDirs() + dir->NumFiles(), 1);

    // A directory that cannot be selected: True, nothing deleted.
    fs->deletes.clear();
    EXPECT_TRUE(zeph->DeleteFiles(fs, "/3F00/3F44"));
    EXPECT_TRUE(fs->deletes.empty());
}

// Work starts at the last entry, so 0002 is tried first. Its refusal ends the run, and 0001 is
// neither tried nor lost.
TEST_P(FilePrimitives, DeleteFilesStopsAtTheFirstRefusedDelete)
{
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/3F11", 100, DfRule(), IOPLib::ftDirectory));
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/3F11/0001", 16, EfRule(), IOPLib::ftFile));
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/3F11/0002", 16, EfRule(), IOPLib::ftFile));
    // The creates above used the right key. The delete reads the field again, so this change makes
    // the card refuse it.
    zeph->txtTransportKey[0]->setText("0807060504030201");
    EXPECT_FALSE(zeph->DeleteFiles(fs, "/3F00/3F11"));
    EXPECT_EQ(fs->deletes, (std::vector<int>{0x0002}));
    EXPECT_TRUE(Exists("/3F00/3F11/0001"));
}

// In UserStyle create and delete return False before touching the card. The write has no such
// check and still works.
TEST_P(FilePrimitives, UserStyleLeavesCreateAndDeleteButNotTheWrite)
{
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/0015", 4, EfRule(), IOPLib::ftFile));
    fs->creates.clear();
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    EXPECT_FALSE(zeph->CreateFile(fs, "/3F00/0016", 4, EfRule(), IOPLib::ftFile));
    // The same path would give True in AdminStyle because the file exists; here the style is
    // checked first.
    EXPECT_FALSE(zeph->CreateFile(fs, "/3F00/0015", 4, EfRule(), IOPLib::ftFile));
    EXPECT_FALSE(zeph->DeleteFiles(fs, "/3F00"));
    EXPECT_TRUE(fs->creates.empty());
    EXPECT_TRUE(fs->deletes.empty());
    EXPECT_FALSE(Exists("/3F00/0016"));

    // WriteBinary takes no path and writes to the selected file, so 0015 has to be selected here.
    Info("/3F00/0015");
    QString data = "CAFE";
    EXPECT_TRUE(zeph->WriteBinary(iop.get(), 2, data));
    // Two bytes written at offset 2 of a new 4-byte file leave the first two at zero.
    EXPECT_EQ(Read("/3F00/0015", 4), QByteArray::fromHex("0000CAFE"));
}

// Blanks are taken out of the caller's own variable, even when the write is then refused. What is
// left must be whole bytes and, unless the length is -1, exactly as many as stated. Text with
// nothing but blanks fails without a message.
TEST_P(FilePrimitives, WriteBinaryChecksDigitsAndLength)
{
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/0015", 8, EfRule(), IOPLib::ftFile));
    Info("/3F00/0015");
    struct Case {
        const char* data;
        int length;
        bool ok;
        const char* callerText;  // the caller's variable afterwards
        const char* message;     // logged; empty for none
        const char* content;     // the file's first 3 bytes afterwards
    } cases[] = {
        {"01 FF", 2, true, "01FF", "", "01FF00"},
        {"01 FF", 3, false, "01FF", "Zeph -CreateFile | Invalid Length of Data: \r\n01FF\r\nIt should have been 3 bytes long. | error", "000000"},
        {"01 FF", -1, true, "01FF", "", "01FF00"},
        {"0 1F", -1, false, "01F", "Zeph -CreateFile | Invalid Data: \r\n01F | error", "000000"},
        {" ", -1, false, "", "", "000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + std::to_string(c.length));
        QString blank;
        // Sets the first three bytes back to zero, so a refused write shows as 000000. The
        // assignment inside the call gives the variable that the reference parameter needs.
        ASSERT_TRUE(zeph->WriteBinary(iop.get(), 0, blank = "000000"));
        messages.clear();
        // The reset above was a write too, so its command is dropped from the count.
        sent.clear();
        QString data = c.data;
        EXPECT_EQ(zeph->WriteBinary(iop.get(), 0, data, static_cast<std::int16_t>(c.length)), c.ok);
        EXPECT_EQ(data, c.callerText);
        EXPECT_EQ(messages, c.message[0] ? QStringList{c.message} : QStringList{});
        // An accepted write is one command here, and a refused one sends nothing: the checks come
        // before the card.
        EXPECT_EQ(sent.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(Read("/3F00/0015", 3), QByteArray::fromHex(c.content));
    }
}

// 600 bytes are split as 255 + 255 + 90. Each command has 5 header bytes before its data, which
// gives the sizes 260, 260 and 95.
TEST_P(FilePrimitives, ALongWriteGoesIn255ByteCommandsEachThroughDataSent)
{
    ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/0015", 600, EfRule(), IOPLib::ftFile));
    Info("/3F00/0015");
    QString data = QString("A5").repeated(600);
    ASSERT_TRUE(zeph->WriteBinary(iop.get(), 0, data));
    EXPECT_EQ(sent, (std::vector<int>{260, 260, 95}));
    // One read of 255 bytes covers the first of the three parts.
    EXPECT_EQ(Read("/3F00/0015", 255).toHex().toUpper(), QByteArray("A5").repeated(255));
}

// The header text is treated like the data of WriteBinary: blanks are removed in the caller's
// variable, and an odd number of digits is refused with a message.
TEST_P(FilePrimitives, CreateFile2ChecksItsDigitsBeforeTheRawCommand)
{
    QString header = "0 1F";
    EXPECT_FALSE(zeph->CreateFile2(iop, 0xFF, 0, header));
    EXPECT_EQ(header, "01F");
    EXPECT_EQ(messages, QStringList{"Zeph -CreateFile | Invalid Data: \r\n01F | error"});
    QString empty = "  ";
    EXPECT_FALSE(zeph->CreateFile2(iop, 0xFF, 0, empty));
    // Still the one message from before: an empty header is refused silently.
    EXPECT_EQ(messages.size(), 1);
}

// What the card objects answer the primitives' commands in each card state.
TEST_P(FilePrimitives, CardStatesGiveOkLastStatusAndDataSent)
{
    RunCardStateTable(zeph->m_cciCard, sent);
}

// Kind 1 carries out the raw create and kind 2 answers 6D00, the status for an unknown
// instruction.
TEST_P(FilePrimitives, TheRawCreateOfTheOlderCardIsKindOnesAlone)
{
    // CreateFile2 does not present the transport key itself, so it is verified here directly on
    // the card.
    ASSERT_TRUE(iop->GetSecurity()->VerifyKey(255, QByteArray::fromHex("0102030405060708")));
    IOPLib::FileInfo root;
    bool found = false;
    // Selects the root, because the raw header names no parent and the file is made in the
    // selected directory.
    fs->FindFile("/3F00", root, found);
    ASSERT_TRUE(found);
    // Sixteen bytes. 00 17 is the size, 23, and the next 00 00 the file id. The access conditions
    // read back below come from two places: 00 F4 FF 44 after the type byte, and the last three
    // bytes, 11 11 11.
    QString header = "00 00 00 17 00 00 01 00 F4 FF 44 01 03 11 11 11";
    EXPECT_EQ(zeph->CreateFile2(iop, 0xFF, 0x00, header), !Kind2());
    EXPECT_EQ(iop->GetLastError()->Code(), Kind2() ? 0x6D00 : 0);
    EXPECT_EQ(Exists("3F00/0000"), !Kind2());
    if (!Kind2()) {
        const auto chv = Info("/3F00/0000");
        EXPECT_EQ(chv->FileSize(), 23);
        EXPECT_EQ(chv->AccessConditions(), "00F4FF44111111");
        // A header too short leaves the card as it was.
        QString shortHeader = "00 00 00 17 00 01 01 00 F4 FF 44 01 03 11 11";
        EXPECT_FALSE(zeph->CreateFile2(iop, 0xFF, 0x00, shortHeader));
        // The header has 15 bytes instead of 16, and the card answers 6A80, the status for wrong
        // data.
        EXPECT_EQ(iop->GetLastError()->Code(), 0x6A80);
        EXPECT_FALSE(Exists("/3F00/0001"));
        QString dirHeader = "00 00 03 D4 3F 11 38 00 00 10 00 01 03 00 00 00";
        // The lookups above may have moved the selection, so the root is selected again before the
        // next create.
        fs->FindFile("/3F00", root, found);
        EXPECT_TRUE(zeph->CreateFile2(iop, 0xFF, 0x00, dirHeader));
        // The same text that DfRule gives for kind 1, so the raw create and the editor's
        // CreateFile agree on a directory's ACL.
        EXPECT_EQ(Info("/3F00/3F11")->ACL(), "0100000067000000");
    }
}

// 3F00/0000 as the PIN store: CHV 1 at bytes 3-10, its tries at 11 (kind 2
// two above the count), the unblocking key at 13-20.
TEST_P(FilePrimitives, APinVerifyReadsAndWritesThePinStore)
{
    if (Kind2()) {
        ASSERT_TRUE(zeph->CreateFile(fs, "/3F00/0000", 23, EfRule(), IOPLib::ftFile));
    } else {
        // Kind 1 gets its store through the raw create, whose header forbids reading. That needs
        // the transport key presented and the root selected beforehand.
        ASSERT_TRUE(zeph->PresentTransportKey());
        Info("/3F00");
        QString header = "00 00 00 17 00 00 01 00 F4 FF 44 01 03 11 11 11";
        ASSERT_TRUE(zeph->CreateFile2(iop, 0xFF, 0x00, header));
    }
    const QString tries = Kind2() ? "0C0C" : "0A0A";
    Info("/3F00/0000");
    // 3 leading bytes, 8 for the PIN, 2 for its tries, 8 for the unblocking key and 2 for its
    // tries make up the 23 bytes that the length argument checks.
    QString content = "01FFFF" + QString(QByteArray("24681357").toHex()) + tries +
                      QString(QByteArray("87654321").toHex()) + tries;
    ASSERT_TRUE(zeph->WriteBinary(iop.get(), 0, content, 23));

    sent.clear();
    EXPECT_FALSE(zeph->m_cciCard->VerifyPin("11111111"));
    // Verifying a PIN does not go through DataSent, whether it fails or succeeds, so the list
    // stays empty.
    EXPECT_TRUE(sent.empty());
    // One try used: 0C becomes 0B on kind 2, and 0A becomes 09 on kind 1.
    EXPECT_EQ(static_cast<std::uint8_t>(Stored("3F00/0000")[11]), Kind2() ? 0x0B : 0x09);
    EXPECT_TRUE(zeph->m_cciCard->VerifyPin("24681357"));
    EXPECT_EQ(static_cast<std::uint8_t>(Stored("3F00/0000")[11]), Kind2() ? 0x0C : 0x0A);
    EXPECT_TRUE(sent.empty());
    if (!Kind2()) {
        // Its read condition is F: no one reads the store.
        Info("/3F00/0000");
        QByteArray data;
        EXPECT_FALSE(fs->ReadBinary(0, 23, data));
        // 6982 is the status for an access right that is not met. The right PIN given just before
        // does not open the file for reading.
        EXPECT_EQ(iop->GetLastError()->Code(), 0x6982);
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, FilePrimitives, testing::Values("fs-morvalis", "fs-16k", "fs-morvalis-4k"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest takes letters, digits and underscores in a parameter's
                             // name, so "fs-16k" becomes "fs_16k".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
