/*
 * Sizes the zero-filled fields of RSA key blobs from the modulus length: 256 gives a private
 * exponent of 256 and primes of 128.
 */
#include "iop/KeyBlobs.h"

namespace iop {

CRsaPublicKeyBlob::CRsaPublicKeyBlob(DWORD modulusLength) : bModulus(modulusLength, 0), bExponent(4, 0) {}

CRsaPrivateKeyBlob::CRsaPrivateKeyBlob(DWORD modulusLength)
    : bModulus(modulusLength, 0),
      bPublicExponent(4, 0),
      bPrivateExponent(modulusLength, 0),
      bPrime1(modulusLength / 2, 0),
      bPrime2(modulusLength / 2, 0),
      bExponent1(modulusLength / 2, 0),
      bExponent2(modulusLength / 2, 0),
      bCoefficient(modulusLength / 2, 0)
{
}

} // namespace iop
