/*
 * Describes the SEQUENCEs of the CIO records as rows of component name, tag class, tag number and,
 * where needed, flags and a default value. The decoders and encoders reach components by these
 * same names, so a renamed row must be renamed at its users too. Row order is the order of the
 * components in the encoding, and tags are what tell neighbouring optional components apart. The
 * shared default values and the presence test used by the codecs are here as well.
 */
#include "iso/CioSchema.h"

#include "SchemaRows.h"

#include "pki/Asn1Types.h"

namespace iso {

// The schema rows take the address of this value, so it has to outlive them. Being a
// function-local static, it is also built on first use and does not depend on the initialisation
// order of other files.
const pki::CAsn1Value& DefaultTrue()
{
    static const pki::CAsn1Boolean value(true);
    return value;
}

const pki::CAsn1Value& DefaultFalse()
{
    static const pki::CAsn1Boolean value(false);
    return value;
}

const pki::CAsn1Value& DefaultZero()
{
    static const pki::CAsn1Integer value(0);
    return value;
}

// An absent component compares equal to a default-constructed value, and that is the sole test of
// absence.
bool IsPresent(const pki::CAsn1Value& component) { return !(component == pki::CAsn1Value()); }

namespace schema {

// The explicit tags [0] and [1] show whether the layer after classAttributes is the optional
// subclass layer or already the type layer.
void CIO::AddRows(pki::CAsn1Sequence& s)
{
    // The iso:: prefix is needed: inside this member the plain name AddRows would find the member
    // itself and hide the free function.
    iso::AddRows(s, {{"commonObjectAttributes", kUniversal, kSequence},
                     {"classAttributes", kUniversal, kSequence},
                     {"subClassAttributes", kContext, 0, kExplicit | kOptional},
                     {"typeAttributes", kContext, 1, kExplicit}});
}

// All rows are optional, so an empty SEQUENCE fits. Each has a different universal tag, which
// identifies a component whichever others are missing.
void CommonObjectAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"label", kUniversal, kUtf8String, kOptional},
                     {"flags", kUniversal, kBitString, kOptional},
                     {"authId", kUniversal, kOctetString, kOptional},
                     {"userConsent", kUniversal, kInteger, kOptional},
                     {"accessControlRules", kUniversal, kSequence, kOptional}});
}

void AccessControlRule::AddRows(pki::CAsn1Sequence& s)
{
    // A kAny row accepts a value of whatever tag, so the 0 after it is only a filler for the tag
    // number.
    iso::AddRows(s, {{"accessMode", kUniversal, kBitString}, {"securityCondition", kAny, 0}});
}

void AuthReference::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"authMethod", kUniversal, kBitString},
                     {"seIdentifier", kUniversal, kInteger, kOptional}});
}

// startDate and endDate are both optional times, so endDate carries [0]; with equal tags a lone
// date would be ambiguous. native is not flagged optional but has a default, so it may be missing
// and then counts as TRUE.
void CommonKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"iD", kUniversal, kOctetString},
                     {"usage", kUniversal, kBitString},
                     {"native", kUniversal, kBoolean, 0, &DefaultTrue()},
                     {"accessFlags", kUniversal, kBitString, kOptional},
                     {"keyReference", kUniversal, kInteger, kOptional},
                     {"startDate", kUniversal, kGeneralizedTime, kOptional},
                     {"endDate", kContext, 0, kImplicitOptional},
                     {"algReference", kContext, 1, kImplicitOptional}});
}

void CommonPrivateKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"name", kUniversal, kSequence, kOptional},
                     {"keyIdentifiers", kContext, 0, kImplicitOptional},
                     {"generalName", kContext, 1, kImplicitOptional}});
}

// keyIdentifiers is [2] here but [0] in the private key attributes, where [0] is not taken by
// trustedUsage. The two tables cannot be swapped or shared.
void CommonPublicKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"name", kUniversal, kSequence, kOptional},
                     {"trustedUsage", kContext, 0, kImplicitOptional},
                     {"generalName", kContext, 1, kImplicitOptional},
                     {"keyIdentifiers", kContext, 2, kImplicitOptional}});
}

