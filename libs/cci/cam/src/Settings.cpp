/*
 * Reads from the machine-wide registry whether the cache is allowed and how many minutes a PIN is
 * kept. Each CSettings object reads afresh on construction and reports no errors: if the key can't
 * be opened the members keep their defaults, and unreadable values are replaced by fixed ones.
 */
#include "cam/Settings.h"

#include "cam/Errors.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/registry.h"

namespace cam {
namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Vorlent\\Videvov\\RAZ";

// A REG_DWORD value: scu::OsException for a registry error, cam cause 2 for
// a value of another size or type.
DWORD ReadDword(HKEY key, const char* name)
{
    DWORD size = 0;
    LONG error = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    if (error != ERROR_SUCCESS)
        throw scu::OsException(static_cast<unsigned long>(error));
    // The size is checked first, so the second query has room for the value; the type is known
    // only after that query.
    if (size != sizeof(DWORD))
        throw Exception(ccBadSetting);
    DWORD type = 0;
    DWORD value = 0;
    error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (error != ERROR_SUCCESS)
        throw scu::OsException(static_cast<unsigned long>(error));
    if (type != REG_DWORD)
        throw Exception(ccBadSetting);
    return value;
}

class CKey {
public:
    // A failed open is not reported here; Handle() stays null and the caller has to test it.
    CKey() { RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &m_key); }
    ~CKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    HKEY Handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

CSettings::CSettings()
{
    CKey key;
    if (!key.Handle())
        return;
    try {
        m_allow = ReadDword(key.Handle(), "Allow");
    } catch (const scu::Exception&) {
        // An unreadable permission counts as not allowed, and Minutes is not read at all.
        m_allow = 0;
        return;
    }
    if (!m_allow)
        return;
    try {
        m_minutes = ReadDword(key.Handle(), "Minutes");
        // A number above kNoTimeLimit is handled like an unreadable one, and both end as
        // kNoTimeLimit.
        if (m_minutes > kNoTimeLimit)
            throw Exception(ccBadSetting);
    } catch (const scu::Exception&) {
        m_minutes = kNoTimeLimit;
    }
}

} // namespace cam
