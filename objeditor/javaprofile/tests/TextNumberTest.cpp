/*
 * Checks how numbers are read from text, as a double taken from the start of the text and as a
 * whole number of 32 bits. Both tests walk through a table, and the second catches the thrown
 * error so that values and error numbers can share one.
 */
#include "vrlZeph/TextNumber.h"

#include "ax/Error.h"

#include <gtest/gtest.h>

namespace {

TEST(TextNumberTest, ReadsTheNumberAtTheStart)
{
    // Blanks, tabs and line breaks are skipped even between digits, so "\t3\n4" gives 34. Reading
    // stops at the first character that does not fit, so "1e3" gives 1.
    struct Case {
        const char* text;
        double number;
    } cases[] = {
        {"", 0},         {"12abc", 12},   {"abc", 0},      {"007", 7},       {" 1 2 ", 12},
        {"\t3\n4", 34},  {"-3", -3},      {"+ 5", 5},      {"- 7", -7},      {"--5", 0},
        {"2.5", 2.5},    {"1.5.3", 1.5},  {".5", 0.5},     {"5.", 5},        {".", 0},
        {"-", 0},        {"1,5", 1},      {"1e3", 1},      {"1D2", 1},       {"&H10", 0},
        {"&O7", 0},      {"0x1F", 0},     {"12-3", 12},    {"2147483648", 2147483648.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vrlZeph::TextNumber(QString::fromUtf8(c.text)), c.number) << c.text;
    }
}

TEST(TextNumberTest, WholeNumbersRoundHalvesToEvenAndOverflowAtThirtyTwoBits)
{
    struct Case {
        const char* text;
        std::int32_t whole;
        long error;
    } cases[] = {
        {"2.5", 2, 0},          {"3.5", 4, 0},          {"1.5", 2, 0},          {"-2.5", -2, 0},
        {"2147483647", 2147483647, 0},                  {"-2147483648", -2147483647 - 1, 0},
        {"2147483648", 0, 6},   {"-2147483649", 0, 6},  {"99999999999999999999", 0, 6},
    };
    for (const Case& c : cases) {
        long error = 0;
        std::int32_t whole = 0;
        try {
            whole = vrlZeph::TextWholeNumber(c.text);
        } catch (const ax::RuntimeError& e) {
            error = e.Number();
        }
        EXPECT_EQ(error, c.error) << c.text;
        // After an error, whole still holds its initial 0, which is no result.
        if (c.error == 0) {
            EXPECT_EQ(whole, c.whole) << c.text;
        }
    }
}

} // namespace
