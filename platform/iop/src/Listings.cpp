// The two-call name listings of the card I/O layer.
#include "iop/Errors.h"
#include "iop/IOP.h"

#include <cstring>

namespace iop {
namespace {

// Each name is written with its NUL, and one more NUL ends the list: "A" and "BC" need 1 + 2 + 3 =
// 6 bytes. A null buffer asks for the size alone.
void FillMultiString(const std::vector<std::string>& names, char* buffer, DWORD& length)
{
    std::size_t size = 1;
    for (const auto& name : names)
        size += name.size() + 1;
    if (!buffer) {
        length = static_cast<DWORD>(size);
        return;
    }
    // Checked before the first copy, so a short buffer stays untouched.
    if (length < size)
        throw Exception(ccBufferTooSmall, "name list of " + std::to_string(size) + " bytes");
    for (const auto& name : names) {
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        buffer += name.size() + 1;
    }
    *buffer = '\0';
    length = static_cast<DWORD>(size);
}

} // namespace

// The readers are listed afresh on each call, so one that appears after the size query can make
// the buffer too small.
void CIOP::ListReaders(char* buffer, DWORD& length) { FillMultiString(ListReaders(), buffer, length); }

void CIOP::ListKnownCards(char* buffer, DWORD& length)
{
    std::vector<std::string> names;
    for (const auto& card : CCardProperties::Known())
        names.push_back(card.Name());
    FillMultiString(names, buffer, length);
}

std::vector<CCardProperties> CIOP::EnumCardProperties() { return CCardProperties::Known(); }

} // namespace iop
