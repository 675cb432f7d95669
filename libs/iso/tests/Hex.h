// Byte strings written as hexadecimal text in tests.
#pragma once

#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace iso::test {

using Bytes = scu::SecureArray<unsigned char>;

// "62 0E 82" -> 62 0E 82; blanks are ignored.
inline Bytes Hex(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    scu::Blob blob = scu::BlobFromHexString(text);
    return Bytes(blob.data(), blob.size());
}

inline Bytes operator+(Bytes left, const Bytes& right)
{
    left.append(right);
    return left;
}

inline std::string ToHex(const Bytes& bytes)
{
    if (bytes.empty())
        return "";
    std::string hex = scu::AsHexString(scu::Blob(bytes.data(), bytes.size()));
    std::string spaced;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i)
            spaced += ' ';
        spaced += hex.substr(i, 2);
    }
    return spaced;
}

} // namespace iso::test

namespace scu {
// Lets GoogleTest print byte arrays in failure messages.
inline void PrintTo(const SecureArray<unsigned char>& bytes, std::ostream* out)
{
    *out << iso::test::ToHex(bytes);
}
} // namespace scu
