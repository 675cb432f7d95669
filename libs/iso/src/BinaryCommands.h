// The even and odd forms of READ, UPDATE and ERASE BINARY.
#pragma once

#include "iso/Apdu.h"

#include <cstddef>

namespace iso {

// Offsets above this do not fit the commands' two offset bytes.
void RequireOffset(int offset);

// A file reference: 0 the current EF, 1..30 a short EF identifier, 32 and
// above a file identifier; anything else raises ccInvalidParameter.
class FileReference {
public:
    using Bytes = CCommandAPDU::Bytes;

    explicit FileReference(int reference);

    CCommandAPDU ReadCommand(int offset) const;
    // The command writing the next piece of data from position; chunk is
    // the size of that piece.
    CCommandAPDU UpdateCommand(int offset, const Bytes& data, std::size_t position,
                               std::size_t& chunk) const;
    CCommandAPDU EraseCommand(int startOffset, int endOffset) const;

private:
    enum class Kind { CurrentFile, ShortId, FileId };

    // The odd form carries the offset in a data object: for a file
    // identifier, and for offsets beyond what P1-P2 can hold.
    bool NeedsOddForm(int offset) const;
    CCommandAPDU EvenCommand(unsigned char ins, int offset, const Bytes& data) const;
    CCommandAPDU OddCommand(unsigned char ins, const Bytes& data) const;

    int m_reference;
    Kind m_kind;
};

} // namespace iso
