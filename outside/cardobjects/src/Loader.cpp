// The card manager object over the card I/O layer's secure channel.
#include "Connection.h"
#include "Errors.h"

#include "ax/Error.h"
#include "iop/Lock.h"
#include "scu/SecureArray.h"

#include <atomic>

namespace IOPLib {

// Works like Card::Enter, but on the loader's own table, which NewLoader fills from the card's.
void Loader::Enter(const char* member) const
{
    auto it = m_raises.find(member);
    if (it != m_raises.end())
        throw ax::RuntimeError(it->second, kSource, "Simulated failure");
}

LoaderPtr Card::NewLoader()
{
    // A simulated failure set for "Loader" stops the creation itself. The others are handed to the
    // new loader once, here, so entries added to the card later do not reach it.
    Enter("Loader");
    LoaderPtr loader = MakeLoader();
    for (const auto& [member, number] : m_raises)
        loader->RaiseOn(member, number);
    return loader;
}

} // namespace IOPLib

namespace cardobjects::detail {
namespace {

using IOPLib::kSource;

// Channel numbers, unique in the process.
std::atomic<int> g_lastSession{0};

scu::Blob Bytes(const QByteArray& bytes)
{
    return scu::Blob(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

// Requires exactly 16 bytes. Callers build their keys before touching the channel, so a wrong
// length throws and changes nothing.
scu::SecureBytes Key(const QByteArray& key)
{
    if (key.size() != 16)
        throw ax::RuntimeError(kPinUnusable, kSource, "A card manager key is 16 bytes.");
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(key.constData()), 16);
}

// Accepts 5 to 16 bytes; 4 or 17 throw. An empty value passes only with emptyAllowed, which
// DoInstall uses for the optional instance AID.
scu::Blob Aid(const QByteArray& aid, bool emptyAllowed = false)
{
    if ((aid.isEmpty() && !emptyAllowed) || (!aid.isEmpty() && (aid.size() < 5 || aid.size() > 16)))
        throw ax::RuntimeError(5, kSource, "An AID is 5 to 16 bytes.");
    return Bytes(aid);
}

// Returns the value unchanged, so that it can be checked within a call's arguments; what begins
// the error text, as in "A key index runs from 0 to 255."
int Byte(int value, const char* what)
{
    if (value < 0 || value > 0xFF)
        throw ax::RuntimeError(5, kSource, std::string(what) + " runs from 0 to 255.");
    return value;
}

// Card manager commands over a secure channel. The usual order is SelectAID, then one of the two
// open methods, then Delete, Load or an install, then EndSession. The connection's loaderSession
// holds the number of the open channel, or 0 for none, and lives in the connection, not in this
// object.
class RealIopLoader final : public IOPLib::Loader {
public:
    explicit RealIopLoader(ConnectionPtr connection) : m_c(std::move(connection)) {}

    bool SelectAID(const QByteArray& aid) override
    {
        Enter("SelectAID");
        // Checked before the channel is closed, so a malformed AID throws and leaves an open
        // channel usable.
        const scu::Blob bytes = Aid(aid);
        return Refusal([&] {
            // The card ends its channel on a selection.
            Visa().CloseSecureChannel();
            // Cleared before the selection, so that even a refused SelectAID leaves no session and
            // the channel must be opened again.
            m_c->loaderSession = 0;
            Visa().SelectAID(bytes.data(), static_cast<BYTE>(bytes.size()));
        });
    }

    bool OpenSecureChannel(int keySet, const QByteArray& auth, const QByteArray& mac, const QByteArray& kek) override
    {
        Enter("OpenSecureChannel");
        int session = 0;
        // Fixed choices: a MAC and key index 0. The number in session is dropped, but Open has
        // also stored it in the connection, which is what RequireChannel reads.
        return Open(auth, mac, kek, Byte(keySet, "A key set version"), iop::CVisaOP::kMac, 0, session);
    }

    bool OpenSecureChannelEx(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek, int keySetVersion,
                             int securityLevel, int keyIndex, int reserved, int& session) override
    {
        Enter("OpenSecureChannelEx");
        // Checked before the cast to BYTE below, which would otherwise turn 257 into 1.
        if (securityLevel != iop::CVisaOP::kNoMac && securityLevel != iop::CVisaOP::kMac)
            throw ax::RuntimeError(5, kSource, "Security level 0 (no MAC) or 1 (a MAC on every command).");
        if (reserved != 0)
            throw ax::RuntimeError(5, kSource, "The reserved option is 0.");
        return Open(auth, mac, kek, Byte(keySetVersion, "A key set version"), static_cast<BYTE>(securityLevel),
                    Byte(keyIndex, "A key index"), session);
    }

    bool ReplaceKeySet(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek) override
    {
        Enter("ReplaceKeySet");
        const scu::SecureBytes a = Key(auth), m = Key(mac), k = Key(kek);
        RequireChannel();
        // The version comes from Visa().KeySetVersion(), not from the caller, who supplies only
        // the three new keys.
        return Refusal([&] { Visa().PutKeySet(Visa().KeySetVersion(), a, m, k); });
    }

    bool Delete(const QByteArray& aid) override
    {
        Enter("Delete");
        // Comes before the test for an empty AID, so without a channel even an empty AID throws
        // and does not answer false.
        RequireChannel();
        if (aid.isEmpty()) {
            // No applet or package has an empty AID: referenced data not found.
            m_c->lastError = std::make_shared<IOPLib::Status>(false, 0x6A88, QStringLiteral("Referenced data not found."));
            return false;
        }
        const scu::Blob bytes = Aid(aid);
        return Refusal([&] { Visa().DeleteAID(bytes); });
    }

    bool Load(const QByteArray& bytes, const QByteArray& packageAid) override
    {
        Enter("Load");
        const scu::Blob package = Aid(packageAid);
        // An empty file goes to the card too: the card refuses it.
        if (bytes.size() > 0xFFFF)
            throw ax::RuntimeError(5, kSource, "A load file is at most 65535 bytes.");
        RequireChannel();
        return Refusal([&] { Visa().LoadFile(package, Bytes(bytes)); });
    }

    bool InstallEx(const QByteArray& package, const QByteArray& applet, const QByteArray& instance,
                   const QByteArray& params, int size, int privileges, const QByteArray& token, int session) override
    {
        Enter("InstallEx");
        // The test for 0 is needed because loaderSession is also 0 when no channel is open, and
        // the two would match. A number from an earlier channel fails too, as Open gives each new
        // channel another one.
        if (session == 0 || session != m_c->loaderSession) {
            m_c->lastError = std::make_shared<IOPLib::Status>(
                false, 5, QStringLiteral("The session is not the open secure channel's."));
            return false;
        }
        return DoInstall(package, applet, instance, params, size, Byte(privileges, "The privileges"), token);
    }

    bool Install(const QByteArray& package, const QByteArray& applet, const QByteArray& params, int size) override
    {
        Enter("Install");
        // No session number is asked for, but DoInstall still requires an open channel. The empty
        // values mean no instance AID and no token.
        return DoInstall(package, applet, {}, params, size, 0, {});
    }

    bool ReadCardData(QByteArray& data) override
    {
        Enter("ReadCardData");
        // Needs no channel, unlike the commands that change the card. The caller's data is
        // replaced only once the block has been read.
        return Refusal([&] {
            const scu::Blob block = Visa().GetCardData();
            data = QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
        });
    }

    bool EndSession() override
    {
        Enter("EndSession");
        Visa().CloseSecureChannel();
        // From here on RequireChannel throws and InstallEx answers false until a channel is opened
        // again.
        m_c->loaderSession = 0;
        return true;
    }

private:
    iop::CVisaOP& Visa() const { return m_c->Card().VisaOP(); }

    bool Refusal(const std::function<void()>& body) { return GuardRefusal(kSource, m_c->lastError, body); }

    void RequireChannel() const
    {
        // Both must hold: the layer's channel is open, and Open has given it a session number.
        if (!Visa().SecureChannelOpen() || m_c->loaderSession == 0)
            throw ax::RuntimeError(5, kSource, "No secure channel is open.");
    }

    bool Open(const QByteArray& auth, const QByteArray& mac, const QByteArray& kek, int version, BYTE level,
              int index, int& session)
    {
        const scu::SecureBytes a = Key(auth), m = Key(mac), k = Key(kek);
        // Reset after the keys are checked but before the attempt, so a refusal or an error leaves
        // no old session number that still looks valid.
        m_c->loaderSession = 0;
        const bool ok = Refusal([&] {
            Visa().OpenSecureChannel(a, m, k, static_cast<BYTE>(version), level, static_cast<BYTE>(index));
        });
        // A card cryptogram that does not match (63 00) or a refused authentication (69 82) is the
        // channel's refusal, not a PIN's: the status says so.
        if (!ok && m_c->lastError && (m_c->lastError->Code() == 0x6300 || m_c->lastError->Code() == 0x6982))
            m_c->lastError = std::make_shared<IOPLib::Status>(
                false, m_c->lastError->Code(),
                "The card refused the secure channel; check the keys. (" +
                    QString::number(m_c->lastError->Code(), 16).toUpper().rightJustified(4, QLatin1Char('0')) + ")");
        // The counter is raised before use, so the first session is 1 and 0 stays free to mean
        // none. After a refusal the caller's session receives 0.
        if (ok)
            m_c->loaderSession = ++g_lastSession;
        session = m_c->loaderSession;
        return ok;
    }

    // Checks the arguments, builds the parameter field, and only then asks for the channel, so a
    // bad argument is reported first. The field is C9 with its length and bytes, followed by the
    // quota if one is given.
    bool DoInstall(const QByteArray& package, const QByteArray& applet, const QByteArray& instance,
                   const QByteArray& params, int size, int privileges, const QByteArray& token)
    {
        const scu::Blob packageAid = Aid(package), appletAid = Aid(applet), instanceAid = Aid(instance, true);
        if (size < -1)
            throw ax::RuntimeError(5, kSource, "The size is 0 or more, or -1 for none.");
        // The limit keeps the length of params within the single byte written after C9; empty
        // params give C9 00.
        if (params.size() > 120 || token.size() > 120)
            throw ax::RuntimeError(5, kSource, "Install parameters or token too long.");
        // C9: the applet's parameters; EF C8: the memory quota.
        scu::Blob parameters = {0xC9, static_cast<unsigned char>(params.size())};
        parameters += Bytes(params);
        // The quota takes two bytes when it fits and four otherwise: 1024 gives EF 04 C8 02 04 00,
        // and 74565 gives EF 06 C8 04 00 01 23 45. A size of 0 is still written, as 00 00, while
        // -1 adds no quota at all.
        if (size > 0xFFFF)
            parameters += scu::Blob{0xEF, 0x06, 0xC8, 0x04, static_cast<unsigned char>(size >> 24),
                                    static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                                    static_cast<unsigned char>(size)};
        else if (size >= 0)
            parameters += scu::Blob{0xEF, 0x04, 0xC8, 0x02, static_cast<unsigned char>(size >> 8),
                                    static_cast<unsigned char>(size)};
        RequireChannel();
        return Refusal([&] {
            Visa().InstallApplet(packageAid, appletAid, instanceAid, static_cast<BYTE>(privileges), parameters,
                                 Bytes(token));
        });
    }

    ConnectionPtr m_c;
};

} // namespace

IOPLib::LoaderPtr MakeLoader(ConnectionPtr connection) { return std::make_shared<RealIopLoader>(std::move(connection)); }

} // namespace cardobjects::detail
