// Test data written as hexadecimal text with blanks between the bytes.
#pragma once

#include "cardsim/CardImage.h"

#include <string>

namespace cardsim::testdata {

inline Bytes Hex(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    return *FromHex(digits);
}

} // namespace cardsim::testdata
