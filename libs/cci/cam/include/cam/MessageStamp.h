// Time stamps of sealed PIN-cache messages, and the performance counter they use.
#pragma once

#include "scu/Strings.h"

#include <cstdint>

namespace cam {

// The performance counter now, and its ticks per second (asked once per
// process). Failure: scu::OsException with the last error.
std::uint64_t PerformanceCounter();
std::uint64_t PerformanceFrequency();

// The random bytes and the counter value of one sealed message's header.
class CMessageStamp {
public:
    CMessageStamp() = default; // no bytes, time 0
    CMessageStamp(scu::Blob random, std::uint64_t time) : m_random(std::move(random)), m_time(time) {}

    const scu::Blob& Random() const { return m_random; }
    std::uint64_t Time() const { return m_time; }

    // A later time, or the same time with other random bytes.
    bool IsLaterThan(const CMessageStamp& other) const
    {
        if (m_time != other.m_time)
            return m_time > other.m_time;
        return m_random != other.m_random;
    }

private:
    scu::Blob m_random;
    std::uint64_t m_time = 0;
};

} // namespace cam
