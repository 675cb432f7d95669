/*
 * Keeps byte strings under one-byte tags and converts them to and from a run of tag, length and
 * value bytes. Parsing and the setters fill the same map, in which the first value for a tag wins;
 * the getters read it through Value, which throws for an absent tag. The one-byte limit on lengths
 * is checked only in Serialize, so an overlong value can sit in the map until then.
 */
#include "cam/TlvRecord.h"

#include "cam/Errors.h"

namespace cam {
namespace {

constexpr std::size_t kMaxValue = 255;

} // namespace

CTlvRecord::CTlvRecord(const scu::SecureBytes& bytes) { Parse(bytes); }

void CTlvRecord::Parse(const scu::SecureBytes& bytes)
{
    m_values.clear();
    std::size_t at = 0;
    const std::size_t size = bytes.size();
    while (at < size) {
        // The tag and its length byte must both be present: the single byte 00 gives 0 + 2 > 1 and
        // throws, while an empty input skips the loop and leaves an empty record.
        if (at + 2 > size)
            throw Exception(ccMalformedRecord);
        const BYTE tag = bytes[at];
        const std::size_t length = bytes[at + 1];
        if (at + 2 + length > size)
            throw Exception(ccMalformedRecord);
        m_values.emplace(tag, bytes.substr(at + 2, length)); // an earlier value stays
        at += 2 + length;
    }
}

void CTlvRecord::SetText(BYTE tag, const std::string& text)
{
    SetBytes(tag, scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

void CTlvRecord::SetBytes(BYTE tag, const scu::SecureBytes& bytes) { m_values.emplace(tag, bytes); }

void CTlvRecord::SetByte(BYTE tag, DWORD value)
{
    if (value > 0xFF)
        throw Exception(ccBadPinType);
    SetBytes(tag, scu::SecureBytes(1, static_cast<unsigned char>(value)));
}

scu::SecureBytes CTlvRecord::Serialize() const
{
    scu::SecureBytes wire;
    for (const auto& [tag, value] : m_values) {
        if (value.size() > kMaxValue)
            throw Exception(ccMalformedRecord);
        const unsigned char header[] = {tag, static_cast<unsigned char>(value.size())};
        wire.append(header, sizeof header);
        wire.append(value);
    }
    return wire;
}

// The reference points into the map, so it must not be used after the record is parsed again or
// destroyed.
const scu::SecureBytes& CTlvRecord::Value(BYTE tag) const
{
    auto found = m_values.find(tag);
    if (found == m_values.end())
        throw Exception(ccMissingField);
    return found->second;
}

std::string CTlvRecord::GetString(BYTE tag) const
{
    const scu::SecureBytes& value = Value(tag);
    return std::string(value.begin(), value.end());
}

scu::SecureBytes CTlvRecord::GetBytes(BYTE tag) const { return Value(tag); }

BYTE CTlvRecord::GetByte(BYTE tag) const
{
    const scu::SecureBytes& value = Value(tag);
    if (value.size() != 1)
        throw Exception(ccMalformedRecord);
    return value[0];
}

} // namespace cam
