// The table of (operation, card state) -> (ok, LastError's code, the sizes of
// the commands DataSent brought) that a blank file-system card of the
// editor's models answers through the card objects; run in process and
// through pcscd. sent collects the DataSent sizes.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// The card must be blank at the start, and sent must be the very vector that the caller's DataSent
// handler appends to, because it is cleared and compared here around each operation. The rows form
// one sequence: files, granted rights, tries and the current selection carry over from row to row,
// so moving or removing a row changes what later rows answer.
inline void RunCardStateTable(const RUDEdi::CardPtr& card, std::vector<int>& sent)
{
    IOPLib::CardPtr iop = card->GetIOPCard();
    IOPLib::FileSystemPtr fs = iop->GetFileSystem();
    IOPLib::SecurityPtr security = iop->GetSecurity();
    const QByteArray transportKey = QByteArray::fromHex("0102030405060708");
    // A directory's ACL: anyone lists, the transport key does everything.
    const QString dfRule = iop->CardType() == 2 ? "0100006700000000" : "0100000067000000";
    // A file's: anyone reads, the transport key writes (the ACL on kind 2, the access conditions on kind 1).
    const bool kind2 = iop->CardType() == 2;
    // Returns a shared pointer whose get() is handed to CreateFile; the temporary lives until the
    // end of that call. With rights false a directory gets no ACL at all, which the 3F22 rows use
    // to show that even the transport key cannot create in it or list it.
    auto info = [&dfRule, kind2](int id, int size, int kind, bool rights = true) {
        auto file = std::make_shared<IOPLib::FileInfo>();
        file->SetFileId(id);
        file->SetFileSize(size);
        file->SetFileKind(kind);
        if (kind == IOPLib::ftDirectory) {
            if (rights)
                file->SetACL(dfRule);
        } else if (kind2)
            file->SetACL("0100000200000000");
        else
            file->SetAccessConditions("0004F111010000");
        return file;
    };
    // Only the outcome matters, so the entry found is dropped. ok starts as false in this and the
    // next helpers, so a lookup that never sets it counts as a failure.
    auto list = [&fs](int number) {
        IOPLib::FileInfo entry;
        bool ok = false;
        fs->FindEntry(number, entry, ok);
        return ok;
    };
    // Finding a file also makes it the current one. Rows that create, read, write or delete
    // without a select of their own work where the last lookup left off.
    auto select = [&fs](const char* path) {
        IOPLib::FileInfo found;
        bool ok = false;
        fs->FindFile(path, found, ok);
        return ok;
    };
    // Gives -1 for a file that is not found, which can't equal an expected size. Like select, it
    // moves the current selection.
    auto sizeOf = [&fs](const char* path) {
        IOPLib::FileInfo found;
        bool ok = false;
        fs->FindFile(path, found, ok);
        return ok ? found.FileSize() : -1;
    };
    constexpr int kUnchecked = -1;  // the card library's PIN road keeps LastError as it was
    // An operation chains its steps with &&, so the first failing step ends it and lastStatus is
    // the code of that step. The code 0 stands for success.
    struct Case {
        const char* what;
        std::function<bool()> operation;
        bool ok;
        int lastStatus;
        // Only rows that reach WriteBinary expect sizes. A write goes out in pieces of up to 255
        // bytes, each with 5 bytes in front: 300 bytes give 255 + 5 = 260 and 45 + 5 = 50, and 600
        // give 260, 260 and 95. A refused one-byte write is still sent and counts as 6.
        std::vector<int> dataSent;
    } cases[] = {
        {"create without the key", [&] { return select("/3F00") && fs->CreateFile(info(0x3F11, 400, 0).get()); },
         false, 0x6982, {}},
        {"the transport key", [&] { return security->VerifyKey(255, transportKey); }, true, 0, {}},
        {"create a directory", [&] { return fs->CreateFile(info(0x3F11, 400, 0).get()); }, true, 0, {}},
        {"create an existing id", [&] { return fs->CreateFile(info(0x3F11, 10, 0).get()); }, false, 0x6A89, {}},
        {"create past the card's memory", [&] { return fs->CreateFile(info(0x3F12, 0x7000, 0).get()); }, false,
         0x6A84, {}},
        {"create in the directory", [&] { return select("/3F00/3F11") && fs->CreateFile(info(0x0001, 600, 1).get()); },
         false, 0x6A84, {}},
        {"a 15-byte create", [&] { return iop->SendCommand(0x80, 0xE0, 0, 0, QByteArray(15, '\x01'), 0); }, false,
         0x6700, {}},
        {"create what fits", [&] { return fs->CreateFile(info(0x0001, 300, 1).get()); }, true, 0, {}},
        {"a 300-byte write", [&] { return select("/3F00/3F11/0001") && fs->WriteBinary(0, QByteArray(300, 'x')); },
         true, 0, {260, 50}},
        {"the PIN store", [&] { return select("/3F00") && fs->CreateFile(info(0x0000, 600, 1).get()); }, true, 0, {}},
        {"a 600-byte write", [&] { return select("/3F00/0000") && fs->WriteBinary(0, QByteArray(600, '\x0A')); },
         true, 0, {260, 260, 95}},
        // CHV 1 from the PIN store: 0A bytes, 10 tries (8 on kind 2, whose byte is 2 above).
        {"a wrong PIN", [&] { return card->VerifyPin("0000"); }, false, kUnchecked, {}},
        {"the lowered tries byte", [&] {
             // Offset 11 follows three leading bytes and the eight bytes of the first PIN. The
             // fill byte 0A there meant 10 tries, and the wrong PIN in the row before took one
             // away, leaving 09.
             QByteArray data;
             return select("3F00/0000") && fs->ReadBinary(11, 1, data) && data == QByteArray(1, '\x09');
         }, true, 0, {}},
        {"both path forms, one file", [&] { return sizeOf("3F00/0000") == 600 && select("/3F00/3F11") &&
                                                   sizeOf("/3f00/0000") == 600; }, true, 0, {}},
        {"a wrong key", [&] { return security->VerifyKey(255, QByteArray(8, '\0')); }, false, 0x63C9, {}},
        {"a write without the key", [&] { return select("/3F00/0000") && fs->WriteBinary(0, QByteArray(1, '\x0A')); },
         false, 0x6982, {6}},
        {"a read without it", [&] {
             // No select is needed, as the row before left the PIN store current. The wrong key
             // has ended the transport key's rights, yet reading works because the file's rule
             // lets anyone read.
             QByteArray data;
             return fs->ReadBinary(0, 1, data) && data == QByteArray(1, '\x0A');
         }, true, 0, {}},
        {"delete without the key", [&] { return select("/3F00") && fs->DeleteFile(0x3F11); }, false, 0x6982, {}},
        {"the key again", [&] { return security->VerifyKey(255, transportKey); }, true, 0, {}},
        {"delete a directory with files", [&] { return fs->DeleteFile(0x3F11); }, false, 0x6985, {}},
        {"delete an absent file", [&] { return fs->DeleteFile(0x0099); }, false, 0x6A82, {}},
        {"a directory without rights", [&] { return select("/3F00") && fs->CreateFile(info(0x3F22, 40, 0, false).get()); },
         true, 0, {}},
        {"create in it with the key", [&] { return select("/3F00/3F22") && fs->CreateFile(info(0x0001, 8, 1).get()); },
         false, 0x6982, {}},
        {"list it", [&] { return list(1); }, false, 0x6982, {}},
        {"list the MF", [&] { return select("/3F00") && list(1); }, true, 0, {}},
        {"delete its file, then it", [&] { return select("/3F00/3F11") && fs->DeleteFile(1) && select("/3F00") &&
                                                  fs->DeleteFile(0x3F11); }, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sizes from the row before must go first, or they would be counted for this operation.
        sent.clear();
        EXPECT_EQ(c.operation(), c.ok);
        // Read straight after the operation, before any other command can replace the last status.
        const IOPLib::StatusPtr status = iop->GetLastError();
        if (c.lastStatus != kUnchecked) {
            EXPECT_EQ(status->Code(), c.lastStatus);
            EXPECT_EQ(status->Succeeded(), c.lastStatus == 0);
        }
        EXPECT_EQ(sent, c.dataSent);
    }
}
