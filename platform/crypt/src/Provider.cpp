// Provider contexts and key sets.
#include "crypt/crypt.h"

#include "Handles.h"

#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"

#include <openssl/rand.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace cryptapi {
namespace {

namespace fs = std::filesystem;

// One open context. A null binding.library marks a context served by the code here; otherwise
// calls are passed to the library with its own handle, binding.inner. The table hands out shared
// pointers, so the destructor waits until the last holder has let go.
struct Provider {
    std::string name;
    std::string container; // empty for CRYPT_VERIFYCONTEXT
    ProviderBinding binding;
    ~Provider()
    {
        if (binding.library)
            binding.library->releaseContext(binding.inner, 0);
    }
};

HandleTable<Provider>& Providers()
{
    // Never destroyed: a holder of static storage may release its handle at exit.
    static auto* table = new HandleTable<Provider>;
    return *table;
}

// Reads the list anew on each call, so a change takes effect at the next acquire. A missing file
// means both Microsoft names; a file that exists but is empty means none. Names are taken as whole
// lines, spaces included.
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
    // Case does not matter in the comparison, and the listed spelling is returned rather than the
    // caller's, so a context carries the installed form of the name.
    for (const std::string& installed : InstalledProviders())
        if (win::EqualNoCase(installed, name))
            return installed;
    return std::nullopt;
}

// Ends in a backslash because FindRegistration appends the provider name directly.
constexpr char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

struct Registration {
    std::string imagePath;
    DWORD type = 0;
};

// The registered provider of that name.
std::optional<Registration> FindRegistration(const char* name)
{
    HKEY key = nullptr;
    // Registry calls return ERROR_SUCCESS, which is 0, so a nonzero result means the key could not
    // be opened.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kProviderKey + std::string(name)).c_str(), 0, KEY_READ, &key))
        return std::nullopt;
    Registration registration;
    char path[1024] = {};
    // One byte is held back so that the zero-filled buffer keeps a terminator even if the stored
    // string has none. The strnlen below then cuts at the first NUL: a value of 5 bytes, "a.so"
    // and its NUL, gives 4 characters.
    DWORD length = sizeof path - 1;
    DWORD valueType = 0;
    if (RegQueryValueExA(key, "Image Path", nullptr, &valueType, reinterpret_cast<BYTE*>(path), &length) ==
            ERROR_SUCCESS &&
        (valueType == REG_SZ || valueType == REG_EXPAND_SZ))
        registration.imagePath.assign(path, ::strnlen(path, length));
    // The query above overwrote length with the size of the path, so it must be set again before
    // the next one.
    length = sizeof registration.type;
    // An unreadable or non-DWORD type becomes 0. That never equals PROV_RSA_FULL, the one type
    // CryptAcquireContextA lets through, so such a registration is refused.
    if (RegQueryValueExA(key, "Type", nullptr, &valueType, reinterpret_cast<BYTE*>(&registration.type),
                         &length) != ERROR_SUCCESS ||
        valueType != REG_DWORD)
        registration.type = 0;
    RegCloseKey(key);
    return registration;
}

// The library of an image path, loaded once; null when it or one of its
// entry points is missing.
const ProviderLibrary* LoadProvider(const std::string& imagePath)
{
    // Never destroyed: contexts still open at exit release through it.
    static std::mutex mutex;
    // Map nodes do not move and no entry is erased, so the pointers handed out stay valid while
    // other libraries are added.
    static auto& loaded = *new std::map<std::string, ProviderLibrary>;
    // Held across the load as well, so two threads asking for the same path cannot both load it.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(imagePath);
    if (found != loaded.end())
        return &found->second;
    HMODULE module = LoadLibraryA(imagePath.c_str());
    // Failures are not remembered: a later call with the same path tries the load again.
    if (!module)
        return nullptr;
    ProviderLibrary library{};
    // Looks up one entry point and casts it to the type of the field it fills. The chain below
    // stops at the first name that is missing.
    auto bind = [module](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(module, name));
        return entry != nullptr;
    };
    if (!bind(library.acquireContext, "CPAcquireContext") || !bind(library.releaseContext, "CPReleaseContext") ||
        !bind(library.getProvParam, "CPGetProvParam") || !bind(library.getUserKey, "CPGetUserKey") ||
        !bind(library.getKeyParam, "CPGetKeyParam") || !bind(library.setKeyParam, "CPSetKeyParam") ||
        !bind(library.importKey, "CPImportKey") || !bind(library.destroyKey, "CPDestroyKey") ||
        !bind(library.signHash, "CPSignHash")) {
        FreeLibrary(module);
        return nullptr;
    }
    return &loaded.emplace(imagePath, library).first->second;
}

