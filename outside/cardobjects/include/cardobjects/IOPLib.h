// The card I/O object library "vrlCIop" (namespace IOPLib): the system
// object with its reader and card events, the status object, the card I/O
// object with its file system, and the file information object.
//
// Objects are QObjects whose members are reachable by name (properties and
// slots), handed out as counted references (std::shared_ptr).
#pragma once

#include <QObject>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace IOPLib {

class Card;

inline constexpr const char* kSource = "IOPLib";
inline constexpr const char* kSystemClsid = "1366B7C0-0D5D-4E3A-B423-BF8311F9D6D5";
inline constexpr const char* kSystemIid = "B4724D25-4E0C-4F89-B345-C7CF8ACACD4D";
inline constexpr const char* kStatusIid = "DC4A0F14-7B83-4FD7-9567-324B90344286";

// The outcome of a call: text, success and the 32-bit code.
class Status : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Description READ Description)
    Q_PROPERTY(bool Succeeded READ Succeeded)
    Q_PROPERTY(int Code READ Code)

public:
    Status(bool succeeded, int code, QString description)
        : m_succeeded(succeeded), m_code(code), m_description(std::move(description))
    {
    }

    QString Description() const { return m_description; }
    bool Succeeded() const { return m_succeeded; }
    std::int32_t Code() const { return m_code; }

private:
    bool m_succeeded;
    std::int32_t m_code;
    QString m_description;
};
using StatusPtr = std::shared_ptr<Status>;

// The system object: the resource manager's state, and the events of every
// reader, raised on the thread that created the object.
class System : public QObject {
    Q_OBJECT

public:
    // Succeeded when simulated readers are configured or pcscd answers;
    // otherwise code 0x8010001D (SCARD_E_NO_SERVICE).
    virtual StatusPtr GetStatus() = 0;
    // Connects to the card of a reader (mode 0, shared) and gives its card
    // I/O object, which keeps the connection; errors as the card objects'.
    virtual std::shared_ptr<Card> Connect(const QString& reader, int mode);

public slots:
    QObject* Status() { m_lastStatus = GetStatus(); return m_lastStatus.get(); }

signals:
    void CardInserted(const QString& ReaderName);
    void CardRemoved(const QString& ReaderName);
    void ReaderRemoved(const QString& ReaderName);

private:
    StatusPtr m_lastStatus; // keeps the object a by-name call handed out alive
};
using SystemPtr = std::shared_ptr<System>;

// Creates a system object: the real one, or what the factory given to
// SetSystemFactory makes (tests). An empty factory restores the real one;
// the previous factory is returned.
using SystemFactory = std::function<SystemPtr()>;
SystemPtr CreateSystem();
SystemFactory SetSystemFactory(SystemFactory factory);
// Loads and sets up ahead, on any thread, what the real object needs when it
// is made (the card monitor's PC/SC library, OpenSSL); nothing while a
// factory is set.
void PrepareSystem();

// The real object, whatever factory is set.
SystemPtr CreateRealSystem();

inline constexpr const char* kCardIid = "BA63D6F3-FAEE-44A8-A67A-6885134B29E3";
inline constexpr const char* kFileSystemIid = "CEB1E769-D6A7-4C6C-A5A2-027973D65EB1";
inline constexpr const char* kFileInfoIid = "49670BCE-6625-4D15-A276-AF405E3DCCE7";

// Kinds of FileInfo::FileKind.
enum FileType : std::int32_t { ftDirectory = 0, ftFile = 1 };

// The control parameters of one file; creatable, and filled by the file
// system's look-ups. ACL (8 bytes) and AccessConditions (7 bytes) are hex text.
class FileInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(int FileSize READ FileSize WRITE SetFileSize)
    Q_PROPERTY(int FileId READ FileId WRITE SetFileId)
    Q_PROPERTY(int FileKind READ FileKind WRITE SetFileKind)
    Q_PROPERTY(int NumDirs READ NumDirs WRITE SetNumDirs)
    Q_PROPERTY(int NumFiles READ NumFiles WRITE SetNumFiles)
    Q_PROPERTY(int FileStatus READ FileStatus WRITE SetFileStatus)
    Q_PROPERTY(QString ACL READ ACL WRITE SetACL)
    Q_PROPERTY(QString AccessConditions READ AccessConditions WRITE SetAccessConditions)

