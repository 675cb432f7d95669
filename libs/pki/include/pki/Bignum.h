// Conversions between byte strings, 32-bit numbers and OpenSSL BIGNUMs.
// Byte strings are unsigned big-endian unless said otherwise; failures raise
// pki::Exception with cause 0.
#pragma once

#include "scu/SecureArray.h"

#include <openssl/types.h>

#include <cstdint>

namespace pki {

// Four bytes, most significant first.
scu::SecureArray<unsigned char> UInt32ToBytes(std::uint32_t value);
// At most four bytes; empty gives 0.
std::uint32_t BytesToUInt32(const scu::SecureArray<unsigned char>& bytes);

// The minimal bytes of a number; zero or null fails.
scu::SecureArray<unsigned char> BignumToBytes(const BIGNUM* number);
void CopyBignumToBytes(const BIGNUM* number, scu::SecureArray<unsigned char>& bytes);

// The bytes into the given number, or into a new one (the caller's) when null.
BIGNUM* BytesToBignum(const scu::SecureArray<unsigned char>& bytes, BIGNUM* number = nullptr);
// The same for least-significant-first bytes, which are reversed in place.
BIGNUM* ReversedBytesToBignum(scu::SecureArray<unsigned char>& bytes, BIGNUM* number = nullptr);

} // namespace pki
