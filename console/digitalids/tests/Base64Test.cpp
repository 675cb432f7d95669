// The console's base64 codec: RFC 4648's vectors, its own line rule, and
// random byte strings against coreutils.
#include "Base64.h"

#include "win/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

namespace {

std::string Crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Base64Encode(bytes, 0), text);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
}

TEST(Base64, LineBreaksAndTheFinalLine)
{
    EXPECT_EQ(Base64Encode("abc", 0), "YWJj");
    // A full last line is followed by an empty one: the codec keeps it.
    EXPECT_EQ(Base64Encode("abc", 4), "YWJj\r\n\r\n");
    EXPECT_EQ(Base64Encode("abcd", 4), "YWJj\r\nZA==\r\n\r\n");
    EXPECT_EQ(Base64Encode("ab", 8), "YWI=\r\n");
    EXPECT_EQ(Base64Encode("\xFF", 0), "/w==");
    EXPECT_EQ(Base64Encode("\xFF\xFF", 0), "//8=");
    const std::string encoded = Base64Encode(std::string(48, 'x'), 64);
    ASSERT_EQ(encoded.size(), 64u + 4u);
    EXPECT_EQ(encoded.substr(64), "\r\n\r\n");
}

TEST(Base64, DecodingSkipsBlanksAndEndsAtPadOrForeignCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"YWJj", "abc"}, {"YW Jj", "abc"}, {"YWJj=", "abc"}, {"YWJj\r\n", "abc"}, {"YQ==", "a"},
        {"", ""},        {"\tY W\nJ j", "abc"}, {"YWJj!ZGVm", "abc"}, {"YWJjZA", "abcd"},
        // A leading character outside the alphabet ends the decoding too.
        {"*YWJj", ""},   {"=YWJj", ""},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Base64Decode(text), bytes) << text;
}

TEST(Base64, RandomBytesMatchCoreutils)
{
    std::mt19937 random(20261216);
    const auto input = videvov::RootDir() / "random.bin";
    for (std::size_t length : {0u, 1u, 2u, 3u, 46u, 47u, 48u, 49u, 96u, 100u, 1000u, 4099u}) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() & 0xFF);
        std::ofstream(input, std::ios::binary) << bytes;
        std::string expected;
        if (FILE* pipe = popen(("base64 -w 64 " + input.string()).c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                expected.append(buffer, n);
            pclose(pipe);
        }
        // Both end the last line once; after a full line the codec's final
        // CR LF makes an empty line, and an empty input gives CR LF alone.
        std::string ours = Base64Encode(bytes, 64);
        std::string theirs = Crlf(expected);
        if ((length + 2) / 3 % 16 == 0) // the last line is full
            theirs += "\r\n";
        EXPECT_EQ(ours, theirs) << length;
        EXPECT_EQ(Base64Decode(ours), bytes) << length;
    }
}

} // namespace
