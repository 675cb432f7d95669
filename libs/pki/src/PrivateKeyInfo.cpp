/*
 * Decodes DER private key records by declaring the expected components in order and then unpacking
 * the bytes against them. The constructors declare first, call UnpackComponents next and read a
 * component only after that, so the accessors work on a record that already matched. The bytes
 * from CPrivateKeyInfo::PrivateKey are the input for CRSAPrivateKey when AlgorithmOid names RSA.
 */
#include "pki/PrivateKeyInfo.h"

#include "TagClass.h"
#include "pki/Asn1Types.h"
#include "pki/Errors.h"

namespace pki {
namespace {

constexpr std::uint32_t kInteger = 2;

void RequireVersionZero(const CAsn1Sequence& record)
{
    // Needs the components unpacked already. A version of 1, which marks an RSA key with more than
    // two primes, ends in ccTypeMismatch.
    if (CAsn1Integer(record.Component("version")).ToInt() != 0)
        throw Exception(ccTypeMismatch);
}

} // namespace

CRSAPrivateKey::CRSAPrivateKey(const scu::SecureBytes& der) : CAsn1Sequence(CAsn1Value(der))
{
    for (const char* name : {"version", "modulus", "publicExponent", "privateExponent", "prime1",
                             "prime2", "exponent1", "exponent2", "coefficient"})
        AddComponent(name, kUniversal, kInteger);
    UnpackComponents();
    RequireVersionZero(*this);
}

scu::SecureBytes CRSAPrivateKey::Number(const char* name) const
{
    return CAsn1Integer(Component(name)).Bytes();
}

CAlgorithmIdentifier::CAlgorithmIdentifier(const CAsn1Value& value) : CAsn1Sequence(value)
{
    AddComponent("algorithm", kUniversal, 6);
    // What stands here depends on the algorithm, so a value of another type, or none, is accepted.
    AddComponent("parameters", CAsn1Component::kAnyClass, 0, CAsn1Component::fOptional);
    UnpackComponents();
}

CPrivateKeyInfo::CPrivateKeyInfo(const scu::SecureBytes& der) : CAsn1Sequence(CAsn1Value(der))
{
    AddComponent("version", kUniversal, kInteger);
    AddComponent("privateKeyAlgorithm", kUniversal, 16);
    AddComponent("privateKey", kUniversal, 4);
    AddComponent("attributes", 2, 0, CAsn1Component::fImplicit | CAsn1Component::fOptional);
    UnpackComponents();
    RequireVersionZero(*this);
}

std::string CPrivateKeyInfo::AlgorithmOid() const
{
    const CAlgorithmIdentifier algorithm(Component("privateKeyAlgorithm"));
    return CAsn1ObjectIdentifier(algorithm.Component("algorithm")).Text();
}

scu::SecureBytes CPrivateKeyInfo::PrivateKey() const
{
    return CAsn1OctetString(Component("privateKey")).Bytes();
}

} // namespace pki
