// Expectations on the exceptions of the ISO layer and of the card.
#pragma once

#include "iso/Errors.h"
#include "pki/Errors.h"

#include "iop/SmartCard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#define EXPECT_ISO_CAUSE(statement, expected)                                  \
    do {                                                                      \
        try {                                                                 \
            statement;                                                        \
            ADD_FAILURE() << #statement " raised nothing";                    \
        } catch (const iso::Exception& e) {                                   \
            EXPECT_EQ(e.Cause(), expected) << #statement;                     \
        }                                                                     \
    } while (false)

// The cause of a PKI exception raised by the statement.
#define EXPECT_PKI_CAUSE(statement, expected)                                  \
    do {                                                                      \
        try {                                                                 \
            statement;                                                        \
            ADD_FAILURE() << #statement " raised nothing";                    \
        } catch (const pki::Exception& e) {                                   \
            EXPECT_EQ(e.Cause(), expected) << #statement;                     \
        }                                                                     \
    } while (false)

namespace iso::test {

// The status word of the card exception the action raised, or 0 when it raised none.
inline std::uint16_t CardStatusOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const iop::CSmartCard::Exception& e) {
        return e.Status();
    }
    return 0;
}

} // namespace iso::test
