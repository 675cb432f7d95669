// SEQUENCE views of the ISO 7816-15 CIO types: each view carries the component rows of
// its type in definition order. CHOICE-typed components are rows of any tag that the
// record code interprets; a component the rows do not list stops the matching of the
// rows after it.
#pragma once

#include "pki/Asn1Sequence.h"

namespace iso {

// A SEQUENCE type whose rows are added by Schema::AddRows.
template <class Schema>
class CAsn1SchemaView : public pki::CAsn1Sequence {
public:
    // An empty SEQUENCE with the rows, for encoding.
    CAsn1SchemaView() { Schema::AddRows(*this); }
    // A view of a decoded SEQUENCE (or of an IMPLICIT [n] one), unpacked into the rows.
    explicit CAsn1SchemaView(const pki::CAsn1Value& value) : pki::CAsn1Sequence(value)
    {
        Schema::AddRows(*this);
        UnpackComponents();
    }
    ~CAsn1SchemaView() override = default;
};

namespace schema {
#define ISO_CIO_SCHEMA(Type)                                                                \
    struct Type {                                                                           \
        static void AddRows(pki::CAsn1Sequence& sequence);                                  \
    }
ISO_CIO_SCHEMA(CIO);
ISO_CIO_SCHEMA(CommonObjectAttributes);
ISO_CIO_SCHEMA(AccessControlRule);
ISO_CIO_SCHEMA(AuthReference);
ISO_CIO_SCHEMA(CommonKeyAttributes);
ISO_CIO_SCHEMA(CommonPrivateKeyAttributes);
ISO_CIO_SCHEMA(CommonPublicKeyAttributes);
ISO_CIO_SCHEMA(PrivateRSAKeyAttributes);
ISO_CIO_SCHEMA(PublicRSAKeyAttributes);
ISO_CIO_SCHEMA(PublicDHKeyAttributes);
ISO_CIO_SCHEMA(CommonCertificateAttributes);
ISO_CIO_SCHEMA(Validity);
ISO_CIO_SCHEMA(X509CertificateAttributes);
ISO_CIO_SCHEMA(CommonAuthenticationObjectAttributes);
ISO_CIO_SCHEMA(PasswordAttributes);
ISO_CIO_SCHEMA(CredentialIdentifier);
ISO_CIO_SCHEMA(Usage);
ISO_CIO_SCHEMA(KeyInfo);
ISO_CIO_SCHEMA(DomainParameters);
ISO_CIO_SCHEMA(ValidationParms);
ISO_CIO_SCHEMA(RSAPublicKey);
#undef ISO_CIO_SCHEMA
} // namespace schema

using CAsn1CIO = CAsn1SchemaView<schema::CIO>;
using CAsn1CommonObjectAttributes = CAsn1SchemaView<schema::CommonObjectAttributes>;
using CAsn1AccessControlRule = CAsn1SchemaView<schema::AccessControlRule>;
using CAsn1AuthReference = CAsn1SchemaView<schema::AuthReference>;
using CAsn1CommonKeyAttributes = CAsn1SchemaView<schema::CommonKeyAttributes>;
using CAsn1CommonPrivateKeyAttributes = CAsn1SchemaView<schema::CommonPrivateKeyAttributes>;
using CAsn1CommonPublicKeyAttributes = CAsn1SchemaView<schema::CommonPublicKeyAttributes>;
using CAsn1PrivateRSAKeyAttributes = CAsn1SchemaView<schema::PrivateRSAKeyAttributes>;
using CAsn1PublicRSAKeyAttributes = CAsn1SchemaView<schema::PublicRSAKeyAttributes>;
using CAsn1PublicDHKeyAttributes = CAsn1SchemaView<schema::PublicDHKeyAttributes>;
using CAsn1CommonCertificateAttributes = CAsn1SchemaView<schema::CommonCertificateAttributes>;
using CAsn1Validity = CAsn1SchemaView<schema::Validity>;
using CAsn1X509CertificateAttributes = CAsn1SchemaView<schema::X509CertificateAttributes>;
using CAsn1CommonAuthenticationObjectAttributes =
    CAsn1SchemaView<schema::CommonAuthenticationObjectAttributes>;
using CAsn1PasswordAttributes = CAsn1SchemaView<schema::PasswordAttributes>;
using CAsn1CredentialIdentifier = CAsn1SchemaView<schema::CredentialIdentifier>;
using CAsn1Usage = CAsn1SchemaView<schema::Usage>;
using CAsn1KeyInfo = CAsn1SchemaView<schema::KeyInfo>;
using CAsn1DomainParameters = CAsn1SchemaView<schema::DomainParameters>;
using CAsn1ValidationParms = CAsn1SchemaView<schema::ValidationParms>;
using CAsn1RSAPublicKey = CAsn1SchemaView<schema::RSAPublicKey>;

// The DEFAULT values of the rows; they live until the program ends.
const pki::CAsn1Value& DefaultTrue();
const pki::CAsn1Value& DefaultFalse();
const pki::CAsn1Value& DefaultZero();

// A component holds a value unless it is the empty value.
bool IsPresent(const pki::CAsn1Value& component);

} // namespace iso
