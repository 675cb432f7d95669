// Errors of the PIN cache: facility 6 and its causes.
#pragma once

#include "scu/Exception.h"
#include "scu/CauseLookup.h"

#include <cstdint>

namespace cam {

enum CauseCode : std::uint32_t {
    ccBadPinType = 0,
    ccServiceRefused = 1,
    ccBadSetting = 2,
    ccCause3 = 3,
    ccCause4 = 4,
    ccMissingField = 5,
    ccMalformedRecord = 6,
    ccCause7 = 7,
    ccBadTimeStamp = 8,
    ccSealBroken = 9,
    ccWorkerFailed = 10
};

using Exception = scu::ExcTemplate<6, CauseCode>;

// The localized text of a cause, or null for a cause outside the table.
const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

// The cause-to-text-id table.
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

} // namespace cam
