/*
 * Makes the card provider available to tests by its registered name. It links the built library to
 * the place where it is looked up, then writes the provider's registry key. A second run keeps the
 * existing link and writes the same values again.
 */
#include "cardcsp/testing.h"

#include "cardcsp/cardcsp.h"
#include "win/module.h"
#include "win/registry.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace cardcsp::testing {

void InstallCardProvider()
{
    std::filesystem::path file = win::LibraryFile(kCardProviderLibrary);
    std::filesystem::create_directories(file.parent_path());
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        std::filesystem::create_symlink(VRL_CSP_LIBRARY, file);
    HKEY key = nullptr;
    const std::string path = std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kCardProviderName;
    // The call returns 0 on success, so any other value is an error.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        throw std::runtime_error("cannot register the card provider");
    const DWORD type = 1; // PROV_RSA_FULL
    RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kCardProviderLibrary),
                   sizeof kCardProviderLibrary);
    RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegCloseKey(key);
}

} // namespace cardcsp::testing
