/*
 * Implements the card object and its file system and security objects on top of one shared
 * connection. The usual path of a call is to check the arguments, run the card command inside
 * GuardRefusal, and return true, or false when the card refuses; other failures leave as
 * exceptions. The outcome is kept in the connection's lastError, which the three objects share, so
 * GetLastError on the card also reports what the file system or security object did last. Argument
 * errors are thrown before a command is sent and leave lastError as it was.
 */
#include "Connection.h"
#include "Errors.h"

#include "ax/Error.h"
#include "iop/Lock.h"
#include "scu/SecureArray.h"

#include <QThread>

#include <cstring>

namespace IOPLib {

// Looks the member up in m_raises and throws the number stored there. Methods call it first, so a
// simulated failure comes before any card traffic or change of state.
void Card::Enter(const char* member) const
{
    auto it = m_raises.find(member);
    if (it != m_raises.end())
        throw ax::RuntimeError(it->second, kSource, "Simulated failure");
}

namespace {

bool HexField(const QString& hex, int bytes)
{
    // The length must match exactly: 8 bytes need 16 characters, so an empty or shortened string
    // fails.
    if (hex.size() != bytes * 2)
        return false;
    for (QChar c : hex)
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c))
            return false;
    return true;
}

void Check(bool ok)
{
    if (!ok)
        throw ax::RuntimeError(380, kSource);
}

} // namespace

// The setters check before they assign, so a rejected value raises error 380 and the old one
// stays.
void FileInfo::SetFileSize(int size) { Check(size >= 0 && size <= 0xFFFF); m_size = size; }
void FileInfo::SetFileId(int id) { Check(id >= 0 && id <= 0xFFFF); m_id = id; }
void FileInfo::SetFileKind(int kind) { Check(kind == ftDirectory || kind == ftFile); m_kind = kind; }
void FileInfo::SetNumDirs(int count) { Check(count >= 0 && count <= 0xFF); m_dirs = count; }
void FileInfo::SetNumFiles(int count) { Check(count >= 0 && count <= 0xFF); m_files = count; }
void FileInfo::SetFileStatus(int status) { Check(status >= 0 && status <= 0xFF); m_status = status; }
// Stored in upper case, so the text reads back the same whichever case the caller used.
void FileInfo::SetACL(const QString& hex) { Check(HexField(hex, 8)); m_acl = hex.toUpper(); }
void FileInfo::SetAccessConditions(const QString& hex) { Check(HexField(hex, 7)); m_conditions = hex.toUpper(); }

} // namespace IOPLib

namespace cardobjects::detail {
namespace {

using IOPLib::kSource;

QString Hex(const BYTE* bytes, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toHex().toUpper());
}

// Copies through the checking setters, so the two byte arrays must be exactly 8 and 7 bytes long
// or Check throws.
void Fill(IOPLib::FileInfo& info, const iop::CFileInfo& from)
{
    info.SetFileId(from.fileId);
    info.SetFileSize(from.fileSize);
    info.SetFileKind(from.IsDirectory() ? IOPLib::ftDirectory : IOPLib::ftFile);
    info.SetNumDirs(from.numDirs);
    info.SetNumFiles(from.numFiles);
    info.SetFileStatus(from.status);
    info.SetACL(Hex(from.acl, sizeof from.acl));
    info.SetAccessConditions(Hex(from.conditions, sizeof from.conditions));
}

// Hex in either case; a path that begins with 3F00, with or without its
// leading "/", goes from the MF (the layer would take "3F00/..." relative).
QByteArray FromMf(const QString& path)
{
    // Upper case first, so that "3f00/5015" is recognised too and becomes "/3F00/5015". A path
    // that already has its slash is left alone, and "5015" stays relative.
    QByteArray bytes = path.toUtf8().toUpper();
    if (bytes.startsWith("3F00"))
        bytes.prepend('/');
    return bytes;
}

// File commands on the connection's card. Output arguments such as info and buffer are filled only
// after the card has accepted the command, so a refusal leaves the caller's values untouched.
class RealFileSystem final : public IOPLib::FileSystem {
public:
    explicit RealFileSystem(ConnectionPtr connection) : m_c(std::move(connection)) {}

