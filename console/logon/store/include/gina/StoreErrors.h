// The console's logon-store exception: facility 11 and its causes.
#pragma once

#include "scu/CauseLookup.h"
#include "scu/Exception.h"

#include <cstdint>

namespace gina {

enum CauseCode : std::uint32_t {
    ccCause1 = 1,                 // a secure-channel command failed (card-library cause 31)
    ccNoStore = 2,
    ccFileNotFound = 3,
    ccUserListFileMissing = 4,
    ccPasswordFileMissing = 5,
    ccCause6 = 6,
    ccCause7 = 7,
    ccCause8 = 8,                 // status 64 08, card-library cause 29
    ccWrongPin = 9,
    ccPinBlocked = 10,
    ccAccessDenied = 11,
    ccBadArgument = 12,
    ccNoCard = 13,
    ccUnknown = 99,
};

using Exception = scu::ExcTemplate<11, CauseCode>;

const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

// Raises the cause of a card's status word.
[[noreturn]] void RaiseFromStatusWord(WORD status);
// The cause of a card-library cause.
CauseCode CauseFromCardLibraryCause(unsigned long cause);

} // namespace gina
