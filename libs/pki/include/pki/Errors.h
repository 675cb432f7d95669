// Errors of the PKI toolkit: facility 4 and its causes.
#pragma once

#include "scu/Exception.h"
#include "scu/CauseLookup.h"

#include <cstdint>

namespace pki {

enum CauseCode : std::uint32_t {
    ccOperationFailed = 0,
    ccInvalidParameter = 1,
    ccTypeMismatch = 2,
    ccDataTooLong = 3,
    ccBadDataLength = 4,
    ccBadPadding = 5,
    ccValueTooLarge = 6,
    ccEmptyValue = 7,
    ccTruncated = 8,
    ccOidArcTooLarge = 9,
    ccTagNumberTooLarge = 10,
    ccIncompleteEncoding = 11,
    ccIndefiniteLength = 12,
    ccBadTagClass = 13,
    ccInvalidOperation = 14,
    ccPrimitiveIndefinite = 15,
    ccBadOidText = 16,
    ccMissingComponent = 17,
    ccExtensionMissing = 18,
    ccBadCertificate = 19,
    ccTooManyNodes = 20  // a decoded tree would hold more than detail::kMaxNodes values
};

using Exception = scu::ExcTemplate<4, CauseCode>;

// The localized text of a cause, or null for a cause outside the table.
const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

// The cause-to-text-id table.
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

} // namespace pki
