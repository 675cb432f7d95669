// Errors of the GSC-IS initialisation library: facility 8 and its causes.
// Card refusals stay iop::CSmartCard::Exception with the card's status word.
#pragma once

#include "scu/CauseLookup.h"
#include "scu/Exception.h"

#include <cstdint>

namespace gscinit {

enum CauseCode : std::uint32_t {
    ccNotBound = 1,          // a card operation before a successful Init
    ccBadKeyLength = 2,      // a key other than 16 bytes
    ccUnreadableFile = 3,    // a profile or data-model file that cannot be read
    ccWrongMasterKeys = 4,   // the card's cryptogram does not match the keys
    ccMissingLoadFile = 5,   // a package's load file is not in the applet folder
    ccRsaFromFile = 6,       // PIN-protection keys from a file are not supported
    ccBadProfile = 7,        // the profile lacks what the card work needs
    ccCancelled = 21,        // the progress callback returned 0
};

constexpr unsigned int kFacility = 8;

using Exception = scu::ExcTemplate<kFacility, CauseCode>;

// The localized text of a cause (35001 + cause), or null outside the table.
const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);

extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

} // namespace gscinit
