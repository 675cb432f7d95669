// The card file primitives of the control: CreateFile, DeleteFiles,
// CreateFile2 and WriteBinary, and the transport-key presentation they use.
#include "vrlZeph/Zeph.h"
#include "vrlZeph/PinCards.h"

#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "ax/Error.h"
#include "scu/SecureArray.h"

#include <cstdint>

namespace vrlZeph {
namespace {

constexpr std::int32_t kErrorParent = 3;  // MsgParentStyle ErrorMsg
const QString kCrLf = QStringLiteral("\r\n");

} // namespace

// Answers true only if the card accepts the key typed on the page. A refusal counted as a PIN
// error becomes false; other errors go on to the caller after the transaction is closed.
bool Zeph::PresentTransportKey()
{
    return Procedure("PresentTransportKey", [&] {
        if (m_interfaceStyle != AdminStyle)
            return false;
        // DeleteFiles calls this with its own transaction already open, so the levels nest. What
        // is opened here is closed here on both the normal and the error path.
        BeginTransaction();
        bool ok = false;
        try {
            std::vector<std::uint8_t> key;
            GetBinaryTransportKey(*txtTransportKey[0], *optAsciiHex[0], key);
            QByteArray bytes = ToQBytes(key);
            // The first buffer is wiped before the card is asked; the verification works from the
            // byte array alone.
            scu::SecureZero(key.data(), key.size());
            try {
                ok = m_cciCard->GetIOPCard()->GetSecurity()->VerifyKey(0xFF, bytes);
            } catch (const ax::RuntimeError& error) {
                // A PIN error leaves ok at false and lets the code carry on to the wipe below.
                if (!pincards::IsPinError(error.Number()))
                    throw;
            }
            scu::SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
        } catch (...) {
            EndTransaction();
            throw;
        }
        EndTransaction();
        return ok;
    });
}

// Creates one file or directory under an existing parent. It answers true without touching
// anything if the path is already there, and false if the parent is missing or the transport key
// is refused. The path must end in a slash and four hex digits, because both the parent and the
// file id are cut from it by position.
bool Zeph::CreateFile(const IOPLib::FileSystemPtr& fs, const QString& strPath, std::int32_t iSize,
                      const QString& acl, std::int32_t newType)
{
    return Procedure("CreateFile", [&] {
        if (m_interfaceStyle != AdminStyle)
            return false;
        IOPLib::FileInfo info;
        bool found = false;
        fs->FindFile(strPath, info, found);
        if (found)
            return true;  // an existing file stays as it is
        // Dropping five characters removes the slash and the id: 3F00/3F11/0012 becomes 3F00/3F11.
        // The create call at the end carries an id but no path, so the parent has to be looked up
        // before it.
        fs->FindFile(strPath.left(strPath.size() - 5), info, found);
        if (!found)
            return false;
        if (!PresentTransportKey())
            return false;
        const QString id = strPath.right(4);
        // Joins the two hex pairs, high byte first: 3F11 gives 63 * 256 + 17 = 16145.
        const int fileId = HexStrToByte(id.left(2)) * 256 + HexStrToByte(id.mid(2, 2));
        // Id and size must both fit a positive signed 16-bit number. An id of 8000 is 32768 and
        // raises the overflow error.
        if (fileId > 0x7FFF || iSize < 0 || iSize > 0x7FFF)
            throw ax::RuntimeError(ax::errOverflow, kModuleName);
        info.SetFileId(fileId);
        info.SetFileSize(iSize);
        const QString noAcl = QStringLiteral("0000000000000000");
        const QString noConditions = QStringLiteral("00000000000000");
        // The caller's acl text lands in one of two fields. A plain file on a card whose type is
        // not 2 takes it as access conditions; directories, and everything on a type 2 card, take
        // it as the ACL. The other field is filled with zeros.
        if (newType == IOPLib::ftFile && m_cciCard->GetIOPCard()->CardType() != 2) {
            info.SetACL(noAcl);
            info.SetAccessConditions(acl);
        } else {
            info.SetACL(acl);
            info.SetAccessConditions(noConditions);
        }
        info.SetFileStatus(1);
        info.SetFileKind(newType);
        return fs->CreateFile(&info);
    });
}

// Empties the directory at strPath but leaves the directory itself in place. Subdirectories are
// emptied by recursion before they are deleted. A path that is not found counts as success, and
// the first failed delete stops the work with false, leaving the earlier deletes done.
bool Zeph::DeleteFiles(const IOPLib::FileSystemPtr& fs, const QString& strPath)
{
    return Procedure("DeleteFiles", [&] {
        if (m_interfaceStyle != AdminStyle)
            return false;
        bool result = true;
        // Each level of the recursion opens its own transaction and closes it again, whether it
        // ends normally or by an error.
        BeginTransaction();
        try {
            IOPLib::FileInfo dir;
            bool found = false;
            fs->FindFile(strPath, dir, found);
            if (found) {
                // Directories and files share one numbering that starts at 1, so their sum is the
                // index of the last entry.
                const int count = dir.NumDirs() + dir.NumFiles();
                if (count > 0xFF)
                    throw ax::RuntimeError(ax::errOverflow, kModuleName);
                // The last child first: a delete never shifts an index still to come.
                for (int i = count; i >= 1; --i) {
                    IOPLib::FileInfo child;
                    bool have = false;
                    fs->FindEntry(i, child, have);
                    if (!have)
                        continue;
                    if (static_cast<std::int16_t>(child.FileId()) <= 0)
                        continue;  // 0000 and 8000..FFFF stay
                    if (child.FileKind() == IOPLib::ftDirectory) {
                        // The id is turned back into four upper-case hex digits to extend the
                        // path: 21 becomes 0015.
                        result = DeleteFiles(
                            fs, strPath + "/" + PadZeros(QString::number(child.FileId(), 16).toUpper(), 4));
                        // Leaves the loop only, so the transaction is still closed below.
                        if (!result)
                            break;
                    }
                    // The search for entries and the recursion may have moved away from this
                    // directory. DeleteFile is given a bare id, so the directory is looked up
                    // again first, and the key is presented again for each delete.
                    fs->FindFile(strPath, dir, found);
                    PresentTransportKey();
                    result = fs->DeleteFile(child.FileId());
                    if (!result)
                        break;
                }
            }
        } catch (...) {
            EndTransaction();
            throw;
        }
        EndTransaction();
        return result;
    });
}

// Sends a ready-made file header to the card as it stands. It does not present the transport key
// or pick the parent directory, so the caller must have done both, as cmdPersonalize4K_Click does.
// The spaces are stripped from the caller's own string.
bool Zeph::CreateFile2(const IOPLib::CardPtr& card, std::uint8_t bInitType, std::uint8_t bNumRecords,
                       QString& strFileInfo)
{
    return Procedure("CreateFile2", [&] {
        strFileInfo = StripSpaces(strFileInfo);
        // Two hex digits make one byte, so an odd number of digits cannot be converted.
        if (strFileInfo.size() % 2 != 0) {
            std::int16_t& action = RecordValue(MsgKind::StandardError);
            handleMsgBox(*this, ksmMsgBox, 1, action, kErrorParent, 1, "Invalid Data: " + kCrLf + strFileInfo,
                         kCritical, 0, 0, "Zeph", "Zeph -CreateFile", true);
            return false;
        }
        // An empty header would send a command without data: nothing is sent.
        if (strFileInfo.isEmpty())
            return false;
        std::vector<std::uint8_t> bytes;
        HexStringToByteArray(strFileInfo, bytes);
        return card->SendCommand(0xF0, 0xE0, bInitType, bNumRecords, ToQBytes(bytes), 0);
    });
}

// Writes hex text at iOffset. No path is passed, so the caller must select the target file first.
// Like CreateFile2, it strips the spaces from the caller's string.
bool Zeph::WriteBinary(QObject* card, std::int16_t iOffset, QString& strFileData, std::int16_t iDataLength)
{
    return Procedure("WriteBinary", [&] {
        // The cast gives null both for a null pointer and for an object of another class, and both
        // raise the type mismatch.
        auto* iop = qobject_cast<IOPLib::Card*>(card);
        if (!iop)
            throw ax::RuntimeError(ax::errTypeMismatch, kModuleName);
        strFileData = StripSpaces(strFileData);
        std::int16_t& action = RecordValue(MsgKind::StandardError);
        if (strFileData.size() % 2 != 0) {
            handleMsgBox(*this, ksmMsgBox, 1, action, kErrorParent, 1, "Invalid Data: " + kCrLf + strFileData,
                         kCritical, 0, 0, "Zeph -CreateFile", "Zeph -CreateFile", true);
            return false;
        }
        std::vector<std::uint8_t> bytes;
        HexStringToByteArray(strFileData, bytes);
        // A length of -1 switches this check off. Otherwise the byte count must match exactly: 600
        // hex digits satisfy a length of 300. Other negative lengths become huge in the cast and
        // end in the error box.
        if (iDataLength != -1 && static_cast<std::size_t>(iDataLength) != bytes.size()) {
            handleMsgBox(*this, ksmMsgBox, 1, action, kErrorParent, 1,
                         "Invalid Length of Data: " + kCrLf + strFileData + kCrLf + "It should have been " +
                             QString::number(iDataLength) + " bytes long.",
                         kCritical, 0, 0, "Zeph -CreateFile", "Zeph -CreateFile", true);
            return false;
        }
        // An empty data text writes nothing.
        if (bytes.empty())
            return false;
        return iop->GetFileSystem()->WriteBinary(iOffset, ToQBytes(bytes));
    });
}

} // namespace vrlZeph
