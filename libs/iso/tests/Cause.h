// Expectation that a statement raises the ISO layer's exception with a cause.
#pragma once

#include "iso/Errors.h"

#include <gtest/gtest.h>

#define EXPECT_ISO_CAUSE(statement, expected)                                  \
    do {                                                                      \
        try {                                                                 \
            statement;                                                        \
            ADD_FAILURE() << #statement " raised nothing";                    \
        } catch (const iso::Exception& e) {                                   \
            EXPECT_EQ(e.Cause(), expected) << #statement;                     \
        }                                                                     \
    } while (false)
