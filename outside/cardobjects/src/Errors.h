// The one error convention of the card objects.
#pragma once

#include "cardobjects/IOPLib.h"

#include "scu/Exception.h"

#include <functional>

namespace cardobjects::detail {

inline constexpr long kTimeoutCode = 121;             // LastError.Code of a card gone silent
inline constexpr long kPinUnusable = static_cast<std::int32_t>(0x8010002AU); // SCARD_E_INVALID_CHV

// The number and text an error of the card layers becomes; a refusal for want
// of the user PIN becomes 5000 when userPinRule is set.
struct Converted {
    long number;
    std::string description;
    long lastErrorCode;  // what LastError.Code shows afterwards
};
Converted Convert(const scu::Exception& error, bool userPinRule);

// Runs body; every error leaves as ax::RuntimeError with the source (an
// ax::RuntimeError passes unchanged). lastError, when given, gets the outcome.
void Guard(const char* source, bool userPinRule, IOPLib::StatusPtr* lastError, const std::function<void()>& body);

// As Guard, but a card refusal (a status word) answers false and is kept
// in lastError; success answers true.
bool GuardRefusal(const char* source, IOPLib::StatusPtr& lastError, const std::function<void()>& body);

IOPLib::StatusPtr Success();

} // namespace cardobjects::detail
