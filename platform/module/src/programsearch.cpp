/*
 * Finds a library by looking through folders itself and opens the file it found by full path.
 * LibraryFile supplies the checked file name, FindInFolder looks for it in the program's folder
 * and then in the library folder, and LoadProgramLibrary opens the first hit. If that hit does not
 * open, the next folder is not tried.
 */
#include "win/module.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <dlfcn.h>

#include <climits>
#include <string>
#include <system_error>
#include <unistd.h>

namespace win {
namespace {

std::filesystem::path ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as failure. FindInFolder then skips the empty folder.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

// The file of that name in the folder: the exact spelling, else the first
// spelling of another case in name order.
std::filesystem::path FindInFolder(const std::filesystem::path& folder, const std::string& file)
{
    std::error_code error;
    if (folder.empty())
        return {};
    if (std::filesystem::is_regular_file(folder / file, error))
        return folder / file;
    std::filesystem::path found;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        // Directory order is unspecified, so the smallest name is kept: for libVrlCase.so,
        // libVRLCASE.so beats libvrlCase.so because capitals sort first.
        if (EqualNoCase(candidate, file) && std::filesystem::is_regular_file(it->path(), error)
            && (found.empty() || candidate < found.filename().string()))
            found = it->path();
    }
    return found;
}

} // namespace

std::filesystem::path FindProgramLibrary(const char* name)
{
    // The same bare names as LoadLibraryA: lib<name>.so, no folder.
    const std::filesystem::path file = LibraryFile(name);
    if (file.empty())
        return {};
    const std::string base = file.filename().string();
    for (const auto& folder : {ProgramFolder(), LibraryDir()})
        if (auto found = FindInFolder(folder, base); !found.empty())
            return found;
    return {};
}

HMODULE LoadProgramLibrary(const char* name)
{
    const std::filesystem::path file = FindProgramLibrary(name);
    void* module = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

} // namespace win
