// The suite's own applet load files (IJC): a header component (01, size,
// DE CA FF ED, format 2.1, flags, package minor and major, AID), an applet
// component (03: count, then length, AID and a 2-byte install offset each)
// and zero filler up to a chosen size. The editor's Java cards
// (CJavaCard::SetEditorRules) read the first two.
#pragma once

#include "cardsim/Apdu.h"

#include <cstdint>
#include <vector>

namespace cardsim {

struct LoadFileSpec {
    Bytes package;
    std::uint8_t major = 1, minor = 0;
    std::vector<Bytes> applets;
    std::size_t size = 0;  // filler up to this many bytes; 0 for none
};

Bytes MakeLoadFile(const LoadFileSpec& spec);

} // namespace cardsim
