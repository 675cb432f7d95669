/*
 * Checks how card status words and card library causes turn into the store's own cause codes, and
 * which texts belong to those codes. Both mapping tests walk a table and carry on after a
 * mismatch, printing the input that failed. No card or reader is involved.
 */
#include "gina/StoreErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns the raised exception into its error number, with 0 meaning nothing was raised. Other
// exception types pass through and fail the test.
unsigned long Raised(WORD status) {
    try {
        gina::RaiseFromStatusWord(status);
    } catch (const gina::Exception& error) {
        return error.Error();
    }
    return 0;
}

TEST(StoreErrors, StatusWords) {
    // Neighbouring words can differ: 0x6408 has a cause of its own while 0x6401 falls to
    // ccUnknown. 0x63C2 carries a count of remaining tries in its last digit and must map like
    // 0x6300.
    const struct {
        WORD status;
        gina::CauseCode cause;
    } cases[] = {
        {0x63C2, gina::ccWrongPin},    {0x6300, gina::ccWrongPin},       {0x6408, gina::ccCause8},
        {0x6700, gina::ccNoStore},     {0x6986, gina::ccNoStore},        {0x6A86, gina::ccNoStore},
        {0x6D00, gina::ccNoStore},     {0x6E00, gina::ccNoStore},        {0x6982, gina::ccAccessDenied},
        {0x6985, gina::ccAccessDenied}, {0x6983, gina::ccPinBlocked},    {0x6A82, gina::ccFileNotFound},
        {0x6A88, gina::ccUnknown},     {0x6401, gina::ccUnknown},        {0x9000, gina::ccUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raised(c.status), c.cause) << std::hex << c.status;
}

TEST(StoreErrors, CardLibraryCauses) {
    const struct {
        unsigned long from;
        gina::CauseCode to;
    } cases[] = {{0, gina::ccUnknown},   {4, gina::ccBadArgument}, {5, gina::ccBadArgument}, {18, gina::ccBadArgument},
                 {23, gina::ccWrongPin}, {27, gina::ccWrongPin},   {13, gina::ccNoStore},    {14, gina::ccNoStore},
                 {31, gina::ccCause1},   {29, gina::ccCause8},     {30, gina::ccNoCard},     {7, gina::ccUnknown},
                 {28, gina::ccUnknown}};
    for (const auto& c : cases)
        EXPECT_EQ(gina::CauseFromCardLibraryCause(c.from), c.to) << c.from;
}

TEST(StoreErrors, Texts) {
    const gina::Exception wrongPin(gina::ccWrongPin);
    // Must stop the test on null, because the next line builds a std::string from the pointer.
    ASSERT_NE(wrongPin.DescriptionA(), nullptr);
    EXPECT_EQ(std::string(wrongPin.DescriptionA()), "The PIN is wrong.");
    EXPECT_NE(wrongPin.DescriptionW(), nullptr);
    EXPECT_EQ(wrongPin.Facility(), 11u);
    EXPECT_EQ(LookupCauseTextId(gina::ccCause6, gina::kCauseTexts, gina::kCauseTextCount), 28007u);
    EXPECT_EQ(LookupCauseTextId(gina::ccUnknown, gina::kCauseTexts, gina::kCauseTextCount), 28015u);
    // A cause without a text, such as 50, gives a null description, so callers have to check
    // before using it.
    EXPECT_EQ(gina::Exception(static_cast<gina::CauseCode>(50)).DescriptionA(), nullptr);
}

} // namespace
