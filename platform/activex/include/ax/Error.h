// Numbered run-time errors: what an automation caller sees as number, source
// and description.
#pragma once

#include "scu/Exception.h"

#include <string>
#include <vector>

namespace ax {

// The run time's own error numbers.
enum ErrorNumber : long {
    errInvalidCall = 5,       // invalid procedure call or argument
    errOverflow = 6,
    errSubscript = 9,         // subscript out of range
    errTypeMismatch = 13,
    errInternal = 51,
    errPathFile = 75,         // path or file access error
    errNoObject = 91,         // the object is not set
    errNoSite = 398,          // the container's site is not available
    errNoMember = 438,        // the object has no such property or method
    errDuplicateKey = 457,
    errInvalidPicture = 481,
    errInvalidPropertyValue = 380,
    errWriteOnly = 394,       // a write-only property was read
};

class RuntimeError : public scu::Exception {
public:
    // The facility of automation run-time errors within the scu family.
    static constexpr FacilityCode kFacility = static_cast<FacilityCode>(20);

    // An empty description takes the run time's text for the number.
    explicit RuntimeError(long number, std::string source = {}, std::string description = {});

    long Number() const { return m_number; }
    const std::string& Source() const { return m_source; }
    const std::string& Description() const { return m_description; }
    // The procedures that were running when the error was raised.
    const std::vector<std::string>& Trace() const { return m_trace; }

    Exception* Clone() const override;
    [[noreturn]] void Raise() const override;
    const char* DescriptionA() const override { return m_description.c_str(); }
    unsigned long Error() const override { return static_cast<unsigned long>(m_number); }

private:
    long m_number;
    std::string m_source;
    std::string m_description;
    std::vector<std::string> m_trace;
};

// The run time's description of an error number ("" for numbers it has none for).
std::string StandardDescription(long number);

// Hands an error that no procedure handled to the error-trap kit.
void Trap(const ax::RuntimeError& error);

} // namespace ax
