/*
 * Builds OpenSSL keys from parameter lists and reads numbers back out of them, turning a failure
 * into a null pointer and leaving OpenSSL's error queue for the caller to clear.
 */
#include "OpenSsl.h"

namespace pki::openssl {

PkeyPtr PkeyFromParams(const char* type, int selection, const OSSL_PARAM* params)
{
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    // Testing params here lets a caller pass on the result of a failed OSSL_PARAM_BLD_to_param
    // unchecked.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1)
        return nullptr;
    return PkeyPtr(key);
}

BignumPtr GetBignum(const EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return nullptr;
    return BignumPtr(value);
}

} // namespace pki::openssl
