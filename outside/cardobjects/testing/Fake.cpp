/*
 * Simulates a smart card, its I/O object, applet loader, file system and PIN policy in memory, so
 * that tests can script answers and inspect what was called. Members of the fakes first pass
 * through an Enter step, which on the card and the file system records the call and raises the
 * faults a test has planned; after that they check the state and act on plain fields. PIN results
 * travel through PinAnswer into the I/O object's last error, and a written policy record is
 * enforced when a PIN is set later. Collections are loaded from the card's vectors, and
 * RemoveObject advances the change count that makes loaded lists stale. A second card object can
 * share one FakeCard: it swaps its own connection in for the length of each call.
 */
#include "cardobjects/Fake.h"

#include "ax/Error.h"
#include "cci/PinPolicy.h"
#include "scu/OsException.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace cardobjects::testing {
namespace {

// The cast through int32_t makes the number negative, -2146435030, whether long has 32 or 64 bits,
// so it equals the 32-bit error number that callers compare with.
constexpr long kPinUnusable = static_cast<std::int32_t>(0x8010002AU);
// The card library's causes, as the card objects raise them: 26 and 27 for
// 64 04 (a class minimum not met) and 64 05 (the repeat limit), 10 an
// inconsistent policy.
constexpr std::uint32_t kPinPolicyRefused = 0x80041000U + 26;
constexpr std::uint32_t kRepeatRefused = 0x80041000U + 27;
// Raised by FakePinPolicy::Write for a record that contradicts itself, before any PIN is tested
// against it.
constexpr std::uint32_t kInvalidPolicy = 0x80041000U + 10;
constexpr long kRemovedCard = static_cast<std::int32_t>(0x80100069U);

// Takes the number unsigned, as the constants above are written, and turns it into the signed form
// that RuntimeError carries: 0x8004101A becomes a negative int32.
[[noreturn]] void Raise(std::uint32_t number, const char* text)
{
    throw ax::RuntimeError(static_cast<std::int32_t>(number), RUDEdi::kSource, text);
}

} // namespace

IOPLib::StatusPtr FakeSystem::GetStatus()
{
    return std::make_shared<IOPLib::Status>(succeeded, code, description);
}

IOPLib::StatusPtr FakeIopCard::GetLastError()
{
    // Success is derived from the code alone, so a test or a fake that sets lastErrorCode to
    // anything but 0 makes the status a failure whatever the text says.
    return std::make_shared<IOPLib::Status>(lastErrorCode == 0, lastErrorCode, lastErrorText);
}

IOPLib::FileSystemPtr FakeIopCard::GetFileSystem()
{
    Enter("FileSystem");
    // A card without a file system raises 438, the number the default PIN and key doors raise, so
    // a test can play a card that lacks this door by leaving the field null.
    if (fileSystem)
        return fileSystem;
    throw ax::RuntimeError(438, IOPLib::kSource);
}

IOPLib::SecurityPtr FakeIopCard::GetSecurity()
{
    Enter("Security");
    throw ax::RuntimeError(438, IOPLib::kSource);
}

bool FakeIopCard::BeginTransaction()
{
    Enter("BeginTransaction");
    // Only the depth is counted, so a test can check that each begin was matched by an end.
    ++transactionDepth;
    return true;
}

bool FakeIopCard::EndTransaction()
{
    Enter("EndTransaction");
    // An end without a begin is refused and leaves the depth at 0; it never goes negative.
    if (transactionDepth == 0)
        return false;
    --transactionDepth;
    return true;
}

bool FakeIopCard::SendCommand(int cla, int ins, int p1, int p2, const QByteArray& data, int le)
{
    Enter("SendCommand");
    (void)le;
    // The record holds the four header bytes followed directly by the data, with neither a length
    // byte nor le. Each value keeps its low eight bits: 0x00, 0xA4, 0x04, 0x00 and two data bytes
    // give six bytes.
    QByteArray command;
    for (int byte : {cla, ins, p1, p2})
        command.append(static_cast<char>(byte));
    commands << command + data;
    return true;
}

bool FakeIopCard::KeySizeSupported(int index)
{
    Enter("KeySizeSupported");
    // The index is looked up among the values in keySizes, not used as a position in it.
    return std::find(keySizes.begin(), keySizes.end(), index) != keySizes.end();
}

// Records the call and decides whether the scripted loader accepts it. A member not listed in
// refused is accepted each time.
bool FakeLoader::Answer(const char* member)
{
    Enter(member);
    m_script->calls << member;
    // The count before this call is what is compared. With refusedAfter 2 a listed member sees 0
    // and 1 and is accepted twice, then sees 2 and is refused from the third call on.
    const int earlier = m_script->answered[member]++;
    return !m_script->refused.contains(member) || earlier < m_script->refusedAfter;
}

namespace {

// Raises rather than returning false, so a malformed AID is distinct from a refusal by the card.
void CheckAid(const QByteArray& aid)
{
    if (aid.size() < 5 || aid.size() > 16)
        throw ax::RuntimeError(5, IOPLib::kSource, "An AID has 5 to 16 bytes.");
}

// Takes pointers so that the list does not copy the keys. One key of another length than 16 bytes
// is enough to raise.
void CheckKeys(std::initializer_list<const QByteArray*> keys)
{
    for (const QByteArray* key : keys)
        if (key->size() != 16)
            throw ax::RuntimeError(kPinUnusable, IOPLib::kSource, "A key has 16 bytes.");
}

} // namespace

// Session 0 means that no channel is open. Members that need one call this before they look at
// their arguments, so a missing channel is reported ahead of a bad AID or key.
void FakeLoader::Channel() const
{
    if (m_script->session == 0)
        throw ax::RuntimeError(5, IOPLib::kSource, "No secure channel is open.");
}

bool FakeLoader::OpenSecureChannelEx(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek, int, int,
                                     int, int, int& session)
{
    // Keys are checked before Answer, so a wrong length is not recorded in the script and leaves
    // an open session as it was.
    CheckKeys({&auth, &mac, &kek});
    const bool ok = Answer("OpenSecureChannelEx");
    // A refused opening also ends the session that was open before. Numbers grow with each
    // success, so a number from an earlier channel does not match the new one in InstallEx.
    m_script->session = ok ? ++m_script->lastSession : 0;
    session = m_script->session;
    return ok;
}

