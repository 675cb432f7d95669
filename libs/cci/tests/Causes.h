// The cause of the card-library exception an action raises.
#pragma once

#include "cci/Errors.h"

#include <gtest/gtest.h>

#include <functional>

inline cci::CauseCode CauseOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cci::Exception& e) {
        return e.Cause();
    }
    ADD_FAILURE() << "no card-library exception";
    return static_cast<cci::CauseCode>(-1);
}

// Whether the action raises the card library's "zone too small" error.
inline bool RaisesZoneTooSmall(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cci::CZoneTooSmall&) {
        return true;
    } catch (const scu::Exception&) {
    }
    return false;
}
