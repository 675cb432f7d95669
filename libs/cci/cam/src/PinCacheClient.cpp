/*
 * Stores, fetches and clears PINs per reader and type, either through the PIN-cache service or in
 * the process-wide local store. Requests to the service carry a record sealed under the
 * connection's logon id, while the PIN inside is encrypted under its owner's id. Guarded runs each
 * service operation and decides whether a failure reaches the caller or moves this client to the
 * local store, and nothing here moves it back. SetLogonId names another owner for one service
 * operation, so it has to come directly before that operation.
 */
#include "cam/PinCacheClient.h"

#include "cam/CipherKey.h"
#include "cam/Errors.h"
#include "cam/LocalPinStore.h"
#include "cam/Settings.h"

#include "p11/EventLog.h"
#include "scu/OsException.h"
#include "scu/SessionId.h"
#include "win/lasterror.h"
#include "win/version.h"

#include <cstdio>

namespace cam {
namespace {

constexpr WORD kEventCategory = 6;
constexpr int kErrorSeverity = 1;

bool IsWindowsNt()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version))
        scu::ThrowLastError();
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace

// Without a connection m_connection stays null for the client's whole life, and the local store
// then holds PINs as given. With one, PINs are encrypted first, even after a fallback, so SetPin
// and GetPin test m_connection before m_local.
CPinCacheClient::CPinCacheClient(int session) : m_session(session)
{
    if (!IsWindowsNt() || !CSettings().IsEnabled()) {
        m_local = true;
        return;
    }
    m_connection = std::make_unique<CServiceConnection>();
    m_connectionId = m_connection->LogonId();
}

CPinCacheClient::~CPinCacheClient()
{
    m_connection.reset();
    m_readerMarkers.clear();
    m_oneShot = CLogonId();
    m_connectionId = CLogonId();
}

// Prefixes the reader with its session, padded to ten characters: session 3 gives nine blanks and
// a 3. A name that already starts with the prefix is returned unchanged, which lets ForgetLocal
// pass a finished key through here again.
std::string CPinCacheClient::CacheKey(const std::string& reader) const
{
    std::string prefix;
    if (m_session == -1) {
        prefix = scu::GetSessionIdString();
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%10d", m_session);
        prefix = text;
    }
    return reader.compare(0, prefix.size(), prefix) == 0 ? reader : prefix + reader;
}

// True means the client is local and the id was not kept; false means it waits in m_oneShot for
// TakeOwner.
bool CPinCacheClient::SetLogonId(const CLogonId& id)
{
    if (m_local)
        return true;
    m_oneShot = id;
    return false;
}

CLogonId CPinCacheClient::TakeOwner(const CLogonId& caller)
{
    if (m_oneShot.IsZero())
        return caller;
    CLogonId owner = m_oneShot;
    m_oneShot = CLogonId();
    return owner;
}

CTlvRecord CPinCacheClient::RecordFor(const CLogonId& owner, const std::string& key, DWORD type) const
{
    // The owner is written only when it differs from the connection's own logon id, so a record
    // without one stands for the connection's id.
    CTlvRecord record;
    if (owner != m_connectionId)
        record.SetOwner(owner.ToBytes());
    record.SetKey(key);
    record.SetPinType(type);
    return record;
}

scu::SecureBytes CPinCacheClient::Seal(const CTlvRecord& record) const
{
    return CCipherKey::ForLogonId(m_connectionId).Seal(record.Serialize());
}

void CPinCacheClient::ReportFallback(const DWORD* code) const
{
    CEventLog log;
    CEventLog::SetCategory(kEventCategory);
    if (code)
        log.ReportCode(kErrorSeverity, kFallbackEvent, *code);
    else
        log.Report(kErrorSeverity, kFallbackEvent);
}

// A failure drops the one-shot owner in every branch, so it can't leak into a later operation. A
// refusal by the service switches to local without an event; any other cam::Exception is rethrown
// and leaves the client on the service. System errors and unknown exceptions switch to local and
// are logged, the former with their code. After a switch the operation is finished by local().
template <class Service, class Local>
auto CPinCacheClient::Guarded(Service service, Local local) -> decltype(service())
{
    try {
        return service();
    } catch (const Exception& e) {
        m_oneShot = CLogonId();
        if (e.Cause() != ccServiceRefused)
            throw;
        m_local = true;
    } catch (const scu::OsException& e) {
        m_oneShot = CLogonId();
        m_local = true;
        const DWORD code = static_cast<DWORD>(e.Error());
        ReportFallback(&code);
    } catch (...) {
        m_oneShot = CLogonId();
        m_local = true;
        ReportFallback(nullptr);
    }
    return local();
}

