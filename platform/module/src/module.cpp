/*
 * Maps the Windows library calls onto dlopen, dlsym and dlclose. LibraryFile turns a bare name
 * into one file under the root, and LoadLibraryA opens just that file. LoadLibraryExA checks its
 * arguments, hands a name that is not absolute to LoadLibraryA, and tests the folder of an
 * absolute path before opening it. The module handle is dlopen's own pointer, so GetProcAddress
 * and FreeLibrary pass it straight on.
 */
#include "win/module.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace win {

std::filesystem::path LibraryDir() { return videvov::RootDir() / "lib"; }

std::filesystem::path LibraryFile(const char* name)
{
    std::string base = name ? name : "";
    if (base.empty() || base.find_first_of("/\\") != std::string::npos)
        return {};
    constexpr const char* kSuffix = ".dll";
    const std::size_t suffix = std::strlen(kSuffix);
    // The size test is strict: "vrlGscProxy.DLL" loses four characters and becomes
    // libvrlGscProxy.so, while ".dll" alone is kept and becomes lib.dll.so.
    if (base.size() > suffix && EqualNoCase(base.substr(base.size() - suffix), kSuffix))
        base.resize(base.size() - suffix);
    return LibraryDir() / ("lib" + base + ".so");
}

} // namespace win

HMODULE LoadLibraryA(LPCSTR name)
{
    std::filesystem::path file = win::LibraryFile(name);
    void* module = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    if (file || (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string text = name ? name : "";
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::filesystem::path path = text;
    if (!path.is_absolute())
        return LoadLibraryA(name);
    void* module = nullptr;
    // Normalising comes before taking the parent, so that <root>/lib/../elsewhere/x.so counts as
    // lying in <root>/elsewhere and is refused.
    const std::filesystem::path normal = path.lexically_normal();
    const std::filesystem::path folder = normal.parent_path();
    // The first call sizes the buffer, the second fills it. A length that does not fit leaves the
    // string empty, which rules the system folder out.
    std::string system(GetSystemDirectoryA(nullptr, 0), '\0');
    const UINT systemLength = system.empty() ? 0 : GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
    system.resize(systemLength < system.size() ? systemLength : 0);
    const bool inSystem = !system.empty() && folder == std::filesystem::path(system).lexically_normal();
    if ((folder == win::LibraryDir().lexically_normal() && normal.filename().string().rfind("lib", 0) == 0) ||
        (inSystem && !normal.filename().empty()))
        module = dlopen(normal.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void* symbol = module && name ? dlsym(module, name) : nullptr;
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(module) == 0 ? TRUE : FALSE;
}
