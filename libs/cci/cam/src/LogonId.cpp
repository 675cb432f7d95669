/*
 * Holds the two halves of a Windows logon session LUID and converts them to and from a
 * fixed-length byte form, low part first, each part with its least significant byte first. The
 * bytes must be exactly kByteLength long to be read back.
 */
#include "cam/LogonId.h"

#include "cam/Errors.h"

#include "scu/OsException.h"
#include "win/lasterror.h"
#include "win/logon.h"

namespace cam {

CLogonId::~CLogonId()
{
    m_low = 0;
    m_high = 0;
}

CLogonId CLogonId::FromCurrentToken()
{
    LUID session{};
    if (!win::CurrentLogonSession(session))
        scu::ThrowLastError();
    return CLogonId(session.LowPart, session.HighPart);
}

CLogonId CLogonId::FromBytes(const scu::SecureBytes& bytes)
{
    if (bytes.size() != kByteLength)
        throw Exception(ccMalformedRecord);
    auto part = [&bytes](std::size_t at) {
        return static_cast<DWORD>(bytes[at]) | static_cast<DWORD>(bytes[at + 1]) << 8
               | static_cast<DWORD>(bytes[at + 2]) << 16 | static_cast<DWORD>(bytes[at + 3]) << 24;
    };
    return CLogonId(part(0), static_cast<LONG>(part(4)));
}

scu::SecureBytes CLogonId::ToBytes() const
{
    scu::SecureBytes bytes(kByteLength);
    // For low part 0x3E7 and high part 0 the bytes come out as E7 03 00 00 00 00 00 00.
    const DWORD parts[] = {m_low, static_cast<DWORD>(m_high)};
    for (std::size_t i = 0; i < kByteLength; ++i)
        bytes[i] = static_cast<unsigned char>(parts[i / 4] >> (8 * (i % 4)));
    return bytes;
}

} // namespace cam
