// Test support: PIN-cache settings in the registry, and a PIN-cache service
// double that reads requests as the service does.
#pragma once

#include "cam/PinCacheInterface.h"
#include "cam/PinStore.h"

#include "scu/SecureArray.h"
#include "win/types.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace camtest {

// Writes Allow and Minutes (REG_DWORD) under the settings key.
void SetSettings(DWORD allow, DWORD minutes);
void SetSetting(const char* name, DWORD type, const void* data, DWORD size);

scu::SecureBytes Bytes(const std::string& text);

// A PIN-cache service in this process: PINs by cache key, type and identity
// in cam::CPinStore objects, requests opened with the caller's cipher.
class CServiceDouble : public cam::IPinCacheServer {
public:
    // What the next calls do instead of their work.
    enum class Next { Serve, Fail, AnswerBstr, AnswerEmpty, ReplayFirstAnswer, AlterAnswer, Hang };

    // Starts serving CLSID_PinCache; stops when the returned object goes.
    static std::shared_ptr<CServiceDouble> Start();
    ~CServiceDouble() override;

    void SetNext(Next next, HRESULT failure = 0);
    // Waits until a call hangs, and lets it go.
    void WaitForHang();
    void ReleaseHang();

    // The owner of the last put, get or clear, and whether it came in tag 5.
    std::optional<cam::CLogonId> LastOwnerTag() const;
    int Calls() const;

    HRESULT PutBlob(const VARIANT& key, const VARIANT& value) override;
    HRESULT GetBlob(const VARIANT& key, VARIANT& value) override;
    HRESULT Clear(const VARIANT& key) override;
    HRESULT RemoveSession(LONG session) override;

private:
    CServiceDouble() = default;
    // The programmed behaviour of this call, or nullopt to serve it.
    std::optional<HRESULT> Intercept(VARIANT* answer);
    HRESULT Receive(DWORD code, const VARIANT& message, VARIANT* answer);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Next m_next = Next::Serve;
    HRESULT m_failure = 0;
    bool m_hanging = false;
    bool m_released = false;
    int m_calls = 0;
    std::optional<cam::CLogonId> m_lastOwnerTag;
    std::vector<scu::SecureBytes> m_answers;
    std::map<std::string, cam::CPinStore> m_stores;
    std::unique_ptr<com::CLocalServer> m_server;
};

} // namespace camtest
