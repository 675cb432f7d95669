// Scriptable stand-ins of the card objects, with the same interfaces.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace cardobjects::testing {

class FakeSystem final : public IOPLib::System {
public:
    // The status every Status call answers.
    bool succeeded = true;
    std::int32_t code = 0;
    QString description = "The operation completed successfully.";

    IOPLib::StatusPtr GetStatus() override;

    void RaiseCardInserted(const QString& reader) { emit CardInserted(reader); }
    void RaiseCardRemoved(const QString& reader) { emit CardRemoved(reader); }
    void RaiseReaderRemoved(const QString& reader) { emit ReaderRemoved(reader); }
};

// What every loader of a FakeIopCard answers and records.
struct FakeLoaderScript {
    QStringList calls;         // member names, in call order
    QStringList refused;       // members that answer False
    QByteArray cardData = QByteArray(42, '\x11');
    int session = 0;           // the open channel's number, 0 none
    int lastSession = 0;
    QList<QByteArray> deletedAids;      // Delete's AIDs, in call order
    int refusedAfter = 0;               // a refused member answers True this many times first
    std::map<QString, int> answered;    // calls answered so far, by member
};

class FakeIopCard;

// A loader: True for every member not refused; InstallEx of another
// session's number answers False. As the real one it raises 5 for an AID
// outside 5..16 bytes and for card manager commands without an open channel
// (after SelectAID, EndSession or a refused channel), 0x8010002A for keys
// other than 16 bytes, and answers False to Delete of an empty AID with 6A 88
// in its I/O object's LastError.
class FakeLoader final : public IOPLib::Loader {
public:
    explicit FakeLoader(std::shared_ptr<FakeLoaderScript> script, std::weak_ptr<FakeIopCard> card = {})
        : m_script(std::move(script)), m_card(std::move(card))
    {
    }

    bool OpenSecureChannelEx(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek, int keySetVersion,
                             int securityLevel, int keyIndex, int reserved, int& session) override;
    bool ReadCardData(QByteArray& data) override;
    bool SelectAID(const QByteArray& aid) override;
    bool OpenSecureChannel(int keySet, const QByteArray& auth, const QByteArray& mac, const QByteArray& kek) override;
    bool ReplaceKeySet(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek) override;
    bool Delete(const QByteArray& aid) override;
    bool Load(const QByteArray& bytes, const QByteArray& packageAid) override;
    bool InstallEx(const QByteArray& package, const QByteArray& applet, const QByteArray& instance,
                   const QByteArray& params, int size, int privileges, const QByteArray& token, int session) override;
    bool Install(const QByteArray& package, const QByteArray& applet, const QByteArray& params, int size) override;
    bool EndSession() override;

private:
    bool Answer(const char* member);
    void Channel() const;
    std::shared_ptr<FakeLoaderScript> m_script;
    std::weak_ptr<FakeIopCard> m_card;
};

class FakeIopCard;

// The files of a FakeFileSystem, by path ("/3F00/3F11"): a directory has its
// own size and its entries in FindEntry's order (entries are what the
// directory lists; a listed subdirectory is found only where its path is a
// directory too); a file has its bytes, which ReadBinary reads only after
// the card's user PIN (its I/O object's userPinVerified) when needsPin is set.
struct FakeDirectory {
    struct Entry {
        int id, kind, size;
    };
    int size = 0;
    std::vector<Entry> entries;
};
struct FakeFile {
    QByteArray data;
    bool needsPin = false;
};

// The file system of a FakeIopCard whose fileSystem is set: its files
// (FindFile, FindEntry of the directory found last, ReadBinary of the file
// found last: a path of neither list is not found, a read beyond the data,
// of no file or before a needed PIN answers False with 6B 00, 69 86 or
// 69 82) and its PIN and key doors (CreateFile, DeleteFile and WriteBinary
// raise 438). Keys and PIN blocks are 8 bytes (else 0x8010002A); a refusal
// answers False with the status word in the card's last error (63 C0 a
// wrong key or PIN, 69 82 an unblocking key before the transport key). It
// records its members in calls ("FindFile <path>", "FindEntry <n>",
// "ReadBinary <offset> <length>", the others by name), raises what raises
// names for a member (a PC/SC code with pcsc-lite's text) and, as a passing
// fault, failNumber as many more times as failures gives for a call as
// recorded.
class FakeFileSystem final : public IOPLib::FileSystem {
public:
    explicit FakeFileSystem(FakeIopCard& card) : m_card(card) {}

