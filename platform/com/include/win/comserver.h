// The local RPC beneath COM: proxies on the client side, stubs and the
// listening server on the other.
//
// A server of class C listens on <root>/com/<C as GUID text>. A call carries a
// method number and arguments as VARIANTs (VT_EMPTY, VT_I4, VT_UI4, VT_BSTR,
// one-dimensional VT_ARRAY|VT_UI1) and comes back as an HRESULT and at most
// one result. The server learns who calls from the socket itself
// (SO_PEERCRED): CoImpersonateClient makes the serving thread take on the
// caller's logon session.
#pragma once

#include "win/com.h"
#include "win/oleauto.h"

#include <atomic>
#include <memory>
#include <vector>

HRESULT CoImpersonateClient();
HRESULT CoRevertToSelf();

namespace com {

// The client's end of one connection to a server object. Calls are serialised.
class CChannel {
public:
    explicit CChannel(int socket);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // result may be null when the method has none.
    HRESULT Call(DWORD method, const std::vector<const VARIANT*>& args, VARIANT* result);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The base of a proxy: the reference count and the channel its calls go over.
template <class Interface>
class CProxy : public Interface {
public:
    explicit CProxy(std::shared_ptr<CChannel> channel) : m_channel(std::move(channel)) {}
    virtual ~CProxy() = default;

    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        ULONG left = --m_references;
        if (!left)
            delete this;
        return left;
    }

protected:
    CChannel& Channel() { return *m_channel; }

private:
    std::shared_ptr<CChannel> m_channel;
    std::atomic<ULONG> m_references{1};
};

// Inside a call: the calling process's uid (SO_PEERCRED); false outside a call.
bool CallerUid(unsigned& uid);

// Makes the proxy of an interface over a channel, with one reference.
using ProxyFactory = IUnknown* (*)(std::shared_ptr<CChannel> channel);
void RegisterProxy(REFIID iid, ProxyFactory factory);

// The server's end: executes the calls of one interface. Invoke owns args
// and may be called by several threads at once.
class IStub {
public:
    virtual ~IStub() = default;
    virtual HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) = 0;
};

// A local server of one class, serving its interfaces from a thread of its own
// and one thread per connection, until it is destroyed.
class CLocalServer {
public:
    // Throws std::system_error when the socket cannot be set up.
    explicit CLocalServer(REFCLSID clsid);
    ~CLocalServer();
    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;

    // Add the interfaces before the first client binds.
    void AddInterface(REFIID iid, std::shared_ptr<IStub> stub);

    // Tells the COM client that started this server that it serves (so add
    // the interfaces first), then returns once a client has connected and
    // every connection has closed.
    void WaitForLastClient();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace com
