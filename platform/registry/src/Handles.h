// Key handles: what an HKEY stands for.
#pragma once

#include "Store.h"

#include "win/registry.h"

namespace videvov::registry {

struct OpenKey {
    Hive hive;
    Path path; // from the root of the hive's store
    REGSAM access;
    // A predefined key (a hive's root, HKCR's SOFTWARE\Classes): present even
    // before anything is stored under it.
    bool predefined;
};

// Rights that change a key.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x00010000 /* delete */ | 0x00040000 /* write DAC */ |
                                0x00080000 /* write owner */;

// The key a handle stands for; throws scu::OsException(ERROR_INVALID_HANDLE).
OpenKey Resolve(HKEY handle);

HKEY Register(OpenKey key);

// Closes a handle; predefined keys stay open.
void Release(HKEY handle);

// Only uid 0 changes the machine store; every user changes their own.
bool MayWrite(Hive hive);

} // namespace videvov::registry