// The login name of the effective user, or "default" when the lookup fails. The name points into
// buffer, so it is copied into the returned string before buffer goes away.
std::string DefaultContainer()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested.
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
    // The byte must be unsigned: isalnum is undefined for negative values, and c >> 4 has to stay
    // within 0 to 15. '.' is 0x2E and becomes "%2E". '%' is itself encoded, so two different names
    // cannot give the same file name.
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

// A key set exists when its folder does; the flags choose between creating, deleting and opening
// it. ValidFlags has already ruled out asking for two of these at once.
BOOL OpenKeySet(const std::string& container, DWORD flags)
{
    fs::path folder = KeySetFolder(container);
    std::error_code error;
    if (flags & CRYPT_NEWKEYSET) {
        fs::create_directories(folder.parent_path(), error);
        // For a folder that is already there, create_directory returns false without setting
        // error, which tells NTE_EXISTS from a real failure. It also resets the error left by
        // creating the parents.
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

// CRYPT_SILENT may accompany any accepted value and is masked off first. The others must stand
// alone: CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET matches no case and is refused.
bool ValidFlags(DWORD flags)
{
    switch (flags & ~CRYPT_SILENT) {
    case 0:
    case CRYPT_VERIFYCONTEXT:
    case CRYPT_NEWKEYSET:
    case CRYPT_DELETEKEYSET:
        return true;
    default:
        return false;
    }
}

// Opens a context in a library found through the registry. Container and flags go to the library
// as given, without ValidFlags or DefaultContainer. The caller has already zeroed *provider, and
// it is written again only on success.
BOOL AcquireRegistered(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                       DWORD flags)
{
    std::optional<Registration> registration = FindRegistration(providerName);
    if (!registration)
        return Fail(NTE_KEYSET_NOT_DEF);
    // Checked before loading, so a registration of the wrong type does not bring its library into
    // the process.
    if (registration->type != providerType)
        return Fail(NTE_PROV_TYPE_NO_MATCH);
    const ProviderLibrary* library = LoadProvider(registration->imagePath);
    if (!library)
        return Fail(NTE_PROV_DLL_NOT_FOUND);
    HCRYPTPROV inner = 0;
    // The library's entry points return an error code, with 0 for success, not a BOOL.
    if (DWORD error = library->acquireContext(&inner, container, flags))
        return Fail(error);
    // Deleting opens nothing, so there is no inner handle to keep and *provider stays 0.
    if (flags & CRYPT_DELETEKEYSET)
        return TRUE;
    // From the assignment of binding on, the context owns inner, and its destructor releases it.
    // The container field stays empty because CryptGetProvParam asks the library for it.
    auto context = std::make_shared<Provider>();
    context->name = providerName;
    context->binding = {library, inner};
    *provider = Providers().Add(std::move(context));
    return TRUE;
}

} // namespace

bool IsProvider(std::uintptr_t provider) { return Providers().Find(provider) != nullptr; }

// Copies the binding of a context and leaves the argument untouched when the handle is unknown.
// Success does not imply a library: callers must still test binding.library for null.
bool FindBinding(std::uintptr_t provider, ProviderBinding& binding)
{
    std::shared_ptr<Provider> context = Providers().Find(provider);
    if (!context)
        return false;
    binding = context->binding;
    return true;
}

} // namespace cryptapi