// keyInfo accepts any tag and therefore stands last, where no later component can be mistaken for
// it.
void PrivateRSAKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"value", kUniversal, kSequence},
                     {"modulusLength", kUniversal, kInteger},
                     {"keyInfo", kAny, 0, kOptional}});
}

void PublicRSAKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"value", kAny, 0},
                     {"modulusLength", kUniversal, kInteger},
                     {"keyInfo", kAny, 0, kOptional}});
}

void PublicDHKeyAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"value", kAny, 0}, {"keyInfo", kAny, 0, kOptional}});
}

// The context tags run 0, 1, 2, 4. They are not row positions, so a row added or removed must not
// renumber the others.
void CommonCertificateAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"iD", kUniversal, kOctetString},
                     {"authority", kUniversal, kBoolean, 0, &DefaultFalse()},
                     {"identifier", kUniversal, kSequence, kOptional},
                     {"certHash", kContext, 0, kImplicitOptional},
                     {"trustedUsage", kContext, 1, kImplicitOptional},
                     {"identifiers", kContext, 2, kImplicitOptional},
                     {"validity", kContext, 4, kImplicitOptional}});
}

// The bounds are open to any type because an X.509 time may be a UTCTime or a GeneralizedTime.
void Validity::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"notBefore", kAny, 0}, {"notAfter", kAny, 0}});
}

// issuer needs its [0] because subject is an optional SEQUENCE too; a single untagged name could
// be either.
void X509CertificateAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"value", kAny, 0},
                     {"subject", kUniversal, kSequence, kOptional},
                     {"issuer", kContext, 0, kImplicitOptional},
                     {"serialNumber", kUniversal, kInteger, kOptional}});
}

// The tag [0] separates seIdentifier from authReference, which is also an optional INTEGER.
void CommonAuthenticationObjectAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"authId", kUniversal, kOctetString, kOptional},
                     {"authReference", kUniversal, kInteger, kOptional},
                     {"seIdentifier", kContext, 0, kImplicitOptional}});
}

// minLength, storedLength and maxLength are INTEGERs told apart by position alone. With 4, 8 and
// then [0], the minimum is 4, the stored length 8 and maxLength is absent; a third INTEGER would
// be maxLength. pwdReference counts as 0 when missing.
void PasswordAttributes::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"pwdFlags", kUniversal, kBitString},
                     {"pwdType", kUniversal, kEnumerated},
                     {"minLength", kUniversal, kInteger},
                     {"storedLength", kUniversal, kInteger},
                     {"maxLength", kUniversal, kInteger, kOptional},
                     {"pwdReference", kContext, 0, kImplicit, &DefaultZero()},
                     {"padChar", kUniversal, kOctetString, kOptional},
                     {"lastPasswordChange", kUniversal, kGeneralizedTime, kOptional},
                     {"path", kUniversal, kSequence, kOptional}});
}

void CredentialIdentifier::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"idType", kUniversal, kInteger}, {"idValue", kAny, 0}});
}

void Usage::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"keyUsage", kUniversal, kBitString, kOptional},
                     {"extKeyUsage", kUniversal, kSequence, kOptional}});
}

void KeyInfo::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"parameters", kAny, 0}, {"operations", kUniversal, kBitString, kOptional}});
}

// The order is p, g, q. All three are INTEGERs, so exchanging two rows would still decode but
// would put the numbers in the wrong fields. An INTEGER following q is j.
void DomainParameters::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"p", kUniversal, kInteger},
                     {"g", kUniversal, kInteger},
                     {"q", kUniversal, kInteger},
                     {"j", kUniversal, kInteger, kOptional},
                     {"validationParms", kUniversal, kSequence, kOptional}});
}

void ValidationParms::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"seed", kUniversal, kBitString}, {"pgenCounter", kUniversal, kInteger}});
}

void RSAPublicKey::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"modulus", kUniversal, kInteger}, {"publicExponent", kUniversal, kInteger}});
}

} // namespace schema
} // namespace iso
