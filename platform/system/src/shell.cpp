/*
 * Offers the older folder call and writes shortcuts as desktop entry files. The folder call adapts
 * its arguments and leaves the work to SHGetFolderPathA. CreateShortcut passes its texts through
 * EntryValue and its target through FileUrl before writing them.
 */
#include "win/shell.h"

#include "win/errors.h"

#include <filesystem>
#include <fstream>
#include <string>

BOOL SHGetSpecialFolderPathA(void* owner, LPSTR path, int folder, BOOL create)
{
    if (!path)
        return FALSE;
    // Creation is requested through the create argument. A flag passed inside folder would
    // otherwise create the folder even with create FALSE.
    if (folder & CSIDL_FLAG_CREATE) {
        path[0] = '\0';
        return FALSE;
    }
    return SHGetFolderPathA(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path) == S_OK;
}

namespace win {
namespace {

// A value of a desktop entry: no line breaks; backslashes escaped.
std::string EntryValue(const std::string& text)
{
    // An unescaped line break would end the value and start a new line of the entry.
    std::string value;
    for (char c : text) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\r')
            value += "\\r";
        else if (c == '\t')
            value += "\\t";
        else
            value += c;
    }
    return value;
}

// file:// and the path with every byte outside the unreserved ones and "/" percent-encoded.
std::string FileUrl(const std::string& target)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // The path is made absolute so that the link does not depend on the current folder. Bytes are
    // taken as unsigned, which keeps c >> 4 within 0 to 15; a space (0x20) becomes "%20".
    for (unsigned char c : std::filesystem::absolute(target).string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/')
            url += static_cast<char>(c);
        else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

} // namespace

HRESULT CreateShortcut(const char* target, const char* shortcut, const char* description)
{
    if (!target || !*target || !shortcut || !*shortcut)
        return E_INVALIDARG;
    std::filesystem::path file(shortcut);
    // stem drops the last extension, so "Panel.desktop" gives "Panel".
    std::string name = file.stem().string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return E_FAIL;
    out << "[Desktop Entry]\n"
        << "Type=Link\n"
        << "Name=" << EntryValue(name.empty() ? std::string(target) : name) << "\n"
        << "URL=" << FileUrl(target) << "\n";
    if (description && *description)
        out << "Comment=" << EntryValue(description) << "\n";
    // Closing flushes the buffer, so a late write error still shows in the stream's state below.
    out.close();
    return out ? S_OK : E_FAIL;
}

} // namespace win