    std::map<QString, FakeDirectory> directories;
    std::map<QString, FakeFile> files;
    std::map<QString, int> failures;
    long failNumber = 57;

    QByteArray transportKey = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    std::map<int, QByteArray> chv{{1, QByteArray("1234\xFF\xFF\xFF\xFF", 8)},
                                  {2, QByteArray("87654321", 8)}};
    std::map<int, QByteArray> unblockKeys{{1, QByteArray("87654321", 8)}, {2, QByteArray("87654321", 8)}};
    bool transportVerified = false; // since the last VerifyTransportKey of key 255
    QStringList calls;
    std::map<QString, long> raises;

    void FindFile(const QString& path, IOPLib::FileInfo& info, bool& found) override;
    void FindEntry(int number, IOPLib::FileInfo& info, bool& found) override;
    bool ReadBinary(int offset, int length, QByteArray& buffer) override;
    bool CreateFile(QObject* info) override;
    bool DeleteFile(int id) override;
    bool WriteBinary(int offset, const QByteArray& data) override;
    bool VerifyTransportKey(int number, const QByteArray& key) override;
    bool VerifyCHV(int number, const QByteArray& pin) override;
    bool ChangeUnblockKey(int number, const QByteArray& newKey) override;

private:
    void Enter(const char* member, const QString& call = {});
    bool Answer(bool accepted, std::int32_t code);
    FakeIopCard& m_card;
    QString m_current; // the path found last
};

// The I/O object of a FakeCard: its fields are what it answers.
class FakeIopCard final : public IOPLib::Card, public std::enable_shared_from_this<FakeIopCard> {
public:
    QString name = "Videvov File System Card";
    QByteArray atr;
    std::int32_t cardType = 0;
    std::vector<std::int32_t> keySizes{1, 2, 3, 4}; // KeySizeSupported indexes answering True
    int transactionDepth = 0;

    QString CardName() override { Enter("CardName"); return name; }
    QByteArray ATR() override { Enter("ATR"); return atr; }
    std::int32_t CardType() override { Enter("CardType"); return cardType; }
    bool rsaCryptoPublKeyNeeded = false, rsaKeyGenPublKeyNeeded = false;
    bool RsaCryptoPublKeyNeeded() override { return rsaCryptoPublKeyNeeded; }
    bool RsaKeyGenPublKeyNeeded() override { return rsaKeyGenPublKeyNeeded; }
    bool canGenerateKeys = true;
    bool CanGenerateKeys() override { Enter("CanGenerateKeys"); return canGenerateKeys; }
    std::int32_t nativeCard = 0;
    std::int32_t NativeCard() override { Enter("NativeCard"); return nativeCard; }
    // Answers True, recording the command.
    QList<QByteArray> commands;
    bool SendCommand(int cla, int ins, int p1, int p2, const QByteArray& data, int le) override;
    IOPLib::StatusPtr GetLastError() override;
    // Without fileSystem: error 438.
    IOPLib::FileSystemPtr GetFileSystem() override;
    // Nor security object: error 438.
    IOPLib::SecurityPtr GetSecurity() override;
    bool BeginTransaction() override;
    bool EndTransaction() override;
    bool KeySizeSupported(int index) override;

    void RaiseDataSent(const QByteArray& data) { emit DataSent(data); }

    std::shared_ptr<FakeLoaderScript> loader = std::make_shared<FakeLoaderScript>();

    // The last-error record LastError answers.
    QString lastErrorText = "The operation completed successfully.";
    std::int32_t lastErrorCode = 0;
    // Set (MakeFileSystem), FileSystem answers it; null: error 438.
    std::shared_ptr<FakeFileSystem> fileSystem;
    // The card's own security state: the user PIN verified (by its FakeCard's
    // VerifyPin) since the card was powered. A Disconnect keeps it, as the
    // card stays powered; RemoveCard, a wrong PIN and InvalidatePin clear it.
    // Files that need the PIN and the private figures read with it.
    bool userPinVerified = false;
    FakeFileSystem& MakeFileSystem()
    {
        fileSystem = std::make_shared<FakeFileSystem>(*this);
        return *fileSystem;
    }

protected:
    IOPLib::LoaderPtr MakeLoader() override { return std::make_shared<FakeLoader>(loader, weak_from_this()); }
};

