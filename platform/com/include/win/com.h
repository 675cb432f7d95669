// COM as the suite's clients use it: apartments, interfaces and local servers.
//
// A local server is reached over a Unix socket under the root folder (see
// win/comserver.h); CoCreateInstance connects to it and hands back the proxy
// that the interface's owner registered with com::RegisterProxy.
#pragma once

#include "win/types.h"

#include <string>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

bool operator==(const GUID& a, const GUID& b);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_NO_CONTEXT = static_cast<HRESULT>(0x800004E3u);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// The apartment of the calling thread: counted, so every successful
// CoInitialize needs its CoUninitialize. S_FALSE when already initialised.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// With CLSCTX_INPROC_SERVER, a class registered under HKCR CLSID\{...}\InprocServer32
// is created by its library's factory (see win/inproc.h); an outer object is
// passed on. Otherwise the context must include CLSCTX_LOCAL_SERVER: a server
// that is not running fails with HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string GuidText(const GUID& guid);

} // namespace com
