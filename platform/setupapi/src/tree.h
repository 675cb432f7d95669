// The device tree in the registry, shared by the calls and the test helper.
#pragma once

#include "win/types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace setupapi {

extern const char* const kEnum;  // HKLM key of the device instances
extern const char* const kClass; // HKLM key of the setup classes and driver keys

std::optional<std::string> ReadString(const std::string& key, const char* name);
std::optional<DWORD> ReadDword(const std::string& key, const char* name);
std::vector<std::string> ReadMultiString(const std::string& key, const char* name);
std::vector<std::string> SubKeys(const std::string& key);
bool WriteValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size);
// Device instances: the keys three levels below Enum (enumerator\device\instance).
std::vector<std::string> EnumInstances();
// <root>/windows/inf, made when missing.
std::filesystem::path InfFolder();

} // namespace setupapi
