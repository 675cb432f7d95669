/*
 * Reads and writes INI files by loading the whole file as lines, finding the section's range and
 * working on the key lines inside it. Reading copies a value or a list of names into the caller's
 * buffer, cut to its size. Writing edits the lines in memory and hands them to Replace, which
 * swaps in a complete new file, so a failed write leaves the old one in place. Names and values
 * are passed around as views into the loaded lines, which must outlive them.
 */
#include "win/profile.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns a view into the argument, without copying. For "  a b " the first kept character is at 2
// and the last at 4, giving a length of 3.
std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b)
{
    a = Trim(a);
    b = Trim(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds ASCII letters only and ignores the locale; other bytes, such as those of
               // UTF-8 letters, must match exactly.
               auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

// The name of a section header line ("[name]"), if it is one.
std::optional<std::string_view> SectionName(std::string_view line)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    std::size_t close = line.find(']');
    // Text after the bracket is ignored, and without a closing bracket the rest of the line is the
    // name. For "[Pins]" the bracket is at 5, so 4 characters are taken from position 1.
    return Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// Both views point into the parsed line and are void once that line is changed or removed.
struct Entry {
    std::string_view name;
    std::string_view value;
};

// A key line "name=value"; lines without "=" hold no key.
std::optional<Entry> KeyLine(std::string_view line)
{
    std::size_t equals = line.find('=');
    // The first "=" splits the line, so "a=b=c" has the value "b=c". A header such as "[a=b]" is
    // not a key line.
    if (equals == std::string_view::npos || SectionName(line))
        return std::nullopt;
    return Entry{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// A file as its lines, without their line ends.
struct Lines {
    std::vector<std::string> lines;
    // Tells an empty file from one that could not be read, as both give no lines.
    bool exists = false;
};

Lines Read(const char* file)
{
    Lines result;
    auto text = win::ReadRegularFile(file);
    if (!text)
        return result;  // none, or not a file that can be read: the defaults
    result.exists = true;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.lines.push_back(line);
    }
    return result;
}

// The range of a section's lines: its header and the lines up to the next header.
struct Range {
    // The end is one past the last line: for "; c", "[A]", "x=1", "[B]" section A has header 1 and
    // end 3.
    std::size_t header, end;
};

// The first section of a name wins; keys in a later one of the same name are not seen.
std::optional<Range> FindSection(const std::vector<std::string>& lines, std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(lines[i]);
        if (!name || !SameName(*name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end]))
            ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

// Replaces the file with the lines: a temporary file in the same folder,
// renamed over it. The file's permission bits stay.
bool Replace(const char* file, const std::vector<std::string>& lines)
{
    struct stat info {};
    mode_t mode = 0644;
    bool existed = false;
    if (stat(file, &info) == 0) {
        // A rename needs write permission on the folder only, so without this check a read-only
        // file would be replaced.
        if (access(file, W_OK) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        mode = info.st_mode & 07777;
        existed = true;
    }
    std::string temp = std::string(file) + ".tmp";
    // For an existing file the temporary one starts as 0600, so nobody else can open the new text
    // before the real mode is set. A new file gets 0644 less the umask.
    int fd = win::OpenRegularFile(temp, O_WRONLY | O_CREAT | O_TRUNC, existed ? 0600 : mode);
    if (fd < 0) {
        // With O_CREAT, ENOENT means that the folder is missing, not the file.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win::Win32FromErrno(errno));
        return false;
    }
    // The replaced file's own bits, whatever the umask or a left-over temporary file held.
    if (existed && fchmod(fd, mode) != 0) {
        // Kept aside because close and unlink may change errno.
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        SetLastError(win::Win32FromErrno(error));
        return false;
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    bool written = win::WriteAll(fd, text);
    int error = written ? 0 : errno;
    // The data must be on disk before the rename, or a crash could leave the name pointing at an
    // incomplete file.
    if (written && fsync(fd) != 0)
        written = false, error = errno;
    close(fd);
    // Within one folder the rename swaps the files in one step, so a reader finds either the old
    // or the new text.
    if (written && rename(temp.c_str(), file) != 0)
        written = false, error = errno;
    if (!written) {
        unlink(temp.c_str());
        SetLastError(win::Win32FromErrno(error));
        return false;
    }
    return true;
}

DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // One byte is kept for the final zero; a size of 0, which would wrap here, has already
    // returned. If the first byte left out continues a UTF-8 character, the cut moves back to
    // where that character starts: with 252 letters, a three-byte character and size 255, n goes
    // from 254 to 252.
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    // A cut value ends before the UTF-8 character it would split.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n)
        std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

// Names each ended by a zero and one more zero last, cut at the buffer's end.
DWORD CopyList(const std::vector<std::string_view>& names, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // There is no room for two zeros, and size - 2 would wrap.
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    std::string list;
    for (std::string_view name : names) {
        list.append(name);
        list.push_back(0);
    }
    // The names Long, A1, B22 and C333 take 17 bytes with their zeros, so 18 are needed. Without
    // names, only the last zero is written and the result is 0.
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = 0;
        return static_cast<DWORD>(list.size());
    }
    // The list is at least size bytes long here, so the copy stays inside it. With size 9, the 7
    // bytes "Long\0A1" are kept and two zeros follow.
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

} // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR file)
{
    std::string_view fallback = Trim(defaultValue ? defaultValue : "");
    if (!section || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CopyOut(fallback, buffer, size);
    }
    Lines text = Read(file);
    if (!text.exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return key ? CopyOut(fallback, buffer, size) : CopyList({}, buffer, size);
    }
    // Clears an older error, so that a found value, even an empty one, can be told from the
    // default.
    SetLastError(ERROR_SUCCESS);
    auto range = FindSection(text.lines, section);
    std::vector<std::string_view> names;
    if (range) {
        for (std::size_t i = range->header + 1; i < range->end; ++i) {
            auto entry = KeyLine(text.lines[i]);
            if (!entry)
                continue;
            if (key && SameName(entry->name, key))
                return CopyOut(entry->value, buffer, size);
            // Only used for a null key. The views stay valid because the loaded lines live until
            // the return.
            names.push_back(entry->name);
        }
    }
    if (!key)
        return CopyList(names, buffer, size);
    // A missing section or key sets the same error as a missing file.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    if (!section || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A missing file gives no lines, so the first write builds it from an empty list.
    Lines text = Read(file);
    std::vector<std::string>& lines = text.lines;
    auto range = FindSection(lines, section);
    if (!key || !value) {
        if (!range)
            return TRUE; // nothing to delete
        if (!key) {
            // Takes the header and everything up to the next header, comments and blank lines
            // included.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                        lines.begin() + static_cast<std::ptrdiff_t>(range->end));
        } else {
            auto line = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(range->header) + 1,
                                     lines.begin() + static_cast<std::ptrdiff_t>(range->end),
                                     [&](const std::string& l) {
                                         auto entry = KeyLine(l);
                                         return entry && SameName(entry->name, key);
                                     });
            // The search stops at the section's end, so that, and not the end of all lines, means
            // the key is absent.
            if (line == lines.begin() + static_cast<std::ptrdiff_t>(range->end))
                return TRUE;
            lines.erase(line);
        }
        return Replace(file, lines) ? TRUE : FALSE;
    }
    // A replaced line takes the caller's spelling of the key and loses its old spacing: "x = 1"
    // becomes "X=5".
    std::string entry = std::string(Trim(key)) + "=" + std::string(Trim(value));
    if (!range) {
        lines.push_back("[" + std::string(Trim(section)) + "]");
        lines.push_back(entry);
        return Replace(file, lines) ? TRUE : FALSE;
    }
    std::size_t last = range->header; // the section's last line that is not blank
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        auto found = KeyLine(lines[i]);
        if (found && SameName(found->name, key)) {
            // This frees the text that the found entry points to, so the entry must not be used
            // afterwards.
            lines[i] = entry;
            return Replace(file, lines) ? TRUE : FALSE;
        }
        if (!Trim(lines[i]).empty())
            last = i;
    }
    // Going in after the last line with text keeps the blank lines before the next header: with
    // "[A]", "X=5", "", "[B]" last is 1 and the new key lands at 2.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1, entry);
    return Replace(file, lines) ? TRUE : FALSE;
}
