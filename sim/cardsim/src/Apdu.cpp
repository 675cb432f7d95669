/*
 * Reads short command APDUs, encodes responses, and supplies the helpers that clear byte strings
 * before their memory is reused or freed.
 */
#include "cardsim/Apdu.h"

#include <openssl/crypto.h>

namespace cardsim {

void WipeBytes(Bytes& bytes)
{
    // The whole capacity is wiped, not just the size, so bytes left behind by an earlier shrink go
    // too.
    if (bytes.capacity())
        OPENSSL_cleanse(bytes.data(), bytes.capacity());
}

void AppendWiping(Bytes& to, const Bytes& more)
{
    if (to.size() + more.size() <= to.capacity()) {
        to.insert(to.end(), more.begin(), more.end());
        return;
    }
    // Growing in place would let the vector free its old buffer with the bytes still in it, so the
    // joined string gets a new buffer and the old one is wiped first.
    Bytes joined;
    joined.reserve(to.size() + more.size());
    joined.insert(joined.end(), to.begin(), to.end());
    joined.insert(joined.end(), more.begin(), more.end());
    WipeBytes(to);
    to.swap(joined);
}

std::optional<CommandApdu> CommandApdu::Parse(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4)
        return std::nullopt;
    CommandApdu command;
    command.cla = bytes[0];
    command.ins = bytes[1];
    command.p1 = bytes[2];
    command.p2 = bytes[3];
    if (size == 4)
        return command;
    std::size_t first = bytes[4];
    if (size == 5) {  // case 2: Le alone
        command.ne = first ? first : 256;
        return command;
    }
    // With data length 2 the command must have 7 bytes, or 8 with Le; a zero length byte followed
    // by more is refused.
    if (first == 0 || size < 5 + first || size > 6 + first)
        return std::nullopt;
    command.data.assign(bytes + 5, bytes + 5 + first);
    if (size == 6 + first) {  // case 4
        std::uint8_t le = bytes[5 + first];
        command.ne = le ? le : 256;
    }
    return command;
}

Bytes ResponseApdu::Encode() const
{
    Bytes out(data);
    out.push_back(static_cast<std::uint8_t>(sw >> 8));
    out.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return out;
}

} // namespace cardsim
