/*
 * Creates objects for clients and keeps the state this needs. CoCreateInstance tries an in-process
 * server first, then connects to the class's Unix socket, starting the server if nobody answers,
 * binds the connection to the interface and wraps it in a proxy. Proxy factories are shared by the
 * process under a mutex, while the CoInitialize count is per thread, so each creating thread must
 * initialize first.
 */
#include "win/comserver.h"

#include "activate.h"
#include "endpoint.h"
#include "inproc.h"
#include "wire.h"

#include "win/dualrpc.h"
#include "win/errors.h"
#include "win/root.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3
           && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace com {
namespace {

thread_local int t_apartmentUsers = 0;

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return GuidText(a) < GuidText(b); }
};

std::mutex g_proxyLock;
std::map<GUID, ProxyFactory, GuidLess>& Proxies()
{
    // Built on first use, so registrations made during static initialization find it ready.
    // Callers hold g_proxyLock.
    static std::map<GUID, ProxyFactory, GuidLess> proxies;
    return proxies;
}

ProxyFactory ProxyOf(REFIID iid)
{
    std::lock_guard lock(g_proxyLock);
    auto found = Proxies().find(iid);
    if (found != Proxies().end())
        return found->second;
    // A registered factory takes precedence over the built-in IDispatch one.
    return iid == IID_IDispatch ? MakeDispatchProxy : nullptr;
}

// A connected socket to the class's server, or -1.
int Connect(REFCLSID clsid)
{
    sockaddr_un address{};
    if (!detail::AddressOf(detail::EndpointOf(clsid), address))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The server's answer to binding the connection to an interface.
HRESULT Bind(int fd, REFIID iid)
{
    wire::Writer request;
    request.U8(wire::fkBind);
    request.Raw(&iid, sizeof iid);
    wire::Bytes reply;
    DWORD hr = 0;
    // A lost connection gets the one code that makes CoCreateInstance try again.
    if (!wire::SendFrame(fd, request.Result()) || !wire::ReceiveFrame(fd, reply)
        || !wire::Reader(reply).U32(hr))
        return RPC_E_DISCONNECTED;
    return static_cast<HRESULT>(hr);
}

} // namespace

std::string GuidText(const GUID& guid)
{
    // 32 hex digits, four dashes and two braces make 38 characters, plus the zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

void RegisterProxy(REFIID iid, ProxyFactory factory)
{
    std::lock_guard lock(g_proxyLock);
    Proxies()[iid] = factory;
}

namespace detail {

std::filesystem::path EndpointOf(REFCLSID clsid) { return videvov::RootDir() / "com" / GuidText(clsid); }

bool AddressOf(const std::filesystem::path& endpoint, sockaddr_un& address)
{
    const std::string& text = endpoint.native();
    // The comparison keeps room for the zero: a 108-byte sun_path takes at most 107 characters.
    if (text.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

} // namespace detail
} // namespace com

HRESULT CoInitialize(void*)
{
    return com::t_apartmentUsers++ ? S_FALSE : S_OK;
}

void CoUninitialize()
{
    // Surplus calls are ignored; a negative count would pass for initialized.
    if (com::t_apartmentUsers)
        --com::t_apartmentUsers;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!com::t_apartmentUsers)
        return CO_E_NOTINITIALIZED;
    // An in-process server has priority when both contexts are allowed, and its failure is final:
    // no local server is tried after it.
    if (context & CLSCTX_INPROC_SERVER)
        if (auto file = com::detail::InprocServerOf(clsid))
            return com::detail::CreateInproc(*file, clsid, outer, iid, object);
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    // Checked before connecting, so an interface without a proxy never starts a server.
    com::ProxyFactory factory = com::ProxyOf(iid);
    if (!factory)
        return E_NOINTERFACE;
    // A server whose last client has just gone may still take a connection,
    // then drops it as it ends: such an activation starts over once.
    int fd = -1;
    HRESULT hr = RPC_E_DISCONNECTED;
    // If the first Bind is cut off, the second round connects anew and may start a fresh server;
    // any other answer ends the loop.
    for (int attempt = 0; hr == RPC_E_DISCONNECTED && attempt < 2; ++attempt) {
        fd = com::Connect(clsid);
        if (fd < 0 && com::detail::StartLocalServer(clsid))
            fd = com::Connect(clsid);
        if (fd < 0)
            return HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST);
        hr = com::Bind(fd, iid);
        if (FAILED(hr))
            close(fd);
    }
    if (FAILED(hr))
        return hr;
    // The channel now owns the socket and closes it with its last reference, so the null case
    // below needs no close.
    IUnknown* proxy = factory(std::make_shared<com::CChannel>(fd));
    if (!proxy)
        return E_OUTOFMEMORY;
    *object = proxy;
    return S_OK;
}
