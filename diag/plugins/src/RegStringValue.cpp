/*
 * Reads one registry value as text while the object is built. The path is split into key and value
 * name, then the value is queried for its size and again for its data. A failing step leaves
 * m_read false, so Get returns the default.
 */
#include "RegStringValue.h"

#include "win/errors.h"

#include <vector>

namespace diagplugin {
namespace {

std::string TrimBackslashes(const std::string& text)
{
    const auto first = text.find_first_not_of('\\');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of('\\') - first + 1);
}

} // namespace

CRegStringValue::CRegStringValue(HKEY root, const std::string& path, std::string defaultText)
    : m_root(root), m_default(std::move(defaultText))
{
    const std::string trimmed = TrimBackslashes(path);
    // "\A\B\V\" gives key "A\B" and name "V"; a path without an inner backslash leaves the key
    // empty, which opens the root itself.
    const auto slash = trimmed.rfind('\\');
    m_key = TrimBackslashes(slash == std::string::npos ? std::string() : trimmed.substr(0, slash));
    m_name = TrimBackslashes(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));

    HKEY key = nullptr;
    if (RegOpenKeyExA(m_root, m_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD size = 0;
    if (RegQueryValueExA(key, m_name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        // One byte more than the value: data without a terminator still ends.
        std::vector<char> data(size + 1, '\0');
        DWORD read = size;
        if (RegQueryValueExA(key, m_name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(data.data()), &read) ==
            ERROR_SUCCESS) {
            // Text also stops at an earlier NUL inside the data.
            data[std::min(read, size)] = '\0';
            m_text = data.data();
            m_read = true;
        }
    }
    RegCloseKey(key);
}

} // namespace diagplugin
