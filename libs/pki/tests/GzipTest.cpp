/*
 * Tests the gzip codec on two levels: the pki::gzip functions working on buffers, and GzipCompress
 * and GzipDecompress, which hand out new[] blocks. The codec's members are gzip in all but the
 * check value, so the interoperability tests compute both checks and patch the trailer before a
 * member crosses between the codec and gzip or zlib. Malformed input is assembled bit by bit with
 * the Member builder, and DecompressError turns the outcome into a number that can be compared.
 */
#include "pki/Gzip.h"

#include "../src/GzipCodec.h"
#include "AllocationMeter.h"
#include "CardLikeData.h"

#include "pki/Crc32.h"
#include "Support.h"
#include "win/errors.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using pki::gzip::Buffer;
using pki::gzip::CodecError;
using pki::testing::Shell;

void WriteFile(const std::string& name, const Buffer& bytes) { pki::testing::WriteFile(name, bytes); }
Buffer ReadFile(const std::string& name) { return pki::testing::ReadFile<Buffer>(name); }

Buffer Bytes(const std::string& text) { return Buffer(text.begin(), text.end()); }

Buffer Compress(const Buffer& data)
{
    // MemberBound gives room for the worst case, because CompressInto writes through a bare
    // pointer; its return value then trims the buffer to the real length.
    Buffer member(pki::gzip::MemberBound(data.size()));
    member.resize(pki::gzip::CompressInto(data.data(), data.size(), member.data()));
    return member;
}
Buffer Decompress(const Buffer& member) { return pki::gzip::Decompress(member.data(), member.size()); }

// The codec error of decompressing the member, or -1 when it succeeds.
int DecompressError(const Buffer& member)
{
    // Only CodecError is turned into a code. Any other exception leaves the helper and fails the
    // test.
    try {
        Decompress(member);
        return -1;
    } catch (const CodecError& error) {
        return error.code;
    }
}

std::uint32_t CodecCheck(const Buffer& data)
{
    // The checksum starts at 0 and is complemented at the end, so empty data gives 0xFFFFFFFF,
    // where zlib's crc32 gives 0.
    CCrc32 crc(0);
    crc.Update(data.data(), data.size());
    return ~crc.Value();
}