    void FindFile(const QString& path, IOPLib::FileInfo& info, bool& found) override
    {
        iop::CFileInfo fcp;
        const QByteArray absolute = FromMf(path);
        // The path is held in a local because SelectFile gets a bare pointer into it. A refusal,
        // such as an unknown file, gives found = false; a silent card throws instead.
        found = GuardRefusal(kSource, m_c->lastError, [&] { m_c->Card().SelectFile(absolute.constData(), &fcp); });
        if (found)
            Fill(info, fcp);
    }

    void FindEntry(int number, IOPLib::FileInfo& info, bool& found) override
    {
        // Cleared before the range check, so the caller sees false even when this method throws.
        found = false;
        if (number < 1 || number > 0xFF)
            throw ax::RuntimeError(5, kSource, "Entry numbers run from 1 to 255.");
        iop::CFileInfo fcp;
        found = GuardRefusal(kSource, m_c->lastError,
                             [&] { m_c->Card().ChildFileInfo(static_cast<BYTE>(number), fcp); });
        if (found)
            Fill(info, fcp);
    }

    bool ReadBinary(int offset, int length, QByteArray& buffer) override
    {
        if (offset < 0 || length < 0 || offset + length > 0x8000)
            throw ax::RuntimeError(5, kSource, "Offset or length out of range.");
        // The card writes into a local array, and the caller's buffer is replaced only after
        // success.
        QByteArray data(length, '\0');
        bool ok = GuardRefusal(kSource, m_c->lastError, [&] {
            m_c->Card().ReadBinary(static_cast<WORD>(offset), static_cast<WORD>(length),
                                   reinterpret_cast<BYTE*>(data.data()));
        });
        if (ok)
            buffer = data;
        return ok;
    }

    bool CreateFile(QObject* object) override
    {
        // The cast gives null for a null pointer as well as for an object of another class, so
        // both end in error 13.
        auto* info = qobject_cast<IOPLib::FileInfo*>(object);
        if (!info)
            throw ax::RuntimeError(13, kSource, "A file information object is expected.");
        iop::CFileCreation file;
        file.fileId = static_cast<WORD>(info->FileId());
        file.fileSize = static_cast<WORD>(info->FileSize());
        file.directory = info->FileKind() == IOPLib::ftDirectory;
        file.status = static_cast<BYTE>(info->FileStatus());
        // The hex text goes back to raw bytes here, the reverse of what Fill does with Hex.
        const QByteArray acl = QByteArray::fromHex(info->ACL().toLatin1());
        const QByteArray conditions = QByteArray::fromHex(info->AccessConditions().toLatin1());
        std::memcpy(file.acl, acl.constData(), sizeof file.acl);
        std::memcpy(file.conditions, conditions.constData(), sizeof file.conditions);
        return GuardRefusal(kSource, m_c->lastError, [&] { m_c->Card().CreateFile(file); });
    }

    bool DeleteFile(int id) override
    {
        // The range check makes the cast to WORD lossless; without it 0x13F00 would be cut down to
        // 0x3F00 and name another file.
        if (id < 0 || id > 0xFFFF)
            throw ax::RuntimeError(5, kSource, "File ids are 16-bit.");
        return GuardRefusal(kSource, m_c->lastError, [&] { m_c->Card().DeleteFile(static_cast<WORD>(id)); });
    }

    bool WriteBinary(int offset, const QByteArray& data) override
    {
        // The end of the write may reach 0x8000 but not pass it: offset 0x7F00 with 256 bytes is
        // accepted, with 257 bytes it throws. Both values then fit a WORD.
        if (offset < 0 || offset + data.size() > 0x8000)
            throw ax::RuntimeError(5, kSource, "Offset or length out of range.");
        return GuardRefusal(kSource, m_c->lastError, [&] {
            m_c->Card().WriteBinary(static_cast<WORD>(offset), static_cast<WORD>(data.size()),
                                    reinterpret_cast<const BYTE*>(data.constData()));
        });
    }

