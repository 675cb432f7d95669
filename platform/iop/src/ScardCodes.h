// The PC/SC status codes the layer raises, as 32-bit values. PcscApi.cpp
// checks them against pcsc-lite's own definitions.
#pragma once

#include <cstdint>

namespace iop::scard {

constexpr std::uint32_t kSuccess = 0x00000000;
constexpr std::uint32_t kInternalError = 0x80100001;
constexpr std::uint32_t kTimeout = 0x8010000A;
constexpr std::uint32_t kInsufficientBuffer = 0x80100008;
constexpr std::uint32_t kUnknownReader = 0x80100009;
constexpr std::uint32_t kNoSmartcard = 0x8010000C;
constexpr std::uint32_t kNotTransacted = 0x80100016;
constexpr std::uint32_t kReaderUnavailable = 0x80100017;
constexpr std::uint32_t kNoService = 0x8010001D;
constexpr std::uint32_t kNoReadersAvailable = 0x8010002E;
constexpr std::uint32_t kUnresponsiveCard = 0x80100066;
constexpr std::uint32_t kResetCard = 0x80100068;
constexpr std::uint32_t kRemovedCard = 0x80100069;

} // namespace iop::scard
