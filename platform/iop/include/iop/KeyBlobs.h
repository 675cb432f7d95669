// RSA key blobs: the components of a key for the card's key commands, each
// least significant byte first, in fields sized from the modulus length.
#pragma once

#include "scu/SecureArray.h"
#include "win/types.h"

namespace iop {

class CRsaPublicKeyBlob {
public:
    explicit CRsaPublicKeyBlob(DWORD modulusLength = 0);

    DWORD ModulusLength() const { return static_cast<DWORD>(bModulus.size()); }

    scu::SecureBytes bModulus;   // modulus length
    scu::SecureBytes bExponent;  // 4 bytes
};

class CRsaPrivateKeyBlob {
public:
    explicit CRsaPrivateKeyBlob(DWORD modulusLength = 0);

    DWORD ModulusLength() const { return static_cast<DWORD>(bModulus.size()); }

    scu::SecureBytes bModulus;          // modulus length
    scu::SecureBytes bPublicExponent;   // 4 bytes
    scu::SecureBytes bPrivateExponent;  // modulus length
    scu::SecureBytes bPrime1;           // half the modulus length each
    scu::SecureBytes bPrime2;
    scu::SecureBytes bExponent1;
    scu::SecureBytes bExponent2;
    scu::SecureBytes bCoefficient;
};

} // namespace iop
