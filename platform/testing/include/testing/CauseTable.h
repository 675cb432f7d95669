// Test support: the checks every error facility's cause table must pass.
//
// Facility is the facility's exception type (scu::ExcTemplate<F, Cause>);
// the table is its cause-to-text-id table.
#pragma once

#include "scu/CauseLookup.h"
#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace videvov::testing {

struct CauseTextRow {
    unsigned long cause;
    unsigned int textId;
};

// Each row's cause maps to its text id, and both descriptions are that text.
template <class Facility>
void ExpectCauseTexts(const CauseDescriptionEntry* table, std::size_t count,
                      std::initializer_list<CauseTextRow> rows)
{
    using Cause = typename Facility::CauseCode;
    for (const CauseTextRow& row : rows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(LookupCauseTextId(row.cause, table, count), row.textId);
        Facility e(static_cast<Cause>(row.cause));
        ASSERT_NE(e.DescriptionA(), nullptr);
        EXPECT_STREQ(e.DescriptionA(), scu::CLocaleInterface::GetLocaleStringA(row.textId));
        EXPECT_EQ(win::ToNarrow(e.DescriptionW()), e.DescriptionA());
    }
}

// Causes 0 .. expected-1 stand in order, each with a text.
template <class Facility>
void ExpectEveryCauseHasAText(const CauseDescriptionEntry* table, std::size_t count,
                              std::size_t expected)
{
    using Cause = typename Facility::CauseCode;
    ASSERT_EQ(count, expected);
    for (unsigned long cause = 0; cause < expected; ++cause) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(table[cause].cause, cause);
        EXPECT_NE(Facility(static_cast<Cause>(cause)).DescriptionA(), nullptr);
    }
}

// A cause beyond the table has no text, yet is cloned, raised and caught.
template <class Facility>
void ExpectCauseOutsideTheTable(unsigned long cause, unsigned int facility)
{
    using Cause = typename Facility::CauseCode;
    Facility e(static_cast<Cause>(cause));
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    std::unique_ptr<scu::Exception> clone(e.Clone());
    try {
        clone->Raise();
        FAIL();
    } catch (const Facility& caught) {
        EXPECT_EQ(caught.Error(), cause);
        EXPECT_EQ(caught.Facility(), facility);
    }
}

} // namespace videvov::testing
