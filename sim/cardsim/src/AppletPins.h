// The references of the crypto applet's PINs, which the Java card's applets keep too.
#pragma once

#include <cstdint>

namespace cardsim {

inline constexpr std::uint16_t kUserPinReference = 0x0001;
inline constexpr std::uint16_t kUnblockPinReference = 0x0002;
inline constexpr std::uint16_t kPersoPinReference = 0x0003;

} // namespace cardsim
