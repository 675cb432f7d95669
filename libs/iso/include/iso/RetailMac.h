// The retail MAC of ISO/IEC 9797-1 (MAC algorithm 3, padding method 2) with
// a two-key triple-DES key.
#pragma once

#include "pki/DesCipher.h"

namespace iso {

class CRetailMac {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CRetailMac() = default;
    CRetailMac(const CRetailMac&) = delete;
    CRetailMac& operator=(const CRetailMac&) = delete;
    virtual ~CRetailMac() = default;

    // 16 bytes, else ccInvalidParameter.
    void SetKey(const Bytes& key);
    // The 8-byte MAC of the data chained from the initial value.
    Bytes Mac(const Bytes& icv, const Bytes& data);
    // One block through the single-DES key (the first key half) in ECB.
    Bytes EncryptBlock(const Bytes& block, bool encrypt);

private:
    pki::CDesCipher m_single;
    pki::CDesCipher m_triple;
};

} // namespace iso
