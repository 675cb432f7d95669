// Attribute values shared by the ISO 7816-15 object records. An absent optional integer
// is -1, an absent byte string or text empty; a flag mask holds in bit i bit i of the
// named-bit BIT STRING.
#pragma once

#include "iso/DeepPtr.h"

#include "pki/Asn1Types.h"

#include "scu/SecureArray.h"

#include <string>
#include <vector>

namespace iso {

using Bytes = scu::SecureBytes;

pki::CAsn1BitString BitStringFromFlags(std::uint32_t mask);
// Bits beyond the data are 0, bits beyond 31 are ignored.
std::uint32_t FlagsFromBitString(const pki::CAsn1BitString& bits);

// Usage: key usage flags and extended key usage OIDs.
class CUsage {
public:
    CUsage() = default;
    explicit CUsage(const Bytes& der);
    virtual ~CUsage() = default;

    // -1 when absent.
    int KeyUsage() const { return m_data->keyUsage; }
    // OIDs in their text form.
    const std::vector<std::string>& ExtKeyUsage() const { return m_data->extKeyUsage; }
    bool IsEmpty() const;
    Bytes Encode() const;

private:
    struct Data {
        int keyUsage = -1;
        std::vector<std::string> extKeyUsage;
    };
    CDeepPtr<Data> m_data;
};

// CredentialIdentifier: an identifier type 1..9 and its value; type 0 is "not set".
class CCredentialIdentifier {
public:
    CCredentialIdentifier() = default;
    explicit CCredentialIdentifier(const Bytes& der);
    virtual ~CCredentialIdentifier() = default;

    int IdType() const { return m_data->idType; }
    void SetIdType(int idType);
    // The DER of the idValue element.
    const Bytes& IdValue() const { return m_data->idValue; }
    // Stores the bytes as an OCTET STRING.
    void SetIdValue(const Bytes& bytes);
    // Empty bytes when the type is not set.
    Bytes Encode() const;

private:
    struct Data {
        int idType = 0;
        Bytes idValue;
    };
    CDeepPtr<Data> m_data;
};

// ObjectValue: the value directly, or where to find it.
struct ObjectValue {
    enum Kind : int {
        kNone = 0,
        kDirect = 1,         // [0]: data is the DER of the value inside the wrapper
        kPath = 2,           // data is the DER of the Path
        kPrintableUrl = 3,   // data is the characters
        kIA5Url = 4,         // data is the characters
        kUrlWithDigest = 5,  // [3]: data is the DER of the SEQUENCE, tagged universal 16
    };
    int kind = kNone;
    Bytes data;
};

class CObjectValue {
public:
    CObjectValue() = default;
    // An alternative that is not known gives kind 0.
    explicit CObjectValue(const Bytes& der);
    virtual ~CObjectValue() = default;

    int Kind() const { return m_data->kind; }
    const Bytes& Data() const { return m_data->data; }
    // Empty bytes for kind 0.
    Bytes Encode() const;

private:
    CDeepPtr<ObjectValue> m_data;
};

// KeyInfo in its paramsAndOps form.
class CKeyInfo {
public:
    CKeyInfo() = default;
    explicit CKeyInfo(const Bytes& der);
    virtual ~CKeyInfo() = default;

    // The DER of the parameters: NULL for RSA keys, DomainParameters for DH keys.
    const Bytes& Parameters() const { return m_data->parameters; }
    // -1 when absent.
    int Operations() const { return m_data->operations; }
    // Empty while there are no parameters, whatever the operations.
    bool IsEmpty() const { return m_data->parameters.empty(); }
    void SetNullParameters();
    Bytes Encode() const;

private:
    struct Data {
        Bytes parameters;
        int operations = -1;
    };
    CDeepPtr<Data> m_data;
};

// ANSI X9.42 DomainParameters; the numbers are unsigned, most significant byte first.
struct DomainParameters {
    Bytes p, g, q, j;
    bool hasValidationParms = false;
    Bytes seed;
    int pgenCounter = 0;
};

class CDomainParameters {
public:
    explicit CDomainParameters(const Bytes& der);
    virtual ~CDomainParameters() = default;

    const Bytes& P() const { return m_data->p; }
    const Bytes& G() const { return m_data->g; }
    const Bytes& Q() const { return m_data->q; }
    // Empty when absent.
    const Bytes& J() const { return m_data->j; }
    bool HasValidationParms() const { return m_data->hasValidationParms; }
    const Bytes& Seed() const { return m_data->seed; }
    int PgenCounter() const { return m_data->pgenCounter; }
    void SetValidationParms(const Bytes& seed, int pgenCounter);
    Bytes Encode() const;

private:
    CDeepPtr<DomainParameters> m_data;
};

// PKCS #1 RSAPublicKey; the numbers are unsigned, most significant byte first.
struct RSAPublicKey {
    Bytes modulus, publicExponent;
};

class CRSAPublicKey {
public:
    CRSAPublicKey() = default;
    explicit CRSAPublicKey(const Bytes& der);
    virtual ~CRSAPublicKey() = default;

    const Bytes& Modulus() const { return m_data->modulus; }
    const Bytes& PublicExponent() const { return m_data->publicExponent; }
    void SetModulus(const Bytes& modulus) { m_data->modulus = modulus; }
    void SetPublicExponent(const Bytes& exponent) { m_data->publicExponent = exponent; }
    Bytes Encode() const;

private:
    CDeepPtr<RSAPublicKey> m_data;
};

} // namespace iso
