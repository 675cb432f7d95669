// Key objects of the PrKDF and the PuKDF: private RSA keys, public RSA and
// Diffie-Hellman keys, with their class and subclass layers.
#pragma once

#include "iso/Cio.h"
#include "iso/Path.h"

#include <string>
#include <vector>

namespace iso {

// CommonKeyAttributes. Dates are 14 digits YYYYMMDDHHMMSS, empty when absent.
struct CommonKeyAttributes {
    CommonKeyAttributes() = default;
    explicit CommonKeyAttributes(const Bytes& der);
    // iD and usage are always written, native only when false.
    Bytes Encode() const;

    Bytes iD;
    int usage = 0;  // KeyUsageFlags
    bool native = true;
    int accessFlags = 0;  // KeyAccessFlags
    bool hasAccessFlags = false;
    int keyReference = -1;
    std::string startDate;
    std::string endDate;
    std::vector<int> algReference;
};

// CommonPrivateKeyAttributes; generalName is neither read nor written.
struct CommonPrivateKeyAttributes {
    CommonPrivateKeyAttributes() = default;
    explicit CommonPrivateKeyAttributes(const Bytes& der);
    Bytes Encode() const;

    Bytes name;  // the DER of the Name, empty when absent
    std::vector<CCredentialIdentifier> keyIdentifiers;
};

// CommonPublicKeyAttributes; generalName is neither read nor written.
struct CommonPublicKeyAttributes {
    CommonPublicKeyAttributes() = default;
    explicit CommonPublicKeyAttributes(const Bytes& der);
    Bytes Encode() const;

    Bytes name;  // the DER of the Name, empty when absent
    CUsage trustedUsage;
    std::vector<CCredentialIdentifier> keyIdentifiers;
};

// The type attributes of an RSA key; a private key's value is the Path of its file, a
// public key's an ObjectValue.
template <class Value>
struct RSAKeyAttributes {
    RSAKeyAttributes() = default;
    explicit RSAKeyAttributes(const Bytes& der);
    // modulusLength is written also when it is -1.
    Bytes Encode() const;

    Value value;
    int modulusLength = -1;  // bits
    CKeyInfo keyInfo;
};

using PrivateRSAKeyAttributes = RSAKeyAttributes<CPath>;
using PublicRSAKeyAttributes = RSAKeyAttributes<CObjectValue>;

// PublicDHKeyAttributes: the keyInfo parameters are X9.42 DomainParameters.
struct PublicDHKeyAttributes {
    PublicDHKeyAttributes() = default;
    explicit PublicDHKeyAttributes(const Bytes& der);
    Bytes Encode() const;

    CObjectValue value;
    CKeyInfo keyInfo;
};

class CKeyObject : public CCIO {
public:
    CKeyObject() = default;
    explicit CKeyObject(const Bytes& der);

    Bytes EncodeClassAttributes() const override { return m_key->Encode(); }

    int Usage() const { return m_key->usage; }
    bool Native() const { return m_key->native; }
    bool HasAccessFlags() const { return m_key->hasAccessFlags; }
    int AccessFlags() const { return m_key->accessFlags; }
    // -1 when absent.
    int KeyReference() const { return m_key->keyReference; }
    std::string StartDate() const { return m_key->startDate; }
    std::string EndDate() const { return m_key->endDate; }

private:
    CDeepPtr<CommonKeyAttributes> m_key;
};

class CPrivateKeyObject : public CKeyObject {
public:
    CPrivateKeyObject() = default;
    explicit CPrivateKeyObject(const Bytes& der);

    Bytes EncodeSubClassAttributes() const override { return m_private->Encode(); }

    // The DER of the subject Name; empty when absent.
    Bytes Name() const { return m_private->name; }
    std::vector<CCredentialIdentifier> KeyIdentifiers() const { return m_private->keyIdentifiers; }

private:
    CDeepPtr<CommonPrivateKeyAttributes> m_private;
};

class CPublicKeyObject : public CKeyObject {
public:
    CPublicKeyObject() = default;
    explicit CPublicKeyObject(const Bytes& der);

    Bytes EncodeSubClassAttributes() const override { return m_public->Encode(); }

    // The DER of the subject Name; empty when absent.
    Bytes Name() const { return m_public->name; }
    CUsage TrustedUsage() const { return m_public->trustedUsage; }
    std::vector<CCredentialIdentifier> KeyIdentifiers() const { return m_public->keyIdentifiers; }

private:
    CDeepPtr<CommonPublicKeyAttributes> m_public;
};

// privateRSAKey, the untagged alternative of the PrKDF.
class CPrivateRSAKeyObject : public CPrivateKeyObject {
public:
    CPrivateRSAKeyObject() = default;
    explicit CPrivateRSAKeyObject(const Bytes& der);

    Bytes EncodeTypeAttributes() const override { return m_rsa->Encode(); }
    int ChoiceTag() const override { return -1; }

    // The key file.
    CPath Value() const { return m_rsa->value; }
    int ModulusLength() const { return m_rsa->modulusLength; }
    CKeyInfo KeyInfo() const { return m_rsa->keyInfo; }

private:
    CDeepPtr<PrivateRSAKeyAttributes> m_rsa;
};

// publicRSAKey, the untagged alternative of the PuKDF.
class CPublicRSAKeyObject : public CPublicKeyObject {
public:
    CPublicRSAKeyObject() = default;
    explicit CPublicRSAKeyObject(const Bytes& der);

    Bytes EncodeTypeAttributes() const override { return m_rsa->Encode(); }
    int ChoiceTag() const override { return -1; }

    // The RSAPublicKey directly, or the Path of the key file.
    CObjectValue Value() const { return m_rsa->value; }
    int ModulusLength() const { return m_rsa->modulusLength; }
    CKeyInfo KeyInfo() const { return m_rsa->keyInfo; }

private:
    CDeepPtr<PublicRSAKeyAttributes> m_rsa;
};

// publicDHKey, alternative [1] of the PuKDF.
class CPublicDHKeyObject : public CPublicKeyObject {
public:
    CPublicDHKeyObject() = default;
    explicit CPublicDHKeyObject(const Bytes& der);

    Bytes EncodeTypeAttributes() const override { return m_dh->Encode(); }
    int ChoiceTag() const override { return 1; }

    CObjectValue Value() const { return m_dh->value; }
    // Its parameters are the DER of the DomainParameters.
    CKeyInfo KeyInfo() const { return m_dh->keyInfo; }

private:
    CDeepPtr<PublicDHKeyAttributes> m_dh;
};

} // namespace iso