    // Takes two routes by key length. Eight bytes go through VerifyKey; 1 to 7 or 9 to 16 bytes go
    // out as a raw command, so that the refusal comes from the card. An empty key or one above 16
    // bytes throws and nothing is sent.
    bool VerifyTransportKey(int number, const QByteArray& key) override
    {
        if (number != 255 && (number < 1 || number > 63))
            throw ax::RuntimeError(5, kSource, "Key numbers run from 1 to 63; 255 is the transport key.");
        // 255 is sent as reference 0 and 1 to 63 go unchanged. A caller's own 0 has already been
        // rejected above.
        const BYTE reference = number == 255 ? 0 : static_cast<BYTE>(number);
        if (key.isEmpty() || key.size() > 16)
            throw ax::RuntimeError(kPinUnusable, kSource, "A card key is 8 bytes.");
        if (key.size() != 8) {
            // The bytes as given: the card judges a key of another length (67 00).
            scu::SecureBytes bytes(reinterpret_cast<const unsigned char*>(key.constData()),
                                   static_cast<std::size_t>(key.size()));
            return GuardRefusal(kSource, m_c->lastError, [&] {
                DWORD length = 0;
                WORD status = 0;
                // The data length byte is the key's real size, so a 5-byte key is sent with length
                // 5. No reply data is asked for, hence the null buffer and zero length.
                m_c->Card().SendCardAPDUEx(0x80, 0x20, 0x00, reference, static_cast<BYTE>(bytes.size()),
                                           bytes.data(), length, nullptr, 0, status);
            });
        }
        scu::SecureBytes block = EightBytes(key, "A card key is 8 bytes.");
        return GuardRefusal(kSource, m_c->lastError, [&] { m_c->Card().VerifyKey(reference, block.data()); });
    }

    bool VerifyCHV(int number, const QByteArray& pin) override
    {
        if (number < 1 || number > 2)
            throw ax::RuntimeError(5, kSource, "CHV numbers are 1 and 2.");
        // The caller must pad the PIN: four bytes for "1234" throw kPinUnusable here, before the
        // card is asked.
        scu::SecureBytes block = EightBytes(pin, "A PIN block is 8 bytes.");
        return GuardRefusal(kSource, m_c->lastError,
                            [&] { m_c->Card().VerifyCHV(static_cast<BYTE>(number), block.data()); });
    }

    // Sets a new unblocking key for CHV 1 or 2. The block is built before the guarded call, so a
    // wrong length throws and lastError keeps its earlier value.
    bool ChangeUnblockKey(int number, const QByteArray& newKey) override
    {
        if (number < 1 || number > 2)
            throw ax::RuntimeError(5, kSource, "CHV numbers are 1 and 2.");
        scu::SecureBytes block = EightBytes(newKey, "An unblocking key is 8 bytes.");
        return GuardRefusal(kSource, m_c->lastError,
                            [&] { m_c->Card().SetUnblockKey(static_cast<BYTE>(number), block.data()); });
    }

private:
    static scu::SecureBytes EightBytes(const QByteArray& bytes, const char* text)
    {
        // Throws rather than pads or cuts, since a changed block would be a different secret to
        // the card.
        if (bytes.size() != 8)
            throw ax::RuntimeError(kPinUnusable, kSource, text);
        return scu::SecureBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), 8);
    }

private:
    ConnectionPtr m_c;
};

// Key commands on the same connection. Unlike VerifyTransportKey above, key number 0 is accepted,
// and the number used for 255 depends on the card kind.
class RealSecurity final : public IOPLib::Security {
public:
    explicit RealSecurity(ConnectionPtr connection) : m_c(std::move(connection)) {}

    bool VerifyKey(int number, const QByteArray& key) override
    {
        // Key 0 is the card's own key 0 (the transport key of the cards other than kind 1).
        if (number != 255 && (number < 0 || number > 63))
            throw ax::RuntimeError(5, kSource, "Key numbers run from 0 to 63; 255 is the transport key.");
        scu::SecureBytes block = Block(key);
        // TransportKey is called inside the guarded body, so an scu::Exception raised while
        // reading the card's properties is converted like one from the command itself. On a kind 1
        // card 255 becomes key 1, on others key 0.
        return KeyCommand(
            [&] { m_c->Card().VerifyKey(number == 255 ? TransportKey() : static_cast<BYTE>(number), block.data()); });
    }

