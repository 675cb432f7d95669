// Errors of the card I/O layer.
//
// iop::Exception (facility 1) reports the layer's own failures; the card's
// refusals arrive as iop::CSmartCard::Exception (facility 3, SmartCard.h) and
// reader or PC/SC failures as scu::OsException with the PC/SC code.
#pragma once

#include "scu/CauseLookup.h"
#include "scu/Exception.h"

#include <cstdint>
#include <string>

namespace iop {

enum CauseCode : std::uint32_t {
    ccInvalidParameter = 0,   // a null buffer, a length out of range, a malformed path
    ccBadResponse = 1,        // a truncated answer, or control parameters that do not parse
    ccBufferTooSmall = 2,     // the answer is longer than the reply buffer
    ccCardImage = 3,          // a simulated card's image is missing or corrupt
    ccReaderConfiguration = 4,  // the simulated readers file is malformed
    ccSharedState = 5,        // the shared reader state cannot be used
};

const char* DescribeCauseA(CauseCode cause);
const WCHAR* DescribeCauseW(CauseCode cause);
extern const CauseDescriptionEntry kCauseTexts[];
extern const std::size_t kCauseTextCount;

// The layer's exception: the cause's text, followed by a detail (such as the
// file concerned) when one is given.
class Exception : public scu::ExcTemplate<1, CauseCode> {
public:
    explicit Exception(CauseCode cause, const std::string& detail = {});

    scu::Exception* Clone() const override;
    [[noreturn]] void Raise() const override;
    const char* DescriptionA() const override;
    const WCHAR* DescriptionW() const override;

    const std::string& Detail() const { return m_detail; }

private:
    std::string m_detail;
    std::string m_narrow;
    std::u16string m_wide;
};

} // namespace iop
