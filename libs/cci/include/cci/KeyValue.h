// RSA key values as the card library exchanges them: numbers least
// significant byte first.
#pragma once

#include "iop/KeyBlobs.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>

namespace cci {

class CRsaKeyValue {
public:
    virtual ~CRsaKeyValue() = default;
    // Derives the key length from the components and checks that they agree.
    virtual void Check() = 0;
};

class CRsaPublicKeyValue : public CRsaKeyValue {
public:
    // KeyLength := modulus length; an exponent over 4 bytes raises
    // ccBadLength; valid when modulus and exponent are both present.
    void Check() override;
    // Runs this class's Check: the validity of the public part.
    bool IsValid();
    // A blob of KeyLength holding modulus and exponent when the public part
    // is valid; an empty blob otherwise.
    iop::CRsaPublicKeyBlob ToBlob();

    // Copies modulus and exponent; KeyLength 0 takes the modulus length. A
    // modulus of another non-zero length than KeyLength, or an exponent
    // longer than KeyLength, raises ccBadLength.
    void Assign(const unsigned char* modulus, std::size_t modulusLength,
                const unsigned char* exponent, std::size_t exponentLength);

    std::uint32_t KeyLength = 0; // modulus length in bytes, 0 until known
    scu::Blob Modulus;
    scu::Blob PublicExponent;

private:
    bool m_valid = false;
};

// The private components live in wiping arrays: no key byte stays behind in
// released memory.
class CRsaPrivateKeyValue : public CRsaPublicKeyValue {
public:
    // Derives KeyLength from the modulus, the primes or the private exponent
    // and raises ccBadLength on any length that disagrees with it; valid when
    // the CRT form is complete or the private exponent is present.
    void Check() override;
    // Runs this class's Check: the validity of the private part.
    bool IsValid();
    // A blob of KeyLength holding every component, each at the start of its
    // zero-filled field, when the private part is valid; an empty blob
    // otherwise. A component longer than its field raises ccBadLength.
    iop::CRsaPrivateKeyBlob ToBlob();

    scu::SecureBytes Prime1;
    scu::SecureBytes Prime2;
    scu::SecureBytes Exponent1;
    scu::SecureBytes Exponent2;
    scu::SecureBytes Coefficient;
    scu::SecureBytes PrivateExponent;

private:
    bool m_valid = false;
};

} // namespace cci
