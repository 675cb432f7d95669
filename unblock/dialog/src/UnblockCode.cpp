/*
 * Turns an 8-byte value into 80 bits and those into digits or symbols, and back. Encode spreads
 * the 64 value bits and a 4-bit check over the positions that are not parity, then fills in the
 * parity; Decode tests the parity, gathers the bits and compares the check. The text methods cut
 * the same 80 bits into 16-bit or 5-bit numbers, so both forms share one layout. A group can be
 * tested alone because no parity segment crosses a group boundary of either form.
 */
#include "unblock/UnblockCode.h"

#include "scu/LocaleInterface.h"
#include "scu/SecureArray.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace unblock {
namespace {

constexpr unsigned int kAlphabetText = 10011;
constexpr unsigned int kLookAlikeText = 10013;
constexpr std::size_t kAlphabetSize = 32;
constexpr std::size_t kLookAlikeCount = 4;
// 0-9 and A-Z without B, I, O and S, which read as 8, 1, 0 and 5.
constexpr const char* kBuiltInAlphabet = "0123456789ACDEFGHJKLMNPQRTUVWXYZ";
constexpr const char* kBuiltInLookAlikes = "BIOS";
constexpr const char* kBuiltInReplacements = "8105";

constexpr std::size_t kBits = 80;
constexpr std::size_t kValueBits = 64;
constexpr std::size_t kCheckBits = 4;
constexpr std::size_t kDecimalGroupBits = 16;
constexpr std::size_t kSymbolBits = 5;
// 20 bits, so the groups of this form end at 20, 40, 60 and 80, those of the decimal form at 16,
// 32, 48, 64 and 80. kSegmentEnds is the union of the two.
constexpr std::size_t kAlphanumericGroupBits = kSymbolBits * CUnblockCode::kAlphanumericGroupLength;
constexpr unsigned kMaxGroupValue = 0xFFFF;

// The segments between the group boundaries of both forms; each ends in its
// parity bits.
constexpr std::size_t kSegmentEnds[] = {16, 20, 32, 40, 48, 60, 64, 80};
constexpr std::size_t kTwoParityBits = 12; // segments this long or longer have two

using Bits = std::array<std::uint8_t, kBits>;

struct Segment {
    std::size_t begin, end;
};

std::vector<Segment> Segments()
{
    std::vector<Segment> segments;
    std::size_t begin = 0;
    for (std::size_t end : kSegmentEnds) {
        segments.push_back({begin, end});
        begin = end;
    }
    return segments;
}

// The eight segments are 16, 4, 12, 8, 8, 12, 4 and 16 bits long and get 2, 1, 2, 1, 1, 2, 1 and 2
// parity bits. That makes 12, leaving 68 positions for 64 value bits and 4 check bits; a change to
// the ends or the threshold must keep this sum, or Encode reads past its payload or drops bits.
std::size_t ParityCount(const Segment& s) { return s.end - s.begin >= kTwoParityBits ? 2 : 1; }

bool IsParityPosition(std::size_t position)
{
    for (const Segment& s : Segments())
        if (position >= s.end - ParityCount(s) && position < s.end)
            return true;
    return false;
}

// The parity bits' values for the segment's other bits: one bit making the
// segment's XOR zero, or two making the XOR of its even-numbered and of its
// odd-numbered bits zero.
void SetParity(Bits& bits, const Segment& s)
{
    const std::size_t count = ParityCount(s);
    std::uint8_t sums[2] = {0, 0};
    // Even and odd count from the segment's start. With bits 9, 12 and 13 of a 16-bit segment set,
    // the even sum is 1 and the odd sum 0, so the last two bits become 1 and 0.
    for (std::size_t at = s.begin; at < s.end - count; ++at)
        sums[count == 2 ? (at - s.begin) % 2 : 0] ^= bits[at];
    if (count == 2) {
        bits[s.end - 2] = sums[0];
        bits[s.end - 1] = sums[1];
    } else {
        bits[s.end - 1] = sums[0];
    }
}

// Recomputes the parity on a copy and compares. Segments not wholly inside the range are skipped,
// so the range should lie on segment ends; a group's range does.
bool ParityHolds(const Bits& bits, std::size_t begin, std::size_t end)
{
    for (const Segment& s : Segments()) {
        if (s.begin < begin || s.end > end)
            continue;
        Bits copy = bits;
        SetParity(copy, s);
        if (!std::equal(copy.begin() + static_cast<long>(s.begin), copy.begin() + static_cast<long>(s.end),
                        bits.begin() + static_cast<long>(s.begin)))
            return false;
    }
    return true;
}

// CRC of the value bits, most significant first: x^4 + x + 1, from zero.
std::uint8_t Check(const std::array<BYTE, CUnblockCode::kValueLength>& value)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < kValueBits; ++i) {
        const std::uint8_t bit = (value[i / 8] >> (7 - i % 8)) & 1;
        // A value whose only set bit is the last gives feedback once, at the final step, and the
        // check 3.
        const std::uint8_t feedback = static_cast<std::uint8_t>(((crc >> 3) & 1) ^ bit);
        crc = static_cast<std::uint8_t>((crc << 1) & 0x0F);
        if (feedback)
            crc ^= 0x03;
    }
    return crc;
}

