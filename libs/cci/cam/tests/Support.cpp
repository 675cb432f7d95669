/*
 * Writes test settings to the registry and runs an in-process COM server that answers PIN-cache
 * calls. Put, get and clear all go through Receive, which first asks Intercept whether a
 * programmed result replaces the work, then opens the message with the caller's cipher and acts on
 * the store for that key. Test threads steer and observe the double through state guarded by
 * m_lock, with m_changed signalling when a call hangs or is released.
 */
#include "Support.h"

#include "cam/CipherKey.h"
#include "cam/Errors.h"
#include "cam/ServiceConnection.h"
#include "cam/TlvRecord.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

namespace camtest {

void SetSetting(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // ASSERT_EQ returns from this function only, so after a failure here the calling test runs on
    // with the value unwritten.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\RAZ", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetSettings(DWORD allow, DWORD minutes)
{
    SetSetting("Allow", REG_DWORD, &allow, sizeof allow);
    SetSetting("Minutes", REG_DWORD, &minutes, sizeof minutes);
}

scu::SecureBytes Bytes(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::shared_ptr<CServiceDouble> CServiceDouble::Start()
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<CServiceDouble> service(new CServiceDouble);
    service->m_server = std::make_unique<com::CLocalServer>(cam::CLSID_PinCache);
    // The stub holds the double only weakly through the server's lifetime.
    service->m_server->AddInterface(cam::IID_IPinCache2,
                                    cam::MakePinCacheStub(std::shared_ptr<cam::IPinCacheServer>(
                                        service.get(), [](cam::IPinCacheServer*) {})));
    return service;
}

CServiceDouble::~CServiceDouble()
{
    // A call parked in Intercept waits without a timeout, so it is let go before the server is
    // torn down.
    ReleaseHang();
    m_server.reset();
}

void CServiceDouble::SetNext(Next next, HRESULT failure)
{
    std::lock_guard guard(m_lock);
    // The choice persists for later calls until SetNext is called again.
    m_next = next;
    m_failure = failure;
}

void CServiceDouble::WaitForHang()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return m_hanging; });
}

void CServiceDouble::ReleaseHang()
{
    std::lock_guard guard(m_lock);
    // The flag stays set until a hanging call consumes it, so a release that comes first lets the
    // next hang pass straight through.
    m_released = true;
    m_changed.notify_all();
}

std::optional<cam::CLogonId> CServiceDouble::LastOwnerTag() const
{
    std::lock_guard guard(m_lock);
    return m_lastOwnerTag;
}

int CServiceDouble::Calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

std::optional<HRESULT> CServiceDouble::Intercept(VARIANT* answer)
{
    std::unique_lock guard(m_lock);
    ++m_calls;
    switch (m_next) {
    case Next::Fail:
        return m_failure;
    case Next::AnswerBstr:
        answer->vt = VT_BSTR;
        answer->bstrVal = SysAllocString(u"not bytes");
        return S_OK;
    case Next::AnswerEmpty:
        return S_OK;
    case Next::Hang:
        m_hanging = true;
        m_changed.notify_all();
        // Waiting gives up m_lock, which WaitForHang and ReleaseHang need.
        m_changed.wait(guard, [this] { return m_released; });
        m_hanging = false;
        m_released = false;
        return S_OK;
    default:
        // Serve, ReplayFirstAnswer and AlterAnswer land here; Receive applies the last two once
        // the real answer is sealed.
        return std::nullopt;
    }
}

// The sealed request travels in the value; the key argument is unused.
HRESULT CServiceDouble::PutBlob(const VARIANT&, const VARIANT& value) { return Receive(cam::rcPut, value, nullptr); }

HRESULT CServiceDouble::GetBlob(const VARIANT& key, VARIANT& value) { return Receive(cam::rcGet, key, &value); }

HRESULT CServiceDouble::Clear(const VARIANT& key) { return Receive(cam::rcClear, key, nullptr); }

HRESULT CServiceDouble::RemoveSession(LONG) { return S_OK; }

HRESULT CServiceDouble::Receive(DWORD code, const VARIANT& message, VARIANT* answer)
{
    VARIANT ignored;
    if (auto programmed = Intercept(answer ? answer : &ignored))
        return *programmed;
    if (FAILED(CoImpersonateClient()))
        return E_ACCESSDENIED;
    try {
        // Must run while impersonating, so that the token read is the client's.
        const cam::CLogonId caller = cam::CLogonId::FromCurrentToken();
        CoRevertToSelf();
        cam::CCipherKey& cipher = cam::CCipherKey::ForLogonId(caller);
        cam::CMessageStamp stamp;
        cam::CTlvRecord record(cipher.Open(cam::VariantToBytes(message), stamp));
        const std::string key = record.Reader();
        const DWORD type = record.PinType();

        std::lock_guard guard(m_lock);
        auto store = m_stores.find(key);
        if (store != m_stores.end() && !store->second.CheckOwner(stamp))
            throw cam::Exception(cam::ccBadTimeStamp);
        m_lastOwnerTag.reset();
        if (record.Contains(cam::CTlvRecord::tagOwner))
            m_lastOwnerTag = cam::CLogonId::FromBytes(record.Owner());
        // A tagged owner redirects put and get only; clear always acts on the caller's own entry.
        const cam::CLogonId owner = code != cam::rcClear && m_lastOwnerTag ? *m_lastOwnerTag : caller;
        cam::CPinStore& pins = m_stores[key];
        // Inserting into a map leaves its end iterator valid, so this still tells whether the key
        // was new.
        if (store == m_stores.end())
            pins.CheckOwner(stamp);

        switch (code) {
        case cam::rcPut:
            pins.Put(owner, type, record.Pin(), record.Flag() != 0);
            return S_OK;
        case cam::rcClear:
            pins.Remove(caller, type);
            return S_OK;
        default: {
            scu::SecureBytes sealed = cipher.Seal(pins.Get(owner, type, record.Flag() != 0));
            // Stored before any alteration, so a replay returns the first genuine answer, byte for
            // byte.
            m_answers.push_back(sealed);
            if (m_next == Next::ReplayFirstAnswer)
                sealed = m_answers.front();
            else if (m_next == Next::AlterAnswer)
                sealed[sealed.size() - 1] ^= 0x01;
            *answer = cam::BytesToVariant(sealed);
            return S_OK;
        }
        }
    } catch (const cam::Exception& e) {
        // The throw may have come before the revert above.
        CoRevertToSelf();
        // The set top bit makes this a failure HRESULT: code 0x05 would become 0x82000005.
        return static_cast<HRESULT>(0x82000000u | static_cast<DWORD>(e.Error()));
    } catch (const scu::OsException& e) {
        CoRevertToSelf();
        return static_cast<HRESULT>(e.Error());
    }
}

} // namespace camtest
