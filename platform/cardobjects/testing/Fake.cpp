/*
 * Plays the card, its IOP card and its applet loader from plain fields that a test sets and
 * inspects. FakeCard's calls pass through Enter first, which logs them and raises any scripted
 * error; those that need a card check the connection only after that, so a failing call is logged
 * too. Connect stores the reader name that the connection check relies on, and VerifyPin sets the
 * flag that the private space members require. FakeLoader keeps its log, refusals and current
 * session in a script object.
 */
#include "cardobjects/Fake.h"

#include "ax/Error.h"

#include <algorithm>

namespace cardobjects::testing {
namespace {

constexpr long kPinUnusable = static_cast<std::int32_t>(0x8010002AU);

} // namespace

IOPLib::StatusPtr FakeSystem::GetStatus()
{
    return std::make_shared<IOPLib::Status>(succeeded, code, description);
}

IOPLib::StatusPtr FakeIopCard::GetLastError()
{
    return std::make_shared<IOPLib::Status>(true, 0, "The operation completed successfully.");
}

IOPLib::FileSystemPtr FakeIopCard::GetFileSystem()
{
    Enter("FileSystem");
    throw ax::RuntimeError(438, IOPLib::kSource);
}

IOPLib::SecurityPtr FakeIopCard::GetSecurity()
{
    Enter("Security");
    throw ax::RuntimeError(438, IOPLib::kSource);
}

bool FakeIopCard::BeginTransaction()
{
    // The depth counts nested transactions, so each successful EndTransaction undoes one begin; an
    // end at depth 0 answers False and leaves the count at 0.
    Enter("BeginTransaction");
    ++transactionDepth;
    return true;
}

bool FakeIopCard::EndTransaction()
{
    Enter("EndTransaction");
    if (transactionDepth == 0)
        return false;
    --transactionDepth;
    return true;
}

bool FakeIopCard::SendCommand(int cla, int ins, int p1, int p2, const QByteArray& data, int le)
{
    Enter("SendCommand");
    (void)le;
    QByteArray command;
    for (int byte : {cla, ins, p1, p2})
        command.append(static_cast<char>(byte));
    // Each entry is the four header bytes followed by the data, with no length byte and no
    // expected length. Header values are cut to their low 8 bits.
    commands << command + data;
    return true;
}

bool FakeIopCard::KeySizeSupported(int index)
{
    Enter("KeySizeSupported");
    return std::find(keySizes.begin(), keySizes.end(), index) != keySizes.end();
}

bool FakeLoader::Answer(const char* member)
{
    // The call is logged before the refusal is looked up, so refused members appear in the
    // script's calls as well.
    Enter(member);
    m_script->calls << member;
    return !m_script->refused.contains(member);
}

bool FakeLoader::OpenSecureChannelEx(const QByteArray&, const QByteArray&, const QByteArray&, int, int, int, int,
                                     int& session)
{
    const bool ok = Answer("OpenSecureChannelEx");
    // Ids are not reused: with lastSession at 1, an accepted open gives 2, a refused one sets the
    // session to 0, and the next accepted one gives 3. An InstallEx still holding 2 then answers
    // False.
    m_script->session = ok ? ++m_script->lastSession : 0;
    session = m_script->session;
    return ok;
}

bool FakeLoader::ReadCardData(QByteArray& data)
{
    const bool ok = Answer("ReadCardData");
    // On a refusal the caller's data stays as it was.
    if (ok)
        data = m_script->cardData;
    return ok;
}

bool FakeLoader::SelectAID(const QByteArray&)
{
    // Selecting an applet drops the session even when the selection itself is refused.
    m_script->session = 0;
    return Answer("SelectAID");
}

bool FakeLoader::OpenSecureChannel(int, const QByteArray&, const QByteArray&, const QByteArray&)
{
    const bool ok = Answer("OpenSecureChannel");
    // This also starts a new session, but the caller gets no id, and an id from an earlier
    // OpenSecureChannelEx stops matching.
    m_script->session = ok ? ++m_script->lastSession : 0;
    return ok;
}

bool FakeLoader::ReplaceKeySet(const QByteArray&, const QByteArray&, const QByteArray&) { return Answer("ReplaceKeySet"); }
bool FakeLoader::Delete(const QByteArray&) { return Answer("Delete"); }
bool FakeLoader::Load(const QByteArray&, const QByteArray&) { return Answer("Load"); }

bool FakeLoader::InstallEx(const QByteArray&, const QByteArray&, const QByteArray&, const QByteArray&, int, int,
                           const QByteArray&, int session)
{
    Enter("InstallEx");
    // Zero stands for no session, so it has to be ruled out separately; otherwise it would match a
    // closed one. A mismatch returns before Answer, so the script's calls do not show it.
    if (session == 0 || session != m_script->session)
        return false;
    return Answer("InstallEx");
}

bool FakeLoader::Install(const QByteArray&, const QByteArray&, const QByteArray&, int) { return Answer("Install"); }

bool FakeLoader::EndSession()
{
    // The answer is ignored: a scripted refusal is logged, yet the session still ends and the
    // result is True.
    Answer("EndSession");
    m_script->session = 0;
    return true;
}

void FakeCard::Enter(const char* member)
{
    // Logging comes before the raise, so a test can see that a failing member was reached. The
    // base class's Enter runs only when nothing is raised.
    calls << member;
    auto it = raises.find(member);
    if (it != raises.end())
        throw ax::RuntimeError(it->second, RUDEdi::kSource, "Simulated failure");
    RUDEdi::Card::Enter(member);
}

void FakeCard::Connected() const
{
    if (m_reader.isEmpty())
        throw ax::RuntimeError(91, RUDEdi::kSource, "The card object is not connected.");
}

bool FakeCard::Connect(const QString& reader)
{
    Enter("Connect");
    if (!readers.contains(reader))
        return false;
    m_reader = reader;
    return true;
}

bool FakeCard::Disconnect()
{
    Enter("Disconnect");
    m_reader.clear();
    // The verification belongs to the connection, so a later Connect starts without it. The tries
    // left are kept.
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
    // Reading and writing share the name "Label", so one entry in raises fails both and the log
    // does not tell them apart.
    Enter("Label");
    Connected();
    label = value;
}

std::int32_t FakeCard::PrivateFreeSpace()
{
    Enter("PrivateFreeSpace");
    Connected();
    // The connection is checked first, so a disconnected card raises 91 here and not
    // kUserPinNeeded.
    if (!pinVerified)
        throw ax::RuntimeError(RUDEdi::kUserPinNeeded, RUDEdi::kSource, "The user PIN must be verified first.");
    return privateFree;
}

std::int32_t FakeCard::PrivateTotalSpace()
{
    Enter("PrivateTotalSpace");
    Connected();
    if (!pinVerified)
        throw ax::RuntimeError(RUDEdi::kUserPinNeeded, RUDEdi::kSource, "The user PIN must be verified first.");
    return privateTotal;
}

std::int32_t FakeCard::PublicFreeSpace()
{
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
    return iop;
}

RUDEdi::PinPolicyPtr FakeCard::GetPinPolicy()
{
    Enter("PinPolicy");
    throw ax::RuntimeError(438, RUDEdi::kSource);
}

std::int32_t FakeCard::CountOf(const QString& kind)
{
    // The kind doubles as the member name, so calls and raises refer to a collection by its kind.
    // A kind without an entry in counts is taken as empty.
    Enter(kind.toUtf8().constData());
    Connected();
    auto it = counts.find(kind);
    return it == counts.end() ? 0 : it->second;
}

bool FakeCard::VerifyPin(const QString& pin, int pinNumber)
{
    Enter("VerifyPin");
    Connected();
    // The length is checked before the tries, so an unusable PIN raises without using one up, even
    // on a blocked card.
    if (pin.isEmpty() || pin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    if (pinNumber != 0)
        return false;
    // A blocked PIN is refused before the comparison, so the right PIN fails as well.
    if (triesLeft == 0)
        return false;
    if (pin != userPin) {
        --triesLeft;
        pinVerified = false;
        return false;
    }
    triesLeft = 3;
    pinVerified = true;
    return true;
}

bool FakeCard::ChangePin(const QString& oldPin, const QString& newPin)
{
    Enter("ChangePin");
    // The old PIN goes through VerifyPin: a wrong one costs a try, a right one restores all three
    // and leaves the PIN verified, even if the new PIN is then found unusable. The log shows both
    // ChangePin and VerifyPin.
    if (!VerifyPin(oldPin, 0))
        return false;
    if (newPin.isEmpty() || newPin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    userPin = newPin;
    return true;
}

bool FakeCard::UnblockPin(const QString& unblockPin, const QString& newPin)
{
    Enter("UnblockPin");
    Connected();
    (void)unblockPin;
    userPin = newPin;
    triesLeft = 3;
    return true;
}

bool FakeCard::SetPin(int number, const QString& pin, int mode)
{
    Enter("SetPin");
    Connected();
    if (pin.isEmpty() || pin.size() > maxPinLength)
        throw ax::RuntimeError(kPinUnusable, RUDEdi::kSource, "The card cannot take this PIN.");
    // Other PIN numbers pass the same length check but change no state.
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
    if (number == 0) {
        pinVerified = false;
        pinStatus = 0;
    }
    return true;
}

} // namespace cardobjects::testing
