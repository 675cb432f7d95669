// Waiting for a reader's selection marker in the card monitor's tests.
#pragma once

#include "iop/Marker.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace scmon::testing {

inline std::uint64_t SelectionMarker(const std::string& reader)
{
    return iop::CSharedMarker(reader).Marker(iop::mtSelection).Value();
}

// Whether the reader's selection marker reaches at least `wanted` within 20 s.
inline bool WaitForMarker(const std::string& reader, std::uint64_t wanted)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SelectionMarker(reader) < wanted) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace scmon::testing
