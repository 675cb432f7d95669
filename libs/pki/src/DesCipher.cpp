/*
 * Encrypts and decrypts with DES and triple DES through the Windows CryptoAPI, and pads data and
 * generates keys for that use. SetKey must succeed before Encrypt or Decrypt, which otherwise
 * throw. One key handle serves all calls, so each call sets the mode again and, for CBC, restarts
 * the chain from its own IV. Padding is added and removed here, not by the provider, which
 * therefore sees only whole blocks.
 */
#include "pki/DesCipher.h"

#include "pki/Errors.h"
#include "pki/Random.h"

#include "p11/CryptProvider.h"
#include "scu/AuxProvider.h"
#include "scu/OsException.h"
#include "win/lasterror.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pki {

using Bytes = CBlockCipher::Bytes;

namespace {

constexpr std::size_t kBlock = 8;
// Key bytes start at this offset in the raw blob.
constexpr std::size_t kRawBlobHeader = 12;

const unsigned char kWeakKeys[][kBlock] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

bool IsWeak(const unsigned char* part)
{
    return std::any_of(std::begin(kWeakKeys), std::end(kWeakKeys),
                       [part](const unsigned char* weak) { return std::memcmp(part, weak, kBlock) == 0; });
}

// The length alone chooses the algorithm: 8, 16 and 24 bytes stand for one, two and three DES
// keys.
ALG_ID AlgorithmOf(std::size_t keyLength)
{
    switch (keyLength) {
    case 8: return CALG_DES;
    case 16: return CALG_3DES_112;
    case 24: return CALG_3DES;
    default: throw Exception(ccOperationFailed);
    }
}

void SetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* value)
{
    if (!CryptSetKeyParam(key, param, value, 0))
        scu::ThrowLastError();
}

} // namespace

// Passes an IV of BlockSize() zero bytes to the four-argument overload; CDesCipher does not use it
// in ECB mode.
Bytes CBlockCipher::Encrypt(const Bytes& data, int mode, int padding)
{
    return Encrypt(data, mode, padding, Bytes(BlockSize(), 0));
}

Bytes CBlockCipher::Decrypt(const Bytes& data, int mode, int padding)
{
    return Decrypt(data, mode, padding, Bytes(BlockSize(), 0));
}

// Owns the provider and the key handle. The destructor's body runs before the members are
// destroyed, so the key goes while its provider still exists.
struct CDesCipher::Data {
    ~Data() { DestroyKey(); }
    void DestroyKey()
    {
        if (key)
            CryptDestroyKey(key);
        // Clearing the handle makes a second call harmless and marks the cipher as having no key.
        key = 0;
    }

    CCryptProvider provider;
    HCRYPTKEY key = 0;
};

CDesCipher::CDesCipher() : m_data(std::make_unique<Data>()) {}

CDesCipher::~CDesCipher() = default;

void CDesCipher::SetKey(const Bytes& key)
{
    // The length is checked and the blob prepared before the old key is destroyed, so a key of the
    // wrong length leaves the old one in use. After a failed import there is no key.
    ALG_ID algorithm = AlgorithmOf(key.size());
    Bytes blob = scu::SecureGenerateRawKeyBlob(m_data->provider, algorithm);
    if (blob.size() < kRawBlobHeader + key.size())
        throw Exception(ccOperationFailed);
    std::reverse_copy(key.begin(), key.end(), blob.begin() + kRawBlobHeader);
    m_data->DestroyKey();
    if (!CryptImportKey(m_data->provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &m_data->key)) {
        m_data->key = 0;
        scu::ThrowLastError();
    }
}

// Sets the key's mode; CBC first ends the key's running chain with a final
// call on a throw-away block, so that the chain starts from this IV.
void CDesCipher::SetUpMode(int mode, const Bytes& iv, bool decrypting)
{
    HCRYPTKEY key = m_data->key;
    DWORD keyMode = 0;
    switch (mode) {
    case kModeEcb:
        keyMode = CRYPT_MODE_ECB;
        // Blocks are independent in ECB, so there is no chain to end and the IV is not looked at.
        SetKeyParam(key, KP_MODE, reinterpret_cast<const BYTE*>(&keyMode));
        return;
    case kModeCbc: {
        BYTE scrap[kBlock] = {};
        // Decryption takes a whole block, while encryption of one byte is padded by the provider
        // to the eight bytes that scrap holds.
        DWORD length = decrypting ? kBlock : 1;
        // The result is ignored: the zero block is not validly padded ciphertext, so an error is
        // expected, and only the end of the chain matters.
        if (decrypting)
            CryptDecrypt(key, 0, TRUE, 0, scrap, &length);
        else
            CryptEncrypt(key, 0, TRUE, 0, scrap, &length, sizeof scrap);
        keyMode = CRYPT_MODE_CBC;
        SetKeyParam(key, KP_MODE, reinterpret_cast<const BYTE*>(&keyMode));
        // KP_IV takes a bare pointer and reads a full block from it, so the length has to be
        // checked first.
        if (iv.size() != kBlock)
            throw Exception(ccOperationFailed);
        SetKeyParam(key, KP_IV, iv.data());
        return;
    }
    default:
        throw Exception(ccOperationFailed);
    }
}

