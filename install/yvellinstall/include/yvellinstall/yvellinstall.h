// The USB-token driver installer: installs or updates the reader, bus and
// token driver packages that lie in the library's own folder, with a log
// yvellinstall.log there.
#pragma once

#include "win/types.h"

#include <cstdint>

extern "C" {

// 0 installed or updated (or nothing to do), 3 no administrator rights, 4 a
// step failed. *reboot gets 1 when a restart is needed, else 0 (untouched on 3).
std::int32_t yvellInstall(std::int32_t* reboot);

// True when the calling process belongs to the built-in Administrators group.
BOOL hasAdminRights();

} // extern "C"
