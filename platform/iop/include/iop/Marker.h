// Card-change markers, shared by every process of the machine.
//
// A marker is a value per reader and type that moves whenever something of
// that type changes on the card; cached card data stays valid while the
// marker taken with it equals the reader's current one.
//   type 0 (mtPin)       PIN changes, announced with UpdateMarker(0)
//   type 1 (mtContent)   writes and key generation, announced with UpdateMarker(1)
//                        (the layer's own write and key operations announce it)
//   type 2 (mtSelection) the card's current application or file may have been
//                        changed by someone else: it moves on every SELECT by
//                        AID, on any SELECT sent through another connection
//                        than the last one that selected, and with type 3
//   type 3 (mtCard)      the card was removed, replaced or reset
//
// CSharedMarker::CardEvents counts insertions and removals alone: what a card
// holds outlives a reset, so data of the card itself (its label, serial
// number, objects) stays valid while that count and type 1 stay.
#pragma once

#include "win/types.h"

#include <cstdint>
#include <string>

namespace iop {

namespace detail {
class CReaderState;
}

enum MarkerType : DWORD { mtPin = 0, mtContent = 1, mtSelection = 2, mtCard = 3 };

class CMarker {
public:
    // A marker of a type with no value yet: it equals no reader's marker.
    explicit CMarker(MarkerType type = mtPin) : m_type(type) {}
    CMarker(MarkerType type, std::uint64_t value) : m_type(type), m_value(value) {}

    MarkerType Type() const { return m_type; }
    std::uint64_t Value() const { return m_value; }

    bool operator==(const CMarker& other) const { return m_type == other.m_type && m_value == other.m_value; }
    bool operator!=(const CMarker& other) const { return !(*this == other); }

private:
    MarkerType m_type;
    std::uint64_t m_value = 0;
};

// A reader's markers without a connected card. The name is a reader name,
// optionally preceded by a ten-character session prefix ("%10d"), which is
// ignored. The reader's shared state and whether it is a simulated reader
// are taken at the first query and kept: a kept marker of a simulated reader
// reads memory alone, with no file read and no lock.
class CSharedMarker {
public:
    explicit CSharedMarker(const std::string& name);

    const std::string& ReaderName() const { return m_reader; }
    CMarker Marker(MarkerType type) const;
    // The reader's count of card insertions and removals (pcscd's event
    // counter for a PC/SC reader, 0 without pcscd); resets do not count.
    std::uint32_t CardEvents() const;

private:
    detail::CReaderState& State() const;

    std::string m_reader;
    mutable detail::CReaderState* m_state = nullptr;
    mutable bool m_simulated = false;
};

} // namespace iop
