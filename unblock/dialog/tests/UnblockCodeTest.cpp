// The help-desk code: both text forms against a table and against the
// README's layout as tests/unblock_code.py implements it, the reading rules
// and the group checks.
#include "unblock/UnblockCode.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace unblock {
namespace {

// The most significant byte comes first: for 0x0123456789ABCDEF the shift by 56 puts 0x01 in byte
// 0, and the shift by 0 puts 0xEF in byte 7.
std::array<BYTE, 8> Value(std::uint64_t number)
{
    std::array<BYTE, 8> bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<BYTE>(number >> (56 - 8 * i));
    return bytes;
}

CUnblockCode Code(std::uint64_t number) { return CUnblockCode(Value(number).data()); }

std::array<BYTE, 8> Bytes(const CUnblockCode& code)
{
    std::array<BYTE, 8> bytes{};
    code.GetBytes(bytes.data());
    return bytes;
}

struct Texts {
    std::uint64_t value;
    const char* decimal;
    const char* alphanumeric;
};

// Both texts write the same 80 bits, as five 16-bit numbers or as sixteen 5-bit symbols. In the
// row of 0x8000000000000001 the last group 00099 is 1100011 in binary, and the last two symbols 33
// are 00011 00011, which is 3 * 32 + 3 = 99.
const Texts kTable[] = {
    {0x0000000000000000, "0000000000000000000000000", "0000000000000000"},
    {0xFFFFFFFFFFFFFFFF, "6553565535655356553565481", "ZZZZZZZZZZZZZZY9"},
    {0x0123456789ABCDEF, "0029151373153992240631734", "04JWJC9W4XCRDYZP"},
    {0x8000000000000001, "3277000000000000000000099", "H010000000000033"},
    {0xFEDCBA9876543210, "6524414162501364312933855", "ZVF3FMP3V2M7L11Z"},
    {0x403A960A8652DBD0, "1644041665217844241262502", "80WA5HAN32KUTX16"},
    {0x1122334455667788, "0438638506087895247457874", "24J9DUJ2AQ6GNRHK"},
    {0xDEADBEEFCAFEF00D, "5700426591322996498500860", "VUP6GQVY5GYXK0UW"},
};

TEST(UnblockCodeTest, TextFormsOfATableOfValues)
{
    for (const Texts& row : kTable) {
        SCOPED_TRACE(row.decimal);
        const CUnblockCode code = Code(row.value);
        EXPECT_EQ(code.ToDecimalText(), row.decimal);
        EXPECT_EQ(code.ToAlphanumericText(), row.alphanumeric);
        for (bool decimal : {true, false}) {
            // A new code for each form, so that the second reading cannot pass on what the first
            // one left.
            CUnblockCode read;
            ASSERT_TRUE(decimal ? read.FromDecimalText(row.decimal) : read.FromAlphanumericText(row.alphanumeric));
            EXPECT_TRUE(read.IsValid());
            EXPECT_EQ(Bytes(read), Value(row.value));
        }
    }
}

TEST(UnblockCodeTest, TheReadmeLayoutInPythonGivesTheSameTexts)
{
    // The seed is fixed and the output of mt19937_64 is laid down by the C++ standard, so a
    // failing value comes back on the next run.
    constexpr unsigned kSeed = 37;
    std::mt19937_64 random(kSeed);
    std::vector<std::uint64_t> values;
    const auto input = videvov::testing::CurrentRoot() / "values";
    const auto output = videvov::testing::CurrentRoot() / "texts";
    {
        // The block closes the stream before the script starts; otherwise the last values could
        // still sit in its buffer.
        std::ofstream out(input);
        for (int i = 0; i < 500; ++i) {
            values.push_back(random());
            // Sixteen hex digits and the terminator take 17 bytes.
            char line[20];
            std::snprintf(line, sizeof line, "%016llX", static_cast<unsigned long long>(values.back()));
            out << line << "\n";
        }
    }
    const std::string command = "python3 " + std::string(VRL_UNBLOCK_CODE_SCRIPT) + " < " + input.string() + " > " +
                                output.string();
    // Needs python3 on the path. A script that fails ends the test here instead of leaving 500
    // mismatches.
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream in(output);
    for (std::uint64_t value : values) {
        std::string decimal, alphanumeric;
        // The script must print two words for each value, in the order of the input. If it prints
        // too few, the read fails and the test stops.
        ASSERT_TRUE(in >> decimal >> alphanumeric);
        const CUnblockCode code = Code(value);
        EXPECT_EQ(code.ToDecimalText(), decimal) << "seed " << kSeed << ", value " << std::hex << value;
        EXPECT_EQ(code.ToAlphanumericText(), alphanumeric) << "seed " << kSeed << ", value " << std::hex << value;
    }
}

TEST(UnblockCodeTest, AnEmptyCodeHasNoTextAndAssignmentCopiesTheValidity)
{
    CUnblockCode empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.ToDecimalText(), "");
    EXPECT_EQ(empty.ToAlphanumericText(), "");
    // An empty code gives the same eight bytes as a valid code of value 0, so IsValid alone tells
    // the two apart.
    EXPECT_EQ(Bytes(empty), Value(0));

    CUnblockCode code = Code(0x0123456789ABCDEF);
    // Validity is copied both ways: here an empty code replaces a valid one, and below a valid one
    // replaces the empty one.
    code = empty;
    EXPECT_FALSE(code.IsValid());
    empty = Code(0x1122334455667788);
    EXPECT_TRUE(empty.IsValid());
    EXPECT_EQ(Bytes(empty), Value(0x1122334455667788));
}

