// CryptImportPublicKeyInfo: an RSA subject public key as a PUBLICKEYBLOB.
#include "certstore/certstore.h"

#include "scu/SecureArray.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

BOOL FailWithLastError(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Overwrites four bytes in place, low byte first; out must already reach to at + 4.
void PutDwordAt(std::vector<BYTE>& out, std::size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(value >> (8 * i));
}

} // namespace

BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info,
                              HCRYPTKEY* key)
{
    if (!info || !key)
        return FailWithLastError(ERROR_INVALID_PARAMETER);
    *key = 0;
    if ((encodingType & X509_ASN_ENCODING) == 0)
        return FailWithLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    if (!info->Algorithm.pszObjId || std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) != 0)
        return FailWithLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    const unsigned char* der = info->PublicKey.pbData;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, static_cast<long>(info->PublicKey.cbData)), EVP_PKEY_free);
    // Starting as null, n and e make EVP_PKEY_get_bn_param allocate the numbers, which this
    // function then owns and must free.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // RSAPUBKEY holds the exponent in 32 bits, so a longer one is refused.
    if (!pkey || !EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e) || BN_num_bits(e) > 32) {
        // BN_free accepts null, so this also serves when one or both were not obtained.
        BN_free(n);
        BN_free(e);
        return FailWithLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    }
    const std::size_t length = static_cast<std::size_t>(BN_num_bytes(n));
    // The blob is an 8-byte header, 12 bytes of RSAPUBKEY and the modulus: a 2048-bit modulus has
    // a length of 256 and gives 276 bytes. The vector starts zeroed, so the reserved bytes 2 and 3
    // stay 0.
    std::vector<BYTE> blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + length);
    blob[0] = PUBLICKEYBLOB;
    blob[1] = CUR_BLOB_VERSION;
    PutDwordAt(blob, 4, CALG_RSA_KEYX);
    PutDwordAt(blob, 8, RSA1_MAGIC);
    PutDwordAt(blob, 12, static_cast<DWORD>(length * 8));
    PutDwordAt(blob, 16, static_cast<DWORD>(BN_get_word(e)));
    // The blob wants the modulus low byte first, the reverse of its DER order.
    BN_bn2lebinpad(n, blob.data() + 20, static_cast<int>(length));
    BN_free(n);
    BN_free(e);
    return CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key);
}
