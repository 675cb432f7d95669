// A key of HKEY_LOCAL_MACHINE held for one scope, and the reads the utility makes.
#pragma once

#include "win/registry.h"

#include <optional>

class RegistryKey {
public:
    RegistryKey(const char* path, REGSAM access);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    explicit operator bool() const { return m_key != nullptr; }
    HKEY Handle() const { return m_key; }
    const char* Path() const { return m_path; }

    // A numeric value read into a 4-byte buffer with the size given as 4; none
    // when it is missing or does not fit. Shorter data fills the low bytes.
    std::optional<DWORD> ReadNumber(const char* name) const;

private:
    const char* m_path;
    HKEY m_key = nullptr;
};
