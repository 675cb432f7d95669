// msiAssist: the local server of "msiAssist.Shell", started by COM with
// -Embedding; /RegServer and /UnregServer register or remove it.

#include "msiassist/Shell.h"

#include "win/activation.h"
#include "win/errors.h"
#include "win/shellapi.h"
#include "win/text.h"

#include <climits>
#include <string>
#include <unistd.h>

namespace {

std::string Narrow(const VARIANT& v)
{
    if (v.vt != VT_BSTR || !v.bstrVal)
        return {};
    return win::ToNarrow(std::u16string_view(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)));
}

class CShellStub final : public com::IStub {
public:
    HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) override
    {
        if (method != msiassist::kRunAsLoggedOnUser)
            return E_NOTIMPL;
        if (args.size() != 4)
            return E_INVALIDARG;
        // Only the server's own user and root may have it open anything.
        unsigned caller = 0;
        if (!com::CallerUid(caller) || (caller != 0 && caller != getuid()))
            return E_ACCESSDENIED;
        std::string file = Narrow(args[0]), parameters = Narrow(args[1]), directory = Narrow(args[2]);
        INT show = args[3].vt == VT_I4 ? args[3].lVal : 0;
        HINSTANCE h = ShellExecuteA(reinterpret_cast<HWND>(static_cast<std::intptr_t>(1)), "open", file.c_str(),
                                    parameters.c_str(), directory.empty() ? nullptr : directory.c_str(), show);
        result.vt = VT_I4;
        result.lVal = static_cast<LONG>(reinterpret_cast<std::intptr_t>(h));
        return S_OK;
    }
};

com::LocalServerRegistration Registration()
{
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return {msiassist::kShellClass, msiassist::kProgId, n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "",
            msiassist::kTypeLibrary, msiassist::kShellInterface};
}

} // namespace

int main(int argc, char** argv)
{
    switch (com::ServerSwitchOf(argc, argv)) {
    case com::ServerSwitch::RegServer: return com::RegisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::UnregServer: return com::UnregisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::Embedding: break;
    case com::ServerSwitch::None: return 0; // started by hand: nothing to serve
    }
    try {
        com::CLocalServer server(msiassist::kShellClass);
        server.AddInterface(msiassist::kShellInterface, std::make_shared<CShellStub>());
        server.WaitForLastClient();
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
