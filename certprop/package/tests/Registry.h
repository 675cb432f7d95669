// Registry fixtures of the package's tests.
#pragma once

#include "win/errors.h"
#include "win/registry.h"

#include <string>

namespace certprop::testing {

// Both paths are relative to HKEY_LOCAL_MACHINE, which CreateKey supplies.
constexpr char16_t kCertPropKey[] = u"SOFTWARE\\Vorlent\\Videvov\\CertProp";
constexpr char16_t kNotifyKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\ScCertProp";

// Opens the key if it exists, otherwise creates it along with any missing parents. The caller owns
// the handle and has to close it.
inline HKEY CreateKey(const std::u16string& path)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

inline void SetDword(const std::u16string& path, LPCWSTR name, DWORD value)
{
    HKEY key = CreateKey(path);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// A text value; the size passed includes the terminators the text holds.
inline void SetText(const std::u16string& path, LPCWSTR name, const std::u16string& text, DWORD type = REG_SZ)
{
    HKEY key = CreateKey(path);
    // A REG_MULTI_SZ text must bring its own terminators, while other types get one added: u"ab"
    // as REG_SZ is stored as three units, 6 bytes.
    std::u16string data = text;
    if (type != REG_MULTI_SZ)
        data += u'\0';
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() * sizeof(char16_t)));
    RegCloseKey(key);
}

// The length comes from the string object, so zero bytes inside the value are kept, and empty
// input stores a value of size 0.
inline void SetBinary(const std::u16string& path, LPCWSTR name, const std::basic_string<BYTE>& bytes)
{
    HKEY key = CreateKey(path);
    RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

} // namespace certprop::testing
