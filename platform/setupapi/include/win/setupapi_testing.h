// Test helper: writes and reads the device tree that the SetupAPI stand-in keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setupapi::testing {

struct Device {
    std::string instance;                 // "USB\VID_1234&PID_0001\1"
    std::vector<std::string> hardwareIds;
    std::string classGuid;                // "{...}"
    bool present = true;
    std::optional<std::string> driverVersion; // gives the device a driver key
    bool inUse = false;                   // an update of it needs a restart
    unsigned long updateError = 0;        // an update of it fails with this code
    unsigned long nodeStatus = 0;         // CM_Get_DevNode_Status answers this when present
};

// Machine-wide: writing needs uid 0 (the registry stand-in's rule).
void RegisterClass(const std::string& classGuid, const std::string& name);
void AddDevice(const Device& device);

bool DeviceExists(const std::string& instance);
std::vector<std::string> DevicesOfClass(const std::string& classGuid);
std::vector<std::string> HardwareIds(const std::string& instance);
std::optional<unsigned long> ConfigFlags(const std::string& instance);
// The DriverVersion of the device's driver key.
std::optional<std::string> DriverVersion(const std::string& instance);
// The names of <root>/windows/inf/oem*.inf, in order.
std::vector<std::string> OemInfs();

} // namespace setupapi::testing
