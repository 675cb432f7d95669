// Software RSA private keys: PKCS #1 RSAPrivateKey, PKCS #8 PrivateKeyInfo and the
// AlgorithmIdentifier inside it, declared on the schema engine.
#pragma once

#include "pki/Asn1Sequence.h"

#include <string>

namespace pki {

class CRSAPrivateKey : public CAsn1Sequence {
public:
    // The two-prime form (version 0) only.
    explicit CRSAPrivateKey(const scu::SecureBytes& der);

    // INTEGER contents, with the leading 00 byte of a number whose top bit is set.
    scu::SecureBytes Modulus() const { return Number("modulus"); }
    scu::SecureBytes PublicExponent() const { return Number("publicExponent"); }
    scu::SecureBytes PrivateExponent() const { return Number("privateExponent"); }
    scu::SecureBytes Prime1() const { return Number("prime1"); }
    scu::SecureBytes Prime2() const { return Number("prime2"); }
    scu::SecureBytes Exponent1() const { return Number("exponent1"); }
    scu::SecureBytes Exponent2() const { return Number("exponent2"); }
    scu::SecureBytes Coefficient() const { return Number("coefficient"); }

private:
    scu::SecureBytes Number(const char* name) const;
};

class CAlgorithmIdentifier : public CAsn1Sequence {
public:
    explicit CAlgorithmIdentifier(const CAsn1Value& value);
};

class CPrivateKeyInfo : public CAsn1Sequence {
public:
    // Version 0 only.
    explicit CPrivateKeyInfo(const scu::SecureBytes& der);

    // "1 2 840 113549 1 1 1" for an RSA key.
    std::string AlgorithmOid() const;
    // The privateKey OCTET STRING's contents: for RSA the DER of an RSAPrivateKey.
    scu::SecureBytes PrivateKey() const;
};

} // namespace pki
