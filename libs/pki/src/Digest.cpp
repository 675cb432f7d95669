/*
 * Computes MD2, MD5 or SHA-1 digests through a CryptoAPI hash object. Construction opens the hash,
 * Update feeds it, Digest reads the value and Reset starts again with the same algorithm. The
 * provider and hash handles live together in one private structure, and failed API calls are
 * thrown as the last system error.
 */
#include "pki/Digest.h"

#include "pki/Errors.h"

#include "p11/CryptProvider.h"
#include "scu/OsException.h"
#include "win/lasterror.h"

namespace pki {
namespace {

ALG_ID AlgorithmId(int algorithm)
{
    switch (algorithm) {
    case CDigest::kMd2: return CALG_MD2;
    case CDigest::kMd5: return CALG_MD5;
    case CDigest::kSha1: return CALG_SHA1;
    default: throw Exception(ccInvalidParameter);
    }
}

} // namespace

struct CDigestData {
    explicit CDigestData(int number) : algorithm(number) { Create(); }
    ~CDigestData() { Destroy(); }

    void Create()
    {
        if (!CryptCreateHash(provider, AlgorithmId(algorithm), 0, 0, &hash))
            scu::ThrowLastError();
    }
    void Destroy()
    {
        if (hash)
            CryptDestroyHash(hash);
        hash = 0;
    }

    int algorithm;
    // Declared before the hash and released after it, since the destructor body destroys the hash
    // while the provider is still open.
    CCryptProvider provider;
    HCRYPTHASH hash = 0;
};

CDigest::CDigest(int algorithm) : m_data(std::make_unique<CDigestData>(algorithm)) {}

CDigest::CDigest(int algorithm, const scu::SecureArray<unsigned char>& data) : CDigest(algorithm)
{
    Update(data);
}

CDigest::~CDigest() = default;

void CDigest::Reset()
{
    // Destroy zeroes the handle, so if Create throws, the destructor will not destroy the same
    // hash twice.
    m_data->Destroy();
    m_data->Create();
}

void CDigest::Update(const scu::SecureArray<unsigned char>& data)
{
    if (!CryptHashData(m_data->hash, data.data(), static_cast<DWORD>(data.size()), 0))
        scu::ThrowLastError();
}

unsigned int CDigest::DigestSize() const
{
    switch (m_data->algorithm) {
    case kMd2:
    case kMd5: return 16;
    case kSha1: return 20;
    default: throw Exception(ccInvalidParameter);
    }
}

// Reading the value finishes the CryptoAPI hash: a later Update fails until Reset has been called.
scu::SecureArray<unsigned char> CDigest::Digest()
{
    scu::SecureArray<unsigned char> value(DigestSize());
    DWORD length = static_cast<DWORD>(value.size());
    if (!CryptGetHashParam(m_data->hash, HP_HASHVAL, value.data(), &length, 0))
        scu::ThrowLastError();
    value.resize(length);
    return value;
}

} // namespace pki
