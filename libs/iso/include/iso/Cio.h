// The cryptographic information object (CIO): the entry of an ISO 7816-15 object
// directory, a SEQUENCE of commonObjectAttributes, classAttributes, an optional
// subClassAttributes [0] and typeAttributes [1]. CCIO holds the common layer; each
// derived class adds and owns one further layer.
#pragma once

#include "iso/AccessControl.h"

#include <map>
#include <memory>

namespace iso {

class CCIO {
public:
    CCIO() = default;
    // The DER of the entry, with or without the context tag of its directory CHOICE.
    explicit CCIO(const Bytes& der);
    virtual ~CCIO() = default;

    // The DER of each layer's SEQUENCE; empty bytes when the class has no such layer.
    virtual Bytes EncodeClassAttributes() const = 0;
    virtual Bytes EncodeSubClassAttributes() const = 0;
    virtual Bytes EncodeTypeAttributes() const = 0;
    // The context tag of the entry's alternative in its directory, -1 when untagged.
    virtual int ChoiceTag() const = 0;

    // UTF-8 characters; empty when absent.
    Bytes Label() const { return m_common->label; }
    // The CommonObjectFlags (bit 0 private, bit 1 modifiable).
    int Flags() const { return m_common->flags; }
    // The authentication object that protects this one; empty when absent.
    Bytes AuthId() const { return m_common->authId; }
    // -1 when absent.
    int UserConsent() const { return m_common->userConsent; }
    // The first field of the class attributes: the iD of a key or certificate, the authId
    // of an authentication object; empty when that field is absent.
    Bytes ID() const;
    // Always a universal SEQUENCE, whatever ChoiceTag says.
    Bytes Encode() const;

private:
    CDeepPtr<CommonObjectAttributes> m_common;
};

// The layers of a CIO's DER, each the DER of its SEQUENCE or empty bytes when absent.
Bytes ClassAttributesOf(const Bytes& cioDer);
Bytes SubClassAttributesOf(const Bytes& cioDer);
Bytes TypeAttributesOf(const Bytes& cioDer);

// Makes the objects of one directory alternative; the objects belong to the caller.
class CCIOFactory {
public:
    virtual ~CCIOFactory() = default;
    virtual std::unique_ptr<CCIO> Create(const Bytes& der) const = 0;
    virtual std::unique_ptr<CCIO> CreateEmpty() const = 0;
};

template <class Object>
class CCIOFactoryOf final : public CCIOFactory {
public:
    std::unique_ptr<CCIO> Create(const Bytes& der) const override
    {
        return std::make_unique<Object>(der);
    }
    std::unique_ptr<CCIO> CreateEmpty() const override { return std::make_unique<Object>(); }
};

// The object types of a directory by CHOICE tag (-1 for the untagged alternative).
using CIORegistry = std::map<int, const CCIOFactory*>;

const CIORegistry& PrivateKeyTypes();
const CIORegistry& PublicKeyTypes();
const CIORegistry& CertificateTypes();
const CIORegistry& AuthenticationTypes();

// A new object decoded from a directory entry, or null when the tag is not registered.
std::unique_ptr<CCIO> CreatePrivateKeyObject(int tag, const Bytes& der);
std::unique_ptr<CCIO> CreatePublicKeyObject(int tag, const Bytes& der);
std::unique_ptr<CCIO> CreateCertificateObject(int tag, const Bytes& der);
std::unique_ptr<CCIO> CreateAuthenticationObject(int tag, const Bytes& der);

// A new empty object, or null when the tag is not registered.
std::unique_ptr<CCIO> CreateEmptyPrivateKeyObject(int tag);
std::unique_ptr<CCIO> CreateEmptyPublicKeyObject(int tag);
std::unique_ptr<CCIO> CreateEmptyCertificateObject(int tag);
std::unique_ptr<CCIO> CreateEmptyAuthenticationObject(int tag);

} // namespace iso
