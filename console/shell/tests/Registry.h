// Settings for the console's tests, written through the registry calls.
#pragma once

#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace ksvtest {

// Creates the key or opens the one already there, so a repeated call overwrites the value. A
// failed create leaves only this helper; the calling test carries on.
inline void PutDword(const std::string& key, const char* name, DWORD value)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(handle);
}

inline void PutText(const std::string& key, const char* name, const std::string& text)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null: "ab" is stored as 3 bytes.
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
}

// Relative to HKEY_LOCAL_MACHINE, the root that both helpers above open.
inline const std::string kUserKey = "SOFTWARE\\Vorlent\\Videvov\\KSV\\User";

} // namespace ksvtest
