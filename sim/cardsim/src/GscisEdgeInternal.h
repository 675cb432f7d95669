// What the GSC-IS card's two source files share.
#pragma once

#include "cardsim/Apdu.h"

#include <cstddef>
#include <cstdint>

namespace cardsim::gscisedge {

constexpr std::uint8_t kIsoClass = 0x00;
constexpr std::uint8_t kGscClass = 0x80;
constexpr std::uint8_t kUserPin = 0x00;
constexpr std::uint8_t kUnblockPin = 0x10;
constexpr std::size_t kTagBufferSize = 256;
constexpr std::size_t kLengthHeader = 2;
constexpr std::size_t kPolicyLength = 32;
constexpr std::uint8_t kRsaAlgorithm = 0x41;
constexpr std::uint16_t kCapabilityContainer = 0xDB00;

enum PolicyByte : std::size_t {
    pbFlags = 0,
    pbRights = 1,
    pbUnblockLimit = 2,
    pbMinLength = 3,
    pbMaxLength = 4,
    pbHistoryLength = 5,
    pbClasses = 6,
    pbMasks = 7,
    pbMinima = 15,
    pbMaxRepeat = 23,
    pbExtra = 24,
    pbMaxTries = 29,
    pbCardMaxLength = 30,
    pbHistoryCapacity = 31,
};

// Bits of the flags byte and of the rights byte.
constexpr std::uint8_t kChangeWithPin = 0x01;
constexpr std::uint8_t kUnblockLimitPresent = 0x02;
constexpr std::uint8_t kChangeWithPuk = 0x01;
constexpr std::uint8_t kFirstUse = 0x04;

// PIN states.
constexpr std::uint8_t kPinMustChange = 0x01;
constexpr std::uint8_t kPinInUse = 0x02;

enum InstanceType : std::uint8_t {
    itAccessControl = 1,
    itService = 2,
    itOther = 3,
    itPinService = 5,
};

inline const Bytes kEdgeAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
inline const Bytes kAccessControlAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};
inline const Bytes kManagerAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x43, 0x4D};

inline std::uint16_t Word(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>(high << 8 | low); }

inline void PutWord(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A buffer of the given size whose length header says it is empty.
inline Bytes EmptyBuffer(std::size_t size) { return Bytes(size, 0); }

// p * q, big-endian.
Bytes Product(const Bytes& p, const Bytes& q);

} // namespace cardsim::gscisedge
