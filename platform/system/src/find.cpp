/*
 * Lists the files of one folder that match a wildcard pattern. FindFirstFileA splits the pattern,
 * reads the whole folder into a FindObject and returns the first hit; FindNextFileA walks on
 * through the stored names, and FindClose ends the search. Both calls fill the caller's data
 * through Next, which looks at each file again at that moment.
 */
#include "win/find.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
char Fold(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "*" any run, "?" one byte; letters of either case match.
bool Matches(const char* pattern, const char* name)
{
    // star is the last "*" seen and resume the place in the name where its run ends for now. On a
    // mismatch the run grows by one byte and matching restarts behind the star. For "*.cpf" and
    // "a1.cpf" the run grows over "a" and "1", then the rest matches.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && Fold(*pattern) == Fold(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end match an empty run.
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

// 100-ns intervals since 1601 from a Unix time.
FILETIME ToFileTime(const timespec& time)
{
    constexpr unsigned long long kEpochOffset = 116444736000000000ULL;
    // One second and 500 ns after the Unix epoch add 10000005 ticks to the offset.
    unsigned long long ticks = kEpochOffset + static_cast<unsigned long long>(time.tv_sec) * 10000000ULL +
                               static_cast<unsigned long long>(time.tv_nsec) / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The state of one search. The names are a snapshot, so files created later do not appear; next is
// the index of the name to try next.
class FindObject : public win::KernelObject {
public:
    std::string folder;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// Fills data for the next name that still exists; false when none is left.
bool Next(FindObject& find, WIN32_FIND_DATAA& data)
{
    while (find.next < find.names.size()) {
        const std::string& name = find.names[find.next++];
        std::string path = find.folder + "/" + name;
        struct stat info {};
        // stat follows symbolic links, so a dangling link is skipped like a deleted file. A name
        // that long would leave no room for its terminating zero.
        if (stat(path.c_str(), &info) != 0 || name.size() >= MAX_PATH)
            continue;
        std::memset(&data, 0, sizeof data);
        DWORD attributes = 0;
        if (S_ISDIR(info.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if (name[0] == '.' && name != "." && name != "..")
            attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (access(path.c_str(), W_OK) != 0)
            attributes |= FILE_ATTRIBUTE_READONLY;
        // FILE_ATTRIBUTE_NORMAL stands alone: it is set when no other attribute applies.
        data.dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        data.ftLastWriteTime = ToFileTime(info.st_mtim);
        // The creation and access times are both filled with the modification time.
        data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime;
        auto size = static_cast<unsigned long long>(S_ISDIR(info.st_mode) ? 0 : info.st_size);
        // A size of 5 GiB gives 1 in the high half and 1073741824 in the low half.
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size);
        std::memcpy(data.cFileName, name.c_str(), name.size() + 1);
        return true;
    }
    return false;
}

} // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !data || !*pattern) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string text(pattern);
    std::size_t cut = text.find_last_of("/\\");
    // "a\b\*.cpf" gives the folder "a/b" and the pattern "*.cpf". Without a separator the current
    // folder is searched, and a separator at position 0 means the root.
    std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : text.substr(0, cut);
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::Win32FromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_unique<FindObject>();
    find->folder = folder;
    while (dirent* entry = readdir(dir))
        if (Matches(last.c_str(), entry->d_name))
            find->names.emplace_back(entry->d_name);
    closedir(dir);
    // The first match is consumed here. If there is none, the unique_ptr frees the object before a
    // handle exists.
    if (!Next(*find, *data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return win::MakeHandle(find.release());
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data)
{
    // The cast turns away handles of other kernel objects. Null data gives the same error code.
    auto* object = dynamic_cast<FindObject*>(win::ObjectOf(find));
    if (!object || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Next(*object, *data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    // The type is checked before closing, so a handle of another kind stays open.
    if (!dynamic_cast<FindObject*>(win::ObjectOf(find))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(find);
}
