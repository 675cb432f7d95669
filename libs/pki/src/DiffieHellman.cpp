/*
 * Runs finite-field Diffie-Hellman on OpenSSL. Domain parameters are set first, a key pair is
 * generated from them, and then the public value can be exported and a peer's value turned into a
 * shared secret. The object owns two EVP_PKEY handles, one for the parameters and one for the key
 * pair. Failures detected here clear OpenSSL's error queue and throw ccOperationFailed.
 */
#include "pki/DiffieHellman.h"

#include "pki/Bignum.h"
#include "pki/Errors.h"

#include "OpenSsl.h"

#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>

namespace pki {
namespace {

using namespace openssl;

[[noreturn]] void Fail()
{
    ERR_clear_error();
    throw Exception(ccOperationFailed);
}

// A DH key of p and g, with the public value when one is given.
PkeyPtr DhKey(const BIGNUM* p, const BIGNUM* g, const BIGNUM* publicValue)
{
    ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!p || !g || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g) ||
        (publicValue && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicValue)))
        return nullptr;
    // The builder keeps pointers to the pushed numbers, so p, g and publicValue must stay alive
    // until this call has copied them.
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    return PkeyFromParams("DH", publicValue ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS, params.get());
}

} // namespace

CDiffieHellman::CDiffieHellman() = default;

CDiffieHellman::~CDiffieHellman()
{
    EVP_PKEY_free(m_key);
    EVP_PKEY_free(m_parameters);
}

void CDiffieHellman::SetParameters(const scu::SecureArray<unsigned char>& prime,
                                   const scu::SecureArray<unsigned char>& generator)
{
    BignumPtr p(BytesToBignum(prime));
    BignumPtr g(BytesToBignum(generator));
    PkeyPtr parameters = DhKey(p.get(), g.get(), nullptr);
    if (!parameters)
        Fail();
    // The new parameters already exist, so a failure above leaves the old state intact. The key
    // pair is dropped as well because it belongs to the old group; GenerateKey must run again
    // before PublicKey or ComputeSharedSecret.
    EVP_PKEY_free(m_key);
    m_key = nullptr;
    EVP_PKEY_free(m_parameters);
    m_parameters = parameters.release();
}

void CDiffieHellman::GenerateKey()
{
    if (!m_parameters)
        Fail();
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_parameters, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &key) != 1)
        Fail();
    // The old key pair is replaced only once generation has succeeded.
    EVP_PKEY_free(m_key);
    m_key = key;
}

scu::SecureArray<unsigned char> CDiffieHellman::PublicKey() const
{
    BignumPtr value = GetBignum(m_key, OSSL_PKEY_PARAM_PUB_KEY);
    if (!value)
        Fail();
    return BignumToBytes(value.get());
}

scu::SecureArray<unsigned char> CDiffieHellman::ComputeSharedSecret(const scu::SecureArray<unsigned char>& peer) const
{
    BignumPtr peerValue(BytesToBignum(peer));
    if (!m_key)
        Fail();
    BignumPtr p = GetBignum(m_key, OSSL_PKEY_PARAM_FFC_P);
    BignumPtr g = GetBignum(m_key, OSSL_PKEY_PARAM_FFC_G);
    // The secret is a number below p, so the prime's byte length bounds it: a 2048-bit prime gives
    // 256 bytes.
    int length = p ? BN_num_bytes(p.get()) : 0;
    if (length <= 0)
        Fail();
    PkeyPtr peerKey = DhKey(p.get(), g.get(), peerValue.get());
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    // OpenSSL drops leading zero bytes of the secret unless asked to pad.
    scu::SecureArray<unsigned char> secret(static_cast<std::size_t>(length));
    std::size_t written = secret.size();
    if (!peerKey || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_dh_pad(context.get(), 1) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &written) != 1 || written != secret.size())
        Fail();
    return secret;
}

} // namespace pki
