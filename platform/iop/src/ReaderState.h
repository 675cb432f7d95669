// What every process of the machine shares about one reader: the marker
// counters, the simulated reader's card presence, and the application the
// last SELECT by AID left current. It lives in a small memory-mapped file
// $VIDEVOV_ROOT/iop/readers/<reader>.state.
#pragma once

#include "scu/Strings.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace iop::detail {

class CReaderState {
public:
    // The process's one instance for a reader (made on first use).
    static CReaderState& For(const std::string& reader);

    std::uint32_t Counter(unsigned type) const;
    void Bump(unsigned type);

    // Simulated readers: the card's presence and the count of its
    // insertions and removals.
    bool Present() const;
    std::uint32_t CardEvents() const;
    void SetPresent(bool present);

    // The current application after SELECTs through any connection.
    scu::Blob CurrentAid();
    // A SELECT answered with success by the card, sent by connection `selector`.
    void NoteSelect(std::uint64_t selector, bool byName, bool leavesApplication, const scu::Blob& aid);
    // Reset, removal, insertion: the selection and the card marker move.
    void NoteCardChanged();

    ~CReaderState();

private:
    struct Shared;
    explicit CReaderState(const std::string& reader);
    void Locked(void (*body)(Shared&, void*), void* context);

    int m_fd = -1;
    Shared* m_shared = nullptr;
};

// The file name part for a reader: safe characters and a hash of the name.
std::string ReaderFileName(const std::string& reader);

} // namespace iop::detail
