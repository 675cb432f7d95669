// The gzip codec against zlib's own gzip stream on 64 KiB of card-like data
// (the largest value the codec takes), compressing at level 9 and
// decompressing, in one run. Run by hand: build/libs/pki/tests/pki_gzip_benchmark
#include "pki/Gzip.h"

#include "CardLikeData.h"
#include "CpuTimeReporter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char>& Data()
{
    // Built on the first call and then shared, so the four benchmarks and the size printed by main
    // refer to the same bytes. Each benchmark fetches it before its loop, which keeps the building
    // out of the timing.
    static const std::vector<unsigned char> data = pki::testing::CardLikeData(kGzipMaxValue);
    return data;
}

// zlib's gzip stream of the data at level 9.
std::vector<unsigned char> ZlibMember(const std::vector<unsigned char>& data)
{
    // compressBound gives the worst case for a zlib stream; the 18 extra bytes cover gzip's
    // 10-byte header and 8-byte trailer. With all input and enough room at hand, one deflate call
    // with Z_FINISH completes the member.
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(data.size())) + 18);
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper in place of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void CodecCompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    DWORD size = 0;
    for (auto _ : state) {
        BYTE* member = nullptr;
        GzipCompress(data.data(), static_cast<DWORD>(data.size()), &member, &size);
        benchmark::DoNotOptimize(member);
        // The codec hands out a new[] block that the caller must free. Freeing it inside the loop
        // keeps memory flat and times the release too, as with the vector on the zlib side.
        delete[] member;
    }
    state.counters["bytes_out"] = size;
    // Counts uncompressed bytes, as the decompressing benchmarks also do, so the rates of both
    // directions can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ZlibGzipCompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh block each time, as the codec hands one out.
        std::vector<unsigned char> member = ZlibMember(data);
        size = member.size();
        benchmark::DoNotOptimize(member.data());
    }
    state.counters["bytes_out"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void CodecDecompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    BYTE* member = nullptr;
    DWORD memberSize = 0;
    // Compressed once ahead of the loop, so only decompression is timed; the owner below frees the
    // member on return.
    GzipCompress(data.data(), static_cast<DWORD>(data.size()), &member, &memberSize);
    std::unique_ptr<BYTE[]> owner(member);
    for (auto _ : state) {
        BYTE* plain = nullptr;
        DWORD size = 0;
        GzipDecompress(member, memberSize, &plain, &size);
        benchmark::DoNotOptimize(plain);
        delete[] plain;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ZlibGzipDecompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    std::vector<unsigned char> member = ZlibMember(data);
    for (auto _ : state) {
        // new Bytef[n] leaves the bytes uninitialised, so the timing of zlib does not include
        // clearing the buffer.
        std::unique_ptr<Bytef[]> plain(new Bytef[data.size()]);
        z_stream stream{};
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = member.data();
        stream.avail_in = static_cast<uInt>(member.size());
        stream.next_out = plain.get();
        stream.avail_out = static_cast<uInt>(data.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        benchmark::DoNotOptimize(plain.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(CodecCompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibGzipCompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(CodecDecompress)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZlibGzipDecompress)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return pki::testing::RunBenchmarks(argc, argv, [](const pki::testing::CpuTimeReporter& reporter) {
        // These are the function names that BENCHMARK registers, so renaming a function means
        // changing them here and in the Ratio calls. The codec comes first in each ratio: 2.00
        // means it takes twice zlib's CPU time.
        if (reporter.Ran({"CodecCompress", "ZlibGzipCompress", "CodecDecompress", "ZlibGzipDecompress"}))
            std::printf("%zu bytes; the codec takes %.2f times zlib's CPU time to compress and %.2f times to "
                        "decompress\n",
                        Data().size(), reporter.Ratio("CodecCompress", "ZlibGzipCompress"),
                        reporter.Ratio("CodecDecompress", "ZlibGzipDecompress"));
    });
}
