// What a card call ended with, for compact test expectations.
#pragma once

#include "iop/SmartCard.h"
#include "scu/OsException.h"

#include <functional>

namespace iop::testing {

// The status word of the card's refusal; 90 00 when the call returned.
inline WORD StatusOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CSmartCard::Exception& error) {
        return error.Status();
    }
    return 0x9000;
}

// The PC/SC code of the reader's failure; 0 when the call returned.
inline unsigned long OsCodeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const scu::OsException& error) {
        return error.Cause();
    }
    return 0;
}

} // namespace iop::testing
