// A scriptable card object for the recognition and PIN tests: a card type,
// a private-object table that is readable or not, a user PIN with its tries,
// an initial-PIN state, an unblock PIN and a PIN policy with both lengths.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"

#include <QStringList>

#include <initializer_list>
#include <map>
#include <vector>

namespace testcard {

// Simulates a card, its I/O object, its file system and its PIN policy over one CardState that the
// test owns. The classes hold references to that state, so it must outlive them, and a change made
// by the test shows at the next call that reads it. TestCard hands out one lasting TestIop, but a
// new TestPolicy per request, as TestIop does with TestFileSystem. PIN calls leave their outcome
// in the state, where TestIop::GetLastError picks it up. Calls that are recorded enter the log
// before a simulated fault can throw, so failed calls are listed too.
inline constexpr long kPinUnusable = static_cast<std::int32_t>(0x8010002AU);

struct CardState {
    std::int32_t cardType = 1;
    QByteArray atr = QByteArray::fromHex("3B0214500A");
    QString name = "Test Card";
    bool personalized = true;
    std::int32_t persoCheck = 0;
    bool tableReadable = false;   // the private-object table reads without the PIN
    bool rootFound = true;
    // Used for /3F00 unless dirs has an entry for that path, whose size then replaces it.
    int rootSize = 1000;
    QString userPin = "1234";
    QString unblockPin = "87654321";
    // Both try counters are merged into the low four bits of 0x63C0, so they must stay between 0
    // and 15 for the status word to hold.
    int triesLeft = 3;
    int unblockTriesLeft = 10;
    // A successful ChangePin sets this to 0; UnblockPin leaves it as it is.
    std::int32_t pinStatus = 0;   // 1: the initial PIN is set
    std::int16_t maxPinLength = 8;
    // What the policy reports, independent of maxPinLength, which is what the card enforces. With
    // the defaults a PIN of 10 characters fits the reported 12 but raises, since the card takes 8.
    std::int32_t userPolicyLength = 12, unblockPolicyLength = 16;
    bool unblockPolicySelectable = true, unblockPolicyReadable = true;
    // Set by an accepted VerifyPin, cleared by a wrong PIN or by Disconnect; while set, the
    // private-object table can be read.
    bool pinVerified = false;
    // Lasting faults: they raise at each call for as long as the entry stands. Only members that
    // go through TestCard::Enter look here, and a pending entry in failures is thrown first.
    std::map<QString, long> raises; // member -> error number
    // The card pane's figures: label, the four flags, the space figures and the object counts.
    QString label = "Test";
    bool flags[4] = {true, true, true, false};
    std::int32_t privateFree = 0, privateTotal = 0, publicFree = 0, publicTotal = 0;
    std::map<QString, std::int32_t> counts;
    std::int32_t lastErrorCode = 0;
    QString lastErrorText;
    // Passing faults: the named call (member, or "FindFile <path>" / "FindEntry <n>") raises
    // failNumber this many more times.
    std::map<QString, int> failures;
    long failNumber = 57;
    // Directories by path, with their own size and their entries; other paths are found empty.
    struct Entry {
        int id, kind, size;
    };
    struct Dir {
        int size = 0;
        std::vector<Entry> entries;
    };
    std::map<QString, Dir> dirs;
    QStringList calls;
    int transactionDepth = 0;
};

// Uses up one pending fault per call: a count of 2 makes two calls throw and lets the third
// through. The count drops before the throw, so a retry sees the new value.
inline void Fail(CardState& m, const QString& call)
{
    auto it = m.failures.find(call);
    if (it != m.failures.end() && it->second > 0) {
        --it->second;
        throw ax::RuntimeError(m.failNumber, IOPLib::kSource, "Simulated fault");
    }
}

class TestFileSystem final : public IOPLib::FileSystem {
public:
    explicit TestFileSystem(CardState& s) : m(s) {}
    void FindFile(const QString& path, IOPLib::FileInfo& info, bool& found) override
    {
        m.calls << "FindFile " + path;
        Fail(m, "FindFile " + path);
        // Remembered for FindEntry and ReadBinary, which work on the path last looked up. A
        // simulated fault above leaves the earlier path in place.
        m_current = path;
        // Only the root can be missing. A path without an entry in dirs is found with info left
        // untouched.
        found = path != "/3F00" || m.rootFound;
        if (found && path == "/3F00") {
            info.SetFileSize(m.rootSize);
            info.SetFileKind(IOPLib::ftDirectory);
        }
        // Runs after the root defaults so that an entry for /3F00 overrides them.
        auto dir = m.dirs.find(path);
        if (found && dir != m.dirs.end()) {
            info.SetFileSize(dir->second.size);
            info.SetFileKind(IOPLib::ftDirectory);
            info.SetNumFiles(static_cast<int>(dir->second.entries.size()));
        }
    }
    void FindEntry(int number, IOPLib::FileInfo& info, bool& found) override
    {
        m.calls << QString("FindEntry %1").arg(number);
        Fail(m, QString("FindEntry %1").arg(number));
        auto dir = m.dirs.find(m_current);
        // Entries are numbered from 1: with three entries, 1 to 3 are found while 0 and 4 are not.
        // A path without an entry in dirs has none.
        found = dir != m.dirs.end() && number >= 1 && number <= static_cast<int>(dir->second.entries.size());
        if (found) {
            const CardState::Entry& e = dir->second.entries[static_cast<std::size_t>(number - 1)];
            info.SetFileId(e.id);
            info.SetFileKind(e.kind);
            info.SetFileSize(e.size);
        }
    }
    bool ReadBinary(int offset, int length, QByteArray& buffer) override
    {
        m.calls << QString("ReadBinary %1 %2").arg(offset).arg(length);
        // Only this one path can be read, and the offset does not matter: the answer is always
        // length zero bytes. A refusal leaves the buffer untouched.
        if (m_current == "/3F00/3F11/0031" && (m.tableReadable || m.pinVerified)) {
            buffer = QByteArray(length, '\0');
            return true;
        }
        return false;
    }
    bool CreateFile(QObject*) override { return false; }
    bool DeleteFile(int) override { return false; }
    bool WriteBinary(int, const QByteArray&) override { return false; }

private:
    CardState& m;
    QString m_current;
};

class TestIop final : public IOPLib::Card {
public:
    explicit TestIop(CardState& s) : m(s) {}
    QString CardName() override { return m.name; }
    QByteArray ATR() override { return m.atr; }
    std::int32_t CardType() override { return m.cardType; }
    bool RsaCryptoPublKeyNeeded() override { return false; }
    bool RsaKeyGenPublKeyNeeded() override { return false; }
    bool CanGenerateKeys() override { return true; }
    IOPLib::StatusPtr GetLastError() override
    {
        // The first argument is derived from the code, so a code of 0 reports success whatever the
        // text says.
        return std::make_shared<IOPLib::Status>(m.lastErrorCode == 0, m.lastErrorCode, m.lastErrorText);
    }
    IOPLib::FileSystemPtr GetFileSystem() override { return std::make_shared<TestFileSystem>(m); }
    IOPLib::SecurityPtr GetSecurity() override { throw ax::RuntimeError(438, IOPLib::kSource); }
    bool BeginTransaction() override
    {
        ++m.transactionDepth;
        return true;
    }
    bool EndTransaction() override
    {
        // An end without a matching begin is refused and keeps the depth from going negative, so a
        // depth of 0 after a test means the calls were balanced.
        if (m.transactionDepth == 0)
            return false;
        --m.transactionDepth;
        return true;
    }
    bool KeySizeSupported(int index) override { return index <= 4; }
    bool SendCommand(int, int, int, int, const QByteArray&, int) override { return true; }
    std::int32_t NativeCard() override { return 0; }

