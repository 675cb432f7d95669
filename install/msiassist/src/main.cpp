// msiAssist: the local server of "msiAssist.Shell", started by COM with
// -Embedding; /RegServer and /UnregServer register or remove it.

#include "msiassist/Shell.h"

#include "win/activation.h"
#include "win/comobject.h"
#include "win/dualrpc.h"
#include "win/errors.h"
#include "win/shellapi.h"
#include "win/text.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// SysStringLen gives 0 for a null BSTR, so a missing text becomes an empty string.
std::string Narrow(BSTR text)
{
    return win::ToNarrow(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

// Built on the first call and shared from then on. The argument types stand in the order of the
// method's parameters, and CShell::Call relies on them when it reads the VARIANTs without checking
// their types.
const com::DispatchTable& ShellTable()
{
    static const com::DispatchTable table({{msiassist::kRunAsLoggedOnUserId, u"RunAsLoggedOnUser", DISPATCH_METHOD,
                                            {VT_BSTR, VT_BSTR, VT_BSTR, VT_I4}, {}}});
    return table;
}

// The one Shell object of the server, early-bound through _Shell and
// late-bound through its IDispatch half.
class CShell final : public com::CDispatchObject<msiassist::IShell> {
public:
    CShell() : CDispatchObject(nullptr, ShellTable()) {}

    HRESULT RunAsLoggedOnUser(BSTR* file, BSTR* parameters, BSTR* directory, LONG* showCmd, LONG* result) override
    {
        if (!result)
            return E_POINTER;
        // Only the server's own user and root may have it open anything.
        unsigned caller = 0;
        // This check comes before any argument is read or anything is started. A caller whose uid
        // can't be found is refused as well. With the server running as root, for example, a
        // caller with uid 65534 is neither 0 nor the server's own user and gets E_ACCESSDENIED.
        if (!com::CallerUid(caller) || (caller != 0 && caller != getuid()))
            return E_ACCESSDENIED;
        const std::string f = file ? Narrow(*file) : "", p = parameters ? Narrow(*parameters) : "",
                          d = directory ? Narrow(*directory) : "";
        // ShellExecuteA returns a number dressed as a handle: above 32 means started, anything
        // else is an error code. A file that can't be opened is therefore still S_OK here, with a
        // code such as 2 in *result. An omitted showCmd counts as 0, SW_HIDE.
        HINSTANCE h = ShellExecuteA(reinterpret_cast<HWND>(static_cast<std::intptr_t>(1)), "open", f.c_str(),
                                    p.c_str(), d.empty() ? nullptr : d.c_str(), showCmd ? *showCmd : 0);
        *result = static_cast<LONG>(reinterpret_cast<std::intptr_t>(h));
        return S_OK;
    }

protected:
    IUnknown* Find(REFIID iid) override
    {
        // IShell derives from IDispatch, so one pointer serves both identities.
        return iid == IID_IDispatch || iid == msiassist::kShellInterface ? static_cast<msiassist::IShell*>(this)
                                                                          : nullptr;
    }
    HRESULT Call(DISPID, WORD, std::span<VARIANT* const> args, VARIANT* out) override
    {
        LONG result = 0;
        // args follows the parameter order, file first, although a late-bound caller passes its
        // arguments last first. The DISPID can be ignored because the table has a single entry.
        HRESULT hr = RunAsLoggedOnUser(&args[0]->bstrVal, &args[1]->bstrVal, &args[2]->bstrVal, &args[3]->lVal,
                                       &result);
        if (SUCCEEDED(hr)) {
            out->vt = VT_I4;
            out->lVal = result;
        }
        return hr;
    }
};

// _Shell's own method by number; the IDispatch half as every dual stub.
class CShellStub final : public com::CDispatchStub {
public:
    explicit CShellStub(CShell& shell) : CDispatchStub(shell), m_shell(shell) {}

    HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) override
    {
        // Numbers other than _Shell's own belong to the IDispatch half, which the base class
        // answers.
        if (method != msiassist::kRunAsLoggedOnUser)
            return CDispatchStub::Invoke(method, args, result);
        // The arguments come from another process, so count and types are checked before any union
        // member is read.
        if (args.size() != 4 || args[3].vt != VT_I4)
            return E_INVALIDARG;
        for (int i = 0; i < 3; ++i)
            if (args[i].vt != VT_BSTR && args[i].vt != VT_EMPTY)
                return E_INVALIDARG;
        // A VT_EMPTY text becomes a null BSTR, which Narrow turns into an empty string.
        BSTR texts[3] = {};
        for (int i = 0; i < 3; ++i)
            texts[i] = args[i].vt == VT_BSTR ? args[i].bstrVal : nullptr;
        LONG show = args[3].lVal, value = 0;
        HRESULT hr = m_shell.RunAsLoggedOnUser(&texts[0], &texts[1], &texts[2], &show, &value);
        if (SUCCEEDED(hr)) {
            result.vt = VT_I4;
            result.lVal = value;
        }
        return hr;
    }

private:
    // This reference adds no COM count of its own; the object must outlive the stub.
    CShell& m_shell;
};

// Registering and unregistering share this description, so both work on the same identities.
com::LocalServerRegistration Registration()
{
    return {msiassist::kShellClass, msiassist::kProgId, com::ThisProgram(), msiassist::kTypeLibrary,
            msiassist::kShellInterface};
}

} // namespace

int main(int argc, char** argv)
{
    switch (com::ServerSwitchOf(argc, argv)) {
    case com::ServerSwitch::RegServer: return com::RegisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::UnregServer: return com::UnregisterLocalServer(Registration()) ? 0 : 1;
    case com::ServerSwitch::Embedding: break;
    case com::ServerSwitch::None: // started by hand: nothing to serve, say how it is used
        std::fputs("Usage: msiAssist /RegServer    registers the local server \"msiAssist.Shell\"\n"
                   "       msiAssist /UnregServer  removes its registration\n"
                   "COM starts it with -Embedding when a program asks for \"msiAssist.Shell\".\n",
                   stderr);
        // Only the first argument decides: none, "--help" or "-h" ends with 0, any other
        // unrecognised word with 2.
        return argc > 1 && std::string_view(argv[1]) != "--help" && std::string_view(argv[1]) != "-h" ? 2 : 0;
    }
    try {
        com::CLocalServer server(msiassist::kShellClass);
        // One stub is entered under both interfaces, so early-bound and late-bound calls reach the
        // same CShell. Both entries are made before the wait, which lasts until the last client
        // has gone.
        auto stub = std::make_shared<CShellStub>(*new CShell);
        server.AddInterface(msiassist::kShellInterface, stub);
        server.AddInterface(IID_IDispatch, stub);
        server.WaitForLastClient();
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
