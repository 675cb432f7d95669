// Numbers that the sources of several card kinds share.
#pragma once

#include "win/types.h"

namespace cci {

// Storage classes and zones: 1 public, 2 private.
inline constexpr int kPublicClass = 1;
inline constexpr int kPrivateZone = 2;
// The access type of a key slot behind the user PIN.
inline constexpr int kUserLogin = 1;
// The key size index of 1024-bit keys.
inline constexpr int k1024BitKeys = 3;
// The card I/O layer's mode of an RSA operation with the private key.
inline constexpr BYTE kRsaPrivateMode = 3;
// The choice tag of a CIO that carries none.
inline constexpr int kUntagged = -1;
// The severity of an error in the event log.
inline constexpr int kErrorSeverity = 1;
// The class byte of the GSC-IS card's commands, and the VERIFY instruction.
inline constexpr BYTE kGscisClass = 0x80;
inline constexpr BYTE kInsVerify = 0x20;

} // namespace cci
