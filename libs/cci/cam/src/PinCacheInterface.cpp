/*
 * Carries the PIN-cache interface across a process boundary by hand. On the calling side the proxy
 * turns each interface method into a method number and a list of VARIANT pointers for its channel;
 * on the serving side the stub checks the list and calls the server object. Both sides must agree
 * on the numbers and on the order of arguments. The proxy has to be registered before a caller
 * asks for the interface.
 */
#include "cam/PinCacheInterface.h"

#include "win/errors.h"

#include <mutex>

namespace cam {

const CLSID CLSID_PinCache = {0x5DCB99F8, 0x7879, 0x403B, {0xAC, 0x8C, 0x9C, 0xE6, 0xF2, 0x2C, 0x1F, 0x07}};
const IID IID_IPinCache2 = {0x4BEE36E1, 0xBE5D, 0x43E2, {0xA5, 0xFD, 0xE7, 0x58, 0xF9, 0xBD, 0xFF, 0xB1}};

namespace {

class CPinCacheProxy final : public com::CProxy<IPinCache2> {
public:
    using CProxy::CProxy;

    // The out pointer is nulled before the interface test, so a refused request leaves null
    // behind, and a reference is added only for a granted one.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IPinCache2))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IPinCache2*>(this);
        return S_OK;
    }

    HRESULT put_vBlobPIN(VARIANT key, VARIANT value) override
    {
        return Channel().Call(pmPutBlob, {&key, &value}, nullptr);
    }
    HRESULT get_vBlobPIN(VARIANT key, VARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // The caller's VARIANT is treated as raw memory and initialized without clearing; a caller
        // that passes one with contents has to clear it first.
        VariantInit(value);
        return Channel().Call(pmGetBlob, {&key}, value);
    }
    HRESULT Clear(VARIANT key) override { return Channel().Call(pmClear, {&key}, nullptr); }
    HRESULT RemoveSession(LONG session) override
    {
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = session;
        return Channel().Call(pmRemoveSession, {&id}, nullptr);
    }
};

IUnknown* MakeProxy(std::shared_ptr<com::CChannel> channel) { return new CPinCacheProxy(std::move(channel)); }

class CPinCacheStub final : public com::IStub {
public:
    explicit CPinCacheStub(std::shared_ptr<IPinCacheServer> server) : m_server(std::move(server)) {}

    // Arguments are checked before they are indexed, so a wrong count gives E_INVALIDARG and an
    // unknown method E_NOTIMPL. Only pmGetBlob passes result on to the server.
    HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) override
    {
        switch (method) {
        case pmPutBlob:
            return args.size() == 2 ? m_server->PutBlob(args[0], args[1]) : E_INVALIDARG;
        case pmGetBlob:
            return args.size() == 1 ? m_server->GetBlob(args[0], result) : E_INVALIDARG;
        case pmClear:
            return args.size() == 1 ? m_server->Clear(args[0]) : E_INVALIDARG;
        case pmRemoveSession:
            // The type test guards the read of lVal, which is meaningful only for VT_I4.
            return args.size() == 1 && args[0].vt == VT_I4 ? m_server->RemoveSession(args[0].lVal) : E_INVALIDARG;
        default:
            return E_NOTIMPL;
        }
    }

private:
    std::shared_ptr<IPinCacheServer> m_server;
};

} // namespace

void RegisterPinCacheProxy()
{
    static std::once_flag once;
    // Later calls do nothing, so each connection's worker can call this freely.
    std::call_once(once, [] { com::RegisterProxy(IID_IPinCache2, MakeProxy); });
}

std::shared_ptr<com::IStub> MakePinCacheStub(std::shared_ptr<IPinCacheServer> server)
{
    return std::make_shared<CPinCacheStub>(std::move(server));
}

} // namespace cam
