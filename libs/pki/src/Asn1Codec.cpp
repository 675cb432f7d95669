/*
 * Translates between raw ASN.1 octets and their decoded or textual forms. The header functions
 * serve the tree nodes, while the text functions handle contents only, without tag or length. Tag
 * numbers, lengths and OID arcs are gathered in 32 bits, so each decoding loop tests its
 * accumulator before shifting in another group. No state is kept between calls, and bad input ends
 * in an Exception whose cause tells the kinds of failure apart.
 */
#include "Asn1Codec.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace pki {
namespace {

// Base 128, most significant group first, bit 8 set on every group but the last.
void AppendBase128(scu::Blob& out, std::uint32_t value)
{
    // A 32-bit value needs at most five groups, so the search starts at the fifth and skips zero
    // groups to keep the form minimal. 840 (0x348) becomes 86 48, and 0 still gives one octet 00.
    int shift = 28;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        out.push_back(static_cast<unsigned char>(0x80 | ((value >> shift) & 0x7F)));
    out.push_back(static_cast<unsigned char>(value & 0x7F));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// The decimal number a token starts with; values beyond 32 bits saturate just above.
std::optional<std::uint64_t> LeadingNumber(std::string_view token)
{
    // Only the first character has to be a digit; reading stops at the first other one, so "12x"
    // gives 12.
    if (token.empty() || !IsDigit(token.front()))
        return std::nullopt;
    constexpr std::uint64_t kBeyond = 0x100000000ULL;
    std::uint64_t value = 0;
    // Clamping at every step keeps the product far from 64-bit overflow however long the token is,
    // and leaves a value that Arc refuses.
    for (std::size_t i = 0; i < token.size() && IsDigit(token[i]); ++i)
        value = std::min(value * 10 + static_cast<std::uint64_t>(token[i] - '0'), kBeyond);
    return value;
}

std::uint32_t Arc(std::uint64_t value)
{
    if (value > 0xFFFFFFFFULL)
        throw Exception(ccValueTooLarge);
    return static_cast<std::uint32_t>(value);
}

} // namespace

namespace detail {

TlvHeader DecodeHeader(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        throw Exception(ccEmptyValue);
    TlvHeader header{};
    std::size_t pos = 0;
    const unsigned char first = data[pos++];
    header.tagClass = first >> 6;
    header.constructed = (first & 0x20) != 0;
    header.tagNumber = first & 0x1F;
    if (header.tagNumber == 0x1F) {
        header.tagNumber = 0;
        for (;;) {
            if (pos == size)
                throw Exception(ccIncompleteEncoding);
            // At most 25 bits may be in use before another 7 are shifted in, otherwise high bits
            // would be lost.
            if (header.tagNumber > 0x1FFFFFF)
                throw Exception(ccTagNumberTooLarge);
            const unsigned char group = data[pos++];
            header.tagNumber = header.tagNumber << 7 | (group & 0x7F);
            if ((group & 0x80) == 0)
                break;
        }
    }
    if (pos == size)
        throw Exception(ccIncompleteEncoding);
    const unsigned char lengthByte = data[pos++];
    if ((lengthByte & 0x80) == 0) {
        header.contentLength = lengthByte;
    } else {
        std::size_t count = lengthByte & 0x7F;
        if (count == 0)
            throw Exception(ccIndefiniteLength);
        std::uint32_t length = 0;
        for (; count > 0; --count) {
            if (pos == size)
                throw Exception(ccIncompleteEncoding);
            // At most 23 bits before the next 8 keep the length within 0x7FFFFFFF. Leading zero
            // octets are accepted, so 82 00 05 also reads as 5.
            if (length > 0x7FFFFF)
                throw Exception(ccValueTooLarge);
            length = length << 8 | data[pos++];
        }
        header.contentLength = length;
    }
    header.headerLength = pos;
    // pos never exceeds size, so the subtraction cannot wrap. Bytes after the contents are
    // allowed, since DecodeAt passes all that remains of the parent and steps over one child at a
    // time.
    if (size - pos < header.contentLength)
        throw Exception(ccTruncated);
    return header;
}

scu::Blob IdentifierOctets(int tagClass, bool constructed, std::uint32_t tagNumber)
{
    if (tagClass < 0 || tagClass > 3)
        throw Exception(ccBadTagClass);
    const auto first = static_cast<unsigned char>(tagClass << 6 | (constructed ? 0x20 : 0));
    // Numbers up to 30 fit the five low bits; 31 in them announces the long form, so universal tag
    // 31 itself becomes 1F 1F.
    if (tagNumber < 0x1F)
        return scu::Blob(1, static_cast<unsigned char>(first | tagNumber));
    scu::Blob octets(1, static_cast<unsigned char>(first | 0x1F));
    AppendBase128(octets, tagNumber);
    return octets;
}

scu::Blob LengthOctets(std::size_t length)
{
    if (length < 0x80)
        return scu::Blob(1, static_cast<unsigned char>(length));
    // The first octet is a placeholder until the number of length bytes is known: 300 (0x12C)
    // gives 82 01 2C.
    scu::Blob octets(1, 0x80);
    for (int shift = (sizeof(length) - 1) * 8; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>(length >> shift);
        // A size above 1 means a significant byte is already written, so later zero bytes must
        // stay: 65536 gives 83 01 00 00.
        if (byte != 0 || octets.size() > 1)
            octets.push_back(byte);
    }
    octets[0] = static_cast<unsigned char>(0x80 | (octets.size() - 1));
    return octets;
}

} // namespace detail

namespace codec {

std::string OidText(const unsigned char* contents, std::size_t size)
{
    if (size == 0)
        throw Exception(ccEmptyValue);
    // Checked before the loop so that the last arc is known to be complete and no pending groups
    // are dropped at the end.
    if (contents[size - 1] & 0x80)
        throw Exception(ccIncompleteEncoding);
    std::string text;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (value > 0x1FFFFFF)
            throw Exception(ccOidArcTooLarge);
        value = value << 7 | (contents[i] & 0x7F);
        if (contents[i] & 0x80)
            continue;
        if (text.empty()) {
            // The first number packs two arcs as first * 40 + second. Only under 2 may the second
            // exceed 39, so everything from 80 on belongs to 2: 0x2A (42) gives "1 2" and 0x55
            // (85) gives "2 5".
            const std::uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(first) + ' ' + std::to_string(value - first * 40);
        } else {
            text += ' ' + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

scu::Blob OidContents(std::string_view text)
{
    std::vector<std::string_view> tokens;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        if (end > pos)
            tokens.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (tokens.size() < 2)
        throw Exception(ccBadOidText);
    const std::optional<std::uint64_t> first = LeadingNumber(tokens[0]);
    const std::optional<std::uint64_t> second = LeadingNumber(tokens[1]);
    // Under 0 or 1 a second arc above 39 would read back as another identifier: 1 and 40 pack to
    // 80, which is "2 0".
    if (!first || !second || *first > 2 || (*first < 2 && *second > 39))
        throw Exception(ccBadOidText);
    scu::Blob contents;
    // The range check comes after packing, because the added 80 can push a second arc that fits 32
    // bits beyond them.
    AppendBase128(contents, Arc(*first * 40 + *second));
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        const std::optional<std::uint64_t> arc = LeadingNumber(tokens[i]);
        // A later token that does not start with a digit ends the identifier; the arcs before it
        // are kept.
        if (!arc)
            break;
        AppendBase128(contents, Arc(*arc));
    }
    return contents;
}

std::string TimeText(std::uint32_t tagNumber, std::string_view contents)
{
    switch (tagNumber) {
    case 23:
        // Twelve characters are YYMMDDHHMMSS, so a time without seconds is refused; whatever
        // follows them is not looked at.
        if (contents.size() < 12)
            throw Exception(ccTruncated);
        if (!AllDigits(contents.substr(0, 2)))
            throw Exception(ccTypeMismatch);
        // Years 00 to 49 mean 20xx and 50 to 99 mean 19xx, so "491231235959Z" gives
        // "20491231235959". Comparing as text follows numeric order because both sides are two
        // digits.
        return (contents.substr(0, 2) < "50" ? "20" : "19") + std::string(contents.substr(0, 12));
    case 24:
        if (contents.size() < 14)
            throw Exception(ccTruncated);
        return std::string(contents.substr(0, 14));
    default:
        throw Exception(ccInvalidOperation);
    }
}

TimeEncoding TimeContents(std::uint32_t tagNumber, std::string_view text)
{
    // The year must be four digits for the text comparisons below to follow numeric order.
    if (text.size() != 14 || !AllDigits(text.substr(0, 4)))
        throw Exception(ccInvalidParameter);
    if (tagNumber == 0) {
        const std::string_view year = text.substr(0, 4);
        if (year < "1950")
            throw Exception(ccInvalidParameter);
        tagNumber = year < "2050" ? 23 : 24;
    }
    switch (tagNumber) {
    case 23:
        // UTCTime drops the century: "20301231235959" becomes "301231235959Z".
        return {23, std::string(text.substr(2)) + 'Z'};
    case 24:
        return {24, std::string(text) + 'Z'};
    default:
        throw Exception(ccInvalidOperation);
    }
}

} // namespace codec
} // namespace pki
