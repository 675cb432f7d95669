// Provider contexts and key sets.
#include "crypt/crypt.h"

#include "Handles.h"

#include "win/errors.h"
#include "win/root.h"
#include "win/text.h"

#include <openssl/rand.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace cryptapi {
namespace {

namespace fs = std::filesystem;

struct Provider {
    std::string name;
    std::string container; // empty for CRYPT_VERIFYCONTEXT
};

HandleTable<Provider>& Providers()
{
    // Never destroyed: a holder of static storage may release its handle at exit.
    static auto* table = new HandleTable<Provider>;
    return *table;
}

std::vector<std::string> InstalledProviders()
{
    std::ifstream in(videvov::RootDir() / "crypt" / "providers");
    if (!in)
        return {MS_ENHANCED_PROV_A, MS_DEF_PROV_A};
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

// The installed provider of that name (the default one for null).
std::optional<std::string> FindProvider(const char* name)
{
    if (!name)
        name = MS_DEF_PROV_A;
    for (const std::string& installed : InstalledProviders())
        if (win::EqualNoCase(installed, name))
            return installed;
    return std::nullopt;
}

std::string DefaultContainer()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "default";
}

// A container name as a file name: letters, digits, '-' and '_' stand for
// themselves, every other byte is written as %XX.
std::string EncodeName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

fs::path KeySetFolder(const std::string& container)
{
    return videvov::RootDir() / "crypt" / "keysets" / EncodeName(container);
}

BOOL OpenKeySet(const std::string& container, DWORD flags)
{
    fs::path folder = KeySetFolder(container);
    std::error_code error;
    if (flags & CRYPT_NEWKEYSET) {
        fs::create_directories(folder.parent_path(), error);
        if (fs::create_directory(folder, error))
            return TRUE;
        return Fail(error ? NTE_FAIL : NTE_EXISTS);
    }
    if (flags & CRYPT_DELETEKEYSET) {
        if (fs::remove_all(folder, error) > 0)
            return TRUE;
        return Fail(error ? NTE_FAIL : NTE_BAD_KEYSET);
    }
    return fs::is_directory(folder, error) ? TRUE : Fail(NTE_BAD_KEYSET);
}

bool ValidFlags(DWORD flags)
{
    switch (flags) {
    case 0:
    case CRYPT_VERIFYCONTEXT:
    case CRYPT_NEWKEYSET:
    case CRYPT_DELETEKEYSET:
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsProvider(std::uintptr_t provider) { return Providers().Find(provider) != nullptr; }

} // namespace cryptapi

using namespace cryptapi;

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD providerType, DWORD flags)
{
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (providerType != PROV_RSA_FULL)
        return Fail(NTE_BAD_PROV_TYPE);
    if (!ValidFlags(flags))
        return Fail(NTE_BAD_FLAGS);
    std::optional<std::string> name = FindProvider(providerName);
    if (!name)
        return Fail(NTE_KEYSET_NOT_DEF);

    auto context = std::make_shared<Provider>();
    context->name = *name;
    if (flags != CRYPT_VERIFYCONTEXT) {
        context->container = container && *container ? container : DefaultContainer();
        if (!OpenKeySet(context->container, flags))
            return FALSE;
        if (flags & CRYPT_DELETEKEYSET)
            return TRUE;
    }
    *provider = Providers().Add(std::move(context));
    return TRUE;
}

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags)
{
    std::string narrowContainer = container ? win::ToNarrow(container) : std::string();
    std::string narrowName = providerName ? win::ToNarrow(providerName) : std::string();
    return CryptAcquireContextA(provider, container ? narrowContainer.c_str() : nullptr,
                                providerName ? narrowName.c_str() : nullptr, providerType, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    return Providers().Remove(provider) ? TRUE : Fail(NTE_BAD_UID);
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    std::shared_ptr<Provider> context = Providers().Find(provider);
    if (!context)
        return Fail(NTE_BAD_UID);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (param != PP_CONTAINER)
        return Fail(NTE_BAD_TYPE);
    const std::string& name = context->container;
    return CopyOut(reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>(name.size() + 1),
                   data, dataLength);
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer)
{
    if (!IsProvider(provider))
        return Fail(NTE_BAD_UID);
    if (length == 0)
        return TRUE;
    if (!buffer)
        return Fail(ERROR_INVALID_PARAMETER);
    if (length > INT_MAX)
        return Fail(NTE_BAD_LEN);
    return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? TRUE : Fail(NTE_FAIL);
}