TEST(UnblockCodeTest, TextsThatDoNotCheckOutLeaveTheCodeAsItWas)
{
    // 32770 in the first group: value bit 0 with the parity bit over the
    // even-numbered bits of its segment, so every group holds but the check
    // no longer matches the value.
    const std::string decimals[] = {
        "3277000000000000000000000",  // the whole code's check fails
        "00000000000000000000000000", // 26 digits
        "000000000000000000000000",   // 24
        "0000000000000000000065536",  // a group above 16 bits
        "0000000000000000000000001",  // a parity bit
        "00000 0000000000000000000",  // not a digit
    };
    // The second and third texts have 17 and 15 symbols, the fourth a character outside the
    // alphabet, the fifth a lone parity bit. The last is a good text but for its lower-case h, so
    // only the case can make it fail.
    const std::string symbols[] = {
        "H010000000000000", // the check, as in the first decimal text
        "00000000000000000", "000000000000000", "000000000000000+", "0000000000000001",
        "h010000000000033", // the alphabet is upper case
    };
    // Starts from a valid code with a value unlike those of the texts, so that a reader which
    // stored anything before it failed would show up below.
    CUnblockCode code = Code(0xFEDCBA9876543210);
    for (const std::string& text : decimals)
        EXPECT_FALSE(code.FromDecimalText(text)) << text;
    for (const std::string& text : symbols)
        EXPECT_FALSE(code.FromAlphanumericText(text)) << text;
    EXPECT_TRUE(code.IsValid());
    EXPECT_EQ(Bytes(code), Value(0xFEDCBA9876543210));
    // Each group of the first text passes by itself, which shows that only the check over the
    // whole code refused it.
    for (int group = 0; group < 5; ++group)
        EXPECT_EQ(code.CheckDecimalGroup(group, std::string(decimals[0]).substr(5 * group, 5)), 0) << group;
}

TEST(UnblockCodeTest, LookAlikesAreReadAsTheirDigits)
{
    const CUnblockCode code;
    EXPECT_EQ(code.Alphabet(), "0123456789ACDEFGHJKLMNPQRTUVWXYZ");
    // None of B, I, O and S is in the alphabet, so reading them as 8, 1, 0 and 5 takes no symbol
    // away.
    EXPECT_EQ(code.LookAlikes(), "BIOS");
    EXPECT_EQ(code.Replacements(), "8105");
    for (const Texts& row : kTable) {
        std::string text = row.alphanumeric;
        // Writes every digit that has a look-alike as that letter: 80WA5HAN32KUTX16 becomes
        // BOWASHAN32KUTXI6.
        for (char& c : text)
            c = c == '0' ? 'O' : c == '1' ? 'I' : c == '5' ? 'S' : c == '8' ? 'B' : c;
        SCOPED_TRACE(text);
        CUnblockCode read;
        ASSERT_TRUE(read.FromAlphanumericText(text));
        EXPECT_EQ(Bytes(read), Value(row.value));
        // The check of a single group has to accept the look-alikes as well, not just the reading
        // of the whole text.
        for (int group = 0; group < 4; ++group)
            EXPECT_EQ(read.CheckAlphanumericGroup(group, text.substr(4 * static_cast<std::size_t>(group), 4)), 0);
    }
}

TEST(UnblockCodeTest, GroupChecks)
{
    const CUnblockCode code;
    const std::string decimal = kTable[2].decimal;      // 00291 51373 15399 22406 31734
    const std::string symbols = kTable[2].alphanumeric; // 04JW JC9W 4XCR DYZP
    struct Case {
        bool decimal;
        int index;
        std::string text;
        int result;
    };
    // The results expected are 0 for a good group, 1 for one that is too short, 2 for one that is
    // too long or wrong, and 4 for an index outside 0 to 4 (decimal) or 0 to 3 (alphanumeric).
    // 00290 and 04JX differ from the good 00291 and 04JW in their last bit alone. The good first
    // group 04JW fails at index 1, so the index takes part in the check.
    const Case cases[] = {
        {true, 0, decimal.substr(0, 5), 0},   {true, 4, decimal.substr(20, 5), 0},
        {true, 1, "00001", 2},                // a parity bit
        {true, 0, "0029", 1},                 {true, 0, "", 1},
        {true, 0, "002911", 2},               {true, 0, "0029A", 2},
        {true, 0, "65536", 2},                {true, 0, "00290", 2},
        {true, 5, decimal.substr(0, 5), 4},   {true, -1, "00000", 4},
        {false, 0, symbols.substr(0, 4), 0},  {false, 3, symbols.substr(12, 4), 0},
        {false, 1, symbols.substr(0, 4), 2},  {false, 0, "04J", 1},
        {false, 0, "04JWX", 2},               {false, 0, "04J+", 2},
        {false, 0, "04JX", 2},                {false, 4, symbols.substr(0, 4), 4},
        {false, 0, "O4JW", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.decimal ? "decimal " : "alphanumeric ") + std::to_string(c.index) + " " + c.text);
        EXPECT_EQ(c.decimal ? code.CheckDecimalGroup(c.index, c.text) : code.CheckAlphanumericGroup(c.index, c.text),
                  c.result);
    }
}

} // namespace
} // namespace unblock
