/*
 * Checks the byte and text conversions of scu::Strings on small inputs with known answers, mostly
 * at their edges: zero bytes inside the data, empty input, odd digit counts and wrap-around. Each
 * test builds its own data and shares no state, so they can run in any order. The last test walks
 * a table of texts, limits and expected cuts.
 */
#include "scu/Strings.h"

#include "scu/SecureArray.h"

#include <gtest/gtest.h>

namespace {

scu::Blob Bytes(std::initializer_list<unsigned char> b) { return scu::Blob(b); }

TEST(StringsTest, TextAndBytesKeepZeroBytes)
{
    const scu::Blob aob = Bytes({0x41, 0x00, 0x42});
    EXPECT_EQ(scu::AsString(aob).size(), 3u);
    EXPECT_EQ(scu::AsBlob(scu::AsString(aob)), aob);
    // Stringize ends at the first zero byte, so 41 00 42 gives "A", while AsString keeps all three
    // bytes.
    EXPECT_EQ(scu::Stringize(aob), "A");
    EXPECT_EQ(scu::Stringize(scu::Blob()), "");
    EXPECT_EQ(scu::Stringize(Bytes({0x41, 0x42})), "AB");
}

TEST(StringsTest, BytesAsTextAndReversed)
{
    const scu::Blob blob = Bytes({0x41, 0x00, 0x42});
    // The length 3 is passed because a plain literal would end at the embedded zero.
    EXPECT_EQ(scu::AsText(blob), std::string_view("A\0B", 3));
    const scu::SecureBytes secure(blob.data(), blob.size());
    EXPECT_EQ(scu::AsText(secure), std::string_view("A\0B", 3));
    EXPECT_EQ(scu::AsText(scu::SecureBytes()), "");

    EXPECT_EQ(scu::Reversed(Bytes({1, 2, 3})), Bytes({3, 2, 1}));
    EXPECT_EQ(scu::Reversed(scu::Blob()), scu::Blob());
    const scu::SecureBytes even{1, 2, 3, 4};
    EXPECT_TRUE(scu::Reversed(even) == (scu::SecureBytes{4, 3, 2, 1}));
    EXPECT_TRUE(even == (scu::SecureBytes{1, 2, 3, 4})) << "the argument is left as it was";
}

TEST(StringsTest, HexText)
{
    EXPECT_EQ(scu::AsHexString(Bytes({0x0A, 0xFF})), "0AFF");
    EXPECT_EQ(scu::AsHexString(scu::Blob()), "");
    // With an odd digit count the first digit stands alone: "ABC" reads as 0A BC, not AB 0C.
    EXPECT_EQ(scu::BlobFromHexString("ABC"), Bytes({0x0A, 0xBC}));
    EXPECT_EQ(scu::BlobFromHexString("0a1B"), Bytes({0x0A, 0x1B}));
    EXPECT_EQ(scu::BlobFromHexString("F"), Bytes({0x0F}));
    EXPECT_TRUE(scu::BlobFromHexString("").empty());
}

TEST(StringsTest, BitLengths)
{
    EXPECT_EQ(scu::LengthFromBits(0), 0u);
    EXPECT_EQ(scu::LengthFromBits(1), 1u);
    EXPECT_EQ(scu::LengthFromBits(8), 1u);
    EXPECT_EQ(scu::LengthFromBits(9), 2u);
    EXPECT_EQ(scu::LengthInBits(3), 24u);
    // 0x20000000 times 8 is 2^32, which wraps to 0 in 32 bits.
    EXPECT_EQ(scu::LengthInBits(0x20000000u), 0u);
}

// A tooltip field holds 63 characters: a longer text ends between two words.
TEST(StringsTest, CutAtWord)
{
    const struct {
        std::string text;
        std::size_t most;
        std::string cut;
    } cases[] = {
        {"Videvov Client - smart card certificates are copied to your certificate store", 63,
         "Videvov Client - smart card certificates are copied to your..."},
        {"Videvov: the middleware is working with a card; an alert is pending", 63,
         "Videvov: the middleware is working with a card; an alert is..."},
        {"Videvov: a card is being read; an alert is pending", 63, "Videvov: a card is being read; an alert is pending"},
        {"exactly ten", 11, "exactly ten"},
        {"one two, three", 12, "one two..."},  // the comma before the cut goes too
        {"Averyverylongword", 10, "Averyve..."}, // no blank: cut inside the word
        {"ab cd", 2, "ab"},
    };
    // The three dots count towards the limit: "Averyve..." is 7 + 3 = 10.
    for (const auto& c : cases) {
        const std::string cut = scu::CutAtWord(c.text, c.most);
        EXPECT_EQ(cut, c.cut) << c.text;
        EXPECT_LE(cut.size(), c.most) << c.text;
    }
}

} // namespace