bool FakeLoader::ReadCardData(QByteArray& data)
{
    const bool ok = Answer("ReadCardData");
    // On a refusal data keeps what the caller put in.
    if (ok)
        data = m_script->cardData;
    return ok;
}

bool FakeLoader::SelectAID(const QByteArray& aid)
{
    CheckAid(aid);
    // Selecting an application ends the secure channel even when the selection is then refused. An
    // AID of the wrong length raises before this and leaves the channel open.
    m_script->session = 0;
    return Answer("SelectAID");
}

bool FakeLoader::OpenSecureChannel(int, const QByteArray& auth, const QByteArray& mac, const QByteArray& kek)
{
    CheckKeys({&auth, &mac, &kek});
    const bool ok = Answer("OpenSecureChannel");
    // Keeps the session as OpenSecureChannelEx does, but the caller does not learn its number.
    m_script->session = ok ? ++m_script->lastSession : 0;
    return ok;
}

bool FakeLoader::ReplaceKeySet(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek)
{
    // The channel comes first: with none open this raises 5 even if the keys are wrong too. A
    // refusal leaves the session open.
    Channel();
    CheckKeys({&auth, &mac, &kek});
    return Answer("ReplaceKeySet");
}

bool FakeLoader::Delete(const QByteArray& aid)
{
    Channel();
    // An empty AID always fails, whatever the script says: Answer is called only for its record.
    // The card's last error is set to 6A88, if the card still exists, for the caller to read after
    // the false.
    if (aid.isEmpty()) {
        Answer("Delete");
        m_script->deletedAids << aid;
        if (auto card = m_card.lock()) {
            card->lastErrorCode = 0x6A88;
            card->lastErrorText = "Referenced data was not found. (6A88)";
        }
        return false;
    }
    CheckAid(aid);
    const bool ok = Answer("Delete");
    // Recorded after a refusal as well, so deletedAids lists what was asked for and not what was
    // removed.
    m_script->deletedAids << aid;
    return ok;
}

bool FakeLoader::Load(const QByteArray&, const QByteArray& packageAid)
{
    Channel();
    CheckAid(packageAid);
    return Answer("Load");
}

bool FakeLoader::InstallEx(const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&, int, int,
                           const QByteArray&, int session)
{
    Enter("InstallEx");
    // The caller names its session here, and a stale number or 0 gives false where the other
    // members raise through Channel. Such a call does not reach Answer, so the script neither
    // records nor counts it.
    if (session == 0 || session != m_script->session)
        return false;
    return Answer("InstallEx");
}

bool FakeLoader::Install(const QByteArray& package, const QByteArray& applet, const QByteArray&, int)
{
    // Uses whatever session is open, without a number from the caller. Both AIDs must have a valid
    // length before the script is asked.
    Channel();
    CheckAid(package);
    CheckAid(applet);
    return Answer("Install");
}

bool FakeLoader::EndSession()
{
    // The scripted answer is ignored: the session ends and the result is true even when EndSession
    // is listed as refused.
    Answer("EndSession");
    m_script->session = 0;
    return true;
}

// The gate of the card's members and of the objects on it. Planned faults raise from here, before
// the member has changed anything.
void FakeCard::Enter(const char* member)
{
    // Recorded first, so a call that is about to fail still shows in calls.
    calls << member;
    // A fault that wears off: with failures["Label"] at 2, two calls raise failNumber and the
    // third goes on. An entry in raises, checked next, has no count and raises each time.
    if (auto fault = failures.find(member); fault != failures.end() && fault->second > 0) {
        --fault->second;
        throw ax::RuntimeError(failNumber, RUDEdi::kSource, "Simulated fault");
    }
    RaiseFor(member);
    RUDEdi::Card::Enter(member);
}

// Raises the number planned for key, if there is one. Apart from Enter, the policy object calls it
// with keys that carry a PIN number, such as "SelectPin 2".
void FakeCard::RaiseFor(const QString& key) const
{
    auto it = raises.find(key);
    if (it == raises.end())
        return;
    std::string text = "Simulated failure";
    // A test's own text wins. Otherwise a number whose upper half is 0x8010, such as 0x80100069,
    // gets the description OsException has for it, and other numbers keep the general text.
    if (auto own = raiseTexts.find(key); own != raiseTexts.end())
        text = own->second.toStdString();
    else if ((static_cast<std::uint32_t>(it->second) & 0xFFFF0000U) == 0x80100000U) {
        const scu::OsException error(it->second);
        const char* description = error.DescriptionA();
        // A std::string must not be built from a null pointer, so a number without a description
        // gets an empty text.
        text = description ? description : "";
    }
    throw ax::RuntimeError(it->second, RUDEdi::kSource, text);
}

// Raises unless the object has a reader and its card is still there. Members call it after Enter,
// so their calls are recorded and planned faults come first even on an object that is not
// connected.
void FakeCard::Connected() const
{
    if (m_reader.isEmpty())
        throw ax::RuntimeError(91, RUDEdi::kSource, "The card object is not connected.");
    if (m_removed) {
        const scu::OsException error(kRemovedCard);
        const char* description = error.DescriptionA();
        throw ax::RuntimeError(kRemovedCard, RUDEdi::kSource, description ? description : "");
    }
}

bool FakeCard::Connect(const QString& reader)
{
    Enter("Connect");
    // An unknown reader is refused without touching the connection that may already exist.
    if (!readers.contains(reader))
        return false;
    m_reader = reader;
    m_removed = false;
    return true;
}

bool FakeCard::Disconnect()
{
    Enter("Disconnect");
    // Disconnect does not ask Connected, so it also succeeds on an object without a reader or with
    // its card gone.
    DropCollections();
    m_reader.clear();
    pinVerified = false;
    return true;
}

QString FakeCard::Label()
{
    Enter("Label");
    Connected();
    return label;
}

