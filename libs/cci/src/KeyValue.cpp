/*
 * Checks the component sizes of RSA keys and lays the components out in fixed-size key blobs.
 * Check derives KeyLength from the components present, throws on sizes that conflict, and records
 * in m_valid whether enough is there; IsValid and ToBlob run it again first, so changed components
 * are taken into account.
 */
#include "cci/KeyValue.h"

#include "cci/Errors.h"

#include <algorithm>

namespace cci {
namespace {

void CheckExponent(const scu::Blob& exponent)
{
    // An empty exponent passes here; the public key's Check then marks the value as not valid.
    if (exponent.size() > 4)
        throw Exception(ccBadLength);
}

std::uint32_t Length(std::size_t size) { return static_cast<std::uint32_t>(size); }

// A present prime has half the key length; the first present one sets it.
void CheckPrime(const scu::SecureBytes& prime, std::uint32_t& keyLength)
{
    // Without a modulus, a first prime of 128 bytes sets the length to 256, and a second prime
    // must then have 128 bytes too. An absent prime leaves 0 in place for the next one.
    if (keyLength == 0)
        keyLength = 2 * Length(prime.size());
    if (!prime.empty() && 2 * prime.size() != keyLength)
        throw Exception(ccBadLength);
}

bool FitsHalf(const scu::SecureBytes& component, std::uint32_t keyLength)
{
    // Unlike the primes, these components may be shorter than half the key length, but not longer.
    return !component.empty() && 2 * component.size() <= keyLength;
}

// The value at the start of a zero-filled field of the blob.
template <class Value>
void Place(scu::SecureBytes& field, const Value& value)
{
    if (value.size() > field.size())
        throw Exception(ccBadLength);
    std::copy(value.begin(), value.end(), field.begin());
}

} // namespace

void CRsaPublicKeyValue::Check()
{
    KeyLength = Length(Modulus.size());
    CheckExponent(PublicExponent);
    m_valid = !PublicExponent.empty() && !Modulus.empty();
}

bool CRsaPublicKeyValue::IsValid()
{
    // The qualified name calls this class's own Check, even if a derived class overrides it.
    // Conflicting sizes throw; missing parts only give false.
    CRsaPublicKeyValue::Check();
    return m_valid;
}

iop::CRsaPublicKeyBlob CRsaPublicKeyValue::ToBlob()
{
    if (!IsValid())
        return iop::CRsaPublicKeyBlob();
    iop::CRsaPublicKeyBlob blob(KeyLength);
    Place(blob.bModulus, Modulus);
    Place(blob.bExponent, PublicExponent);
    return blob;
}

void CRsaPublicKeyValue::Assign(const unsigned char* modulus, std::size_t modulusLength,
                                const unsigned char* exponent, std::size_t exponentLength)
{
    // The first modulus fixes the length and later ones must match it. An empty modulus is
    // accepted and leaves KeyLength as it is, so an exponent given before any modulus fails the
    // test below.
    if (KeyLength == 0)
        KeyLength = Length(modulusLength);
    if ((modulusLength != 0 && modulusLength != KeyLength) || exponentLength > KeyLength)
        throw Exception(ccBadLength);
    Modulus.assign(modulus, modulus + modulusLength);
    PublicExponent.assign(exponent, exponent + exponentLength);
}

void CRsaPrivateKeyValue::Check()
{
    KeyLength = Length(Modulus.size());
    CheckExponent(PublicExponent);
    CheckPrime(Prime1, KeyLength);
    CheckPrime(Prime2, KeyLength);
    bool crtComplete = !Prime1.empty() && !Prime2.empty() && FitsHalf(Exponent1, KeyLength) &&
                       FitsHalf(Exponent2, KeyLength) && FitsHalf(Coefficient, KeyLength);
    // Reached with 0 only when there is neither a modulus nor a prime; the private exponent then
    // defines the length.
    if (KeyLength == 0)
        KeyLength = Length(PrivateExponent.size());
    if (!PrivateExponent.empty() && PrivateExponent.size() != KeyLength)
        throw Exception(ccBadLength);
    // Either form is enough: both primes with their three CRT components, or the private exponent.
    // A missing modulus does not make the value invalid.
    m_valid = crtComplete || !PrivateExponent.empty();
}

bool CRsaPrivateKeyValue::IsValid()
{
    CRsaPrivateKeyValue::Check();
    return m_valid;
}

iop::CRsaPrivateKeyBlob CRsaPrivateKeyValue::ToBlob()
{
    // An incomplete key gives a default blob, not an exception. In a valid one, absent components
    // leave their fields zero.
    if (!IsValid())
        return iop::CRsaPrivateKeyBlob();
    iop::CRsaPrivateKeyBlob blob(KeyLength);
    Place(blob.bModulus, Modulus);
    Place(blob.bPublicExponent, PublicExponent);
    Place(blob.bPrime1, Prime1);
    Place(blob.bPrime2, Prime2);
    Place(blob.bPrivateExponent, PrivateExponent);
    Place(blob.bExponent1, Exponent1);
    Place(blob.bExponent2, Exponent2);
    Place(blob.bCoefficient, Coefficient);
    return blob;
}

} // namespace cci