Bytes CDesCipher::Encrypt(const Bytes& data, int mode, int padding, const Bytes& iv)
{
    // The padded copy is a whole number of blocks and is encrypted in place.
    Bytes result = PadBlockData(data, padding);
    if (!m_data->key)
        throw Exception(ccOperationFailed);
    SetUpMode(mode, iv, false);
    DWORD length = static_cast<DWORD>(result.size());
    // The final flag is FALSE, which keeps the provider from adding padding of its own. It also
    // leaves the chain open, and the next CBC call ends it in SetUpMode.
    if (!CryptEncrypt(m_data->key, 0, FALSE, 0, result.data(), &length, length))
        scu::ThrowLastError();
    if (length != result.size())
        throw Exception(ccOperationFailed);
    return result;
}

Bytes CDesCipher::Decrypt(const Bytes& data, int mode, int padding, const Bytes& iv)
{
    if (data.size() % kBlock)
        throw Exception(ccBadDataLength);
    if (!m_data->key)
        throw Exception(ccOperationFailed);
    SetUpMode(mode, iv, true);
    Bytes result = data;
    DWORD length = static_cast<DWORD>(result.size());
    // FALSE again, so the padding stays in the output for UnpadBlockData to check and remove.
    if (!CryptDecrypt(m_data->key, 0, FALSE, 0, result.data(), &length))
        scu::ThrowLastError();
    if (length != result.size())
        throw Exception(ccOperationFailed);
    return UnpadBlockData(result, padding);
}

Bytes PadBlockData(const Bytes& data, int padding)
{
    Bytes padded = data;
    std::size_t remainder = data.size() % kBlock;
    switch (padding) {
    case kPaddingNone:
        // Without padding the data must already fill whole blocks.
        if (remainder)
            throw Exception(ccDataTooLong);
        return padded;
    case kPaddingCount:
        // Each added byte holds the number of bytes added: 5 bytes get three of 03, and 8 bytes
        // get a whole block of 08, so there is always padding to remove.
        padded.append(kBlock - remainder, static_cast<unsigned char>(kBlock - remainder));
        return padded;
    case kPaddingIso9797:
        padded.append(1, 0x80);
        // The outer remainder avoids an extra block when the marker fills the last one: 7 bytes
        // get only 80, 5 bytes get 80 00 00, and 8 bytes get 80 and seven zeros.
        padded.append((kBlock - padded.size() % kBlock) % kBlock, 0x00);
        return padded;
    default:
        throw Exception(ccOperationFailed);
    }
}

Bytes UnpadBlockData(const Bytes& data, int padding)
{
    std::size_t length = data.size();
    switch (padding) {
    case kPaddingNone:
        return data;
    case kPaddingCount: {
        if (length < kBlock)
            throw Exception(ccBadPadding);
        std::size_t n = data[length - 1];
        // The range test comes first because data.end() - n is only valid for n up to the block
        // size, which the length check above covers.
        if (n < 1 || n > kBlock || std::any_of(data.end() - n, data.end(), [n](unsigned char b) { return b != n; }))
            throw Exception(ccBadPadding);
        return data.substr(0, length - n);
    }
    case kPaddingIso9797: {
        if (length < kBlock)
            throw Exception(ccBadPadding);
        std::size_t end = length;
        // Skips at most seven zeros, so the 80 marker must lie in the last block. For eight bytes
        // ending in 80 00 00, end goes from 8 to 6, the marker is found at index 5, and the first
        // five bytes are returned.
        while (end > length - (kBlock - 1) && data[end - 1] == 0x00)
            --end;
        if (data[end - 1] != 0x80)
            throw Exception(ccBadPadding);
        return data.substr(0, end - 1);
    }
    default:
        throw Exception(ccOperationFailed);
    }
}

// Draws random keys until none of the 8-byte parts is in the weak-key table.
Bytes GenerateDesKey(std::size_t length)
{
    if (length != 8 && length != 16 && length != 24)
        throw Exception(ccInvalidParameter);
    for (;;) {
        Bytes key = GenerateRandomBytes(length);
        // IsWeak compares whole bytes including the parity bit, so parity has to be set before the
        // test.
        SetDesKeyParity(key);
        bool weak = false;
        for (std::size_t offset = 0; offset < length; offset += kBlock)
            weak = weak || IsWeak(key.data() + offset);
        if (!weak)
            return key;
    }
}

// Gives each byte an odd number of set bits by choosing its lowest bit. 06 has two bits above the
// lowest and becomes 07; 03 has one and becomes 02.
void SetDesKeyParity(Bytes& key)
{
    for (unsigned char& b : key)
        if (std::popcount(static_cast<unsigned char>(b & 0xFE)) % 2 == 0)
            b = static_cast<unsigned char>(b | 0x01);
        else
            b = static_cast<unsigned char>(b & 0xFE);
}

} // namespace pki
