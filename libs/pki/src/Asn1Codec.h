// The coding core under both ASN.1 trees (CAsn1Value and CAsn1Object): one reader of
// identifier and length octets, one tree decoder, one writer of identifier and length
// octets, and the text forms of object identifiers and times. Both trees go through
// these functions, so they read and write the same bytes the same way.
#pragma once

#include "pki/Errors.h"

#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pki::codec {

struct Header {
    int tagClass;
    bool constructed;
    std::uint32_t tagNumber;
    std::size_t headerLength;  // identifier and length octets
    std::size_t contentLength;
};

// Reads the identifier and length octets at the start of the bytes and checks that the
// declared contents are all there.
Header DecodeHeader(const unsigned char* data, std::size_t size);

// The deepest nesting a decoded tree may have. Deeper outside input is refused rather
// than followed without limit.
inline constexpr unsigned kMaxNesting = 64;

// Decodes the first TLV of the bytes into node and returns its length.
// Access::Adopt(node, header, tlv) takes the tag, the raw bytes and, for a primitive
// value, the contents; Access::AddChild(node) appends a new element and returns it.
template <class Access, class Node>
std::size_t DecodeTree(Node& node, const unsigned char* data, std::size_t size,
                       unsigned level = 1)
{
    if (level > kMaxNesting)
        throw Exception(ccValueTooLarge);
    const Header header = DecodeHeader(data, size);
    Access::Adopt(node, header, data);
    if (header.constructed) {
        const unsigned char* contents = data + header.headerLength;
        for (std::size_t offset = 0; offset < header.contentLength;)
            offset += DecodeTree<Access>(Access::AddChild(node), contents + offset,
                                         header.contentLength - offset, level + 1);
    }
    return header.headerLength + header.contentLength;
}

// DER identifier octets (high-tag-number form from 31 on); a class outside 0..3 is refused.
scu::Blob IdentifierOctets(int tagClass, bool constructed, std::uint32_t tagNumber);

// DER length octets: the short form below 128, else the shortest long form.
scu::Blob LengthOctets(std::size_t length);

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