public:
    std::int32_t FileSize() const { return m_size; }
    std::int32_t FileId() const { return m_id; }
    std::int32_t FileKind() const { return m_kind; }
    std::int32_t NumDirs() const { return m_dirs; }
    std::int32_t NumFiles() const { return m_files; }
    std::int32_t FileStatus() const { return m_status; }
    QString ACL() const { return m_acl; }
    QString AccessConditions() const { return m_conditions; }

    // Values outside a field's range raise error 380 (invalid property value).
    void SetFileSize(int size);
    void SetFileId(int id);
    void SetFileKind(int kind);
    void SetNumDirs(int count);
    void SetNumFiles(int count);
    void SetFileStatus(int status);
    void SetACL(const QString& hex);
    void SetAccessConditions(const QString& hex);

private:
    std::int32_t m_size = 0;
    std::int32_t m_id = 0;
    std::int32_t m_kind = ftFile;
    std::int32_t m_dirs = 0;
    std::int32_t m_files = 0;
    std::int32_t m_status = 0;
    QString m_acl = QStringLiteral("0000000000000000");
    QString m_conditions = QStringLiteral("00000000000000");
};
using FileInfoPtr = std::shared_ptr<FileInfo>;

// The card's file system. Members answering Boolean answer False on a card
// refusal (the card's LastError then holds the status word); out-parameters
// are references.
class FileSystem : public QObject {
    Q_OBJECT

public:
    // Looks "/3F00/3F11" up and makes it current.
    virtual void FindFile(const QString& path, FileInfo& info, bool& found) = 0;
    // Entry number (from 1) of the current directory.
    virtual void FindEntry(int number, FileInfo& info, bool& found) = 0;
    virtual bool ReadBinary(int offset, int length, QByteArray& buffer) = 0;

public slots:
    // In the current directory, after the transport key.
    virtual bool CreateFile(QObject* info) = 0;
    virtual bool DeleteFile(int id) = 0;
    // Into the current file.
    virtual bool WriteBinary(int offset, const QByteArray& data) = 0;

    // The PIN and key doors of the file-card dialogs. Keys and PIN blocks are
    // 8 bytes (else 0x8010002A); a refusal answers False. By default (an
    // object without them) each raises 438.
    // Security.VerifyKey's operation: 255 the transport key, 1..63 a card key.
    virtual bool VerifyTransportKey(int number, const QByteArray& key);
    // Card-holder verification number (1 or 2): 00 20 00 n.
    virtual bool VerifyCHV(int number, const QByteArray& pin);
    // CHV number's unblocking key, after the transport key: 00 2C 02 80+n.
    virtual bool ChangeUnblockKey(int number, const QByteArray& newKey);
};
using FileSystemPtr = std::shared_ptr<FileSystem>;

// The card keys of a file-system card. Keys are 8 bytes; other lengths
// raise 0x8010002A. A refused key (63 Cx, 69 83) or a change without the
// transport key answers False, with the status word in the card's LastError.
class Security : public QObject {
    Q_OBJECT

public slots:
    // number 0..63, or 255 for the transport key.
    virtual bool VerifyKey(int number, const QByteArray& key) = 0;
    // After the transport key was verified.
    virtual bool ChangeTransportKey(const QByteArray& key) = 0;
};
using SecurityPtr = std::shared_ptr<Security>;

// The card manager of a Java card (Card::Loader). Members answering Boolean
// answer False on a card refusal (the card's LastError then holds the status
// word; a card cryptogram the keys do not give counts as 63 00); keys are 16
// bytes (else 0x8010002A), AIDs 5 to 16 bytes. Out-parameters are references
// (C++ only).
class Loader : public QObject {
    Q_OBJECT

public:
    // The full form: key set version (0 the current set), security level (0
    // plain later commands, 1 a C-MAC on each), key index, reserved (0).
    // session gets the channel's number, which InstallEx takes.
    virtual bool OpenSecureChannelEx(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek,
                                     int keySetVersion, int securityLevel, int keyIndex, int reserved,
                                     int& session) = 0;
    // The card's data block (GET DATA 9F 7F).
    virtual bool ReadCardData(QByteArray& data) = 0;

