/*
 * Draws random version 4 UUIDs with getrandom and formats them as lowercase 8-4-4-4-12 hex text
 * without braces.
 */
#include "win/uuid.h"

#include <cstdio>
#include <sys/random.h>

RPC_STATUS UuidCreate(UUID* uuid)
{
    BYTE bytes[16];
    // A short read counts as failure too, and uuid is then left untouched.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return RPC_S_UUID_NO_ADDRESS;
    bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // Shifts pack the bytes most significant first whatever the host's byte order: 12 34 56 78
    // becomes 0x12345678 and prints in that order.
    uuid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                  static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    uuid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    uuid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        uuid->Data4[i] = bytes[8 + i];
    return RPC_S_OK;
}

namespace win {

std::string UuidText(const UUID& u)
{
    // 32 digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.Data1,
                  u.Data2, u.Data3, u.Data4[0], u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4],
                  u.Data4[5], u.Data4[6], u.Data4[7]);
    return text;
}

} // namespace win
