// The text forms of object identifiers and times, shared by the typed values and the
// object tree.
#pragma once

#include "pki/Errors.h"
#include "pki/detail/TlvNode.h"

#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pki::codec {

// "2 5 29 37" from the contents of an OBJECT IDENTIFIER, and back.
std::string OidText(const unsigned char* contents, std::size_t size);
scu::Blob OidContents(std::string_view text);

// The 14-digit text of UTCTime (tag 23) or GeneralizedTime (tag 24) contents.
std::string TimeText(std::uint32_t tagNumber, std::string_view contents);

struct TimeEncoding {
    std::uint32_t tagNumber;
    std::string contents;
};

// The contents for a 14-digit time text under the tag number; tag number 0 lets the
// year choose UTCTime (1950 to 2049) or GeneralizedTime (from 2050).
TimeEncoding TimeContents(std::uint32_t tagNumber, std::string_view text);

} // namespace pki::codec