void FakeCard::SetLabel(const QString& value)
{
    // Reading and writing enter under the same name, so one planned fault for "Label" hits both,
    // and calls does not tell them apart.
    Enter("Label");
    Connected();
    // With labelWritesIgnored the call succeeds but the old label stays, which lets a test see
    // whether its subject reads the label back.
    if (!labelWritesIgnored)
        label = value;
}

std::int32_t FakeCard::PrivateFreeSpace()
{
    Enter("PrivateFreeSpace");
    Connected();
    // A PIN verified through either object will do: the card's own flag or the one of its I/O
    // object.
    if (!pinVerified && !iop->userPinVerified)
        throw ax::RuntimeError(RUDEdi::kUserPinNeeded, RUDEdi::kSource, "The user PIN must be verified first.");
    return privateFree;
}

std::int32_t FakeCard::PrivateTotalSpace()
{
    Enter("PrivateTotalSpace");
    Connected();
    if (!pinVerified && !iop->userPinVerified)
        throw ax::RuntimeError(RUDEdi::kUserPinNeeded, RUDEdi::kSource, "The user PIN must be verified first.");
    return privateTotal;
}

std::int32_t FakeCard::PublicFreeSpace()
{
    // Unlike the private figures, the public ones need a connection but no PIN.
    Enter("PublicFreeSpace");
    Connected();
    return publicFree;
}

std::int32_t FakeCard::PublicTotalSpace()
{
    Enter("PublicTotalSpace");
    Connected();
    return publicTotal;
}

IOPLib::CardPtr FakeCard::GetIOPCard()
{
    Enter("IOPCard");
    Connected();
    // Hands out the one I/O object the card keeps, so PIN results written by PinAnswer are visible
    // to everyone who holds it.
    return iop;
}

RUDEdi::PinPolicyPtr FakeCard::GetPinPolicy()
{
    Enter("PinPolicy");
    // A test's factory goes before the built-in policy. The built-in one keeps a reference to this
    // card and must not outlive it; with neither, the card counts as one without policies and
    // raises 438.
    if (policyFactory)
        return policyFactory();
    if (hasPolicy)
        return std::make_shared<FakePinPolicy>(*this);
    throw ax::RuntimeError(438, RUDEdi::kSource);
}

