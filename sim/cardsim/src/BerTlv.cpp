/*
 * Writes and parses BER-TLV objects. ParseTlvs calls ParseTlv repeatedly with one shared position
 * until the data is used up, and FindTlv searches the resulting list. Parsing reports malformed or
 * cut-off input as no result instead of throwing.
 */
#include "BerTlv.h"

namespace cardsim {

void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value)
{
    // Leading zero bytes of the tag are skipped but the lowest byte is written regardless: 0x7F49
    // gives 7F 49, and 0 gives 00.
    for (int shift = 16; shift >= 0; shift -= 8)
        if ((tag >> shift) || shift == 0)
            out.push_back(static_cast<std::uint8_t>(tag >> shift));
    // A length of 100 goes out as 64, 200 as 81 C8 and 300 as 82 01 2C.
    if (value.size() > 255) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    } else if (value.size() > 127) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::optional<Tlv> ParseTlv(const Bytes& data, std::size_t& at)
{
    if (at >= data.size())
        return std::nullopt;
    std::uint32_t tag = data[at++];
    if ((tag & 0x1F) == 0x1F) {
        do {
            // A tag above 0xFFFF already has three bytes, so a fourth is refused before the shift.
            if (at >= data.size() || tag > 0xFFFF)
                return std::nullopt;
            tag = tag << 8 | data[at];
        } while (data[at++] & 0x80);
    }
    if (at >= data.size())
        return std::nullopt;
    std::size_t length = data[at++];
    if (length == 0x81 || length == 0x82) {
        std::size_t count = length & 0x7F;
        if (at + count > data.size())
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | data[at++];
    } else if (length >= 0x80) {
        // 0x80 (indefinite length) and lengths of more than two bytes are not taken.
        return std::nullopt;
    }
    // The position is at most the data's size here, so the subtraction cannot wrap.
    if (length > data.size() - at)
        return std::nullopt;
    auto begin = data.begin() + static_cast<long>(at);
    at += length;
    return Tlv(tag, Bytes(begin, begin + static_cast<long>(length)));
}

std::optional<std::vector<Tlv>> ParseTlvs(const Bytes& data)
{
    std::vector<Tlv> objects;
    for (std::size_t at = 0; at < data.size();) {
        auto object = ParseTlv(data, at);
        if (!object)
            return std::nullopt;
        objects.push_back(std::move(*object));
    }
    return objects;
}

std::optional<Bytes> FindTlv(const std::vector<Tlv>& objects, std::uint32_t tag)
{
    for (const auto& [objectTag, value] : objects)
        if (objectTag == tag)
            return value;
    return std::nullopt;
}

} // namespace cardsim
