// The installer shell helper's class "msiAssist.Shell": its identities, its
// interface _Shell and the client's proxy.
#pragma once

#include "win/dispatch.h"
#include "win/comserver.h"

namespace msiassist {

inline const GUID kTypeLibrary = {0xF6F9D835, 0x2792, 0x4423, {0x99, 0x81, 0x8C, 0x47, 0x8D, 0x6D, 0x31, 0x29}};
inline const CLSID kShellClass = {0xA3D9F940, 0x5A32, 0x4F93, {0xB9, 0xA9, 0xAF, 0xA0, 0xD6, 0x1B, 0x34, 0xC8}};
inline const IID kShellInterface = {0x7ED99C0B, 0x5B28, 0x43A6, {0x97, 0x81, 0xB8, 0x86, 0x46, 0xE5, 0x86, 0x66}};
inline const GUID kShowCmdValEnum = {0xC870B0E6, 0x7B8D, 0x465C, {0x89, 0xCA, 0x5D, 0xA5, 0xAE, 0x06, 0x54, 0x88}};
constexpr const char* kProgId = "msiAssist.Shell";

enum ShowCmdVal : LONG {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_NORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWMINNOACTIVE = 7,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
    SW_SHOWDEFAULT = 10,
    SW_FORCEMINIMIZE = 11,
};

// The method's number on the wire and its dispatch id.
constexpr DWORD kRunAsLoggedOnUser = 1;
constexpr DISPID kRunAsLoggedOnUserId = 1;

// _Shell, a dual interface: RunAsLoggedOnUser(File, Parameters, Directory,
// ShowCmd) also late-bound by name. The by-reference arguments are never
// changed.
class IShell : public IDispatch {
public:
    virtual HRESULT RunAsLoggedOnUser(BSTR* file, BSTR* parameters, BSTR* directory, LONG* showCmd,
                                      LONG* result) = 0;

protected:
    ~IShell() = default;
};

// Registers the client's proxy of _Shell in this process.
void RegisterShellProxy();

} // namespace msiassist
