// The outside PKCS#11 clients that load the module in their own process.
#pragma once

#include <string>

namespace clients {

// Runs `pkcs11-dump slotlist` or the PyKCS11 script on the module; the exit
// status and the standard output.
int DumpSlotList(std::string& output);
int PyKcs11Slots(std::string& output);
// Runs scripts/token-summary.py on the module.
int TokenSummary(std::string& output);

// The output lines that start with the prefix.
std::string LinesStartingWith(const std::string& output, const std::string& prefix);

} // namespace clients