    void RaiseDataSent(const QByteArray& data) { emit DataSent(data); }

protected:
    IOPLib::LoaderPtr MakeLoader() override { throw ax::RuntimeError(438, IOPLib::kSource); }

private:
    CardState& m;
};

class TestPolicy final : public RUDEdi::PinPolicy {
public:
    explicit TestPolicy(CardState& s) : m(s) {}
    std::int32_t MinLength() override { return 4; }
    std::int32_t MaxLength() override
    {
        // PIN number 2 selects the unblock PIN's length; any other selection, including the
        // initial 0, gives the user PIN's.
        if (m_selected == 2 && !m.unblockPolicyReadable)
            throw ax::RuntimeError(0x80041000 + 7, RUDEdi::kSource, "Not readable.");
        return m_selected == 2 ? m.unblockPolicyLength : m.userPolicyLength;
    }
    std::int32_t RepeatLimit() override { return 0; }
    std::int32_t HistoryLength() override { return 0; }
    bool ChangeAllowed() override { return true; }
    std::int32_t UnblockCount() override { return 0; }
    std::int32_t AllowedClasses() override { return 0; }
    std::int32_t Flags() override { return 0; }
    QStringList Description() override { return {}; }
    void SetMinLength(std::int32_t) override {}
    void SetMaxLength(std::int32_t) override {}
    void SetRepeatLimit(std::int32_t) override {}
    void SetHistoryLength(std::int32_t) override {}
    void SetChangeAllowed(bool) override {}
    void SetUnblockCount(std::int32_t) override {}
    void SetAllowedClasses(std::int32_t) override {}
    void SetRequiredClasses(const QVariantList&) override {}
    void SetFlags(std::int32_t) override {}
    void SelectPin(int number) override
    {
        // Raises before the selection changes, so the policy stays on the PIN selected earlier.
        if (number == 2 && !m.unblockPolicySelectable)
            throw ax::RuntimeError(0x80041000 + 7, RUDEdi::kSource, "No such PIN.");
        m_selected = number;
    }
    std::int32_t RequiredClasses(int, bool) override { return 0; }
    void Write() override {}

private:
    CardState& m;
    int m_selected = 0;
};

class TestCard final : public RUDEdi::Card {
public:
    explicit TestCard(CardState& s) : m(s), m_iop(std::make_shared<TestIop>(s)) {}

