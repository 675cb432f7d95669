/*
 * Tests how card values are compressed, stored and cached. Values go through Compress and
 * Decompress directly, and Python's zlib and gzip modules act as an independent second
 * implementation, with files in the test's root directory as the exchange. The size tests stand
 * just at and just past the limits of the two codecs. For the cache, an in-memory value class
 * counts its raw reads and writes, so a test can tell whether a call reached the storage.
 */
#include "cci/CompressedValue.h"

#include "Causes.h"
#include "MockCard.h"

#include "pki/Crc32.h"
#include "pki/Gzip.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

using cci::CCompressedValue;
using cci::StoredValue;
using scu::Blob;

namespace {

// Replaces the card's storage with a member, so the base class's caching shows in the two
// counters. Stored can be set from outside to imitate a value that is already on the card.
class MemoryValue : public CCompressedValue {
public:
    MemoryValue(const cci::CCardHandle& card, bool force, int method) : CCompressedValue(card, 1, force, method) {}

    bool IsPrivate() override { return false; }
    StoredValue ReadRawValue() override {
        ++Reads;
        return Stored;
    }
    void WriteRawValue(const StoredValue& stored) override {
        ++Writes;
        Stored = stored;
    }

    StoredValue Stored;
    int Reads = 0;
    int Writes = 0;
};

Blob Distinct(std::size_t n) {
    Blob bytes(n, 0);
    // 37 is odd, so the byte values repeat only after 256 positions; the ten bytes used below
    // offer deflate no repetition.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return bytes;
}

Blob Repetitive(std::size_t n) {
    Blob bytes;
    // Appends whole 18-byte phrases until there is enough and then cuts: for 20 bytes it builds 36
    // and keeps 20.
    while (bytes.size() < n)
        bytes += scu::AsBlob("certificate value ");
    return bytes.substr(0, n);
}

// Bytes that deflate cannot shrink.
Blob Random(std::size_t n) {
    // Seeded with the length, so a given size yields the same bytes on every run and a failure can
    // be repeated.
    std::mt19937 engine(n);
    Blob bytes(n, 0);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(engine());
    return bytes;
}

std::filesystem::path InRoot(const std::string& name) { return videvov::testing::CurrentRoot() / name; }

void Save(const std::string& name, const Blob& bytes) {
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // Python opens it.
    std::ofstream(InRoot(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
}

Blob Load(const std::string& name) {
    std::ifstream file(InRoot(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return scu::AsBlob(bytes);
}

// Runs a Python statement with the names "folder" and "zlib", "gzip" in scope.
void Python(const std::string& statement) {
    // The shell gets the program in single quotes, so statements must use double quotes only.
    // Error output is joined to standard output so that a traceback reaches the failure message.
    std::string command = "/usr/bin/python3 -c 'import zlib, gzip; folder=\"" + videvov::testing::CurrentRoot().string() +
                          "/\"; " + statement + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[512];
    // Reads to the end before pclose, so the child cannot get stuck on a full pipe and the output
    // is complete.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // A failed Python assert ends the interpreter with a nonzero status, which arrives here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(0, pclose(pipe)) << command << "\n" << output;
}

TEST(CompressedValue, ZlibValuesAgreeWithPython) {
    Blob plain = Repetitive(3000);
    // The second argument is the force flag. Without it the zlib method is kept only because the
    // repetitive text really shrinks.
    StoredValue stored = CCompressedValue::Compress(plain, false, cci::cmZlib);
    EXPECT_EQ(cci::cmZlib, stored.Method);
    EXPECT_LT(stored.Bytes.size(), plain.size());
    Save("ours.z", stored.Bytes);
    Save("plain", plain);
    Python("open(folder+\"theirs.z\",\"wb\").write(zlib.compress(open(folder+\"plain\",\"rb\").read(), 9)); "
           "assert zlib.decompress(open(folder+\"ours.z\",\"rb\").read()) == open(folder+\"plain\",\"rb\").read()");
    // The opposite direction to the assert in the script: here our code inflates a stream that
    // Python wrote.
    EXPECT_EQ(plain, CCompressedValue::Decompress({Load("theirs.z"), cci::cmZlib}));
}

TEST(CompressedValue, GzipValuesAgreeWithPythonGivenTheCodecsTrailer) {
    Blob plain = Repetitive(2000);
    StoredValue stored = CCompressedValue::Compress(plain, false, cci::cmGzip);
    EXPECT_EQ(cci::cmGzip, stored.Method);
    Save("ours.gz", stored.Bytes);
    Save("plain", plain);
    // Python inflates our member's body; its member gets the codec's check
    // value (the complement of a register started at 0) before we read it.
    Python("d=open(folder+\"ours.gz\",\"rb\").read(); p=open(folder+\"plain\",\"rb\").read(); "
           "assert zlib.decompress(d[10:-8], -15) == p and int.from_bytes(d[-4:], \"little\") == len(p); "
           "open(folder+\"theirs.gz\",\"wb\").write(gzip.compress(p))");
    // The slice 10:-8 in the script cuts off the gzip header and the trailer, and -15 asks zlib
    // for a bare deflate stream.
    Blob theirs = Load("theirs.gz");
    CCrc32 crc(0);
    crc.Update(plain.data(), plain.size());
    std::uint32_t check = ~crc.Value();
    // The trailer's last eight bytes are the check value and the length, both low byte first. A
    // check of 0x11223344 is written as 44 33 22 11, and the length after it stays as Python wrote
    // it.
    for (int i = 0; i < 4; ++i)
        theirs[theirs.size() - 8 + i] = static_cast<unsigned char>(check >> (8 * i));
    EXPECT_EQ(plain, CCompressedValue::Decompress({theirs, cci::cmGzip}));
    EXPECT_EQ(plain, CCompressedValue::Decompress(stored));
}

TEST(CompressedValue, ValuesThatDoNotShrinkAreStoredPlain) {
    Blob ten = Distinct(10);
    for (int method : {cci::cmGzip, cci::cmZlib}) {
        StoredValue stored = CCompressedValue::Compress(ten, false, method);
        EXPECT_EQ(cci::cmPlain, stored.Method);
        EXPECT_EQ(ten, stored.Bytes);
    }
    // Force keeps the compressed form even though it is longer than the ten bytes it came from.
    StoredValue forced = CCompressedValue::Compress(ten, true, cci::cmZlib);
    EXPECT_EQ(cci::cmZlib, forced.Method);
    EXPECT_GT(forced.Bytes.size(), ten.size());
    EXPECT_EQ(ten, CCompressedValue::Decompress(forced));
    EXPECT_EQ(cci::ccUnknownAlgorithm, CauseOf([&] { CCompressedValue::Compress(ten, false, 3); }));
    EXPECT_EQ(cci::ccUnknownAlgorithm, CauseOf([&] { CCompressedValue::Decompress({ten, 3}); }));
    // An empty stored value reads back as empty, although it has no gzip header; ten bytes that
    // are no zlib stream are reported as corrupt.
    EXPECT_EQ(Blob(), CCompressedValue::Decompress({{}, cci::cmGzip}));
    EXPECT_EQ(cci::ccCorruptValue, CauseOf([&] { CCompressedValue::Decompress({ten, cci::cmZlib}); }));
}

TEST(CompressedValue, ZlibValuesMustFitTheReadBuffer) {
    Blob large = Repetitive(CCompressedValue::kMaxZlibValue + 1);
    // Zlib refuses a value past its limit even when not forced, whereas gzip falls back to plain
    // storage.
    EXPECT_EQ(cci::ccCorruptValue, CauseOf([&] { CCompressedValue::Compress(large, false, cci::cmZlib); }));
    Blob limit = Repetitive(CCompressedValue::kMaxZlibValue);
    EXPECT_EQ(limit, CCompressedValue::Decompress(CCompressedValue::Compress(limit, false, cci::cmZlib)));
    // Compress will not produce an oversized stream, so Python makes it, to test the limit on the
    // reading side too.
    Save("plain", large);
    Python("open(folder+\"large.z\",\"wb\").write(zlib.compress(open(folder+\"plain\",\"rb\").read()))");
    EXPECT_EQ(cci::ccCorruptValue, CauseOf([&] { CCompressedValue::Decompress({Load("large.z"), cci::cmZlib}); }));
}

// The gzip codec reads back at most its bound: a longer value, compressible
// or not, is stored plain and reads back whole; forced, it is refused as too
// long. At the bound it is compressed (or plain when it does not shrink).
TEST(CompressedValue, GzipValuesPastTheCodecsBoundAreStoredPlain) {
    for (Blob (*make)(std::size_t) : {Repetitive, Random}) {
        for (std::size_t size : {std::size_t{kGzipMaxValue}, std::size_t{kGzipMaxValue} + 1, std::size_t{200000}}) {
            SCOPED_TRACE(::testing::Message() << size << (make == Repetitive ? " repetitive" : " random"));
            Blob plain = make(size);
            StoredValue stored = CCompressedValue::Compress(plain, false, cci::cmGzip);
            // The condition covers both parts of the "or": plain is expected past the bound or for
            // random bytes, so gzip remains only for repetitive data exactly at the bound.
            EXPECT_EQ(stored.Method, size > kGzipMaxValue || make == Random ? cci::cmPlain : cci::cmGzip);
            EXPECT_EQ(plain, CCompressedValue::Decompress(stored));
            if (size > kGzipMaxValue) {
                EXPECT_EQ(cci::ccTooLong, CauseOf([&] { CCompressedValue::Compress(plain, true, cci::cmGzip); }));
            }
        }
    }
}

TEST(CompressedValue, TheCacheSavesReadsAndEqualWrites) {
    cci::CCardHandle card(new mock::Card);
    MemoryValue value(card, false, cci::cmZlib);
    EXPECT_EQ(cci::ccValueNotCached, CauseOf([&] { value.CachedValue(); }));
    Blob plain = Repetitive(500);
    value.SetValue(plain);
    // Equal to the cached value, so it must not be written again: Writes stays at 1.
    value.SetValue(plain);
    EXPECT_EQ(1, value.Writes);
    EXPECT_EQ(cci::cmZlib, value.Stored.Method);
    EXPECT_EQ(plain, value.Value());
    // SetValue filled the cache, so Value above was answered without a raw read.
    EXPECT_EQ(0, value.Reads);

    // A second object begins with an empty cache and so has to read once; its second Value call
    // comes from the cache.
    MemoryValue reader(card, false, cci::cmZlib);
    reader.Stored = value.Stored;
    EXPECT_EQ(plain, reader.Value());
    EXPECT_EQ(plain, reader.Value());
    EXPECT_EQ(1, reader.Reads);

    // Compression fails on the unknown method before anything is stored, and the cache must not
    // keep the value that was refused.
    MemoryValue failing(card, false, 7);
    EXPECT_EQ(cci::ccUnknownAlgorithm, CauseOf([&] { failing.SetValue(plain); }));
    EXPECT_EQ(cci::ccValueNotCached, CauseOf([&] { failing.CachedValue(); }));
}

} // namespace
