/*
 * Decides which file a card-module setting means and forwards calls to a loaded plug-in. The
 * constructor loads the library and fills the entry points by name; each wrapper passes its
 * arguments through Call, which answers for an entry point that is absent. The plug-in's own
 * result comes back unchanged, so E_POINTER can also be its answer. CardModuleFile only works out
 * a path and loads nothing.
 */
#include "unblock/CardModule.h"

#include "win/errors.h"
#include "win/folders.h"

#include <algorithm>

namespace unblock {
namespace {

template <class Function>
void LookUp(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(GetProcAddress(module, name));
}

template <class Function, class... Arguments>
HRESULT Call(Function function, Arguments... arguments)
{
    return function ? function(arguments...) : E_POINTER;
}

// The first call asks for the size with the terminator, the second returns the length without it:
// 20, then 19, leaves 19 characters. A failure, or a length that does not fit, gives an empty
// path.
std::filesystem::path SystemFolder()
{
    std::string folder(GetSystemDirectoryA(nullptr, 0), '\0');
    const UINT length = folder.empty() ? 0 : GetSystemDirectoryA(folder.data(), static_cast<UINT>(folder.size()));
    folder.resize(length < folder.size() ? length : 0);
    return folder;
}

} // namespace

std::filesystem::path CardModuleFile(const std::string& setting)
{
    std::string text = setting;
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::filesystem::path path = text;
    if (text.empty())
        return {};
    if (!path.is_absolute())
        return text.find('/') == std::string::npos ? win::LibraryFile(text.c_str()) : std::filesystem::path();
    // Resolves ".." before the folder is compared: "/a/lib/../x.so" becomes "/a/x.so", whose
    // folder is "/a" and not "/a/lib". Comparing the parent for equality also rules out
    // subfolders.
    const std::filesystem::path normal = path.lexically_normal();
    const std::filesystem::path folder = normal.parent_path();
    const std::filesystem::path system = SystemFolder();
    if (folder == win::LibraryDir().lexically_normal() || (!system.empty() && folder == system.lexically_normal()))
        return normal;
    return {};
}

CCardModule::CCardModule(const char* path) : m_module(path ? LoadLibraryExA(path, nullptr, 0) : nullptr)
{
    if (!m_module)
        return;
    LookUp(m_module, kConnectA, m_connectA);
    LookUp(m_module, kConnectW, m_connectW);
    LookUp(m_module, kDisconnect, m_disconnect);
    LookUp(m_module, kGetChallenge, m_getChallenge);
    LookUp(m_module, kIsBlocked, m_isBlocked);
    LookUp(m_module, kIsUnblockable, m_isUnblockable);
    LookUp(m_module, kMatchPinPolicy, m_matchPinPolicy);
    LookUp(m_module, kUnblock, m_unblock);
    LookUp(m_module, kPinPolicyDescriptionA, m_pinPolicyDescriptionA);
    LookUp(m_module, kPinPolicyDescriptionW, m_pinPolicyDescriptionW);
}

CCardModule::~CCardModule()
{
    // After this the entry points lead nowhere, so no copy of them may outlive the object.
    if (m_module)
        FreeLibrary(m_module);
}

HRESULT CCardModule::ConnectA(const char* readerName, HANDLE* session) const
{
    return Call(m_connectA, readerName, session);
}

HRESULT CCardModule::Disconnect(HANDLE session) const { return Call(m_disconnect, session); }

HRESULT CCardModule::GetChallenge(HANDLE session, BYTE* buffer, DWORD* length) const
{
    return Call(m_getChallenge, session, buffer, length);
}

HRESULT CCardModule::IsBlocked(HANDLE session, BOOL* blocked) const { return Call(m_isBlocked, session, blocked); }

HRESULT CCardModule::IsUnblockable(HANDLE session, BOOL* unblockable) const
{
    return Call(m_isUnblockable, session, unblockable);
}

HRESULT CCardModule::Unblock(HANDLE session, const BYTE* response, DWORD length, const char* newPin) const
{
    return Call(m_unblock, session, response, length, newPin);
}

} // namespace unblock
