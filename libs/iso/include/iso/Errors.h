// Errors of the ISO 7816 layer: facility 12 and its causes.
#pragma once

#include "scu/Exception.h"
#include "scu/CauseLookup.h"

#include <cstdint>

namespace iso {

enum CauseCode : std::uint32_t {
    ccInvalidState = 0,
    ccInvalidParameter = 1,
    ccBadData = 2,
    ccNotTransparentFile = 3,
    ccCause4 = 4,
    ccFileTooSmall = 5,
    ccNotSupported = 6,
    ccUnsupportedVersion = 7,
    ccSecureMessagingError = 8
};

using Exception = scu::ExcTemplate<12, CauseCode>;

// The localized text of a cause, or null for a cause outside the table.
const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

// The cause-to-text-id table.
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

} // namespace iso
