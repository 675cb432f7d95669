/*
 * Carries run-time errors as exceptions with a number, source, description and trace, and hands
 * trapped ones to errortrap. An empty description is filled from StandardDescription, which itself
 * gives empty text for a number it does not list. The rounding conversions raise errOverflow when
 * a number does not fit.
 */
#include "ax/Error.h"
#include "ax/ControlArray.h"
#include "ax/Convert.h"

#include "errortrap/ErrorTrap.h"

#include <cmath>
#include <new>

namespace ax {

std::string StandardDescription(long number)
{
    switch (number) {
    case errInvalidCall: return "Invalid procedure call or argument";
    case errOverflow: return "Overflow";
    case errSubscript: return "Subscript out of range";
    case errTypeMismatch: return "Type mismatch";
    case errPathFile: return "Path/File access error";
    case errNoObject: return "Object variable not set";
    case errNoSite: return "Client site not available";
    case errNoMember: return "Object doesn't support this property or method";
    case errDuplicateKey: return "This key is already associated with an element of this collection";
    case errInvalidPicture: return "Invalid picture";
    case errInvalidPropertyValue: return "Invalid property value";
    case errArrayElement: return "Control array element does not exist";
    default: return {};
    }
}

// The trace is taken here, so it tells where the error was made rather than where it is trapped.
RuntimeError::RuntimeError(long number, std::string source, std::string description)
    : Exception(kFacility), m_number(number), m_source(std::move(source)),
      m_description(description.empty() ? StandardDescription(number) : std::move(description)),
      m_trace(errortrap::Trace())
{
}

// Gives null when there is no memory for the copy.
scu::Exception* RuntimeError::Clone() const { return new (std::nothrow) RuntimeError(*this); }

void RuntimeError::Raise() const { throw *this; }

void Trap(const ax::RuntimeError& error)
{
    errortrap::Error({error.Number(), error.Source(), error.Description(), error.Trace()});
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double Round(double value) { return std::nearbyint(value); }

std::int16_t ToInt16(double value)
{
    double rounded = Round(value);
    // The rounded value is checked: 32767.4 passes, while 32767.5 becomes 32768 and raises. The
    // negated form makes NaN, which fails both comparisons, raise too.
    if (!(rounded >= INT16_MIN && rounded <= INT16_MAX))
        throw RuntimeError(errOverflow);
    return static_cast<std::int16_t>(rounded);
}

std::int32_t ToInt32(double value)
{
    double rounded = Round(value);
    if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
        throw RuntimeError(errOverflow);
    return static_cast<std::int32_t>(rounded);
}

} // namespace ax
