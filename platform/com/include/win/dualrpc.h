// Automation over the local RPC. A dual interface's IDispatch half travels on
// the interface's own connection as two reserved method numbers, so a client
// may call the object early-bound through its proxy or late-bound by name.
//
// By-reference arguments (VT_BYREF with VT_I4, VT_BSTR or VT_VARIANT) travel
// by value: what the server does to them does not come back. Named arguments
// and argument errors do; EXCEPINFO does not.
#pragma once

#include "win/comserver.h"
#include "win/dispatch.h"
#include "win/errors.h"

namespace com {

constexpr DWORD kDispatchGetIDsOfNames = 0xFFFF0001u;
constexpr DWORD kDispatchInvoke = 0xFFFF0002u;

HRESULT RemoteGetIDsOfNames(CChannel& channel, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT RemoteInvoke(CChannel& channel, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     UINT* argError);

// On the server: answers the two reserved numbers from the object; false for
// any other number, which is the stub's own.
bool InvokeDispatchMethod(IDispatch& object, DWORD method, std::vector<VARIANT>& args, VARIANT& result,
                          HRESULT& hr);

// The proxy of a dual interface (Dual derives from IDispatch): IDispatch is
// answered over the channel; Dual's own methods are the derived proxy's.
template <class Dual>
class CDualProxy : public CProxy<Dual> {
public:
    CDualProxy(std::shared_ptr<CChannel> channel, REFIID iid) : CProxy<Dual>(std::move(channel)), m_iid(iid) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == m_iid))
            return E_NOINTERFACE;
        this->AddRef();
        *object = static_cast<Dual*>(this);
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return RemoteGetIDsOfNames(this->Channel(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* argError) override
    {
        return RemoteInvoke(this->Channel(), id, iid, flags, params, result, argError);
    }

private:
    IID m_iid;
};

// The stub of an object reached as IDispatch (or as a dual interface whose
// own methods it leaves out): holds a reference to the object.
class CDispatchStub : public IStub {
public:
    explicit CDispatchStub(IDispatch& object);
    ~CDispatchStub() override;
    CDispatchStub(const CDispatchStub&) = delete;
    CDispatchStub& operator=(const CDispatchStub&) = delete;

    HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) override;

protected:
    IDispatch& Object() { return m_object; }

private:
    IDispatch& m_object;
};

// The proxy of plain IDispatch, which every client has without registering it.
IUnknown* MakeDispatchProxy(std::shared_ptr<CChannel> channel);

} // namespace com