bool FakeCard::VerifyPin(const QString& pin, int pinNumber)
{
    Enter("VerifyPin");
    Connected();
    // Logged before the checks, so pinLog also shows PINs that are then refused as empty or too
    // long. Such a PIN raises and costs no try.
    pinLog << QString("VerifyPin %1 %2").arg(pinNumber).arg(pin);
    if (pin.isEmpty() || pin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // Number 1 has a PIN of its own only when persoPin is set; otherwise it falls through to the
    // plain false below, which leaves LastError alone.
    if (pinNumber == 1 && !persoPin.isEmpty()) {
        if (persoTriesLeft == 0)
            return PinAnswer(false, 0x6983);
        if (pin != persoPin) {
            --persoTriesLeft;
            // The tries left go into the low digit of the status: a wrong PIN with 3 tries left
            // leaves 2 and gives 0x63C2.
            return PinAnswer(false, 0x63C0 | persoTriesLeft);
        }
        persoTriesLeft = 3;
        return PinAnswer(true, 0);
    }
    if (pinNumber != 0)
        return false;
    // Once blocked, the right PIN is refused too, and no try is counted, so triesLeft does not go
    // below 0.
    if (triesLeft == 0)
        return PinAnswer(false, 0x6983);
    if (pin != userPin) {
        --triesLeft;
        // A wrong user PIN also takes back an earlier verification, in the card and in its I/O
        // object together.
        pinVerified = iop->userPinVerified = false;
        return PinAnswer(false, 0x63C0 | triesLeft);
    }
    // A right PIN restores all three tries, so only wrong ones in a row lead to the block.
    triesLeft = 3;
    pinVerified = iop->userPinVerified = true;
    return PinAnswer(true, 0);
}

// As the card objects: a PIN member's answer leaves its status word in the I/O object's LastError.
bool FakeCard::PinAnswer(bool accepted, std::int32_t status)
{
    iop->lastErrorCode = accepted ? 0 : status;
    // Four hex digits, padded with zeros and in capitals, as the texts below show them: 0x63C2
    // becomes "63C2".
    const QString word = QString("%1").arg(status, 4, 16, QChar('0')).toUpper();
    if (accepted)
        iop->lastErrorText = "The operation completed successfully.";
    else if (status == 0x6983)
        iop->lastErrorText = QString("The PIN is blocked. (%1)").arg(word);
    else
        iop->lastErrorText = QString("The PIN verification failed. (%1)").arg(word);
    return accepted;
}

// The unblock PIN against value: its tries as the card counts them.
bool FakeCard::UnblockPinMatches(const QString& value)
{
    // A used-up counter refuses even the right value, and nothing here brings it back.
    if (unblockTriesLeft == 0)
        return PinAnswer(false, 0x6983);
    if (value != unblockPin) {
        --unblockTriesLeft;
        return PinAnswer(false, 0x63C0 | unblockTriesLeft);
    }
    // The full count comes from unblockTries, which a test can set, while the user PIN goes back
    // to a fixed 3.
    unblockTriesLeft = unblockTries;
    return PinAnswer(true, 0);
}

bool FakeCard::ChangePin(const QString& oldPin, const QString& newPin)
{
    Enter("ChangePin");
    Connected();
    if (oldPin.isEmpty() || newPin.isEmpty())
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The PIN is empty.");
    // The old PIN goes through VerifyPin itself, so it appears in calls and pinLog, a wrong one
    // uses up a try, and a right one leaves the user PIN verified.
    if (!VerifyPin(oldPin, 0))
        return false;
    if (newPin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // Raises if the new PIN breaks the policy. The old PIN then stays in force, as userPin is set
    // only afterwards.
    RefusedForPolicy(0, newPin);
    userPin = newPin;
    return true;
}

bool FakeCard::UnblockPin(const QString& unblockPin, const QString& newPin)
{
    Enter("UnblockPin");
    Connected();
    // All lengths are checked before the unblock PIN is compared, so an unusable new PIN costs no
    // unblock try.
    if (unblockPin.isEmpty() || newPin.isEmpty() || unblockPin.size() > maxPinLength || newPin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    if (!UnblockPinMatches(unblockPin))
        return false;
    // By now the unblock PIN was right and its tries are restored. A new PIN refused here leaves
    // the user PIN and its try count as they were.
    RefusedForPolicy(0, newPin);
    userPin = newPin;
    // Lifts the block by giving the user PIN its three tries again. It does not mark the PIN as
    // verified; that takes a VerifyPin.
    triesLeft = 3;
    return true;
}

// As the card objects over the simulated Java cards: too short, too long or a
// class not allowed (64 01..64 03) raise 0x8010002A, a class minimum or the
// repeat limit (64 04, 64 05) the card library's cause.
void FakeCard::RefusedForPolicy(int number, const QString& pin) const
{
    // A test's own rule is asked first and applies even to a PIN number that has no policy.
    if (pinRule && !pinRule(number, pin))
        Raise(kPinPolicyRefused, "The card refused the PIN for its policy.");
    auto found = policies.find(number);
    // A record that was never written by FakePinPolicy::Write, or marked written by a test, puts
    // no limit on the PIN.
    if (found == policies.end() || !found->second.written)
        return;
    const FakePolicyRecord& p = found->second;
    // Policy lengths count UTF-8 bytes, whereas maxPinLength is compared with the QString's size:
    // "é" is one there and two here.
    const QByteArray bytes = pin.toUtf8();
    const auto size = static_cast<std::int32_t>(bytes.size());
    // A negative maxLength means that the record sets no maximum of its own.
    if (size < p.minLength || (p.maxLength >= 0 && size > p.maxLength))
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // Counts the bytes of the PIN for which the predicate holds; the class and repeat checks below
    // are all built on it.
    auto count = [&](const std::function<bool(unsigned char)>& which) {
        return static_cast<std::int32_t>(std::count_if(bytes.begin(), bytes.end(), [&](char c) {
            return which(static_cast<unsigned char>(c));
        }));
    };
    // A mask of 0 allows every class. Otherwise a single byte that shares no bit with the mask is
    // enough to refuse the PIN.
    if (p.allowedClasses && count([&](unsigned char c) { return !(cci::CharacterClassOf(c) & p.allowedClasses); }))
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    for (const auto& [mask, minimum] : p.required)
        if (count([&, m = mask](unsigned char c) { return (cci::CharacterClassOf(c) & m) != 0; }) < minimum)
            Raise(kPinPolicyRefused, "The card refused the PIN for its policy.");
    if (p.repeatLimit)
        for (char c : bytes)
            if (count([c](unsigned char other) { return other == static_cast<unsigned char>(c); }) > p.repeatLimit)
                Raise(kRepeatRefused, "The card refused the PIN for its policy.");
}

bool FakeCard::SetPin(int number, const QString& pin, int mode)
{
    Enter("SetPin");
    Connected();
    pinLog << QString("SetPin %1 %2 %3").arg(number).arg(pin).arg(mode);
    if (pin.isEmpty() || pin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // The policy is tested before anything is stored, so a refused PIN changes nothing. Neither an
    // old PIN nor a verification is asked for.
    RefusedForPolicy(number, pin);
    // Only number 0 has its PIN stored. For other numbers the call is logged and checked against
    // the policy, then accepted.
    if (number == 0) {
        userPin = pin;
        pinStatus = mode;
        triesLeft = 3;
    }
    return true;
}

bool FakeCard::InvalidatePin(int number)
{
    Enter("InvalidatePin");
    Connected();
    pinLog << QString("InvalidatePin %1").arg(number);
    // A refusal happens after logging and leaves the verification and pinStatus unchanged.
    if (invalidateRefused)
        return false;
    if (number == 0) {
        pinVerified = iop->userPinVerified = false;
        pinStatus = 0;
    }
    return true;
}

// The digital-ID objects --------------------------------------------------------

template <class Base>
QString FakeLabelled<Base>::Label()
{
    // Goes through the owning card's gate, so a fault planned for "Label" also hits the objects on
    // it, and their calls join the card's record. A connection is not required.
    m_card.Enter("Label");
    return label;
}

template <class Base>
void FakeLabelled<Base>::SetLabel(const QString& value)
{
    m_card.Enter("Label");
    label = value;
}

template <class Base>
void FakeLabelled<Base>::Delete()
{
    m_card.Enter("Delete");
    // The card lets go of its references here, and this object is destroyed with the last one.
    // Nothing may touch its members after this call.
    m_card.RemoveObject(this);
}

// The members of the template are defined in this source file, so other files can link only with
// the bases instantiated here; a new one needs its own line.
template class FakeLabelled<RUDEdi::PublicKey>;
template class FakeLabelled<RUDEdi::PrivateKey>;
template class FakeLabelled<RUDEdi::DataObj>;
template class FakeLabelled<RUDEdi::Cert>;

// Registers nothing and only answers whether the certificate would be taken: it must decode, and
// be either a CA certificate or the certificate of a present key pair on the card.
bool FakeCert::ExportToRegistry()
{
    m_card.Enter("ExportToRegistry");
    CSILib::CertPtr decoded = Decoded();
    if (!decoded)
        return false;
    for (int i = 0; i < decoded->ExtensionCount(); ++i) {
        const CSILib::ExtensionPtr& extension = decoded->ExtensionAt(i);
        // Matches the name and value as text, so it depends on the extension being printed the way
        // OpenSSL prints basic constraints.
        if (extension->Name() == "X509v3 Basic Constraints" && extension->Value().contains("CA:TRUE"))
            return true;
    }
    for (const auto& container : m_card.containers)
        for (const auto& pair : container->pairs)
            if (pair.present && pair.cert.get() == this)
                return true;
    return false;
}

QString FakeContainer::Label()
{
    m_card.Enter("Label");
    return label;
}

void FakeContainer::SetLabel(const QString& value)
{
    m_card.Enter("Label");
    label = value;
}

bool FakeContainer::IsDefault()
{
    m_card.Enter("IsDefault");
    // The card holds a single pointer to the default container, so making one the default takes
    // the role from the other with no flags to keep in step.
    return m_card.defaultContainer == this;
}

void FakeContainer::SetIsDefault(bool value)
{
    m_card.Enter("IsDefault");
    // The role can only be moved, not given up, so false raises 380 even for a container that is
    // not the default.
    if (!value)
        throw ax::RuntimeError(380, RUDEdi::kSource, "Another container is made the default instead.");
    m_card.defaultContainer = this;
}

// The pair number is checked here before it is used as an index; anything but 0 and 1 raises 5.
const FakeContainer::Pair& FakeContainer::At(int pair) const
{
    if (pair != 0 && pair != 1)
        throw ax::RuntimeError(5, RUDEdi::kSource, "Key pair 0 (exchange) or 1 (signature) expected.");
    return pairs[static_cast<std::size_t>(pair)];
}

bool FakeContainer::HasKeyPair(int pair)
{
    m_card.Enter("HasKeyPair");
    return At(pair).present;
}

void FakeContainer::Delete()
{
    m_card.Enter("Delete");
    // RemoveObject resets these same pointers while the loop runs. It takes a null one as nothing
    // to do, so pairs without all three objects need no test here.
    for (const Pair& pair : pairs) {
        m_card.RemoveObject(pair.cert.get());
        m_card.RemoveObject(pair.publicKey.get());
        m_card.RemoveObject(pair.privateKey.get());
    }
    // Comes last because it may destroy this container, whose pairs the loop above still reads.
    m_card.RemoveObject(this);
}

// The new container has the card's last place, and the caller gets a shared pointer to fill its
// pairs. Unlike RemoveObject, the method itself does not advance the change count.
std::shared_ptr<FakeContainer> FakeCard::AddContainer(const QString& text)
{
    containers.push_back(std::make_shared<FakeContainer>(*this, text));
    return containers.back();
}

// The certificate is not tied to a container: until a test puts it into a present pair, it is
// listed among the homeless ones.
std::shared_ptr<FakeCert> FakeCard::AddCert(const QString& text, const QByteArray& der)
{
    certificates.push_back(std::make_shared<FakeCert>(*this, text, der));
    return certificates.back();
}

std::shared_ptr<FakePublicKey> FakeCard::AddPublicKey(const QString& text)
{
    publicKeys.push_back(std::make_shared<FakePublicKey>(*this, text));
    return publicKeys.back();
}

std::shared_ptr<FakePrivateKey> FakeCard::AddPrivateKey(const QString& text)
{
    privateKeys.push_back(std::make_shared<FakePrivateKey>(*this, text));
    return privateKeys.back();
}

std::shared_ptr<FakeDataObj> FakeCard::AddDataObject(const QString& text)
{
    dataObjects.push_back(std::make_shared<FakeDataObj>(*this, text));
    return dataObjects.back();
}

namespace {

// Removes by address, so an object with the same label stays, and a list that does not hold the
// object is left unchanged.
template <class T>
void EraseFrom(std::vector<std::shared_ptr<T>>& list, const QObject* object)
{
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& held) { return held.get() == object; }),
               list.end());
}

} // namespace

// Takes an object out of each list and key pair that holds it. The object may be destroyed on the
// way, so from the first reset on the pointer is only compared and never followed.
void FakeCard::RemoveObject(const QObject* object)
{
    if (!object)
        return;
    // Moves the count that Collection::Items compares, so that loaded lists are loaded again on
    // their next use.
    ++*Changes();
    for (const auto& container : containers)
        for (auto& pair : container->pairs) {
            if (pair.cert.get() == object)
                pair.cert.reset();
            if (pair.publicKey.get() == object)
                pair.publicKey.reset();
            if (pair.privateKey.get() == object)
                pair.privateKey.reset();
        }
    // Without this the card would keep pointing to a container that no longer exists.
    if (defaultContainer == object)
        defaultContainer = nullptr;
    EraseFrom(containers, object);
    EraseFrom(certificates, object);
    EraseFrom(publicKeys, object);
    EraseFrom(privateKeys, object);
    EraseFrom(dataObjects, object);
}

void FakeCard::Refresh()
{
    Enter("Refresh");
    Connected();
    // Only the kept collections go. The objects stay on the card and are listed again when a
    // collection is next asked for.
    DropCollections();
}

// Empties the card of its objects after dropping the collections that list them. The label, the
// PINs and their counters stay as they are.
void FakeCard::Clear()
{
    Enter("Clear");
    Connected();
    DropCollections();
    containers.clear();
    certificates.clear();
    publicKeys.clear();
    privateKeys.clear();
    dataObjects.clear();
    // The pointer does not own the container, so it has to be reset along with the list.
    defaultContainer = nullptr;
}

namespace {

// Copies the typed pointers into a list of QObject pointers. The collection thereby shares
// ownership, and its items outlive their removal from the card until it reloads.
template <class T>
RUDEdi::Collection::Objects Objects(const std::vector<std::shared_ptr<T>>& list)
{
    return RUDEdi::Collection::Objects(list.begin(), list.end());
}

// Those of the list that no present key pair refers to.
template <class T, class Member>
RUDEdi::Collection::Objects Homeless(const FakeCard& card, const std::vector<std::shared_ptr<T>>& list,
                                     Member member)
{
    RUDEdi::Collection::Objects found;
    for (const auto& object : list) {
        bool referred = false;
        for (const auto& container : card.containers)
            for (const auto& pair : container->pairs)
                referred = referred || (pair.present && (pair.*member).get() == object.get());
        if (!referred)
            found.push_back(object);
    }
    return found;
}

} // namespace

std::function<RUDEdi::Collection::Objects()> FakeCard::Loader(const QString& kind)
{
    // Checked now, so that asking for a collection fails at once without a connection, and again
    // at each load, since the card may have been disconnected or pulled in between.
    Connected();
    return [this, kind]() -> RUDEdi::Collection::Objects {
        // Each load is recorded under the kind, the name that CollectionOf enters too, so a first
        // request followed by one load leaves two entries in calls.
        Enter(kind.toUtf8().constData());
        Connected();
        if (kind == "Containers")
            return Objects(containers);
        if (kind == "Certificates")
            return Objects(certificates);
        if (kind == "PublicKeys")
            return Objects(publicKeys);
        if (kind == "PrivateKeys")
            return Objects(privateKeys);
        if (kind == "DataObjects")
            return Objects(dataObjects);
        if (kind == "HomelessCertificates")
            return Homeless(*this, certificates, &FakeContainer::Pair::cert);
        if (kind == "HomelessPublicKeys")
            return Homeless(*this, publicKeys, &FakeContainer::Pair::publicKey);
        // Only HomelessPrivateKeys is left here, as CollectionOf has already refused unknown
        // names.
        return Homeless(*this, privateKeys, &FakeContainer::Pair::privateKey);
    };
}

// There is no cache to drop, so the function only leaves a trace in calls. CollectionOf hands it
// to the PrivateKeys collection alone, whose Refresh runs it.
std::function<void()> FakeCard::CacheDropper()
{
    return [this] { Enter("PrivateKeys.Refresh"); };
}

bool FakeCard::ChangeUnblockPin(const QString& current, const QString& newPin)
{
    Enter("ChangeUnblockPin");
    Connected();
    if (current.isEmpty() || newPin.isEmpty() || current.size() > maxPinLength || newPin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // The current value is tested with the same counter as in UnblockPin, so wrong guesses in
    // either member add up.
    if (!UnblockPinMatches(current))
        return false;
    // The unblock PIN has its own policy under number 2; the user PIN's is under 0.
    RefusedForPolicy(2, newPin);
    unblockPin = newPin;
    return true;
}

// Starts on the user PIN's record. Setters change m_record only, and the card sees nothing of it
// before Write.
FakePinPolicy::FakePinPolicy(FakeCard& card) : m_card(card), m_record(card.policies[0]) {}

std::int32_t FakePinPolicy::MaxLength()
{
    m_card.RaiseFor(QString("MaxLength %1").arg(m_selected));
    // A record without a maximum reports the card's: with maxLength -1 and maxPinLength 8 this
    // gives 8.
    return m_record.maxLength < 0 ? m_card.maxPinLength : m_record.maxLength;
}

QStringList FakePinPolicy::Description()
{
    m_card.Enter("Description");
    return m_card.policyLines[m_selected];
}

void FakePinPolicy::SelectPin(int number)
{
    m_card.Enter("SelectPin");
    // Enter has handled faults planned for any "SelectPin"; this adds those for one number, such
    // as "SelectPin 2".
    m_card.RaiseFor(QString("SelectPin %1").arg(number));
    if (number != 0 && number != 2)
        throw ax::RuntimeError(5, RUDEdi::kSource, "PIN number 0 (user) or 2 (unblock) expected.");
    m_selected = number;
    // Replaces the record being edited, so changes that were not written before the switch are
    // lost.
    m_record = m_card.policies[number];
}

void FakePinPolicy::SetFlags(std::int32_t value)
{
    if (value < 0 || value > 0xFF)
        throw ax::RuntimeError(380, RUDEdi::kSource);
    m_record.flags = value;
}

std::int32_t FakePinPolicy::RequiredClasses(int index, bool minimum)
{
    if (index < 0 || index > 7)
        throw ax::RuntimeError(9, RUDEdi::kSource);
    // Up to eight entries can exist. One that is within this range but not set reads as 0 instead
    // of raising.
    if (static_cast<std::size_t>(index) >= m_record.required.size())
        return 0;
    const auto& [mask, least] = m_record.required[static_cast<std::size_t>(index)];
    return minimum ? least : mask;
}

void FakePinPolicy::SetRequiredClasses(const QVariantList& entries)
{
    if (entries.size() % 2 || entries.size() > 16)
        throw ax::RuntimeError(5, RUDEdi::kSource, "Up to 8 pairs of class mask and minimum.");
    // Collected apart from the record, so an invalid entry further down the list raises without
    // leaving half of the new pairs in place.
    std::vector<std::pair<std::int32_t, std::int32_t>> required;
    for (qsizetype i = 0; i < entries.size(); i += 2) {
        bool maskOk = false, minimumOk = false;
        const int mask = entries[i].toInt(&maskOk), minimum = entries[i + 1].toInt(&minimumOk);
        if (!maskOk || !minimumOk || mask < 0 || mask > 0xFF || minimum < 0 || minimum > 0xFF)
            throw ax::RuntimeError(380, RUDEdi::kSource);
        // A pair with a 0 in it demands nothing and is left out, so later entries move up: 1, 2,
        // 4, 0, 8, 1 is kept as (1, 2) and (8, 1).
        if (mask && minimum)
            required.emplace_back(mask, minimum);
    }
    m_record.required = std::move(required);
}

// Puts the edited record into the card, from where RefusedForPolicy applies it to later PINs.
// Needs a connected card and a verified user PIN, and writes nothing if the record is
// inconsistent.
void FakePinPolicy::Write()
{
    m_card.Connected();
    if (!m_card.pinVerified)
        throw ax::RuntimeError(RUDEdi::kUserPinNeeded, RUDEdi::kSource, "The user PIN must be verified first.");
    // Taken through MaxLength, so an unset maximum is judged as the card's own, and a fault
    // planned for "MaxLength 0" also makes the write fail.
    const std::int32_t maxLength = MaxLength();
    bool consistent = m_record.minLength > 0 && maxLength >= m_record.minLength && maxLength <= m_card.maxPinLength &&
                      !(m_record.allowedClasses & ~0x3F) && m_record.repeatLimit >= 0 && m_record.repeatLimit <= 126;
    // A class can only be demanded if it is allowed: mask 3 with allowedClasses 1 leaves bit 2
    // over and makes the policy inconsistent. With allowedClasses 0, any demand does.
    for (const auto& [mask, minimum] : m_record.required)
        consistent = consistent && !(mask & ~m_record.allowedClasses) && minimum <= 126;
    if (!consistent)
        Raise(kInvalidPolicy, "The PIN policy is inconsistent.");
    // Without this mark RefusedForPolicy would pass over the record.
    m_record.written = true;
    m_card.policies[m_selected] = m_record;
}

// The fake file system's doors.

void FakeFileSystem::Enter(const char* member, const QString& call)
{
    // The text with arguments serves calls and failures, the bare name serves raises. A fault can
    // thus be set for "ReadBinary 0 16" alone, and a lasting one for "ReadBinary" as a whole.
    const QString recorded = call.isEmpty() ? QString(member) : call;
    calls << recorded;
    if (auto fault = failures.find(recorded); fault != failures.end() && fault->second > 0) {
        --fault->second;
        throw ax::RuntimeError(failNumber, IOPLib::kSource, "Simulated fault");
    }
    auto it = raises.find(member);
    if (it == raises.end())
        return;
    std::string text = "Simulated failure";
    if ((static_cast<std::uint32_t>(it->second) & 0xFFFF0000U) == 0x80100000U) {
        const scu::OsException error(it->second);
        const char* description = error.DescriptionA();
        text = description ? description : "";
    }
    throw ax::RuntimeError(it->second, IOPLib::kSource, text);
}

// Returns the verdict and leaves the matching status in the I/O object's last error, so a success
// wipes out the code of an earlier refusal.
bool FakeFileSystem::Answer(bool accepted, std::int32_t code)
{
    m_card.lastErrorCode = accepted ? 0 : code;
    m_card.lastErrorText = accepted ? "The operation completed successfully." : "Simulated refusal";
    return accepted;
}

void FakeFileSystem::FindFile(const QString& path, IOPLib::FileInfo& info, bool& found)
{
    Enter("FindFile", "FindFile " + path);
    // The path becomes current even if nothing is found there; FindEntry then finds nothing and
    // ReadBinary is refused until another FindFile.
    m_current = path;
    found = false;
    // A directory goes before a file of the same path. When neither exists, found is false and
    // info is left as it was.
    if (auto dir = directories.find(path); dir != directories.end()) {
        found = true;
        info.SetFileKind(IOPLib::ftDirectory);
        info.SetFileSize(dir->second.size);
        info.SetNumFiles(static_cast<int>(dir->second.entries.size()));
    } else if (auto file = files.find(path); file != files.end()) {
        found = true;
        info.SetFileKind(IOPLib::ftFile);
        info.SetFileSize(static_cast<int>(file->second.data.size()));
    }
}

void FakeFileSystem::FindEntry(int number, IOPLib::FileInfo& info, bool& found)
{
    Enter("FindEntry", QString("FindEntry %1").arg(number));
    auto dir = directories.find(m_current);
    // Entries are numbered from 1 within the directory that the last FindFile selected. With 2
    // entries, 0 and 3 give found false rather than an error.
    found = dir != directories.end() && number >= 1 && number <= static_cast<int>(dir->second.entries.size());
    if (found) {
        const FakeDirectory::Entry& e = dir->second.entries[static_cast<std::size_t>(number - 1)];
        info.SetFileId(e.id);
        info.SetFileKind(e.kind);
        info.SetFileSize(e.size);
    }
}

bool FakeFileSystem::ReadBinary(int offset, int length, QByteArray& buffer)
{
    Enter("ReadBinary", QString("ReadBinary %1 %2").arg(offset).arg(length));
    auto file = files.find(m_current);
    // The checks run in a fixed order, file selected, PIN, range, and the first to fail sets the
    // status. The buffer is filled only when all have passed.
    if (file == files.end())
        return Answer(false, 0x6986);
    if (file->second.needsPin && !m_card.userPinVerified)
        return Answer(false, 0x6982);
    // A read must lie wholly inside the file: with 10 bytes, offset 8 and length 4 are refused,
    // while offset 8 and length 2 reach the end exactly.
    if (offset < 0 || length < 0 || offset + length > file->second.data.size())
        return Answer(false, 0x6B00);
    buffer = file->second.data.mid(offset, length);
    return Answer(true, 0);
}

// This and the next two members raise without passing Enter, so attempts to change files leave no
// entry in calls.
bool FakeFileSystem::CreateFile(QObject*) { throw ax::RuntimeError(438, IOPLib::kSource); }

bool FakeFileSystem::DeleteFile(int) { throw ax::RuntimeError(438, IOPLib::kSource); }

bool FakeFileSystem::WriteBinary(int, const QByteArray&) { throw ax::RuntimeError(438, IOPLib::kSource); }

bool FakeFileSystem::VerifyTransportKey(int number, const QByteArray& key)
{
    Enter("VerifyTransportKey");
    // A wrong length or number raises; only a well-formed key that differs is answered with false.
    if (key.size() != 8)
        throw ax::RuntimeError(kPinUnusable, IOPLib::kSource);
    if (number != 255)
        throw ax::RuntimeError(5, IOPLib::kSource);
    // A wrong key also takes back an earlier success, which ChangeUnblockKey depends on.
    transportVerified = key == transportKey;
    return Answer(transportVerified, 0x63C0);
}

bool FakeFileSystem::VerifyCHV(int number, const QByteArray& pin)
{
    Enter("VerifyCHV");
    if (pin.size() != 8)
        throw ax::RuntimeError(kPinUnusable, IOPLib::kSource);
    if (number != 1 && number != 2)
        throw ax::RuntimeError(5, IOPLib::kSource);
    // Only compares: no tries are counted, and userPinVerified, which ReadBinary asks for, is not
    // set.
    return Answer(chv[number] == pin, 0x63C0);
}

bool FakeFileSystem::ChangeUnblockKey(int number, const QByteArray& newKey)
{
    Enter("ChangeUnblockKey");
    if (newKey.size() != 8)
        throw ax::RuntimeError(kPinUnusable, IOPLib::kSource);
    if (number != 1 && number != 2)
        throw ax::RuntimeError(5, IOPLib::kSource);
    // The transport key has to be verified first. The arguments are checked before that, so a
    // malformed call raises even without it.
    if (!transportVerified)
        return Answer(false, 0x6982);
    unblockKeys[number] = newKey;
    return Answer(true, 0);
}

// Another card object over a FakeCard ---------------------------------------------

// Each member runs the card's own with this object's connection in the card's
// place, and puts the card's back after it.
class FakeCardObject final : public RUDEdi::Card {
public:
    // Shares ownership of the card, which therefore lives at least as long as each object made
    // over it.
    explicit FakeCardObject(std::shared_ptr<FakeCard> card) : m_card(std::move(card)) {}

    // Gives 0 only while this object has a reader and the card was not pulled since its own
    // connect; the card's other objects do not matter.
    std::int32_t State() const override { return m_reader.isEmpty() || Removed() ? 1 : 0; }
    bool Connect(const QString& reader) override
    {
        return As([&] {
            const bool connected = m_card->Connect(reader);
            // Read back before As restores the card's own reader. After a refusal it is still this
            // object's former reader, so an earlier connection survives.
            m_reader = m_card->m_reader;
            if (connected)
                m_pulls = m_card->m_pulls;
            return connected;
        });
    }
    bool Disconnect() override
    {
        // Does not run the card's Disconnect, which would also drop the collections kept by the
        // card itself. The verified PIN is shared, however, and is lost for the other objects as
        // well.
        m_card->Enter("Disconnect");
        DropCollections();
        m_reader.clear();
        m_card->pinVerified = false;
        return true;
    }
    QString Label() override { return As([&] { return m_card->Label(); }); }
    void SetLabel(const QString& value) override { As([&] { m_card->SetLabel(value); }); }
    std::int32_t PrivateFreeSpace() override { return As([&] { return m_card->PrivateFreeSpace(); }); }
    std::int32_t PublicFreeSpace() override { return As([&] { return m_card->PublicFreeSpace(); }); }
    std::int32_t PrivateTotalSpace() override { return As([&] { return m_card->PrivateTotalSpace(); }); }
    std::int32_t PublicTotalSpace() override { return As([&] { return m_card->PublicTotalSpace(); }); }
    bool IsPersonalized() override { return As([&] { return m_card->IsPersonalized(); }); }
    bool CryptoAPIEnabled() override { return As([&] { return m_card->CryptoAPIEnabled(); }); }
    bool PKCS11Enabled() override { return As([&] { return m_card->PKCS11Enabled(); }); }
    bool KeyGenOnCard() override { return As([&] { return m_card->KeyGenOnCard(); }); }
    bool ProtectedMode() override { return As([&] { return m_card->ProtectedMode(); }); }
    std::int32_t PersoCheck() override { return As([&] { return m_card->PersoCheck(); }); }
    std::int16_t MaxPinLength() override { return As([&] { return m_card->MaxPinLength(); }); }
    IOPLib::CardPtr GetIOPCard() override { return As([&] { return m_card->GetIOPCard(); }); }
    RUDEdi::PinPolicyPtr GetPinPolicy() override { return As([&] { return m_card->GetPinPolicy(); }); }
    void Refresh() override
    {
        As([&] { m_card->Refresh(); });
        // The call above dropped the card's own collections; this object keeps a separate set. If
        // the card's member raises, that set stays.
        DropCollections();
    }
    void Clear() override
    {
        As([&] { m_card->Clear(); });
        DropCollections();
    }
    bool VerifyPin(const QString& pin, int pinNumber) override
    {
        return As([&] { return m_card->VerifyPin(pin, pinNumber); });
    }
    bool ChangePin(const QString& oldPin, const QString& newPin) override
    {
        return As([&] { return m_card->ChangePin(oldPin, newPin); });
    }
    bool UnblockPin(const QString& unblockPin, const QString& newPin) override
    {
        return As([&] { return m_card->UnblockPin(unblockPin, newPin); });
    }
    bool SetPin(int number, const QString& pin, int mode) override
    {
        return As([&] { return m_card->SetPin(number, pin, mode); });
    }
    bool InvalidatePin(int number) override { return As([&] { return m_card->InvalidatePin(number); }); }
    std::int32_t PinStatus(int number) override { return As([&] { return m_card->PinStatus(number); }); }
    bool ChangeUnblockPin(const QString& current, const QString& newPin) override
    {
        return As([&] { return m_card->ChangeUnblockPin(current, newPin); });
    }

protected:
    std::function<RUDEdi::Collection::Objects()> Loader(const QString& kind) override
    {
        auto load = As([&] { return m_card->Loader(kind); });
        // The loader runs later, when the connection that As put in above has long been taken out
        // again, so each load has to be wrapped anew.
        return [this, load = std::move(load)] { return As(load); };
    }
    std::function<void()> CacheDropper() override
    {
        auto drop = m_card->CacheDropper();
        return [this, drop = std::move(drop)] { As(drop); };
    }

private:
    // The card's count goes up with each pull. An object connected at 2 counts as removed once it
    // is 3, while one that connects afterwards at 3 is not.
    bool Removed() const { return m_pulls != m_card->m_pulls; }
    // Runs member with this object's reader and removed state in the card, so the card's own
    // checks judge this connection. All members that need the connection go through it.
    template <class F>
    auto As(F&& member) const -> decltype(member())
    {
        FakeCard& card = *m_card;
        struct Put {
            FakeCard& card;
            QString reader;
            bool removed;
            // Restoring in a destructor also covers a member that raises; otherwise the card would
            // be left with this object's connection.
            ~Put()
            {
                card.m_reader = reader;
                card.m_removed = removed;
            }
        } back{card, std::exchange(card.m_reader, m_reader), std::exchange(card.m_removed, Removed())};
        return member();
    }

    std::shared_ptr<FakeCard> m_card;
    QString m_reader;
    int m_pulls = 0; // the card's RemoveCard count at this object's connect
};

std::shared_ptr<RUDEdi::Card> FakeCard::NewObject()
{
    // shared_from_this needs a card that is already held by a shared_ptr; one on the stack would
    // throw bad_weak_ptr. The new object starts without a reader, whatever the card's own state
    // is.
    return std::make_shared<FakeCardObject>(shared_from_this());
}

} // namespace cardobjects::testing
