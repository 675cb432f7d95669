// BER-TLV data objects as the simulated cards read and write them: tags of
// one to three bytes, definite lengths of up to two bytes.
#pragma once

#include "cardsim/Apdu.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace cardsim {

using Tlv = std::pair<std::uint32_t, Bytes>;  // tag (its bytes as a number), value

// Appends tag, length and value.
void AppendTlv(Bytes& out, std::uint32_t tag, const Bytes& value);
// The object at the position, which moves past it; none when it is not whole.
std::optional<Tlv> ParseTlv(const Bytes& data, std::size_t& at);
// The objects in order, or none when the data is not a sequence of whole objects.
std::optional<std::vector<Tlv>> ParseTlvs(const Bytes& data);
// The value of the first object with the tag.
std::optional<Bytes> FindTlv(const std::vector<Tlv>& objects, std::uint32_t tag);

} // namespace cardsim