std::uint32_t StandardCheck(const Buffer& data)
{
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// The member with its check value (8 bytes before the end) replaced.
Buffer WithCheck(Buffer member, std::uint32_t check)
{
    // Lowest byte first: 0x359A672F is written as 2F 67 9A 35. The four length bytes behind it
    // stay as they are.
    for (int i = 0; i < 4; ++i)
        member[member.size() - 8 + i] = static_cast<unsigned char>(check >> (8 * i));
    return member;
}

// A gzip stream of zlib itself (deflateInit2 with a gzip header), level 9.
Buffer ZlibGzip(const Buffer& data)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Buffer out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Buffer ZlibGunzip(const Buffer& member)
{
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    Buffer out(1 << 20);
    stream.next_in = const_cast<Bytef*>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // In gzip mode zlib compares the trailer's check value and length before it returns
    // Z_STREAM_END, so this line also proves that the swapped check is right.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

TEST(GzipTest, WritesTheCodecsMember)
{
    Buffer member = Compress(Bytes("abc"));
    // 10 header bytes and 8 trailer bytes; the assertion also keeps the iterator arithmetic below
    // within the buffer.
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(Buffer(member.begin(), member.begin() + 10), (Buffer{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0x0B}));
    EXPECT_EQ(Buffer(member.end() - 8, member.end()), (Buffer{0x2F, 0x67, 0x9A, 0x35, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Decompress(member), Bytes("abc"));

    Buffer empty = Compress(Buffer());
    EXPECT_EQ(Buffer(empty.end() - 8, empty.end()), (Buffer{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(Decompress(empty), Buffer());
}

TEST(GzipTest, RoundTrips)
{
    Buffer random(kGzipMaxValue);
    // A fixed seed makes the noise the same in every run. Bits 16 to 23 are taken because the low
    // bits of such a generator repeat quickly; the first state, 1103527590, gives the byte 0xC6.
    std::uint32_t state = 1;
    for (unsigned char& b : random)
        b = static_cast<unsigned char>((state = state * 1103515245 + 12345) >> 16);
    for (const Buffer& data : {Bytes("a"), Buffer(kGzipMaxValue, 'x'), pki::testing::CardLikeData(kGzipMaxValue), random}) {
        Buffer member = Compress(data);
        EXPECT_EQ(Decompress(member), data);
        // FLG is not read: a set file-name bit changes nothing.
        member[3] = 0x08;
        EXPECT_EQ(Decompress(member), data);
    }
}

TEST(GzipTest, InteroperatesWithGzipOnceTheCheckValueIsSwapped)
{
    const Buffer data = pki::testing::CardLikeData(20000);
    Buffer member = Compress(data);
    WriteFile("codec.gz", WithCheck(member, StandardCheck(data)));
    ASSERT_TRUE(Shell("gzip -dc codec.gz > codec.out"));
    EXPECT_EQ(ReadFile("codec.out"), data);
    WriteFile("codec.gz", member);
    EXPECT_FALSE(Shell("gzip -dc codec.gz > /dev/null")); // gzip refuses the codec's check value

    WriteFile("plain", data);
    // -n keeps the file name out of the header. The codec does not read FLG, so it would take a
    // stored name for the start of the deflate body.
    ASSERT_TRUE(Shell("gzip -9 -n -c plain > plain.gz"));
    Buffer gzipMember = ReadFile("plain.gz");
    EXPECT_EQ(DecompressError(gzipMember), gzCrcError);
    EXPECT_EQ(Decompress(WithCheck(gzipMember, CodecCheck(data))), data);
}

TEST(GzipTest, InteroperatesWithZlibOnceTheCheckValueIsSwapped)
{
    const Buffer data = pki::testing::CardLikeData(kGzipMaxValue);
    Buffer member = Compress(data);
    EXPECT_EQ(ZlibGunzip(WithCheck(member, StandardCheck(data))), data);
    Buffer zlibMember = ZlibGzip(data);
    EXPECT_EQ(Decompress(WithCheck(zlibMember, CodecCheck(data))), data);
    // Level 9 with zlib's parameters: the same size to the byte.
    EXPECT_EQ(member.size(), zlibMember.size());
}

// A member around a hand-made deflate body, written bit by bit.
class Member {
public:
    Member() : m_bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0x0B} {}

    // Header fields and extra bits, least significant first.
    Member& Bits(unsigned value, int count)
    {
        // Bits fill each byte from bit 0 upwards: Bits(1, 1).Bits(2, 2) sets bits 0 and 2, so a
        // dynamic block with 257 literals starts with the byte 0x05.
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code, most significant bit first.
    Member& Code(unsigned code, int length)
    {
        // The reverse of Bits: at a byte boundary, Code(0xC6, 8) is stored as the byte 0x63.
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1);
        return *this;
    }
    Member& Byte(unsigned char b)
    {
        // Drops the unused bits of the open byte, which stay zero, so the next Bit call starts a
        // new byte. Stored blocks need this alignment after their 3-bit header.
        m_bits = 0;
        m_bytes.push_back(b);
        return *this;
    }
    // Starts a dynamic block with the given counts and code-length code lengths.
    Member& Dynamic(int literals, int distances, std::initializer_list<int> codeLengths)
    {
        Bits(1, 1).Bits(2, 2).Bits(literals - 257, 5).Bits(distances - 1, 5);
        // An empty list wraps around: 0 - 4 leaves 1100 in the low four bits, which announces 16
        // lengths although none are written. The two cases that pass one expect their literal or
        // distance count to be refused.
        Bits(static_cast<unsigned>(codeLengths.size() - 4), 4);
        for (int length : codeLengths)
            Bits(static_cast<unsigned>(length), 3);
        return *this;
    }
    Buffer Done() const
    {
        Buffer bytes = m_bytes;
        bytes.insert(bytes.end(), 8, 0); // room for a trailer, so that only the body decides
        return bytes;
    }

private:
    void Bit(unsigned bit)
    {
        if (m_bits == 0)
            m_bytes.push_back(0);
        m_bytes.back() = static_cast<unsigned char>(m_bytes.back() | bit << m_bits);
        m_bits = (m_bits + 1) % 8;
    }

    Buffer m_bytes;
    // Bits used in the last byte of m_bytes; 0 means that the next bit opens a new byte.
    int m_bits = 0;
};

TEST(GzipTest, MalformedMembersGiveTheCodecsErrors)
{
    // Code-length codes in the order 16, 17, 18, 0: "16 and 0" makes 0 the
    // code 0 and 16 the code 1; "18 and 0" the same with 18.
    const std::initializer_list<int> zeroAnd16 = {1, 0, 0, 1};
    const std::initializer_list<int> zeroAnd18 = {0, 0, 1, 1};
    Member zerosThen16 = Member().Dynamic(257, 1, zeroAnd16);
    // 257 literal lengths and 1 distance length make 258 places. The 257 zeros leave one free, and
    // a repeat of 3 would reach 260.
    for (int i = 0; i < 257; ++i)
        zerosThen16.Code(0, 1);
    zerosThen16.Code(1, 1).Bits(0, 2); // repeats 3 times at the last place
    Member overrun18 = Member().Dynamic(257, 1, zeroAnd18);
    // Code 18 with extra bits 127 stands for 11 + 127 = 138 zeros; two of them make 276, past the
    // 258 places.
    overrun18.Code(1, 1).Bits(127, 7).Code(1, 1).Bits(127, 7);

    struct Case {
        const char* what;
        Buffer member;
        int error;
    };
    // Each body is valid up to the one fault it is named after. Four 1-bit codes are too many, as
    // only two exist, while lengths 2 and 1 fill just three quarters of the code space. The stored
    // block announces 0x20 bytes with a correct complement, but only the 8 bytes from Done follow.
    // With the fixed codes, 0x01 in 7 bits is a match of length 3, whose distance 1 points before
    // the empty output, and 0xC6 in 8 bits is symbol 286.
    const Case cases[] = {
        {"first byte 1F 8C", Buffer{0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 2, 0x0B, 0}, gzBadMagic},
        {"one byte", Buffer{0x1F}, gzBadMagic},
        {"no method", Buffer{0x1F, 0x8B}, gzFormatViolated},
        {"CM 9", Buffer{0x1F, 0x8B, 9, 0, 0, 0, 0, 0, 2, 0x0B, 0}, gzUnknownMethod},
        {"short header", Buffer{0x1F, 0x8B, 8, 0, 0}, gzFormatViolated},
        {"block type 3", Member().Bits(1, 1).Bits(3, 2).Done(), gzBadBlockType},
        {"stored length and complement differ", Member().Byte(0x01).Byte(5).Byte(0).Byte(0).Byte(0).Done(), gzBadData},
        {"stored block runs past the end", Member().Byte(0x01).Byte(0x20).Byte(0).Byte(0xDF).Byte(0xFF).Done(),
         gzFormatViolated},
        {"287 literal codes", Member().Dynamic(287, 1, {}).Done(), gzBadCodeLengths},
        {"31 distance codes", Member().Dynamic(257, 31, {}).Done(), gzBadCodeLengths},
        {"over-subscribed code-length code", Member().Dynamic(257, 1, {1, 1, 1, 1}).Done(), gzTooManyCodes},
        // The inflater names these two alike, and the next three.
        {"incomplete code-length code", Member().Dynamic(257, 1, {2, 0, 0, 1}).Done(), gzTooManyCodes},
        {"code 16 without a previous length", Member().Dynamic(257, 1, zeroAnd16).Code(1, 1).Bits(0, 2).Done(),
         gzTooManyBits},
        {"code 16 past the end", zerosThen16.Done(), gzTooManyBits},
        {"code 18 past the end", overrun18.Done(), gzTooManyBits},
        {"distance before the start", Member().Bits(1, 1).Bits(1, 2).Code(0x01, 7).Code(0, 5).Done(), gzEndOfBlock},
        {"literal code 286", Member().Bits(1, 1).Bits(1, 2).Code(0xC6, 8).Done(), gzEndOfBlock},
        {"distance code 30", Member().Bits(1, 1).Bits(1, 2).Code(0x01, 7).Code(30, 5).Done(), gzEndOfBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecompressError(c.member), c.error);
    }
}

TEST(GzipTest, IncompleteTreesAreReported)
{
    // Code-length codes (order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3,
    // 13, 2, 14, 1) of two bits for 0, 1, 2 and 18: 00, 01, 10 and 11.
    auto member = [](bool literalsIncomplete) {
        Member m;
        m.Dynamic(257, 1, {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2});
        m.Code(0b01, 2);                               // literal 0: length 1
        m.Code(0b11, 2).Bits(127, 7);                  // 138 zeros
        m.Code(0b11, 2).Bits(106, 7);                  // 117 zeros: literals 1 to 255
        // With true, literal codes of lengths 1 and 2 fill 1/2 + 1/4 of the code space and leave a
        // quarter open. With false, two 1-bit codes fill it, so the report moves on to the
        // distance tree, whose single 2-bit code fills only a quarter.
        m.Code(literalsIncomplete ? 0b10 : 0b01, 2);   // end of block: length 2 or 1
        m.Code(literalsIncomplete ? 0b01 : 0b10, 2);   // the one distance code: length 1 or 2
        return m.Done();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DecompressError(member(true)), gzIncompleteCodes);
    // Fetching the text also ends the capture, which must happen before the next CaptureStderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), " incomplete literal tree\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DecompressError(member(false)), gzIncompleteCodes);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), " incomplete distance tree\n");
}

TEST(GzipTest, TrailerAndStoredFormChecks)
{
    const Buffer data = Bytes("card value");
    Buffer member = Compress(data);
    Buffer badCheck = member;
    badCheck[badCheck.size() - 8] ^= 1;
    EXPECT_EQ(DecompressError(badCheck), gzCrcError);
    Buffer badLength = member;
    // Turns the stored length 10 into 11 and leaves the check value right, so only the length
    // comparison can fail.
    badLength[badLength.size() - 4] ^= 1;
    EXPECT_EQ(DecompressError(badLength), gzLengthError);
    EXPECT_EQ(DecompressError(Buffer(member.begin(), member.end() - 1)), gzFormatViolated);

    // Every cut of the deflate body fails without reading past the end.
    Buffer big = Compress(pki::testing::CardLikeData(1200));
    // Starts with the bare header and ends one byte short of the whole body. Which error comes up
    // depends on the place of the cut, so any code but -1 will do.
    for (std::size_t cut = 10; cut < big.size() - 8; ++cut)
        EXPECT_NE(DecompressError(Buffer(big.begin(), big.begin() + static_cast<long>(cut))), -1) << cut;

    // CM 0: check value (not compared) and length, then the bytes.
    Buffer stored{0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 3, 0, 0, 0, 'x', 'y', 'z', '!'};
    EXPECT_EQ(Decompress(stored), Bytes("xyz"));
    stored[14] = 5; // longer than the bytes there
    EXPECT_EQ(DecompressError(stored), gzLengthError);
    // Together with the next line this makes the length 0xFF0000FF, which would be negative if
    // read as a signed number.
    stored[14] = 0xFF;
    stored[17] = 0xFF;
    EXPECT_EQ(DecompressError(stored), gzLengthError);
    EXPECT_EQ(DecompressError(Buffer(stored.begin(), stored.begin() + 17)), gzFormatViolated);
}

// A member whose output passes the bound is refused while inflating, long
// before 1 MiB of zeros is held; so is a longer value to compress.
TEST(GzipTest, ValuesAreBoundedAt64KiB)
{
    Buffer zeros(1 << 20, 0);
    // One byte over the limit, the smallest value to be refused. CompressInto has no such limit,
    // which is why these members can be made here, while GzipCompress below throws for the same
    // length.
    Buffer bomb = Compress(Buffer(kGzipMaxValue + 1, 0));
    const Buffer bodyOfZeros = Compress(zeros);
    {
        // The meter lives only in this block, after both members are built, so its peak covers
        // just the two decompressions.
        pki::testing::CAllocationMeter meter;
        EXPECT_EQ(DecompressError(bodyOfZeros), gzLengthError);
        EXPECT_EQ(DecompressError(bomb), gzLengthError);
        EXPECT_LT(meter.Peak(), 4 * kGzipMaxValue); // the inflater's window and the growing output
    }
    // The length bytes 01 00 01 00 read as 65537, and exactly that many bytes follow, so nothing
    // but the bound can refuse this member.
    Buffer stored{0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00};
    stored.resize(stored.size() + kGzipMaxValue + 1);
    EXPECT_EQ(DecompressError(stored), gzLengthError);

    BYTE* result = nullptr;
    DWORD length = 0;
    EXPECT_THROW(GzipCompress(zeros.data(), kGzipMaxValue + 1, &result, &length), DWORD);
    EXPECT_THROW(GzipDecompress(bomb.data(), static_cast<DWORD>(bomb.size()), &result, &length), DWORD);
    GzipCompress(zeros.data(), kGzipMaxValue, &result, &length);
    // Takes over the member before the next call overwrites result with the plain block.
    std::unique_ptr<BYTE[]> member(result);
    GzipDecompress(member.get(), length, &result, &length);
    std::unique_ptr<BYTE[]> plain(result);
    EXPECT_EQ(length, kGzipMaxValue);
}

TEST(GzipTest, RaisesPlainCodes)
{
    const BYTE data[] = {'a', 'b', 'c'};
    BYTE* result = nullptr;
    DWORD length = 99;
    // A null argument raises a LONG, a refused value a DWORD. Handlers match the exact type
    // without converting integers, so these checks tell the two apart.
    EXPECT_THROW(GzipCompress(data, 3, nullptr, &length), LONG);
    EXPECT_EQ(length, 99u); // nothing read or written
    EXPECT_THROW(GzipCompress(nullptr, 3, &result, &length), LONG);
    EXPECT_THROW(GzipDecompress(data, 3, &result, nullptr), LONG);
    // Written out by hand because the value of the code matters as well as its type, and so does
    // the length, which a refused member sets to 0.
    try {
        GzipDecompress(data, 3, &result, &length);
        FAIL();
    } catch (DWORD code) {
        EXPECT_EQ(code, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(length, 0u);
    }

    GzipCompress(data, 3, &result, &length);
    BYTE* plain = nullptr;
    DWORD plainLength = 0;
    GzipDecompress(result, length, &plain, &plainLength);
    EXPECT_EQ(Buffer(plain, plain + plainLength), Bytes("abc"));
    delete[] result;
    delete[] plain;
}

TEST(GzipTest, ErrorTexts)
{
    // The texts are compared to the letter. 16 and -1 lie outside the known codes, so the number
    // itself goes into the text.
    EXPECT_EQ(GzipErrorText(0), "This is not an error message.");
    EXPECT_EQ(GzipErrorText(13), "Invalid compressed data--crc error.");
    EXPECT_EQ(GzipErrorText(15), "Insufficient memory--ould not allocate space requested.");
    EXPECT_EQ(GzipErrorText(16), "Unknown error code 16");
    EXPECT_EQ(GzipErrorText(-1), "Unknown error code -1");
}

} // namespace
