// A loaded card-module plug-in: its library and the ten entry points, looked
// up by name. A library that does not load leaves every entry point null;
// a wrapper whose entry point is null answers E_POINTER.
#pragma once

#include "unblock/CardModuleInterface.h"

#include <filesystem>
#include <string>

namespace unblock {

// The file a card-module setting names, as CCardModule would load it: a bare
// suite name is lib<name>.so in the suite's library folder, an absolute path
// ("\\" read as "/") counts only directly in that folder or in the system
// folder. Empty for anything else (a relative path, another folder).
std::filesystem::path CardModuleFile(const std::string& setting);

class CCardModule {
public:
    // path: a suite library name, or an absolute path in the suite's library
    // folder or the system folder (LoadLibraryExA); nothing else is loaded.
    explicit CCardModule(const char* path);
    ~CCardModule();
    CCardModule(const CCardModule&) = delete;
    CCardModule& operator=(const CCardModule&) = delete;

    bool IsLoaded() const { return m_module != nullptr; }

    HRESULT ConnectA(const char* readerName, HANDLE* session) const;
    HRESULT Disconnect(HANDLE session) const;
    HRESULT GetChallenge(HANDLE session, BYTE* buffer, DWORD* length) const;
    HRESULT IsBlocked(HANDLE session, BOOL* blocked) const;
    HRESULT IsUnblockable(HANDLE session, BOOL* unblockable) const;
    HRESULT Unblock(HANDLE session, const BYTE* response, DWORD length, const char* newPin) const;

    // The entry points in the order they are looked up.
    ConnectAFunction m_connectA = nullptr;
    ConnectWFunction m_connectW = nullptr;
    DisconnectFunction m_disconnect = nullptr;
    GetChallengeFunction m_getChallenge = nullptr;
    IsBlockedFunction m_isBlocked = nullptr;
    IsUnblockableFunction m_isUnblockable = nullptr;
    MatchPinPolicyFunction m_matchPinPolicy = nullptr;
    UnblockFunction m_unblock = nullptr;
    PinPolicyDescriptionAFunction m_pinPolicyDescriptionA = nullptr;
    PinPolicyDescriptionWFunction m_pinPolicyDescriptionW = nullptr;

private:
    HMODULE m_module = nullptr;
};

} // namespace unblock
