// The file system's files as the card pane reads them (FindFile, FindEntry,
// ReadBinary), held to the same rules on a simulated file-system card and on
// the fake laid out alike.
#include "cardobjects/Fake.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"
#include "cardsim/EditorCards.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::FakeDirectory;

constexpr const char* kTable = "/3F00/3F11/0031"; // the private-object table: read after CHV 1

// A way to get a connected card. Each call lays out a new one, so the PIN state left by one test
// does not reach the next.
struct Files {
    const char* name;
    std::function<RUDEdi::CardPtr()> connect;
};

void PrintTo(const Files& files, std::ostream* os) { *os << files.name; }

const Files kFiles[] = {
    {"fake",
     [] {
         auto card = std::make_shared<FakeCard>();
         card->readers << iop::testing::kReader;
         auto& fs = card->iop->MakeFileSystem();
         // The fake needs both halves: directories list the entries that FindEntry walks, and
         // files hold the contents that ReadBinary returns. The 2048 in an entry matches the
         // length of the file's contents.
         fs.directories["/3F00"] = {0, {{0x3F11, IOPLib::ftDirectory, 0}}};
         fs.directories["/3F00/3F11"] = {0, {{0x0030, IOPLib::ftFile, 2048}, {0x0031, IOPLib::ftFile, 2048}}};
         fs.files["/3F00/3F11/0030"] = {QByteArray(2048, '\0'), false};
         // The flag true puts this file behind the user PIN; its neighbour 0030 is left open.
         fs.files[kTable] = {QByteArray(2048, '\0'), true};
         EXPECT_TRUE(card->Connect(iop::testing::kReader));
         return RUDEdi::CardPtr(card);
     }},
    {"fs_16k",
     [] {
         qttesting::Application();
         // The simulated card has to be in the reader before the real card object connects to it.
         iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true));
         RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
         EXPECT_TRUE(card->Connect(iop::testing::kReader));
         return card;
     }},
};

class FileSystemFiles : public testing::TestWithParam<Files> {
protected:
    void SetUp() override
    {
        card = GetParam().connect();
        // The file system is taken from the connected card, which is why the PIN test fetches it
        // again after reconnecting.
        fs = card->GetIOPCard()->GetFileSystem();
    }
    bool Find(const QString& path, IOPLib::FileInfo& info)
    {
        // Starts as false, so a call that leaves it untouched counts as not found. A successful
        // search also selects the file that ReadsOne reads or the directory that FindEntry walks.
        bool found = false;
        fs->FindFile(path, info, found);
        return found;
    }
    // Whether one byte of the file found last reads; a raise counts as not read.
    bool ReadsOne()
    {
        QByteArray buffer;
        // A refused read may come back as false or as an error; both count as refused, so the fake
        // and the real card can be held to one rule.
        try {
            return fs->ReadBinary(0, 1, buffer) && buffer.size() == 1;
        } catch (const ax::RuntimeError&) {
            return false;
        }
    }

    RUDEdi::CardPtr card;
    IOPLib::FileSystemPtr fs;
};

TEST_P(FileSystemFiles, FindFileTellsADirectoryAFileAndAMissingPath)
{
    IOPLib::FileInfo info;
    ASSERT_TRUE(Find("/3F00/3F11", info));
    EXPECT_EQ(info.FileKind(), IOPLib::ftDirectory);
    // The split between directories and files is left open; the directory just must not look
    // empty.
    EXPECT_GT(info.NumDirs() + info.NumFiles(), 0);
    ASSERT_TRUE(Find(kTable, info));
    EXPECT_EQ(info.FileKind(), IOPLib::ftFile);
    EXPECT_EQ(info.FileSize(), 2048);
    EXPECT_FALSE(Find("/3F00/3F11/7777", info));
}

TEST_P(FileSystemFiles, FindEntryWalksTheDirectoryFoundLast)
{
    IOPLib::FileInfo dir;
    ASSERT_TRUE(Find("/3F00/3F11", dir));
    // Directories and files share one numbering from 1, so their sum is the last valid position.
    const int entries = dir.NumDirs() + dir.NumFiles();
    bool table = false;
    for (int i = 1; i <= entries; ++i) {
        IOPLib::FileInfo entry;
        bool found = false;
        fs->FindEntry(i, entry, found);
        EXPECT_TRUE(found) << i;
        // Remembers a match from any position, since the order of the entries is not fixed here.
        table = table || (entry.FileId() == 0x0031 && entry.FileKind() == IOPLib::ftFile);
    }
    EXPECT_TRUE(table) << "the table is an entry of its directory";
    IOPLib::FileInfo beyond;
    // Starts as true, so FindEntry has to clear it itself for a position past the end.
    bool found = true;
    fs->FindEntry(entries + 1, beyond, found);
    EXPECT_FALSE(found);
}

TEST_P(FileSystemFiles, APinGuardedFileReadsOnlyAfterTheUserPin)
{
    IOPLib::FileInfo info;
    ASSERT_TRUE(Find(kTable, info));
    EXPECT_FALSE(ReadsOne());
    ASSERT_TRUE(card->VerifyPin("1234"));
    // The file is found again before each read, because reading works on the file found last and
    // other calls may have changed that.
    ASSERT_TRUE(Find(kTable, info));
    EXPECT_TRUE(ReadsOne());
    // The card keeps its PIN state over a new connection, and a wrong PIN ends it.
    ASSERT_TRUE(card->Disconnect());
    ASSERT_TRUE(card->Connect(iop::testing::kReader));
    // The file system of the old connection is replaced by that of the new one; no PIN is given
    // again before the read below.
    fs = card->GetIOPCard()->GetFileSystem();
    ASSERT_TRUE(Find(kTable, info));
    EXPECT_TRUE(ReadsOne());
    // The wrong PIN has to be refused and also has to withdraw the access gained before, which the
    // last read checks.
    EXPECT_FALSE(card->VerifyPin("4321"));
    ASSERT_TRUE(Find(kTable, info));
    EXPECT_FALSE(ReadsOne());
}

// Each test runs once per entry of kFiles, with that entry's name as its suffix.
INSTANTIATE_TEST_SUITE_P(Both, FileSystemFiles, testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
