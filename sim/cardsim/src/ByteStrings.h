// Byte-string helpers that several of the simulated cards use.
#pragma once

#include "cardsim/Apdu.h"

#include <cstddef>
#include <optional>

namespace cardsim {

inline Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// A part preceded by its length byte at the position, which moves past it.
inline std::optional<Bytes> Take(const Bytes& data, std::size_t& at)
{
    if (at >= data.size() || at + 1 + data[at] > data.size())
        return std::nullopt;
    Bytes part = Slice(data, at + 1, data[at]);
    at += 1 + data[at];
    return part;
}

// The data without its 80 00.. padding, of any length (Unpadded80 of TripleDes.h
// refuses a whole block of it); none when there is none.
inline std::optional<Bytes> Unpadded(Bytes data)
{
    while (!data.empty() && data.back() == 0x00)
        data.pop_back();
    if (data.empty() || data.back() != 0x80)
        return std::nullopt;
    data.pop_back();
    return data;
}

} // namespace cardsim
