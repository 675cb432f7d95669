// UUIDs: creation and their text form.
#pragma once

#include "win/types.h"

#include <string>

struct UUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

using RPC_STATUS = LONG;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;
constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;

// A new random (version 4) UUID. Fails with RPC_S_UUID_NO_ADDRESS when the
// system has no random bytes to give.
RPC_STATUS UuidCreate(UUID* uuid);

namespace win {

// The usual text form: 8-4-4-4-12 lower-case hexadecimal digits.
std::string UuidText(const UUID& uuid);

} // namespace win
