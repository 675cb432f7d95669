// Random bytes from the provider. Every call opens and releases its own
// provider context; provider failures raise scu::OsException.
#pragma once

#include "scu/SecureArray.h"

#include <cstddef>

namespace pki {

void GenerateRandom(std::size_t length, unsigned char* buffer);
unsigned char GenerateRandomByte();
scu::SecureArray<unsigned char> GenerateRandomBytes(std::size_t length);
// Bytes none of which is 00 (00 draws are skipped).
scu::SecureArray<unsigned char> GenerateNonZeroRandomBytes(std::size_t length);

} // namespace pki
