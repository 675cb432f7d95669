// MD2, MD5 and SHA-1 digests through the CryptoAPI provider.
#pragma once

#include "scu/SecureArray.h"

#include <memory>

namespace pki {

struct CDigestData;

class CDigest {
public:
    // Algorithm numbers.
    static constexpr int kMd2 = 1;
    static constexpr int kMd5 = 2;
    static constexpr int kSha1 = 3;

    // An unknown algorithm raises cause 1, provider failures scu::OsException.
    explicit CDigest(int algorithm);
    CDigest(int algorithm, const scu::SecureArray<unsigned char>& data);
    virtual ~CDigest();

    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;

    // Starts a new hash of the same algorithm.
    void Reset();
    void Update(const scu::SecureArray<unsigned char>& data);
    // 16 for MD2 and MD5, 20 for SHA-1.
    unsigned int DigestSize() const;
    // The value of the data hashed so far; reading it finishes the hash.
    scu::SecureArray<unsigned char> Digest();

private:
    std::unique_ptr<CDigestData> m_data;
};

} // namespace pki
