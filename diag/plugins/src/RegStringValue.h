// One registry value read as text.
#pragma once

#include "win/registry.h"

#include <string>

namespace diagplugin {

// Built from a root key and "key\path\value" (the last part names the value;
// leading and trailing backslashes are trimmed). Reads at once, whatever the
// value's registry type; the text ends at the value's size even when the data
// holds no terminator.
class CRegStringValue {
public:
    CRegStringValue(HKEY root, const std::string& path, std::string defaultText = {});
    CRegStringValue(const CRegStringValue&) = delete;
    CRegStringValue& operator=(const CRegStringValue&) = delete;
    // Leaves the registry as it was: reading creates no key.
    ~CRegStringValue() = default;

    // The text read, else the default.
    const std::string& Get() const { return m_read ? m_text : m_default; }

private:
    HKEY m_root;
    std::string m_key;
    std::string m_name;
    std::string m_default;
    std::string m_text;
    bool m_read = false;
};

} // namespace diagplugin
