// Stored certificate and data-object values of every compression method; the
// first byte picks the method (values 3 and up are unknown methods).
#include "../Fuzz.h"

#include "cci/CompressedValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    cci::StoredValue stored{fuzz::AsBlob(data + 1, size - 1), data[0] % 4};
    fuzz::RefusableCodec([&] { cci::CCompressedValue::Decompress(stored); });
    return 0;
}