    std::int32_t State() const override { return m_connected ? 0 : 1; }
    bool Connect(const QString&) override
    {
        // Enter comes first so that a simulated fault leaves the connection state unchanged;
        // Disconnect relies on the same order.
        Enter("Connect");
        m_connected = true;
        return true;
    }
    bool Disconnect() override
    {
        Enter("Disconnect");
        m_connected = false;
        m.pinVerified = false;
        return true;
    }
    QString Label() override
    {
        Enter("Label");
        return m.label;
    }
    void SetLabel(const QString& label) override
    {
        Enter("SetLabel");
        m.label = label;
    }
    std::int32_t PrivateFreeSpace() override { return m.privateFree; }
    std::int32_t PublicFreeSpace() override { return m.publicFree; }
    std::int32_t PrivateTotalSpace() override { return m.privateTotal; }
    std::int32_t PublicTotalSpace() override { return m.publicTotal; }
    bool IsPersonalized() override
    {
        Enter("IsPersonalized");
        return m.personalized;
    }
    bool CryptoAPIEnabled() override { return m.flags[0]; }
    bool PKCS11Enabled() override { return m.flags[1]; }
    bool KeyGenOnCard() override { return m.flags[2]; }
    bool ProtectedMode() override { return m.flags[3]; }
    std::int32_t PersoCheck() override
    {
        Enter("PersoCheck");
        return m.persoCheck;
    }
    std::int16_t MaxPinLength() override
    {
        Enter("MaxPinLength");
        return m.maxPinLength;
    }
    IOPLib::CardPtr GetIOPCard() override { return m_iop; }
    RUDEdi::PinPolicyPtr GetPinPolicy() override { return std::make_shared<TestPolicy>(m); }
    void Refresh() override {}
    // Answers a wrong PIN with the tries that remain: from 3 tries the first wrong one gives
    // 0x63C2, the third 0x63C0, and the next call 0x6983.
    void Clear() override {}
    // As the card objects: an unusable value raises before the card sees it, a
    // refusal answers False with its status word in the I/O object's LastError.
    bool VerifyPin(const QString& pin, int pinNumber = 0) override
    {
        Enter("VerifyPin");
        // Checked before the counter is touched, so an empty or overlong PIN costs no try.
        Usable({pin});
        // Other PIN numbers are refused without a new last error; the one from an earlier call
        // remains.
        if (pinNumber != 0)
            return false;
        // Tested before the comparison, so a blocked card refuses the right PIN as well.
        if (m.triesLeft == 0)
            return Answer(false, 0x6983);
        if (pin != m.userPin) {
            --m.triesLeft;
            m.pinVerified = false;
            return Answer(false, 0x63C0 | m.triesLeft);
        }
        m.triesLeft = 3;
        m.pinVerified = true;
        return Answer(true, 0);
    }
    bool ChangePin(const QString& oldPin, const QString& newPin) override
    {
        Enter("ChangePin");
        Usable({oldPin, newPin});
        // Goes through the full VerifyPin: a wrong old PIN costs a try, the log gains a second
        // entry, and faults set for VerifyPin strike here too. On success the PIN also counts as
        // verified.
        if (!VerifyPin(oldPin))
            return false;
        m.userPin = newPin;
        m.pinStatus = 0;
        return true;
    }
    bool UnblockPin(const QString& unblockPin, const QString& newPin) override
    {
        Enter("UnblockPin");
        Usable({unblockPin, newPin});
        // Spends the unblock PIN's own tries and works while the user PIN is blocked. Success
        // restores the three user tries but does not mark the PIN as verified.
        if (!UnblockPinMatches(unblockPin))
            return false;
        m.userPin = newPin;
        m.triesLeft = 3;
        return true;
    }
    bool ChangeUnblockPin(const QString& current, const QString& newPin) override
    {
        Enter("ChangeUnblockPin");
        Usable({current, newPin});
        if (!UnblockPinMatches(current))
            return false;
        m.unblockPin = newPin;
        return true;
    }
    bool SetPin(int, const QString&, int) override { return false; }
    bool InvalidatePin(int) override { return false; }
    std::int32_t PinStatus(int) override
    {
        Enter("PinStatus");
        return m.pinStatus;
    }

