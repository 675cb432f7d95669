// The gzip codec against zlib's own gzip stream on 1 MiB of card-like data at
// level 9. Run by hand: build/libs/pki/tests/pki_gzip_benchmark
#include "pki/Gzip.h"

#include "CardLikeData.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace {

const std::vector<unsigned char>& Data()
{
    static const std::vector<unsigned char> data = pki::testing::CardLikeData(1 << 20);
    return data;
}

void CodecCompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    DWORD size = 0;
    for (auto _ : state) {
        BYTE* member = nullptr;
        GzipCompress(data.data(), static_cast<DWORD>(data.size()), &member, &size);
        benchmark::DoNotOptimize(member);
        delete[] member;
    }
    state.counters["bytes_out"] = size;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ZlibGzipCompress(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    uLong size = 0;
    for (auto _ : state) {
        // A fresh block each time, as the codec hands one out.
        std::unique_ptr<Bytef[]> out(new Bytef[compressBound(static_cast<uLong>(data.size())) + 18]);
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = out.get();
        stream.avail_out = static_cast<uInt>(compressBound(static_cast<uLong>(data.size())) + 18);
        deflate(&stream, Z_FINISH);
        size = stream.total_out;
        deflateEnd(&stream);
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["bytes_out"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(CodecCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibGzipCompress)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
