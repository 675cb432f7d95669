/*
 * Pins down the hex text helpers, the file lookup, the box switch between hex and ASCII, and the
 * key filter. Most tests walk a table of inputs and expected results, and read raised errors as
 * numbers through ErrorOf, where 0 means that nothing was raised. The conversions are checked
 * three ways: against fixed values, by a round trip over all 256 byte codes, and against Python's
 * binascii on random bytes. Odd results, such as digits beyond F, are expected values here, so a
 * stricter parser would fail.
 */
#include "vrlZeph/modMain.h"


#include "ax/Error.h"
#include "ax/StdControls.h"
#include "axtesting/ErrorOf.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

namespace {

using axtest::ErrorOf;

using namespace vrlZeph;
using Bytes = std::vector<std::uint8_t>;

TEST(HexTest, HexStrToByte)
{
    // The first character is the high digit and a missing second one counts as 0, so "A" gives 10
    // * 16 = 160. Characters past the second are ignored. Digits beyond F still count: "9:" gives
    // 9 * 16 + 3 = 147, while "G0" gives 16 * 16 = 256, which no longer fits a byte and overflows.
    struct Case {
        const char* text;
        int expected; // -1: overflow
    } cases[] = {{"ab", 171}, {"AB", 171}, {"aB", 171}, {"A", 160}, {"", 0}, {"0F", 15}, {"FFx", 255},
                 {"G0", -1}, {"Z", -1}, {"9:", 3 + 144}, {" 1", 1}};
    for (const Case& c : cases) {
        if (c.expected < 0)
            EXPECT_EQ(ErrorOf([&] { HexStrToByte(c.text); }), ax::errOverflow) << c.text;
        else
            EXPECT_EQ(HexStrToByte(c.text), c.expected) << c.text;
    }
}

TEST(HexTest, HexChrToHexNumAndHexNumToHexChr)
{
    // Text that sorts after "9" is valued as its character code less 55, with no upper limit: ":"
    // is 58 - 55 = 3, "G" is 71 - 55 = 16 and "a" is 97 - 55 = 42. "10" sorts before "9" and is
    // read as a number.
    struct Case {
        QString text;
        int expected;
    } cases[] = {{"0", 0}, {"9", 9}, {"", 0}, {" ", 0}, {"A", 10}, {"F", 15}, {":", 3}, {"@", 9},
                 {"G", 16}, {"Z", 35}, {"a", 42}, {"z", 67}, {"10", 10}};
    for (const Case& c : cases)
        EXPECT_EQ(HexChrToHexNum(c.text), c.expected) << c.text.toStdString();
    EXPECT_EQ(ErrorOf([] { HexChrToHexNum(QString(QChar(0x22))); }), 0); // '"' sorts before "9"
    EXPECT_EQ(HexNumToHexChr(9), "9");
    EXPECT_EQ(HexNumToHexChr(10), "A");
    EXPECT_EQ(HexNumToHexChr(15), "F");
    EXPECT_EQ(HexNumToHexChr(16), "G");
    // The same offset of 55 applies in reverse: 201 + 55 = 256, one past the largest single-byte
    // code.
    EXPECT_EQ(ErrorOf([] { HexNumToHexChr(201); }), ax::errInvalidCall);
}

TEST(HexTest, HexStringToByteArray)
{
    // Without force the length has no effect and an odd last digit is dropped. With force the
    // result has exactly that many bytes: longer text is cut, shorter text gets the fill appended
    // until it suffices. "ABC" for 2 bytes grows to "ABCFF", of which the first four digits give
    // AB CF.
    struct Case {
        const char* text;
        bool force;
        std::int16_t length;
        const char* fill;
        Bytes expected;
    } cases[] = {
        {"0102A", false, 8, "", {0x01, 0x02}},
        {"1122", true, 8, "FF", {0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"00112233445566778899", true, 8, "FF", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"ABC", true, 2, "FF", {0xAB, 0xCF}},
        {"abcd", false, 8, "", {0xAB, 0xCD}},
        {"1122", true, 3, "F", {0x11, 0x22, 0xFF}},
    };
    for (const Case& c : cases) {
        // Starts with a stale element, so the comparison also shows that a conversion replaces the
        // old content instead of appending to it.
        Bytes bytes{9};
        HexStringToByteArray(c.text, bytes, c.force, c.length, c.fill);
        EXPECT_EQ(bytes, c.expected) << c.text;
    }
    // Nothing to convert leaves the array as it was.
    for (auto [text, force, length] : {std::tuple{"", false, 8}, {"A", false, 8}, {"12", true, 0}}) {
        Bytes untouched{1, 2, 3};
        HexStringToByteArray(text, untouched, force, static_cast<std::int16_t>(length), "FF");
        EXPECT_EQ(untouched, (Bytes{1, 2, 3})) << text;
    }
    // An empty fill would never reach the length.
    Bytes bytes{7};
    EXPECT_EQ(ErrorOf([&] { HexStringToByteArray("11", bytes, true, 8, ""); }), ax::errInvalidCall);
    // The error has to come before the array is touched, so the caller keeps its old bytes.
    EXPECT_EQ(bytes, Bytes{7});
    HexStringToByteArray("1122", bytes, true, 2, ""); // long enough: no fill needed
    EXPECT_EQ(bytes, (Bytes{0x11, 0x22}));
}

TEST(HexTest, WritingHex)
{
    EXPECT_EQ(ByteToHexString(0), "00");
    EXPECT_EQ(ByteToHexString(171), "AB");
    EXPECT_EQ(ByteToHexStr(15), "0F");
    EXPECT_EQ(ByteArrayToHexString({0x00, 0x0F, 0x10}), "000F10");
    EXPECT_EQ(ByteArrayToHexString({0x00, 0x0F, 0x10}, true), "00 0F 10");
    EXPECT_EQ(ByteArrayToHexString({}), "");
    EXPECT_EQ(ByteArrayToHexString({}, true), "");
    // With 32769 elements the last index is 32768, one more than a signed 16-bit number holds.
    EXPECT_EQ(ErrorOf([] { ByteArrayToHexString(Bytes(32769)); }), ax::errOverflow);
    EXPECT_EQ(AsciiStringToHexString("AB"), "4142");
    EXPECT_EQ(AsciiStringToHexString(""), "");
    // Text goes through the single-byte Windows code page, not UTF-8: the three bytes of the euro
    // sign become the one code 80.
    EXPECT_EQ(AsciiStringToHexString(QString::fromUtf8("\xE2\x82\xAC\xC3\xA9")), "80E9"); // euro sign, e acute
    EXPECT_EQ(HexStringToAsciiString("4142"), "AB");
    // A lone last digit is the high half of its byte, as in HexStrToByte, so the "4" left over
    // gives 0x40.
    EXPECT_EQ(HexStringToAsciiString("414"), QString("A") + QChar(0x40));
    EXPECT_EQ(HexStringToAsciiString(""), "");
}

TEST(HexTest, AllBytesRoundTrip)
{
    QString text;
    for (int code = 0; code < 256; ++code)
        text += Chr(code);
    QString hex = AsciiStringToHexString(text);
    ASSERT_EQ(hex.size(), 512);
    EXPECT_EQ(HexStringToAsciiString(hex), text);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(Asc(Chr(code)), code);
    // Windows-1252 assigns no character to these five codes. They map to the code point of the
    // same number, without which the round trip above would lose them.
    for (int code : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(Chr(code).unicode(), code);
    EXPECT_EQ(Asc(QChar(0x4E00)), '?');
}

TEST(HexTest, MatchesPythonsHexlify)
{
    // Each run draws new samples; the trace prints the seed with a failure so that the run can be
    // repeated.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::string arguments;
    std::vector<Bytes> samples;
    for (int i = 0; i < 20; ++i) {
        // Lengths run from 0 to 39. An empty sample still yields an argument and an empty output
        // line, which keeps the lines in step with the samples.
        Bytes bytes(random() % 40);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        samples.push_back(bytes);
        std::string line;
        // Every number is followed by a comma, so the split in the script leaves an empty last
        // piece, which its "if x" skips.
        for (auto b : bytes)
            line += std::to_string(b) + ",";
        arguments += " '" + line + "'";
    }
    std::string command = "python3 -c 'import sys, binascii\n"
                          "for a in sys.argv[1:]:\n"
                          "    print(binascii.hexlify(bytes(int(x) for x in a.split(\",\") if x)).decode().upper())'" +
                          arguments;
    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    // The longest line is 39 * 2 = 78 digits and a newline, so one fgets call reads a whole line.
    char line[256];
    for (const Bytes& bytes : samples) {
        ASSERT_NE(fgets(line, sizeof line, python), nullptr);
        QString expected = QString(line).trimmed();
        EXPECT_EQ(ByteArrayToHexString(bytes), expected);
        QString hex;
        for (auto b : bytes)
            hex += Chr(b);
        EXPECT_EQ(AsciiStringToHexString(hex), expected);
    }
    EXPECT_EQ(pclose(python), 0);
}

TEST(HexTest, CheckingAndShapingText)
{
    EXPECT_TRUE(isHex(""));
    EXPECT_TRUE(isHex("0a1B"));
    EXPECT_FALSE(isHex("0x1B"));
    EXPECT_FALSE(isHex("G"));
    // Printable means 32 to 125 here; the tilde, 126, is already outside.
    for (auto [code, printable] : {std::pair{31, false}, {32, true}, {125, true}, {126, false}, {-1, false}})
        EXPECT_EQ(IsPrintable(static_cast<std::int16_t>(code)), printable) << code;
    // Each group is followed by a space, the incomplete last one too, so the result ends in a
    // space unless the text is empty.
    EXPECT_EQ(AddSpaces("ABCDEF", 4), "ABCD EF ");
    EXPECT_EQ(AddSpaces("0102A0", 2), "01 02 A0 ");
    EXPECT_EQ(AddSpaces("", 2), "");
    EXPECT_EQ(ErrorOf([] { AddSpaces("AB", 0); }), ax::errInvalidCall);
    EXPECT_EQ(ErrorOf([] { AddSpaces("AB", -2); }), ax::errInvalidCall);
    // Padding only lengthens: text already longer than the width comes back whole.
    EXPECT_EQ(PadZeros("123", 2), "123");
    EXPECT_EQ(PadZeros("F", 2), "0F");
    EXPECT_EQ(PadZeros("", 3), "000");
    EXPECT_EQ(StripSpaces(" 0A 1B "), "0A1B");
    EXPECT_EQ(StripSpaces("0A\t1B"), "0A\t1B");
}

TEST(HexTest, FileExists)
{
    namespace fs = std::filesystem;
    fs::path dir = videvov::testing::CurrentRoot() / "profiles";
    fs::create_directories(dir / "folder");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // lookups.
    std::ofstream(dir / "Card.cpf") << "x";
    std::ofstream(dir / ".hidden") << "x";
    auto exists = [&](const std::string& name) { return FileExists(QString::fromStdString((dir / name).string())); };
    EXPECT_TRUE(exists("Card.cpf"));
    // Names match without regard to case and may hold wildcards, even on a case-sensitive file
    // system. Folders and hidden files don't count as existing.
    EXPECT_TRUE(exists("card.CPF"));
    EXPECT_TRUE(exists("*.cpf"));
    EXPECT_FALSE(exists("folder"));
    EXPECT_FALSE(exists(".hidden"));
    EXPECT_FALSE(exists("missing.cpf"));
    EXPECT_FALSE(FileExists("/no/such/folder/x"));
    EXPECT_FALSE(FileExists(""));
}

TEST(HexTest, ChangeHexAscii)
{
    // Qt needs the application object before the first widget is built.
    qttesting::Application();
    ax::TextBox box;
    box.SetMaxLength(16);
    box.SetText("4142");
    changeHexAscii(box, 0);
    EXPECT_EQ(box.Text(), "AB");
    // Two hex digits make one character, so the limit is halved along with the text, from 16 to 8,
    // and doubled again on the way back.
    EXPECT_EQ(box.MaxLength(), 8);
    changeHexAscii(box, 0); // already ASCII
    EXPECT_EQ(box.Text(), "AB");
    changeHexAscii(box, 1);
    EXPECT_EQ(box.Text(), "4142");
    EXPECT_EQ(box.MaxLength(), 16);
}

// Every code of 0 to 255 as the key boxes always took it; any other code
// (a character beyond the code page, a negative number) is dropped: no
// error, and no pass as a "control code".
TEST(HexTest, HexKeyFilter)
{
    // Letters a to f are raised to upper case, and codes below 32 pass so that editing keys keep
    // working. The last entry has the low byte 0x41, the code of 'A', so a filter that looked at
    // the low byte alone would let it through.
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {'a', 'A'},  {'f', 'F'},  {'g', 0},    {'z', 0},    {'G', 0},      {'9', '9'},     {' ', 0},
        {31, 31},    {0, 0},      {0xE4, 0},   {0xFF, 0},   {0x9A, 0},     {0x20AC, 0},    {256, 0},
        {-1, 0},     {static_cast<std::int16_t>(0xAC00), 0}, {static_cast<std::int16_t>(0xFF41), 0},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        std::int16_t key = typed;
        HexKeyFilter(key);
        EXPECT_EQ(key, expected);
    }
}

} // namespace