void CPinCacheClient::SetPin(const std::string& reader, DWORD type, const scu::SecureBytes& pin, bool flag)
{
    const std::string key = CacheKey(reader);
    if (!m_connection) {
        PutLocal(key, type, pin, flag);
        return;
    }
    CLogonId owner = CLogonId::FromCurrentToken();
    scu::SecureBytes blob = CCipherKey::ForLogonId(owner).Encrypt(pin);
    if (m_local) {
        PutLocal(key, type, blob, flag);
        return;
    }
    Guarded(
        [&] {
            // The blob made above belongs to the current token's owner, so a one-shot owner needs
            // a fresh encryption of the PIN.
            if (!m_oneShot.IsZero()) {
                owner = TakeOwner(owner);
                blob = CCipherKey::ForLogonId(owner).Encrypt(pin);
            }
            CTlvRecord record = RecordFor(owner, key, type);
            record.SetPinBlob(blob);
            record.SetFlag(flag ? 1 : 0);
            m_connection->Put(Seal(record));
            // Runs only after the service accepted the PIN, so that no older local copy outlives
            // it.
            ForgetLocal(key, type);
        },
        [&] { PutLocal(key, type, blob, flag); });
}

scu::SecureBytes CPinCacheClient::GetPin(const std::string& reader, DWORD type, DWORD flag)
{
    const std::string key = CacheKey(reader);
    if (!m_connection)
        return GetLocal(key, type, flag);
    CLogonId owner = CLogonId::FromCurrentToken();
    // Captures owner by reference and therefore uses the value it has when the fallback runs.
    auto local = [&] { return CCipherKey::ForLogonId(owner).Decrypt(GetLocal(key, type, flag)); };
    if (m_local)
        return local();
    return Guarded(
        [&] {
            owner = TakeOwner(owner);
            CTlvRecord record = RecordFor(owner, key, type);
            record.SetFlag(flag);
            scu::SecureBytes reply = m_connection->Get(Seal(record));
            ForgetLocal(key, type);
            CMessageStamp stamp;
            scu::SecureBytes content;
            try {
                content = CCipherKey::ForLogonId(m_connectionId).Open(reply, stamp);
            } catch (const scu::OsException&) {
                // Recast as a cam::Exception on purpose of control flow: as a scu::OsException it
                // would make Guarded fall back to the local store, whereas this cause reaches the
                // caller.
                throw Exception(ccSealBroken);
            }
            // A reply older than the last accepted one is refused, while an equal stamp passes.
            // m_lastStamp moves only after this test, so a refused reply does not change it.
            if (m_lastStamp.IsLaterThan(stamp))
                throw Exception(ccBadTimeStamp);
            m_lastStamp = stamp;
            return CCipherKey::ForLogonId(owner).Decrypt(content);
        },
        local);
}

void CPinCacheClient::ClearPin(const std::string& reader, DWORD type)
{
    const std::string key = CacheKey(reader);
    // Done before the service is asked, which is why the fallback below has nothing left to do.
    ForgetLocal(key, type);
    if (m_local || !m_connection) {
        CLocalPinStore::Instance().Remove(key, CLogonId(), type);
        return;
    }
    Guarded(
        [&] {
            const CLogonId owner = TakeOwner(CLogonId::FromCurrentToken());
            m_connection->Clear(Seal(RecordFor(owner, key, type)));
        },
        [] {});
}

void CPinCacheClient::SetPinFor(const iop::CSmartCard& card, DWORD type, const scu::SecureBytes& pin, bool flag)
{
    SetPin(card.ReaderName(), type, pin, flag);
}

scu::SecureBytes CPinCacheClient::GetPinFor(const iop::CSmartCard& card, DWORD type, DWORD flag)
{
    return GetPin(card.ReaderName(), type, flag);
}

void CPinCacheClient::ClearPinFor(const iop::CSmartCard& card, DWORD type) { ClearPin(card.ReaderName(), type); }

void CPinCacheClient::ForgetLocal(const std::string& key, DWORD type)
{
    CLocalPinStore::Instance().Remove(CacheKey(key), CLogonId(), type);
}

void CPinCacheClient::PutLocal(const std::string& key, DWORD type, const scu::SecureBytes& pin, bool flag)
{
    CLocalPinStore& store = CLocalPinStore::Instance();
    store.Put(key, CLogonId(), type, pin, flag);
    // The marker is read after Put, because Put creates the entry whose marker is wanted.
    m_readerMarkers.insert_or_assign(key, store.Marker(key, iop::mtPin));
}

// Returns empty bytes if this client never put a PIN under the key, even if another client in the
// process did, or if the PIN marker has changed since. The store then makes its own check of the
// card marker.
scu::SecureBytes CPinCacheClient::GetLocal(const std::string& key, DWORD type, DWORD flag)
{
    auto recorded = m_readerMarkers.find(key);
    if (recorded == m_readerMarkers.end())
        return scu::SecureBytes();
    CLocalPinStore& store = CLocalPinStore::Instance();
    if (store.Marker(key, iop::mtPin) != recorded->second)
        return scu::SecureBytes();
    return store.Get(key, CLogonId(), type, flag != 0);
}

} // namespace cam
