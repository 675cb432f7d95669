// The gzip codec's decompressor.
#include "pki/Gzip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BYTE* result = nullptr;
    DWORD length = 0;
    // A refusal is a 32-bit code, signed or unsigned.
    try {
        GzipDecompress(data, static_cast<DWORD>(size), &result, &length);
    } catch (LONG) {
    } catch (DWORD) {
    }
    delete[] result;
    return 0;
}
