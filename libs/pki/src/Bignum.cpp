/*
 * Converts between big-endian byte arrays, 32-bit integers and OpenSSL BIGNUMs, turning failures
 * into ccOperationFailed.
 */
#include "pki/Bignum.h"

#include "pki/Errors.h"

#include <openssl/bn.h>

#include <algorithm>

namespace pki {

// The result has four bytes whatever the value: 258 gives 00 00 01 02.
scu::SecureArray<unsigned char> UInt32ToBytes(std::uint32_t value)
{
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

std::uint32_t BytesToUInt32(const scu::SecureArray<unsigned char>& bytes)
{
    // Shorter input is read as if zeros stood in front, so 01 02 gives 258 and an empty array
    // gives 0.
    if (bytes.size() > 4)
        throw Exception(ccOperationFailed);
    std::uint32_t value = 0;
    for (unsigned char b : bytes)
        value = value << 8 | b;
    return value;
}

scu::SecureArray<unsigned char> BignumToBytes(const BIGNUM* number)
{
    scu::SecureArray<unsigned char> bytes;
    CopyBignumToBytes(number, bytes);
    return bytes;
}

void CopyBignumToBytes(const BIGNUM* number, scu::SecureArray<unsigned char>& bytes)
{
    // Zero is refused because BN_num_bytes gives 0 for it and the result would be an empty array.
    if (!number || BN_is_zero(number))
        throw Exception(ccOperationFailed);
    // Filled separately and moved at the end, so the caller's array is unchanged when an exception
    // is thrown.
    scu::SecureArray<unsigned char> result(static_cast<std::size_t>(BN_num_bytes(number)));
    if (BN_bn2bin(number, result.data()) != static_cast<int>(result.size()))
        throw Exception(ccOperationFailed);
    bytes = std::move(result);
}

// With a null number OpenSSL allocates the result and the caller must free it; otherwise number is
// filled and returned.
BIGNUM* BytesToBignum(const scu::SecureArray<unsigned char>& bytes, BIGNUM* number)
{
    BIGNUM* result = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number);
    if (!result)
        throw Exception(ccOperationFailed);
    return result;
}

// Reads little-endian input, so 02 01 gives 258. The caller's array is reversed in place and stays
// so.
BIGNUM* ReversedBytesToBignum(scu::SecureArray<unsigned char>& bytes, BIGNUM* number)
{
    std::reverse(bytes.begin(), bytes.end());
    return BytesToBignum(bytes, number);
}

} // namespace pki