    // Tests: the named member raises this error number from now on.
    void RaiseOn(const QString& member, long number) { m_raises[member] = number; }

public slots:
    virtual bool SelectAID(const QByteArray& aid) = 0;
    // The short form: the key set version, a C-MAC on every later command.
    virtual bool OpenSecureChannel(int keySet, const QByteArray& auth, const QByteArray& mac,
                                   const QByteArray& kek) = 0;
    // The open channel's key set gets these keys (under the old KEK).
    virtual bool ReplaceKeySet(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek) = 0;
    // An instance or a package.
    virtual bool Delete(const QByteArray& aid) = 0;
    // The load file in blocks; each LOAD command goes out through DataSent.
    virtual bool Load(const QByteArray& bytes, const QByteArray& packageAid) = 0;
    // size -1: no memory quota; a session other than the open channel's
    // answers False and sends nothing.
    virtual bool InstallEx(const QByteArray& package, const QByteArray& applet, const QByteArray& instance,
                           const QByteArray& params, int size, int privileges, const QByteArray& token,
                           int session) = 0;
    // The instance takes the applet's AID; no privileges, no token.
    virtual bool Install(const QByteArray& package, const QByteArray& applet, const QByteArray& params, int size) = 0;
    // Ends the channel; always True.
    virtual bool EndSession() = 0;

protected:
    // Raises the error set by RaiseOn for the member.
    void Enter(const char* member) const;

private:
    std::map<QString, long> m_raises;
};
using LoaderPtr = std::shared_ptr<Loader>;

// The card I/O object of a connected card (RUDEdi::Card::IOPCard).
class Card : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CardName READ CardName)
    Q_PROPERTY(QString Name READ CardName)
    Q_PROPERTY(QByteArray ATR READ ATR)
    Q_PROPERTY(int CardType READ CardType)
    Q_PROPERTY(bool RsaCryptoPublKeyNeeded READ RsaCryptoPublKeyNeeded)
    Q_PROPERTY(bool RsaKeyGenPublKeyNeeded READ RsaKeyGenPublKeyNeeded)
    Q_PROPERTY(bool CanGenerateKeys READ CanGenerateKeys)
    Q_PROPERTY(std::int32_t NativeCard READ NativeCard)

public:
    virtual QString CardName() = 0;
    virtual QByteArray ATR() = 0;
    // The card table's kind: 1 Morvalis, 2 16K, 3 Developer 32K, 4 32K; 0 other cards.
    virtual std::int32_t CardType() = 0;
    virtual bool RsaCryptoPublKeyNeeded() = 0;
    virtual bool RsaKeyGenPublKeyNeeded() = 0;
    // From the card table: a blank card answers too.
    virtual bool CanGenerateKeys() = 0;
    // The connected card as a 32-bit handle of the process's card-handle
    // table (iop/CardHandles.h), which the logon helper takes; the same
    // number for the life of the connection, released with it.
    virtual std::int32_t NativeCard() = 0;
    virtual StatusPtr GetLastError() = 0;
    virtual FileSystemPtr GetFileSystem() = 0;
    virtual SecurityPtr GetSecurity() = 0;

    // Tests: the named member raises this error number from now on (a
    // loader's member too, in the loaders fetched after).
    void RaiseOn(const QString& member, long number) { m_raises[member] = number; }

    // A new card manager object at each fetch.
    LoaderPtr NewLoader();

public slots:
    QObject* Loader() { m_keptLoader = NewLoader(); return m_keptLoader.get(); }
    QObject* LastError() { m_keptStatus = GetLastError(); return m_keptStatus.get(); }
    QObject* FileSystem() { m_keptFileSystem = GetFileSystem(); return m_keptFileSystem.get(); }
    QObject* Security() { m_keptSecurity = GetSecurity(); return m_keptSecurity.get(); }
    // The layer's re-entrant card lock; an EndTransaction without its
    // BeginTransaction answers False.
    virtual bool BeginTransaction() = 0;
    virtual bool EndTransaction() = 0;
    // 1 to 4: 512, 768, 1024, 2048 bits.
    virtual bool KeySizeSupported(int index) = 0;
    // One command (le 0: no Le byte; 1..256); True when the card accepted
    // it (the answer is not kept). A card refusal answers False, with the
    // status word in LastError.
    virtual bool SendCommand(int cla, int ins, int p1, int p2, const QByteArray& data, int le) = 0;

signals:
    // Each command of a write or a load, as sent.
    void DataSent(const QByteArray& Data);

protected:
    // Raises the error set by RaiseOn for the member.
    void Enter(const char* member) const;
    virtual LoaderPtr MakeLoader() = 0;

private:
    std::map<QString, long> m_raises;
    LoaderPtr m_keptLoader;
    StatusPtr m_keptStatus;
    FileSystemPtr m_keptFileSystem;
    SecurityPtr m_keptSecurity;
};
using CardPtr = std::shared_ptr<Card>;

} // namespace IOPLib
