/*
 * Holds an RSA provider context for the life of the object, key-less where the system supports
 * that. The constructor chooses the kind of context from the system version and takes the first
 * provider that opens. On the older systems it makes a named key set instead, and the destructor
 * deletes it again, using the provider name and the mark kept at construction.
 */
#include "p11/CryptProvider.h"

#include "scu/OsException.h"
#include "win/lasterror.h"
#include "win/uuid.h"
#include "win/version.h"

namespace {

// Windows 95, 98, Me and NT before 5 keep no key-less contexts.
bool NeedsTemporaryKeySet()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        throw scu::OsException(GetLastError());
    return info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ||
           (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion < 5);
}

std::string NewKeySetName()
{
    UUID uuid;
    RPC_STATUS status = UuidCreate(&uuid);
    // RPC_S_UUID_LOCAL_ONLY still gives an id that is unique on this machine.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
        throw scu::OsException(static_cast<long>(status));
    return "KSMSCU-" + win::UuidText(uuid);
}

} // namespace

CCryptProvider::CCryptProvider()
{
    std::string keySet;
    DWORD flags = CRYPT_VERIFYCONTEXT;
    if (NeedsTemporaryKeySet()) {
        keySet = NewKeySetName();
        flags = CRYPT_NEWKEYSET;
    }
    const char* container = keySet.empty() ? nullptr : keySet.c_str();
    for (const char* name : {MS_ENHANCED_PROV_A, MS_DEF_PROV_A}) {
        if (CryptAcquireContextA(&m_provider, container, name, PROV_RSA_FULL, flags)) {
            m_providerName = name;
            m_temporaryKeySet = !keySet.empty();
            return;
        }
    }
    // Reports the failure of the last provider tried; that of the first is lost.
    throw scu::OsException(GetLastError());
}

CCryptProvider::~CCryptProvider()
{
    std::string container;
    if (m_temporaryKeySet) {
        DWORD length = 0;
        // Asks for the length first. It counts the terminating null, which the second resize
        // drops.
        if (CryptGetProvParam(m_provider, PP_CONTAINER, nullptr, &length, 0) && length) {
            container.resize(length);
            if (CryptGetProvParam(m_provider, PP_CONTAINER, reinterpret_cast<BYTE*>(container.data()),
                                  &length, 0))
                container.resize(length - 1);
            else
                container.clear();
        }
    }
    // The name has to be read before this call, which makes the handle invalid.
    CryptReleaseContext(m_provider, 0);
    if (!container.empty()) {
        // CRYPT_DELETEKEYSET yields no usable handle, so there is nothing to release.
        HCRYPTPROV ignored = 0;
        CryptAcquireContextA(&ignored, container.c_str(), m_providerName.c_str(), PROV_RSA_FULL,
                             CRYPT_DELETEKEYSET);
    }
}
