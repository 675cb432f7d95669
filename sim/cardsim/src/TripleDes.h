// Two-key triple DES of the simulated cards' secure channels, over OpenSSL.
#pragma once

#include "cardsim/Apdu.h"

#include <cstddef>
#include <optional>

namespace cardsim {

inline constexpr std::size_t kDesBlock = 8;

// ECB over whole blocks with a 16-byte key.
Bytes TripleDesEcb(const Bytes& key, const Bytes& data, bool encrypt);
// The data padded with 80 00.. to whole blocks.
Bytes Padded80(const Bytes& data);
// The data without its 80 00.. padding; empty when there is none.
std::optional<Bytes> Unpadded80(const Bytes& data);
// The full triple-DES CBC-MAC of the padded data: the last block.
Bytes TripleDesMac(const Bytes& key, const Bytes& data, const Bytes& iv);

} // namespace cardsim
