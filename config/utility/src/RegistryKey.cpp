/*
 * Opens a key under HKEY_LOCAL_MACHINE in the constructor and closes it in the destructor; a
 * failed open leaves a null handle, for which ReadNumber returns no value.
 */
#include "RegistryKey.h"

#include "win/errors.h"

#include <cstring>

RegistryKey::RegistryKey(const char* path, REGSAM access) : m_path(path)
{
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &m_key) != ERROR_SUCCESS)
        m_key = nullptr;
}

RegistryKey::~RegistryKey()
{
    if (m_key)
        RegCloseKey(m_key);
}

std::optional<DWORD> RegistryKey::ReadNumber(const char* name) const
{
    BYTE data[4] = {};
    DWORD size = sizeof data;
    if (!m_key || RegQueryValueExA(m_key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}
