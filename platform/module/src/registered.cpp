/*
 * Loads a library from a stored path and, in reverse, tells which loaded file an address lies in.
 * Absolute paths go straight to dlopen, bare names through LoadLibraryA.
 */
#include "win/module.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <dlfcn.h>

#include <system_error>

namespace win {

HMODULE LoadRegisteredLibrary(const std::filesystem::path& file)
{
    void* module = nullptr;
    const std::string text = file.string();
    if (file.is_absolute())
        module = dlopen(text.c_str(), RTLD_NOW | RTLD_LOCAL);
    else if (!text.empty() && text.find_first_of("/\\") == std::string::npos)
        return LoadLibraryA(text.c_str());
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

std::filesystem::path ModuleFileOf(const void* address)
{
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code error;
    // dli_fname can be relative, and is then resolved against the folder that is current at this
    // call.
    std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path() : file.lexically_normal();
}

} // namespace win