class FakeCard;

// A PIN's policy as a FakeCard keeps it: what its policy objects read and,
// once written, what a new value of that PIN must meet (as the simulated Java
// cards check it: shorter than the minimum, longer than the maximum or a
// class not allowed raises 0x8010002A, a class minimum not met 0x8004101A, a
// character more often than the repeat limit 0x8004101B).
struct FakePolicyRecord {
    std::int32_t minLength = 4;
    std::int32_t maxLength = -1; // -1: the card's maxPinLength
    std::int32_t repeatLimit = 0, historyLength = 0, unblockCount = 0;
    bool changeAllowed = true;
    std::int32_t allowedClasses = 0x3F, flags = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> required; // class mask, minimum
    bool written = false;
};

// The PIN policy of a FakeCard whose hasPolicy is set: the selected PIN's
// record (SelectPin 0 user or 2 unblock, else 5; the card's raises may name
// "SelectPin n" and "MaxLength n"), its fields kept until Write,
// which needs the user PIN (5000) and a consistent record (0x8004100A); the
// description lines are the card's policyLines. SelectPin and Description are
// recorded in the card's calls.
class FakePinPolicy final : public RUDEdi::PinPolicy {
public:
    explicit FakePinPolicy(FakeCard& card);
    std::int32_t MinLength() override { return m_record.minLength; }
    std::int32_t MaxLength() override;
    std::int32_t RepeatLimit() override { return m_record.repeatLimit; }
    std::int32_t HistoryLength() override { return m_record.historyLength; }
    bool ChangeAllowed() override { return m_record.changeAllowed; }
    std::int32_t UnblockCount() override { return m_record.unblockCount; }
    std::int32_t AllowedClasses() override { return m_record.allowedClasses; }
    std::int32_t Flags() override { return m_record.flags; }
    QStringList Description() override;
    void SetMinLength(std::int32_t value) override { m_record.minLength = value; }
    void SetMaxLength(std::int32_t value) override { m_record.maxLength = value; }
    void SetRepeatLimit(std::int32_t value) override { m_record.repeatLimit = value; }
    void SetHistoryLength(std::int32_t value) override { m_record.historyLength = value; }
    void SetChangeAllowed(bool value) override { m_record.changeAllowed = value; }
    void SetUnblockCount(std::int32_t value) override { m_record.unblockCount = value; }
    void SetAllowedClasses(std::int32_t value) override { m_record.allowedClasses = value; }
    void SetFlags(std::int32_t value) override;
    void SelectPin(int number) override;
    std::int32_t RequiredClasses(int index, bool minimum) override;
    void Write() override;
    void SetRequiredClasses(const QVariantList& entries) override;

private:
    FakeCard& m_card;
    int m_selected = 0;
    FakePolicyRecord m_record;
};

class FakeCard;

// A labelled object of the fake card; it records its members in the card's calls
// and raises what the card's raises name ("Label", "Delete").
template <class Base>
class FakeLabelled : public Base {
public:
    FakeLabelled(FakeCard& card, QString text) : label(std::move(text)), m_card(card) {}
    QString label;
    QString Label() override;
    void SetLabel(const QString& value) override;
    void Delete() override;

protected:
    FakeCard& m_card;
};

class FakePublicKey final : public FakeLabelled<RUDEdi::PublicKey> {
    using FakeLabelled::FakeLabelled;
};
class FakePrivateKey final : public FakeLabelled<RUDEdi::PrivateKey> {
    using FakeLabelled::FakeLabelled;
};
class FakeDataObj final : public FakeLabelled<RUDEdi::DataObj> {
    using FakeLabelled::FakeLabelled;
};

class FakeCert final : public FakeLabelled<RUDEdi::Cert> {
public:
    FakeCert(FakeCard& card, QString text, QByteArray der) : FakeLabelled(card, std::move(text)), value(std::move(der)) {}
    QByteArray value;
    QByteArray Value() override { return value; }
    // As the real one decides, without writing a store: a decoded CA
    // certificate, or a decoded one of a key pair, answers True.
    bool ExportToRegistry() override;
};

