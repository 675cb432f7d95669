// The PIN cache as every component sees it: PINs by reader, PIN type and
// logon session, kept by the PIN-cache service when it is allowed, else (or
// once the service fails) in the process's own store.
#pragma once

#include "cam/LogonId.h"
#include "cam/MessageStamp.h"
#include "cam/ServiceConnection.h"
#include "cam/TlvRecord.h"

#include "iop/Marker.h"
#include "iop/SmartCard.h"
#include "scu/SecureArray.h"

#include <map>
#include <memory>
#include <string>

namespace cam {

class CPinCacheClient {
public:
    // Event reported when a client falls back to its in-process store.
    static constexpr DWORD kFallbackEvent = 0xC0002002u;

    // session: the Windows session of the cache keys, or -1 for the caller's.
    // Uses the service when the settings allow it (Windows NT only).
    explicit CPinCacheClient(int session = -1);
    virtual ~CPinCacheClient();
    CPinCacheClient(const CPinCacheClient&) = delete;
    CPinCacheClient& operator=(const CPinCacheClient&) = delete;

    // flag: replace this type's PIN of every identity, not only the caller's.
    virtual void SetPin(const std::string& reader, DWORD type, const scu::SecureBytes& pin, bool flag);
    virtual void SetPinFor(const iop::CSmartCard& card, DWORD type, const scu::SecureBytes& pin, bool flag);
    // Empty when there is none. flag: restart the PIN's lifetime (at most 255
    // on the service path, else cam cause 0).
    virtual scu::SecureBytes GetPin(const std::string& reader, DWORD type, DWORD flag);
    virtual scu::SecureBytes GetPinFor(const iop::CSmartCard& card, DWORD type, DWORD flag);
    virtual void ClearPin(const std::string& reader, DWORD type);
    virtual void ClearPinFor(const iop::CSmartCard& card, DWORD type);
    virtual bool IsLocal() const { return m_local; }
    virtual void ForgetLocal(const std::string& key, DWORD type);
    // From now on only the in-process store.
    virtual void UseLocalStore() { m_local = true; }
    virtual void PutLocal(const std::string& key, DWORD type, const scu::SecureBytes& pin, bool flag);
    virtual scu::SecureBytes GetLocal(const std::string& key, DWORD type, DWORD flag);

    // The identity of the next service request only. True, changing nothing,
    // when the client is local.
    bool SetLogonId(const CLogonId& id);

    // The session prefix ("%10d") and the reader name; a name that already
    // begins with the prefix is the key itself.
    std::string CacheKey(const std::string& reader) const;

private:
    // The one-shot identity when set (and then cleared), else the caller's.
    CLogonId TakeOwner(const CLogonId& caller);
    // A record with the key, the type and, for another owner, tag 5.
    CTlvRecord RecordFor(const CLogonId& owner, const std::string& key, DWORD type) const;
    scu::SecureBytes Seal(const CTlvRecord& record) const;

    // Runs a service request; on a failure that ends the service path the
    // client turns local and completes the operation with local().
    template <class Service, class Local>
    auto Guarded(Service service, Local local) -> decltype(service());
    void ReportFallback(const DWORD* code) const;

    std::unique_ptr<CServiceConnection> m_connection;
    CMessageStamp m_lastStamp;
    bool m_local = false;
    CLogonId m_oneShot;
    CLogonId m_connectionId;
    std::map<std::string, iop::CMarker> m_readerMarkers; // card marker of type 0 at the last local put
    int m_session;
};

} // namespace cam