Bits Encode(const std::array<BYTE, CUnblockCode::kValueLength>& value)
{
    std::array<std::uint8_t, kValueBits + kCheckBits> payload{};
    for (std::size_t i = 0; i < kValueBits; ++i)
        payload[i] = (value[i / 8] >> (7 - i % 8)) & 1;
    const std::uint8_t check = Check(value);
    for (std::size_t i = 0; i < kCheckBits; ++i)
        payload[kValueBits + i] = (check >> (kCheckBits - 1 - i)) & 1;
    Bits bits{};
    std::size_t next = 0;
    // next ends at 68, the payload's size. For the value 00 00 00 00 00 00 00 01 the set payload
    // bits 63, 66 and 67 land at positions 73, 76 and 77, and parity then sets 78.
    for (std::size_t at = 0; at < kBits; ++at)
        if (!IsParityPosition(at))
            bits[at] = payload[next++];
    for (const Segment& s : Segments())
        SetParity(bits, s);
    scu::SecureZero(payload.data(), payload.size());
    return bits;
}

// The value of bits whose parity and check hold.
bool Decode(const Bits& bits, std::array<BYTE, CUnblockCode::kValueLength>& value)
{
    if (!ParityHolds(bits, 0, kBits))
        return false;
    std::array<BYTE, CUnblockCode::kValueLength> decoded{};
    std::uint8_t check = 0;
    std::size_t next = 0;
    for (std::size_t at = 0; at < kBits; ++at) {
        if (IsParityPosition(at))
            continue;
        if (next < kValueBits)
            decoded[next / 8] = static_cast<BYTE>(decoded[next / 8] | bits[at] << (7 - next % 8));
        else
            check = static_cast<std::uint8_t>(check << 1 | bits[at]);
        ++next;
    }
    const bool good = check == Check(decoded);
    // value is written only on success; the From methods pass m_value itself and rely on this to
    // leave the code unchanged.
    if (good)
        value = decoded;
    scu::SecureZero(decoded.data(), decoded.size());
    return good;
}

void PutNumber(Bits& bits, std::size_t at, std::size_t width, unsigned number)
{
    for (std::size_t i = 0; i < width; ++i)
        bits[at + i] = (number >> (width - 1 - i)) & 1;
}

unsigned GetNumber(const Bits& bits, std::size_t at, std::size_t width)
{
    unsigned number = 0;
    for (std::size_t i = 0; i < width; ++i)
        number = number << 1 | bits[at + i];
    return number;
}

// A group of five digits as its number; -1 when it is not one of 16 bits.
long DecimalGroup(const std::string& text)
{
    if (text.size() != CUnblockCode::kDecimalGroupLength)
        return -1;
    long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number > static_cast<long>(kMaxGroupValue) ? -1 : number;
}

std::string Resource(unsigned int id)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    return text ? text : "";
}

} // namespace

CUnblockCode::CUnblockCode()
{
    const std::string alphabet = Resource(kAlphabetText).substr(0, kAlphabetSize);
    // With a repeated symbol SymbolValue would find only the first of its places, so two numbers
    // would read back as one; such a text is refused whole.
    const bool distinct = std::set<char>(alphabet.begin(), alphabet.end()).size() == kAlphabetSize;
    m_alphabet = alphabet.size() == kAlphabetSize && distinct ? alphabet : kBuiltInAlphabet;
    const std::string pair = Resource(kLookAlikeText);
    if (pair.size() >= 2 * kLookAlikeCount) {
        m_lookAlikes = pair.substr(0, kLookAlikeCount);
        m_replacements = pair.substr(pair.size() - kLookAlikeCount);
    } else {
        m_lookAlikes = kBuiltInLookAlikes;
        m_replacements = kBuiltInReplacements;
    }
}

CUnblockCode::CUnblockCode(const BYTE value[kValueLength]) : CUnblockCode()
{
    std::copy(value, value + kValueLength, m_value.begin());
    m_valid = true;
}

CUnblockCode::CUnblockCode(const CUnblockCode& other) = default;

// The alphabet and look-alikes stay the target's own, so its alphanumeric text follows those and
// not the source's.
CUnblockCode& CUnblockCode::operator=(const CUnblockCode& other)
{
    m_value = other.m_value;
    m_valid = other.m_valid;
    return *this;
}

CUnblockCode::~CUnblockCode() { scu::SecureZero(m_value.data(), m_value.size()); }