    bool ChangeTransportKey(const QByteArray& key) override
    {
        // The new key must be 8 bytes; it replaces the key whose number TransportKey gives for
        // this card.
        scu::SecureBytes block = Block(key);
        return KeyCommand([&] { m_c->Card().ChangeKey(TransportKey(), block.data()); });
    }

private:
    // The transport key's number: key 1 on the Morvalis cards (kind 1), key 0 on the others.
    BYTE TransportKey() const { return m_c->Card().Properties().Kind() == 1 ? 1 : 0; }

    static scu::SecureBytes Block(const QByteArray& key)
    {
        if (key.size() != 8)
            throw ax::RuntimeError(kPinUnusable, kSource, "A card key is 8 bytes.");
        return scu::SecureBytes(reinterpret_cast<const unsigned char*>(key.constData()), 8);
    }

    bool KeyCommand(const std::function<void()>& command)
    {
        return GuardRefusal(kSource, m_c->lastError, command);
    }

    ConnectionPtr m_c;
};

// The card object itself. It creates the file system and security objects on first use, passes
// sent commands on as DataSent, and holds one lock for each open transaction.
class RealIopCard final : public IOPLib::Card {
public:
    explicit RealIopCard(ConnectionPtr connection) : m_c(std::move(connection))
    {
        // Commands arrive on the sending thread; DataSent goes out on this object's.
        m_c->Card().SetCommandObserver([this](const scu::Blob& apdu) {
            // A copy of the bytes, because a queued emit runs after the observer has returned and
            // can no longer rely on apdu.
            QByteArray data(reinterpret_cast<const char*>(apdu.data()), static_cast<qsizetype>(apdu.size()));
            QMetaObject::invokeMethod(this, [this, data] { emit DataSent(data); },
                                      thread() == QThread::currentThread() ? Qt::DirectConnection
                                                                           : Qt::QueuedConnection);
        });
    }

    ~RealIopCard() override
    {
        // The observer captures this, so it must be removed before the object goes. Transactions
        // still open are then released while the connection is still held.
        m_c->Card().SetCommandObserver({});
        m_locks.clear();
    }

    QString CardName() override
    {
        Enter("CardName");
        return QString::fromStdString(m_c->Card().getCardName());
    }

    QByteArray ATR() override
    {
        Enter("ATR");
        QByteArray atr;
        // With no lastError passed, reading the ATR leaves the last outcome alone, though a
        // failure is still thrown.
        Guard(kSource, false, nullptr, [&] {
            scu::Blob blob = m_c->Card().Atr();
            atr = QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
        });
        return atr;
    }

    std::int32_t CardType() override
    {
        Enter("CardType");
        return static_cast<std::int32_t>(m_c->Card().Properties().Kind());
    }

    std::int32_t NativeCard() override
    {
        Enter("NativeCard");
        // Registered once, on first request; the handle is kept in the connection, where 0 means
        // not registered yet, so later calls return the same value.
        if (!m_c->handle)
            m_c->handle = iop::RegisterCardHandle(&m_c->Card());
        return static_cast<std::int32_t>(m_c->handle);
    }

    bool RsaCryptoPublKeyNeeded() override { return m_c->Card().Properties().RsaCryptoPublKeyNeeded(); }
    bool RsaKeyGenPublKeyNeeded() override { return m_c->Card().Properties().RsaKeyGenPublKeyNeeded(); }

    bool CanGenerateKeys() override
    {
        Enter("CanGenerateKeys");
        // What the card can do: the card table's answer, whatever its current format switched
        // on (a card personalised without key generation can be personalised again with it).
        if (m_c->Card().Properties().CanGenerateKeys())
            return true;
        bool can = false;
        // Without a card library object the answer stays false. Errors from the query are thrown,
        // but lastError is not touched.
        if (m_c->cci)
            Guard(kSource, false, nullptr, [&] { can = m_c->cci->IsOperationSupported(cci::coRsaKeyGeneration); });
        return can;
    }

