// Errors of the card interface library: facility 0 and its causes.
#pragma once

#include "scu/Exception.h"
#include "scu/CauseLookup.h"

#include <cstdint>

namespace cci {

enum CauseCode : std::uint32_t {
    ccBadValue = 0,
    ccBadObjectKind = 1,
    ccWrongObjectType = 2,
    ccBadIndex = 3,
    ccBadLength = 4,
    ccReserved5 = 5,
    ccPinOperationUnavailable = 6,
    ccBadCommand = 7,
    ccUnrecognizedCard = 8,
    ccCorruptValue = 9,
    ccInvalidArgument = 10,
    ccKeyNotFound = 11,
    ccObjectNotFound = 12,
    ccNotSupported = 13,
    ccNoCardFormat = 14,
    ccNoKeySlot = 15,
    ccCardFull = 16,
    ccDirectoryFull = 17,
    ccLabelTooLong = 18,
    ccNoSuchObject = 19,
    ccObjectCorrupt = 20,
    ccCompactionFailed = 21,
    ccValueNotCached = 22,
    ccTooShort = 23,
    ccTooLong = 24,
    ccBadPinCharacter = 25,
    ccPinRejected6404 = 26,
    ccPinRejected6405 = 27,
    ccPinRejected6406 = 28,
    ccPinExpired = 29,
    ccNoPin = 30,
    ccPinOperationDisabled = 31,
    ccUnknownAlgorithm = 32,
    ccReadOnly = 33,
    ccKeyFunctionNotPermitted = 34,
    ccBadData = 35
};

using Exception = scu::ExcTemplate<0, CauseCode>;

// ccCardFull for a value that would not fit its storage zone even if the
// zone held nothing else: its text says that the zone is too small.
class CZoneTooSmall : public Exception {
public:
    CZoneTooSmall() : scu::ExcTemplate<0, CauseCode>(ccCardFull) {}

    scu::Exception* Clone() const override { return new (std::nothrow) CZoneTooSmall(*this); }
    [[noreturn]] void Raise() const override { throw *this; }
    const char* DescriptionA() const override;
    const WCHAR* DescriptionW() const override;
};

// The localized text of a cause, or null for a cause outside the table.
const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

// The cause-to-text-id table.
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

} // namespace cci
