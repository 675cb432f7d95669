/*
 * Lays out an RSA private key held by OpenSSL as a CryptoAPI PRIVATEKEYBLOB: two headers, then the
 * numbers in fixed-width fields. The numbers are fetched and their sizes checked first, and the
 * result is built in a local buffer, so a failure leaves the caller's blob as it was.
 */
#include "Core.h"

#include "crypt/crypt.h"
#include "win/errors.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <array>
#include <cstring>
#include <memory>

namespace pkcs12 {
namespace {

struct BnFree {
    // Clears the number before freeing it, since most of them are secret parts of the key.
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Param(EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    // Given a null pointer, OpenSSL allocates the number and the caller owns it.
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        return nullptr;
    return Bn(number);
}

void PutDword(unsigned char* at, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

HRESULT PrivateKeyBlob(EVP_PKEY* key, scu::SecureBytes& blob)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return E_POINTER;
    const std::array<const char*, 8> names = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_D};
    std::array<Bn, 8> numbers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        numbers[i] = Param(key, names[i]);
        if (!numbers[i])
            return kResultBadData;
    }
    const BIGNUM* n = numbers[0].get();
    const BIGNUM* e = numbers[1].get();
    // The header has only a DWORD for the exponent; 65537 needs 17 bits and fits.
    if (BN_num_bits(e) > 32)
        return kResultBadData;
    const std::size_t modulusBytes = static_cast<std::size_t>(BN_num_bytes(n));
    if (modulusBytes == 0 || modulusBytes % 2 != 0)
        return kResultBadData;
    const DWORD bitlen = static_cast<DWORD>(modulusBytes * 8);
    const std::size_t half = modulusBytes / 2;
    const std::size_t headerSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    // For a 2048-bit key, n and d take 256 bytes each and the other five 128 each: 1152, or 9 *
    // 128, after 20 bytes of headers.
    scu::SecureBytes made(headerSize + 9 * half, 0);
    unsigned char* at = made.data();
    at[0] = PRIVATEKEYBLOB;
    at[1] = CUR_BLOB_VERSION;
    PutDword(at + 4, CALG_RSA_KEYX);
    PutDword(at + 8, RSA2_MAGIC);
    PutDword(at + 12, bitlen);
    PutDword(at + 16, static_cast<DWORD>(BN_get_word(e)));
    at += headerSize;
    // n, p, q, dp, dq, qinv, d, least significant byte first, each padded to its field.
    const std::array<std::pair<std::size_t, std::size_t>, 7> fields = {
        {{0, modulusBytes}, {2, half}, {3, half}, {4, half}, {5, half}, {6, half}, {7, modulusBytes}}};
    for (const auto& [index, width] : fields) {
        // Fails when a number is wider than its field, as with primes of unequal length.
        if (BN_bn2lebinpad(numbers[index].get(), at, static_cast<int>(width)) < 0)
            return kResultBadData;
        at += width;
    }
    blob = std::move(made);
    return S_OK;
}

} // namespace pkcs12