    bool SendCommand(int cla, int ins, int p1, int p2, const QByteArray& data, int le) override
    {
        Enter("SendCommand");
        for (int byte : {cla, ins, p1, p2})
            if (byte < 0 || byte > 0xFF)
                throw ax::RuntimeError(5, kSource, "Command bytes run from 0 to 255.");
        // The data length must fit one byte, hence 255. An Le of 256 becomes 0 in the one-byte
        // argument, while the separate length variable still carries 256.
        if (data.size() > 255 || le < 0 || le > 256)
            throw ax::RuntimeError(5, kSource, "At most 255 data bytes and an Le of 0 to 256.");
        scu::SecureBytes reply(static_cast<std::size_t>(le)); // may hold key material
        return GuardRefusal(kSource, m_c->lastError, [&] {
            DWORD length = static_cast<DWORD>(le);
            WORD status = 0;
            m_c->Card().SendCardAPDUEx(static_cast<BYTE>(cla), static_cast<BYTE>(ins), static_cast<BYTE>(p1),
                                       static_cast<BYTE>(p2), static_cast<BYTE>(data.size()),
                                       reinterpret_cast<const BYTE*>(data.constData()), length,
                                       reply.data(), static_cast<BYTE>(le), status);
        });
    }

    // Before any outcome has been recorded, a fresh success status is returned but not stored, so
    // callers do not get null.
    IOPLib::StatusPtr GetLastError() override { return m_c->lastError ? m_c->lastError : Success(); }

    IOPLib::FileSystemPtr GetFileSystem() override
    {
        Enter("FileSystem");
        // Created on the first call and then reused, so repeated calls give the same object.
        if (!m_fileSystem)
            m_fileSystem = std::make_shared<RealFileSystem>(m_c);
        return m_fileSystem;
    }

    IOPLib::SecurityPtr GetSecurity() override
    {
        Enter("Security");
        if (!m_security)
            m_security = std::make_shared<RealSecurity>(m_c);
        return m_security;
    }

    bool BeginTransaction() override
    {
        Enter("BeginTransaction");
        // Uses Guard and not GuardRefusal, so this either returns true or throws. Calls may nest:
        // each success adds one lock, and two begins need two ends.
        Guard(kSource, false, &m_c->lastError,
              [&] { m_locks.push_back(std::make_unique<iop::CLockWrap>(m_c->Card().Lock())); });
        return true;
    }

    bool EndTransaction() override
    {
        Enter("EndTransaction");
        if (m_locks.empty())
            return false;
        // Destroying the newest wrapper ends the innermost transaction. With none open the method
        // has already returned false and left lastError unchanged.
        m_locks.pop_back();
        return true;
    }

    bool KeySizeSupported(int index) override
    {
        Enter("KeySizeSupported");
        static constexpr DWORD kBits[] = {512, 768, 1024, 2048};
        // The index counts from 1, so 3 asks about 1024 bits. An index outside 1 to 4 answers
        // false and does not throw.
        if (index < 1 || index > 4)
            return false;
        for (DWORD bits : m_c->Card().Properties().RsaSize())
            if (bits == kBits[index - 1])
                return true;
        return false;
    }

protected:
    // The qualified name is needed: inside the class, plain MakeLoader finds this member, which
    // takes no argument.
    IOPLib::LoaderPtr MakeLoader() override { return cardobjects::detail::MakeLoader(m_c); }

private:
    ConnectionPtr m_c;
    IOPLib::FileSystemPtr m_fileSystem;
    IOPLib::SecurityPtr m_security;
    std::vector<std::unique_ptr<iop::CLockWrap>> m_locks;
};

} // namespace

IOPLib::CardPtr MakeIopCard(ConnectionPtr connection) { return std::make_shared<RealIopCard>(std::move(connection)); }

} // namespace cardobjects::detail
