/*
 * Fills buffers with random bytes from CryptGenRandom, opening a provider for the call and
 * throwing the last system error when a draw fails.
 */
#include "pki/Random.h"

#include "p11/CryptProvider.h"
#include "scu/OsException.h"
#include "win/lasterror.h"

#include <climits>

namespace pki {
namespace {

void Draw(const CCryptProvider& provider, std::size_t length, unsigned char* buffer)
{
    while (length) {
        // The count is a 32-bit DWORD, so a longer request is drawn in pieces of at most INT_MAX
        // bytes. A length of 0 draws nothing.
        DWORD part = length > INT_MAX ? INT_MAX : static_cast<DWORD>(length);
        if (!CryptGenRandom(provider, part, buffer))
            scu::ThrowLastError();
        buffer += part;
        length -= part;
    }
}

} // namespace

void GenerateRandom(std::size_t length, unsigned char* buffer)
{
    CCryptProvider provider;
    Draw(provider, length, buffer);
}

unsigned char GenerateRandomByte()
{
    unsigned char value = 0;
    GenerateRandom(1, &value);
    return value;
}

scu::SecureArray<unsigned char> GenerateRandomBytes(std::size_t length)
{
    scu::SecureArray<unsigned char> bytes(length);
    GenerateRandom(length, bytes.data());
    return bytes;
}

scu::SecureArray<unsigned char> GenerateNonZeroRandomBytes(std::size_t length)
{
    scu::SecureArray<unsigned char> bytes(length);
    if (!length)
        return bytes;
    CCryptProvider provider;
    for (std::size_t i = 0; i < length;) {
        Draw(provider, 1, &bytes[i]);
        // Only a nonzero byte moves the index on. A zero is drawn again in place, which keeps the
        // 255 other values equally likely.
        if (bytes[i])
            ++i;
    }
    return bytes;
}

} // namespace pki