    TestIop& Iop() { return *m_iop; }

protected:
    // As many objects of the kind as the state counts (fake objects, unlabelled beyond their number).
    std::function<RUDEdi::Collection::Objects()> Loader(const QString& kind) override
    {
        // The count is looked up when the returned function runs, not when it is made, so later
        // changes to counts take effect. It captures this and must not be called after the card is
        // gone.
        return [this, kind] {
            using namespace cardobjects::testing;
            RUDEdi::Collection::Objects objects;
            auto it = m.counts.find(kind);
            // A kind without a count yields an empty collection; otherwise labels count from 1,
            // the kind followed by its number.
            for (int i = 0; it != m.counts.end() && i < it->second; ++i) {
                const QString label = kind + " " + QString::number(i + 1);
                if (kind.endsWith("Containers"))
                    objects.push_back(std::make_shared<FakeContainer>(m_anchor, label));
                else if (kind.endsWith("Certificates"))
                    objects.push_back(std::make_shared<FakeCert>(m_anchor, label, QByteArray()));
                else if (kind.endsWith("PublicKeys"))
                    objects.push_back(std::make_shared<FakePublicKey>(m_anchor, label));
                else if (kind.endsWith("PrivateKeys"))
                    objects.push_back(std::make_shared<FakePrivateKey>(m_anchor, label));
                else
                    objects.push_back(std::make_shared<FakeDataObj>(m_anchor, label));
            }
            return objects;
        };
    }
    std::function<void()> CacheDropper() override { return [] {}; }

private:
    // Raises instead of answering False, so the last error stays as it was. The length limit is
    // inclusive: with 8, the default unblock PIN just fits. The error number is negative, as its
    // 32-bit pattern is converted to a signed value before widening.
    void Usable(std::initializer_list<QString> values) const
    {
        for (const QString& value : values)
            if (value.isEmpty() || value.size() > m.maxPinLength)
                throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    }
    bool Answer(bool accepted, std::int32_t status)
    {
        m.lastErrorCode = accepted ? 0 : status;
        // Four upper-case hex digits, so 0x63C2 appears in the text as 63C2.
        const QString word = QString("%1").arg(status, 4, 16, QChar('0')).toUpper();
        m.lastErrorText = accepted               ? QString("The operation completed successfully.")
                          : status == 0x6983     ? QString("The PIN is blocked. (%1)").arg(word)
                                                 : QString("The PIN verification failed. (%1)").arg(word);
        return accepted;
    }
    // The unblock PIN's counterpart to the check in VerifyPin, with a counter of its own: from 10
    // tries a wrong value gives 0x63C9, and a right one restores 10.
    bool UnblockPinMatches(const QString& value)
    {
        if (m.unblockTriesLeft == 0)
            return Answer(false, 0x6983);
        if (value != m.unblockPin) {
            --m.unblockTriesLeft;
            return Answer(false, 0x63C0 | m.unblockTriesLeft);
        }
        m.unblockTriesLeft = 10;
        return Answer(true, 0);
    }
    // Logs the call, then tries the passing fault, then the lasting one. Callers run it before
    // changing any state, so a throwing call has no other effect than its log entry and the
    // used-up fault.
    void Enter(const char* member)
    {
        m.calls << member;
        Fail(m, member);
        auto it = m.raises.find(member);
        if (it != m.raises.end())
            throw ax::RuntimeError(it->second, RUDEdi::kSource, "Simulated failure");
    }
    CardState& m;
    std::shared_ptr<TestIop> m_iop;
    bool m_connected = false;
    cardobjects::testing::FakeCard m_anchor; // the card the fake objects report to
};

} // namespace testcard