std::string CUnblockCode::ToDecimalText() const
{
    if (!m_valid)
        return {};
    const Bits bits = Encode(m_value);
    std::string text;
    for (std::size_t group = 0; group < kDecimalGroups; ++group) {
        // Five digits hold the largest number, 65535, so the padding length cannot go below zero.
        // The example in Encode has 64 + 8 + 4 + 2 = 78 as its last group, written "00078".
        std::string digits = std::to_string(GetNumber(bits, group * kDecimalGroupBits, kDecimalGroupBits));
        text += std::string(kDecimalGroupLength - digits.size(), '0') + digits;
    }
    return text;
}

std::string CUnblockCode::ToAlphanumericText() const
{
    if (!m_valid)
        return {};
    const Bits bits = Encode(m_value);
    std::string text;
    // Sixteen numbers of 0 to 31, which is why the alphabet needs 32 symbols. The example in
    // Encode ends in 2 and 14, "2F" in the built-in alphabet.
    for (std::size_t at = 0; at < kBits; at += kSymbolBits)
        text.push_back(m_alphabet[GetNumber(bits, at, kSymbolBits)]);
    return text;
}

bool CUnblockCode::FromDecimalText(const std::string& text)
{
    if (text.size() != kDecimalGroups * kDecimalGroupLength)
        return false;
    Bits bits{};
    for (std::size_t group = 0; group < kDecimalGroups; ++group) {
        const long number = DecimalGroup(text.substr(group * kDecimalGroupLength, kDecimalGroupLength));
        if (number < 0)
            return false;
        PutNumber(bits, group * kDecimalGroupBits, kDecimalGroupBits, static_cast<unsigned>(number));
    }
    if (!Decode(bits, m_value))
        return false;
    m_valid = true;
    return true;
}

int CUnblockCode::SymbolValue(char symbol) const
{
    // Replaced before the lookup: with the built-in texts 'B' becomes '8' and gives 8. Case
    // counts, so 'a' gives -1 there.
    const std::size_t lookAlike = m_lookAlikes.find(symbol);
    if (lookAlike != std::string::npos)
        symbol = m_replacements[lookAlike];
    const std::size_t at = m_alphabet.find(symbol);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool CUnblockCode::FromAlphanumericText(const std::string& text)
{
    if (text.size() != kAlphanumericGroups * kAlphanumericGroupLength)
        return false;
    Bits bits{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int number = SymbolValue(text[i]);
        if (number < 0)
            return false;
        PutNumber(bits, i * kSymbolBits, kSymbolBits, static_cast<unsigned>(number));
    }
    if (!Decode(bits, m_value))
        return false;
    m_valid = true;
    return true;
}

void CUnblockCode::GetBytes(BYTE out[kValueLength]) const
{
    if (m_valid)
        std::copy(m_value.begin(), m_value.end(), out);
    else
        std::fill(out, out + kValueLength, BYTE{0});
}

int CUnblockCode::CheckDecimalGroup(int index, const std::string& text) const
{
    if (index < 0 || index >= static_cast<int>(kDecimalGroups))
        return gcBadIndex;
    if (text.size() < kDecimalGroupLength)
        return gcTooShort;
    const long number = DecimalGroup(text);
    if (number < 0)
        return gcInvalid;
    Bits bits{};
    const std::size_t at = static_cast<std::size_t>(index) * kDecimalGroupBits;
    PutNumber(bits, at, kDecimalGroupBits, static_cast<unsigned>(number));
    // The position matters: "00003" holds at index 2, where bit 47 is the one parity bit over bit
    // 46, but not at index 0, where the last two bits are both parity over zeros. The 4-bit check
    // is not tested here, so five valid groups can still fail FromDecimalText.
    return ParityHolds(bits, at, at + kDecimalGroupBits) ? gcValid : gcInvalid;
}

int CUnblockCode::CheckAlphanumericGroup(int index, const std::string& text) const
{
    if (index < 0 || index >= static_cast<int>(kAlphanumericGroups))
        return gcBadIndex;
    if (text.size() < kAlphanumericGroupLength)
        return gcTooShort;
    if (text.size() > kAlphanumericGroupLength)
        return gcInvalid;
    Bits bits{};
    // Index 1 starts at bit 20, so its four symbols cover the segments 20 to 32 and 32 to 40.
    const std::size_t at = static_cast<std::size_t>(index) * kAlphanumericGroupBits;
    for (std::size_t i = 0; i < kAlphanumericGroupLength; ++i) {
        const int number = SymbolValue(text[i]);
        if (number < 0)
            return gcInvalid;
        PutNumber(bits, at + i * kSymbolBits, kSymbolBits, static_cast<unsigned>(number));
    }
    return ParityHolds(bits, at, at + kAlphanumericGroupBits) ? gcValid : gcInvalid;
}

} // namespace unblock
