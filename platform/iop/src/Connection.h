// A connection to the card in one reader: what a reader back-end provides.
// Failures raise scu::OsException with a PC/SC code (ScardCodes.h).
#pragma once

#include "scu/Strings.h"

#include <cstdint>

namespace iop::detail {

class CConnection {
public:
    virtual ~CConnection() = default;

    // One APDU; the raw answer (data || SW1 SW2), possibly truncated.
    virtual scu::Blob Transmit(const scu::Blob& apdu) = 0;
    virtual void Reset() = 0;
    virtual void Reconnect() = 0;
    virtual void BeginTransaction() = 0;
    virtual void EndTransaction() = 0;
    virtual scu::Blob Atr() = 0;
    // Windows state numbers (1 absent .. 6 specific) and the protocol.
    virtual void Status(std::uint32_t& state, std::uint32_t& protocol) = 0;
    // Insertions and removals the reader has seen (part of marker type 3).
    virtual std::uint32_t CardEvents() = 0;
};

} // namespace iop::detail
