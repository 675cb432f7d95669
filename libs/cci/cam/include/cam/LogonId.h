// A logon-session identifier: which login a PIN belongs to.
#pragma once

#include "scu/SecureArray.h"
#include "win/types.h"

namespace cam {

class CLogonId {
public:
    static constexpr std::size_t kByteLength = 8;

    CLogonId() = default; // zero: no identity
    CLogonId(DWORD low, LONG high) : m_low(low), m_high(high) {}
    CLogonId(const CLogonId&) = default;
    CLogonId& operator=(const CLogonId&) = default;
    ~CLogonId();

    // The logon session of the calling thread (the one it impersonates, else
    // its process's). Failure: scu::OsException with the last error.
    static CLogonId FromCurrentToken();

    // Exactly 8 bytes, else cam cause 6.
    static CLogonId FromBytes(const scu::SecureBytes& bytes);
    // The low part then the high part, each least significant byte first.
    scu::SecureBytes ToBytes() const;

    DWORD LowPart() const { return m_low; }
    LONG HighPart() const { return m_high; }
    bool IsZero() const { return m_low == 0 && m_high == 0; }

    friend bool operator==(const CLogonId& a, const CLogonId& b)
    {
        return a.m_low == b.m_low && a.m_high == b.m_high;
    }
    friend bool operator!=(const CLogonId& a, const CLogonId& b) { return !(a == b); }
    // By high part, then low part.
    friend bool operator<(const CLogonId& a, const CLogonId& b)
    {
        return a.m_high != b.m_high ? a.m_high < b.m_high : a.m_low < b.m_low;
    }

private:
    DWORD m_low = 0;
    LONG m_high = 0;
};

} // namespace cam
