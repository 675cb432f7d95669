/*
 * Seeds a device tree in the registry for tests and reads it back after the calls under test have
 * run. Writes throw when the registry refuses them, so a test never goes on with a half-built
 * tree. A device's values sit under kEnum by instance. Its driver version sits in a second key
 * under kClass, named by the device's "Driver" value, so reading a version takes two lookups.
 */
#include "win/setupapi_testing.h"

#include "tree.h"

#include "win/registry.h"
#include "win/types.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace setupapi {

namespace testing {
namespace {

void Put(const std::string& key, const char* name, const std::string& text) {
    if (!WriteValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1)))
        throw std::runtime_error("cannot write the device tree (uid 0 needed)");
}

void Put(const std::string& key, const char* name, DWORD value) {
    if (!WriteValue(key, name, REG_DWORD, &value, sizeof value))
        throw std::runtime_error("cannot write the device tree (uid 0 needed)");
}

std::string EnumKey(const std::string& instance) { return std::string(kEnum) + "\\" + instance; }

} // namespace

void RegisterClass(const std::string& classGuid, const std::string& name) {
    Put(std::string(kClass) + "\\" + classGuid, "Class", name);
}

void AddDevice(const Device& device) {
    const std::string key = EnumKey(device.instance);
    std::string ids;
    // REG_MULTI_SZ layout: a zero after each id, then one more to end the list. The ids "a" and
    // "bc" give 6 bytes: a, 0, b, c, 0, 0.
    for (const auto& id : device.hardwareIds)
        ids += id + '\0';
    ids += '\0';
    if (!WriteValue(key, "HardwareID", REG_MULTI_SZ, ids.data(), static_cast<DWORD>(ids.size())))
        throw std::runtime_error("cannot write the device tree (uid 0 needed)");
    Put(key, "ClassGUID", device.classGuid);
    Put(key, "ConfigFlags", DWORD{0});
    Put(key, "Present", DWORD{device.present ? 1u : 0u});
    // Written only when set. Nothing here deletes a value, so adding the same instance again
    // without it leaves an earlier one in place.
    if (device.inUse)
        Put(key, "InUse", DWORD{1});
    if (device.updateError != 0)
        Put(key, "UpdateError", static_cast<DWORD>(device.updateError));
    if (device.nodeStatus != 0)
        Put(key, "NodeStatus", static_cast<DWORD>(device.nodeStatus));
    if (device.driverVersion) {
        // A driver key of its own: the class GUID and the instance's place in the tree.
        const auto all = EnumInstances();
        // Relies on the writes above having put this instance in the tree. Position 2 in the list
        // gives the number "0102".
        const auto at = std::find(all.begin(), all.end(), device.instance) - all.begin();
        char number[16];
        std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(100 + at));
        const std::string driver = device.classGuid + "\\" + number;
        Put(key, "Driver", driver);
        Put(std::string(kClass) + "\\" + driver, "DriverVersion", *device.driverVersion);
    }
}

bool DeviceExists(const std::string& instance) {
    // ClassGUID stands for the whole device because AddDevice writes it for every one; a key
    // without it counts as absent.
    return ReadString(EnumKey(instance), "ClassGUID").has_value();
}

std::vector<std::string> DevicesOfClass(const std::string& classGuid) {
    std::vector<std::string> out;
    for (const auto& instance : EnumInstances()) {
        const auto guid = ReadString(EnumKey(instance), "ClassGUID");
        // An exact comparison: a GUID in other letter case does not match.
        if (guid && *guid == classGuid)
            out.push_back(instance);
    }
    return out;
}

std::vector<std::string> HardwareIds(const std::string& instance) {
    return ReadMultiString(EnumKey(instance), "HardwareID");
}

std::optional<unsigned long> ConfigFlags(const std::string& instance) {
    const auto flags = ReadDword(EnumKey(instance), "ConfigFlags");
    return flags ? std::optional<unsigned long>(*flags) : std::nullopt;
}

std::optional<std::string> DriverVersion(const std::string& instance) {
    const auto driver = ReadString(EnumKey(instance), "Driver");
    return driver ? ReadString(std::string(kClass) + "\\" + *driver, "DriverVersion") : std::nullopt;
}

std::vector<std::string> OemInfs() {
    std::vector<std::string> out;
    const fs::path folder = InfFolder();
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        out.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare with a fixed list. The order
    // is by text: "oem10.inf" comes before "oem2.inf".
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace testing
} // namespace setupapi
