// Diffie-Hellman key agreement over OpenSSL. Failures raise pki::Exception
// with cause 0.
#pragma once

#include "scu/SecureArray.h"

#include <openssl/types.h>

namespace pki {

class CDiffieHellman {
public:
    CDiffieHellman();
    virtual ~CDiffieHellman();

    CDiffieHellman(const CDiffieHellman&) = delete;
    CDiffieHellman& operator=(const CDiffieHellman&) = delete;

    // The prime p and generator g; any earlier key pair is dropped.
    void SetParameters(const scu::SecureArray<unsigned char>& prime,
                       const scu::SecureArray<unsigned char>& generator);
    // A new private and public value.
    void GenerateKey();
    // The own public value, minimal bytes.
    scu::SecureArray<unsigned char> PublicKey() const;
    // g^(xy) mod p as exactly as many bytes as p has, leading zeros kept.
    scu::SecureArray<unsigned char> ComputeSharedSecret(const scu::SecureArray<unsigned char>& peer) const;

private:
    EVP_PKEY* m_parameters = nullptr;
    EVP_PKEY* m_key = nullptr;
};

} // namespace pki
