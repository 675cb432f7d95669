// The PIN-cache service's COM class and interfaces, with the proxy clients
// get from CoCreateInstance and the stub a server puts behind its object.
#pragma once

#include "win/com.h"
#include "win/comserver.h"
#include "win/oleauto.h"

#include <memory>

namespace cam {

extern const CLSID CLSID_PinCache;  // {5DCB99F8-7879-403B-AC8C-9CE6F22C1F07}
extern const IID IID_IPinCache2;    // {4BEE36E1-BE5D-43E2-A5FD-E758F9BDFFB1}

class IPinCache : public IUnknown {
public:
    virtual HRESULT put_vBlobPIN(VARIANT key, VARIANT value) = 0;
    virtual HRESULT get_vBlobPIN(VARIANT key, VARIANT* value) = 0;
    virtual HRESULT Clear(VARIANT key) = 0;

protected:
    ~IPinCache() = default;
};

class IPinCache2 : public IPinCache {
public:
    virtual HRESULT RemoveSession(LONG session) = 0;

protected:
    ~IPinCache2() = default;
};

// Method numbers on the wire: their places after IDispatch's seven.
enum PinCacheMethod : DWORD { pmPutBlob = 7, pmGetBlob = 8, pmClear = 9, pmRemoveSession = 10 };

// Lets CoCreateInstance hand out IPinCache2 proxies; idempotent.
void RegisterPinCacheProxy();

// What a PIN-cache server implements; the stub calls it with the arguments
// it received (which it owns) and passes its HRESULT back.
class IPinCacheServer {
public:
    virtual ~IPinCacheServer() = default;
    virtual HRESULT PutBlob(const VARIANT& key, const VARIANT& value) = 0;
    virtual HRESULT GetBlob(const VARIANT& key, VARIANT& value) = 0;
    virtual HRESULT Clear(const VARIANT& key) = 0;
    virtual HRESULT RemoveSession(LONG session) = 0;
};

// A stub of IPinCache2 for com::CLocalServer::AddInterface.
std::shared_ptr<com::IStub> MakePinCacheStub(std::shared_ptr<IPinCacheServer> server);

} // namespace cam