class FakeContainer final : public RUDEdi::Container {
public:
    FakeContainer(FakeCard& card, QString text) : label(std::move(text)), m_card(card) {}
    struct Pair {
        bool present = false;
        std::shared_ptr<FakeCert> cert;
        std::shared_ptr<FakePublicKey> publicKey;
        std::shared_ptr<FakePrivateKey> privateKey;
    };
    QString label;
    std::array<Pair, 2> pairs;

    QString Label() override;
    void SetLabel(const QString& value) override;
    bool IsDefault() override;
    void SetIsDefault(bool value) override;
    bool HasKeyPair(int pair) override;
    RUDEdi::CertPtr CertificateOf(int pair) override { return At(pair).cert; }
    RUDEdi::PublicKeyPtr PublicKeyOf(int pair) override { return At(pair).publicKey; }
    RUDEdi::PrivateKeyPtr PrivateKeyOf(int pair) override { return At(pair).privateKey; }
    void Delete() override;

private:
    const Pair& At(int pair) const;
    FakeCard& m_card;
};

class FakeCardObject;

class FakeCard final : public RUDEdi::Card, public std::enable_shared_from_this<FakeCard> {
public:
    QStringList readers;                   // the readers that answer Connect with True
    QStringList calls;                     // member names, in call order
    std::map<QString, long> raises;        // member name -> error number it raises
    // Passing faults: the member raises failNumber this many more times.
    std::map<QString, int> failures;
    long failNumber = 57;

    // What the connected card answers.
    QString label = "Fake Card";
    std::int32_t privateFree = 3000, privateTotal = 4000, publicFree = 1000, publicTotal = 2000;
    bool personalized = true;
    bool capi = true, pkcs11 = true, keyGen = true, protectedMode = false;
    std::int32_t persoCheck = 0;
    QString userPin = "1234";
    int triesLeft = 3;
    std::int16_t maxPinLength = 8;
    std::int32_t pinStatus = 2; // the card library's state of the PINs: 2 an ordinary PIN, 1 initial, 0 none
    bool pinVerified = false;
    // The card's objects, in the order the collections give them; a
    // container's pairs refer to objects of these lists.
    std::vector<std::shared_ptr<FakeContainer>> containers;
    std::vector<std::shared_ptr<FakeCert>> certificates;
    std::vector<std::shared_ptr<FakePublicKey>> publicKeys;
    std::vector<std::shared_ptr<FakePrivateKey>> privateKeys;
    std::vector<std::shared_ptr<FakeDataObj>> dataObjects;
    FakeContainer* defaultContainer = nullptr;

    std::shared_ptr<FakeContainer> AddContainer(const QString& label);
    std::shared_ptr<FakeCert> AddCert(const QString& label, const QByteArray& der);
    std::shared_ptr<FakePublicKey> AddPublicKey(const QString& label);
    std::shared_ptr<FakePrivateKey> AddPrivateKey(const QString& label);
    std::shared_ptr<FakeDataObj> AddDataObject(const QString& label);
    // Removes the object from the lists and from every key pair.
    void RemoveObject(const QObject* object);

    std::int32_t State() const override { return m_reader.isEmpty() || m_removed ? 1 : 0; }
    // Pulls the card: the members that reach it raise SCARD_W_REMOVED_CARD, as
    // the real objects do, until the next Connect.
    void RemoveCard()
    {
        m_removed = true;
        ++m_pulls;
        iop->userPinVerified = false;
    }
    bool Connect(const QString& reader) override;
    bool Disconnect() override;
    const QString& ConnectedReader() const { return m_reader; }

