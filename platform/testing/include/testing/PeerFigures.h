// What the benchmarks that measure against a peer print: medians of rounds,
// and a figure beside its peer's with their ratio.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace videvov::testing {

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A table of two rows (the peer's first) and the ratio of the second to the first.
inline void PrintPair(const char* title, const char* unit, const char* peerName, double peer, const char* name,
                      double value, const char* ratioName)
{
    std::printf("%-44s %10s\n", title, unit);
    std::printf("%-44s %10.2f\n", peerName, peer);
    std::printf("%-44s %10.2f\n", name, value);
    std::printf("%-44s %10.2f\n", ratioName, value / peer);
}

} // namespace videvov::testing
