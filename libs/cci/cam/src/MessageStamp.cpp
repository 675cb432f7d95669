/*
 * Reads the system's high-resolution counter and its ticks per second, which together turn minutes
 * into counter deadlines.
 */
#include "cam/MessageStamp.h"

#include "scu/OsException.h"
#include "win/lasterror.h"
#include "win/perfcounter.h"

namespace cam {

std::uint64_t PerformanceCounter()
{
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter))
        scu::ThrowLastError();
    return static_cast<std::uint64_t>(counter.QuadPart);
}

std::uint64_t PerformanceFrequency()
{
    // Queried once, as the frequency is fixed at system start; if the query throws, the next call
    // tries again.
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER value{};
        if (!QueryPerformanceFrequency(&value))
            scu::ThrowLastError();
        return static_cast<std::uint64_t>(value.QuadPart);
    }();
    return frequency;
}

} // namespace cam