    QString Label() override;
    void SetLabel(const QString& value) override;
    std::int32_t PrivateFreeSpace() override;
    std::int32_t PublicFreeSpace() override;
    std::int32_t PrivateTotalSpace() override;
    std::int32_t PublicTotalSpace() override;
    bool IsPersonalized() override { Enter("IsPersonalized"); return personalized; }
    bool CryptoAPIEnabled() override { Enter("CryptoAPIEnabled"); return capi; }
    bool PKCS11Enabled() override { Enter("PKCS11Enabled"); return pkcs11; }
    bool KeyGenOnCard() override { Enter("KeyGenOnCard"); return keyGen; }
    bool ProtectedMode() override { Enter("ProtectedMode"); return protectedMode; }
    std::int32_t PersoCheck() override { Enter("PersoCheck"); return persoCheck; }
    std::int16_t MaxPinLength() override { Enter("MaxPinLength"); return maxPinLength; }
    IOPLib::CardPtr GetIOPCard() override;
    RUDEdi::PinPolicyPtr GetPinPolicy() override;
    void Refresh() override;
    void Clear() override;
    bool VerifyPin(const QString& pin, int pinNumber = 0) override;
    bool ChangePin(const QString& oldPin, const QString& newPin) override;
    bool UnblockPin(const QString& unblockPin, const QString& newPin) override;
    bool SetPin(int number, const QString& pin, int mode) override;
    bool InvalidatePin(int number) override;
    std::int32_t PinStatus(int number) override { Enter("PinStatus"); (void)number; return pinStatus; }

    std::shared_ptr<FakeIopCard> iop = std::make_shared<FakeIopCard>();

    // The unblock PIN (PIN 2), and ChangeUnblockPin, which changes it after it.
    QString unblockPin = "87654321";
    bool ChangeUnblockPin(const QString& current, const QString& newPin) override;
    // The description a raised number carries, by member; without one a
    // PC/SC code carries pcsc-lite's text, any other "Simulated failure".
    std::map<QString, QString> raiseTexts;
    // With hasPolicy, PinPolicy answers a FakePinPolicy: policyLines[n] are
    // the description of PIN n (0 user, 2 unblock).
    bool hasPolicy = false;
    std::map<int, QStringList> policyLines;
    // The policies by PIN number, as their objects last wrote them.
    std::map<int, FakePolicyRecord> policies;
    // The unblock PIN's tries: a wrong one costs one, none left refuses it, a right one restores them.
    int unblockTries = 5;
    int unblockTriesLeft = 5;

    // The Java-card PIN phase. With persoPin set, PIN 1 verifies against it
    // (with its tries, as PIN 0);
    // pinRule, when set, decides which new values SetPin, ChangePin and
    // UnblockPin take (False: refused for the card's policy, which raises
    // 0x80041000 + 26 as the card objects do);
    // invalidateRefused makes InvalidatePin answer False; policyFactory, when
    // set, makes the PIN policies; with labelWritesIgnored SetLabel keeps the
    // old label. pinLog records "SetPin n pin mode", "VerifyPin n pin" and
    // "InvalidatePin n".
    QString persoPin;
    int persoTriesLeft = 3; // of persoPin: a wrong one costs one, a right one restores 3
    std::function<bool(int number, const QString& pin)> pinRule;
    bool invalidateRefused = false;
    std::function<RUDEdi::PinPolicyPtr()> policyFactory;
    bool labelWritesIgnored = false;
    QStringList pinLog;
    // Raises as the card objects do when pinRule refuses the new value of PIN number.
    void RefusedForPolicy(int number, const QString& pin) const;

    // Keeps a PIN member's status word (0 accepted) in iop's last error and answers accepted.
    bool PinAnswer(bool accepted, std::int32_t status);
    bool UnblockPinMatches(const QString& value);

    // Records the member and raises what failures and raises name for it.
    void Enter(const char* member);
    // Raises what raises names for key, unrecorded: the policy's "SelectPin n"
    // and "MaxLength n" (n the selected PIN) are such keys.
    void RaiseFor(const QString& key) const;
    void Connected() const;

    // Another card object over this card: it keeps a connection of its own,
    // as each object the card library makes does, and shares everything else
    // (the card's fields, its I/O object, file system, policies and objects)
    // with this one and with every other object made so. The card must be
    // held by a shared_ptr, which each new object keeps.
    std::shared_ptr<RUDEdi::Card> NewObject();

protected:
    std::function<RUDEdi::Collection::Objects()> Loader(const QString& kind) override;
    std::function<void()> CacheDropper() override;

private:
    friend class FakeCardObject;
    QString m_reader;
    bool m_removed = false;
    int m_pulls = 0; // RemoveCard calls: an object connected before the last one has lost its card
};

} // namespace cardobjects::testing