using namespace cryptapi;

// Names from the installed list are served here; other names go to AcquireRegistered. The type is
// checked before the name, the flags after it.
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD providerType, DWORD flags)
{
    // Cleared ahead of the injected failure, so a failing call also leaves 0 in the caller's
    // handle.
    if (provider)
        *provider = 0;
    if (DWORD injected = InjectedFailure("CryptAcquireContext"))
        return Fail(injected);
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (providerType != PROV_RSA_FULL)
        return Fail(NTE_BAD_PROV_TYPE);
    std::optional<std::string> name = FindProvider(providerName);
    if (!name)
        return AcquireRegistered(provider, container, providerName, providerType, flags);
    if (!ValidFlags(flags))
        return Fail(NTE_BAD_FLAGS);

    auto context = std::make_shared<Provider>();
    context->name = *name;
    // Without masking CRYPT_SILENT, a silent keyless context would be taken for one that needs a
    // key set. A null and an empty container name both select the default container.
    if ((flags & ~CRYPT_SILENT) != CRYPT_VERIFYCONTEXT) {
        context->container = container && *container ? container : DefaultContainer();
        if (!OpenKeySet(context->container, flags))
            return FALSE;
        // The key set is gone and no context is opened: success with a handle of 0.
        if (flags & CRYPT_DELETEKEYSET)
            return TRUE;
    }
    *provider = Providers().Add(std::move(context));
    return TRUE;
}

// Null is passed on as null, not as an empty string, because a null provider name selects the
// default while an empty one would be looked up as a name.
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
    if (DWORD injected = InjectedFailure("CryptReleaseContext"))
        return Fail(injected);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    // An unknown or already released handle stops here, before ForgetExchangePair is reached.
    if (!Providers().Remove(provider))
        return Fail(NTE_BAD_UID);
    ForgetExchangePair(provider);
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    if (DWORD injected = InjectedFailure("CryptGetProvParam"))
        return Fail(injected);
    std::shared_ptr<Provider> context = Providers().Find(provider);
    if (!context)
        return Fail(NTE_BAD_UID);
    // The library judges parameter and flags itself, so this comes before the checks for built-in
    // contexts.
    if (const ProviderLibrary* library = context->binding.library)
        return Result(library->getProvParam(context->binding.inner, param, data, dataLength, flags));
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (param != PP_CONTAINER)
        return Fail(NTE_BAD_TYPE);
    // The reported size includes the terminator: "Box" needs 4 bytes, and the empty name of a
    // keyless context needs 1.
    const std::string& name = context->container;
    return CopyOut(reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>(name.size() + 1),
                   data, dataLength);
}

BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key)
{
    if (DWORD injected = InjectedFailure("CryptGetUserKey"))
        return Fail(injected);
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    ProviderBinding binding;
    if (!FindBinding(provider, binding))
        return Fail(NTE_BAD_UID);
    // Built-in contexts hold no user keys, whatever keySpec is, even when they have a key set.
    if (!binding.library)
        return Fail(NTE_NO_KEY);
    HCRYPTKEY inner = 0;
    if (DWORD error = binding.library->getUserKey(binding.inner, keySpec, &inner))
        return Fail(error);
    *key = AddLibraryKey(binding, inner);
    return TRUE;
}

// Uses OpenSSL for both kinds of context; a registered library is not asked. Zero bytes succeed
// even with a null buffer, since the length is tested first.
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer)
{
    if (!IsProvider(provider))
        return Fail(NTE_BAD_UID);
    if (length == 0)
        return TRUE;
    if (!buffer)
        return Fail(ERROR_INVALID_PARAMETER);
    // RAND_bytes takes an int, so a larger DWORD would turn negative in the cast below.
    if (length > INT_MAX)
        return Fail(NTE_BAD_LEN);
    return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? TRUE : Fail(NTE_FAIL);
}
