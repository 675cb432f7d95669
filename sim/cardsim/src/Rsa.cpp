/*
 * Converts between big-endian byte strings and OpenSSL numbers to run RSA private operations,
 * plain modular powers and key generation. Input bytes become BIGNUMs held by owning pointers, and
 * results go back as byte strings of a length the caller sets or implies. RsaPrivate works with
 * either the full exponent or the CRT parts, and RsaGenerate fills both.
 */
#include "Rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace cardsim {
namespace {

// BN_clear_free zeroes the number before releasing it, since these may hold private key parts.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

Bn ToBn(const Bytes& bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Pads with zero bytes on the left up to length; the number must fit.
Bytes FromBn(const BIGNUM* bn, std::size_t length)
{
    Bytes out(length);
    BN_bn2binpad(bn, out.data(), static_cast<int>(length));
    return out;
}

// A length of 0 means the number's own size, so an exponent of 65537 comes out as 01 00 01.
// OpenSSL allocates the BIGNUM because bn starts as null, and owned releases it.
Bytes Param(EVP_PKEY* key, const char* name, std::size_t length)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn))
        throw std::runtime_error("RSA key generation failed");
    Bn owned(bn);
    return FromBn(bn, length ? length : static_cast<std::size_t>(BN_num_bytes(bn)));
}

} // namespace

// Leading zeros in a stored modulus do not count: 00 followed by 128 bytes gives 128.
std::size_t RsaKey::ModulusLength() const { return Trimmed(n).size(); }

Bytes Trimmed(const Bytes& number)
{
    auto first = number.begin();
    // Stops before the last byte, so 00 00 becomes 00 and not an empty string.
    while (first + 1 < number.end() && *first == 0)
        ++first;
    return Bytes(first, number.end());
}

std::optional<Bytes> RsaPrivate(const RsaKey& key, const Bytes& input)
{
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn n = ToBn(key.n), c = ToBn(input), m(BN_new());
    if (BN_cmp(c.get(), n.get()) >= 0)
        return std::nullopt;
    // The full exponent wins when both forms are present.
    if (!key.d.empty()) {
        BN_mod_exp(m.get(), c.get(), ToBn(key.d).get(), n.get(), ctx.get());
    } else {
        // m1 = c^dp mod p, m2 = c^dq mod q, h = qinv (m1 - m2) mod p, m = m2 + h q
        Bn p = ToBn(key.p), q = ToBn(key.q), m1(BN_new()), m2(BN_new()), h(BN_new());
        BN_mod_exp(m1.get(), c.get(), ToBn(key.dp).get(), p.get(), ctx.get());
        BN_mod_exp(m2.get(), c.get(), ToBn(key.dq).get(), q.get(), ctx.get());
        // m1 - m2 can be negative; the modular subtraction brings it into 0..p-1. With p = 11, q =
        // 3, dp = 7, dq = 1, qinv = 4 and c = 5: m1 = 3, m2 = 2, h = 4, so m = 2 + 4 * 3 = 14.
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get());
        BN_mod_mul(h.get(), h.get(), ToBn(key.qinv).get(), p.get(), ctx.get());
        BN_mul(m.get(), h.get(), q.get(), ctx.get());
        BN_add(m.get(), m.get(), m2.get());
    }
    // The result is as long as the input, not as the modulus.
    return FromBn(m.get(), input.size());
}

Bytes ModExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus, std::size_t length)
{
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn result(BN_new());
    if (!BN_mod_exp(result.get(), ToBn(base).get(), ToBn(exponent).get(), ToBn(modulus).get(), ctx.get()))
        throw std::runtime_error("modular exponentiation failed");
    return FromBn(result.get(), length);
}

RsaKey RsaGenerate(std::size_t modulusLength, const Bytes& e)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    Bn exponent = ToBn(e);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulusLength * 8)) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        throw std::runtime_error("RSA key generation failed");
    // Owns the key from here on, so it is released even when Param throws.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    // The primes and CRT values take half the modulus length: 128 bytes means a 1024-bit key with
    // 64-byte parts.
    std::size_t half = modulusLength / 2;
    RsaKey key;
    key.n = Param(raw, OSSL_PKEY_PARAM_RSA_N, modulusLength);
    key.e = Param(raw, OSSL_PKEY_PARAM_RSA_E, 0);
    key.d = Param(raw, OSSL_PKEY_PARAM_RSA_D, modulusLength);
    key.p = Param(raw, OSSL_PKEY_PARAM_RSA_FACTOR1, half);
    key.q = Param(raw, OSSL_PKEY_PARAM_RSA_FACTOR2, half);
    key.dp = Param(raw, OSSL_PKEY_PARAM_RSA_EXPONENT1, half);
    key.dq = Param(raw, OSSL_PKEY_PARAM_RSA_EXPONENT2, half);
    key.qinv = Param(raw, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half);
    return key;
}

} // namespace cardsim
