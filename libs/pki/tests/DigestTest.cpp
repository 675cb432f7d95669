/*
 * Checks the digest class against known values and its life cycle: data may come with the
 * constructor, through Update or both, Digest() closes the calculation, and Reset opens a new one.
 * Algorithms are chosen by the numbers 1 to 3, and others are refused.
 */
#include "pki/Digest.h"

#include "pki/Errors.h"

#include "scu/OsException.h"
#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

scu::SecureBytes Ascii(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string HexText(const scu::SecureBytes& bytes) { return scu::AsHexString(scu::Blob(bytes.data(), bytes.size())); }

// Bytes count from 0 to 250 and then start over, so byte 251 is 0 again. The period shares no
// factor with power-of-two block sizes, so neighbouring blocks differ and a block that is skipped
// or repeated changes the digest.
std::string TextPattern(std::size_t length)
{
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(i % 251);
    return text;
}

TEST(DigestTest, KnownValues)
{
    struct Case {
        int algorithm;
        std::string data;
        const char* digest;
    };
    // Longer inputs as openssl dgst -md5 / -sha1 computes them.
    const Case cases[] = {
        {1, "abc", "DA853B0D3F88D99B30283A69E6DED6BB"},
        {1, "abcdefghijklmnopqrstuvwxyz", "4E8DDFF3650292AB5A4108C3AA47940B"},
        {2, "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {3, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {2, TextPattern(10000), "BBF1C77538F97CEEB1E03126EDAA3594"},
        {3, TextPattern(10000), "29522E73F5C67D3FFF39D936AE0BB542DB8B05B5"},
        {2, std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
        {3, std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        pki::CDigest digest(c.algorithm, Ascii(c.data));
        EXPECT_EQ(HexText(digest.Digest()), c.digest);
    }
}

TEST(DigestTest, SizesUpdatesAndReset)
{
    EXPECT_EQ(pki::CDigest(1).DigestSize(), 16u);
    EXPECT_EQ(pki::CDigest(2).DigestSize(), 16u);
    EXPECT_EQ(pki::CDigest(3).DigestSize(), 20u);

    // The constructor's data counts as the first piece, so "a" followed by "bc" must give the
    // digest of "abc".
    pki::CDigest digest(3, Ascii("a"));
    digest.Update(Ascii("bc"));
    EXPECT_EQ(HexText(digest.Digest()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // The value is final: more data is refused until Reset.
    EXPECT_THROW(digest.Update(Ascii("d")), scu::OsException);
    // Reset also drops the old data; otherwise the second "abc" would be added to the first.
    digest.Reset();
    digest.Update(Ascii("abc"));
    EXPECT_EQ(HexText(digest.Digest()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(DigestTest, UnknownAlgorithmIsCause1)
{
    // 0 and 4 lie just outside the valid numbers on either side.
    for (int algorithm : {0, 4}) {
        try {
            pki::CDigest digest(algorithm);
            // Reached when the constructor accepted the number, which is the failure this test
            // looks for.
            FAIL() << algorithm;
        } catch (const pki::Exception& e) {
            EXPECT_EQ(e.Cause(), pki::ccInvalidParameter);
        }
    }
}

} // namespace
