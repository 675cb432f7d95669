/*
 * Converts the small value records of a CIO between DER and the fields held in m_data.
 * Constructors read through a schema view and copy what is present, and Encode builds a fresh view
 * from the fields that are set. Absence is marked by reserved values: -1 for a mask, 0 for an
 * identifier type, empty bytes for an optional number. Values whose type may vary are kept as
 * complete DER, so that they can be written back unchanged.
 */
#include "iso/CioValues.h"

#include "CioCodec.h"
#include "SchemaRows.h"
#include "iso/CioSchema.h"
#include "iso/Errors.h"

namespace iso {
namespace {

using schema::kContext;
using schema::kIA5String;
using schema::kPrintableString;
using schema::kSequence;
using schema::kUniversal;

constexpr int kFirstIdType = 1;
constexpr int kLastIdType = 9;

bool IsIdType(int idType) { return idType >= kFirstIdType && idType <= kLastIdType; }

} // namespace

// Mask bit 0 is the lowest bit of the integer, while bit 0 of a BIT STRING is the highest bit of
// its first byte, so the order is mirrored within each byte. Mask 0x05 has bits 0 and 2 set and
// gives 0x80 | 0x20 = 0xA0 in the first byte; mask 0x100 gives 0x80 in the second.
pki::CAsn1BitString BitStringFromFlags(std::uint32_t mask)
{
    Bytes data(4);
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i))
            data[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    pki::CAsn1BitString bits;
    bits.SetBits(data);
    return bits;
}

// Inverse of BitStringFromFlags: a first byte of 0xA0 gives the mask 0x05. Bits from 32 on do not
// fit the mask and are ignored.
std::uint32_t FlagsFromBitString(const pki::CAsn1BitString& bits)
{
    std::uint32_t mask = 0;
    for (int i = 0; i < 32; ++i)
        if (bits.Bit(i))
            mask |= 1u << i;
    return mask;
}

CUsage::CUsage(const Bytes& der)
{
    const CAsn1Usage view{pki::CAsn1Value(der)};
    const pki::CAsn1Value& keyUsage = view.Component("keyUsage");
    if (IsPresent(keyUsage))
        m_data->keyUsage = detail::MaskOf(keyUsage);
    const pki::CAsn1Value& extKeyUsage = view.Component("extKeyUsage");
    if (IsPresent(extKeyUsage)) {
        const pki::CAsn1SequenceOf oids(extKeyUsage);
        for (const pki::CAsn1Value* oid : oids.Elements())
            m_data->extKeyUsage.push_back(pki::CAsn1ObjectIdentifier(*oid).Text());
    }
}

// A key usage of 0 is not empty: it is a BIT STRING that is present with no flag set.
bool CUsage::IsEmpty() const { return m_data->keyUsage == -1 && m_data->extKeyUsage.empty(); }

Bytes CUsage::Encode() const
{
    CAsn1Usage view;
    if (m_data->keyUsage != -1)
        view.SetComponent("keyUsage", BitStringFromFlags(static_cast<std::uint32_t>(m_data->keyUsage)));
    if (!m_data->extKeyUsage.empty()) {
        pki::CAsn1SequenceOf oids;
        for (const std::string& text : m_data->extKeyUsage)
            oids.Append(pki::CAsn1ObjectIdentifier(text));
        view.SetComponent("extKeyUsage", oids);
    }
    view.PackComponents();
    return view.Encode();
}

// The type is checked before anything is stored. A bad type found in DER is reported as ccBadData,
// while SetIdType reports ccInvalidParameter because there the caller supplied it.
CCredentialIdentifier::CCredentialIdentifier(const Bytes& der)
{
    const CAsn1CredentialIdentifier view{pki::CAsn1Value(der)};
    const int idType = detail::IntOf(view.Component("idType"));
    if (!IsIdType(idType))
        throw Exception(ccBadData);
    m_data->idType = idType;
    m_data->idValue = view.Component("idValue").Encode();
}

void CCredentialIdentifier::SetIdType(int idType)
{
    if (!IsIdType(idType))
        throw Exception(ccInvalidParameter);
    m_data->idType = idType;
}

// idValue holds DER, as its schema type is open, so raw bytes are wrapped as an OCTET STRING
// first: 01 02 is stored as 04 02 01 02.
void CCredentialIdentifier::SetIdValue(const Bytes& bytes)
{
    m_data->idValue = pki::CAsn1OctetString(bytes).Encode();
}

Bytes CCredentialIdentifier::Encode() const
{
    // SetIdType and the decoder accept only 1 to 9, so 0 means that no type was given, and there
    // is nothing to encode.
    if (m_data->idType == 0)
        return {};
    CAsn1CredentialIdentifier view;
    view.SetComponent("idType", pki::CAsn1Integer(m_data->idType));
    view.SetComponent("idValue", pki::CAsn1Value(m_data->idValue));
    view.PackComponents();
    return view.Encode();
}

// The outer tag selects the alternative, and what data holds depends on it: full DER for a path,
// bare characters for the two URL strings, the inner value for [0]. For example A0 03 02 01 05
// becomes kDirect with data 02 01 05. An unlisted tag leaves the record at its default without an
// error.
CObjectValue::CObjectValue(const Bytes& der)
{
    const pki::CAsn1Value value(der);
    ObjectValue& record = *m_data;
    if (value.TagClass() == kUniversal) {
        switch (value.TagNumber()) {
        case kSequence:
            record = {ObjectValue::kPath, der};
            break;
        case kPrintableString:
            record = {ObjectValue::kPrintableUrl, value.Content()};
            break;
        case kIA5String:
            record = {ObjectValue::kIA5Url, value.Content()};
            break;
        }
    } else if (value.TagClass() == kContext && value.TagNumber() == 0) {
        record = {ObjectValue::kDirect, pki::CAsn1Explicit(value).Inner().Encode()};
    } else if (value.TagClass() == kContext && value.TagNumber() == 3) {
        record = {ObjectValue::kUrlWithDigest, pki::CAsn1Sequence(value).Encode()};
    }
}

// Each branch must undo exactly what the constructor did for that kind, so a change to the stored
// form has to be made in both places. A kind without a branch gives empty bytes.
Bytes CObjectValue::Encode() const
{
    const Bytes& data = m_data->data;
    switch (m_data->kind) {
    case ObjectValue::kDirect:
        return pki::CAsn1Explicit(kContext, 0, pki::CAsn1Value(data)).Encode();
    case ObjectValue::kPath:
        return data;
    case ObjectValue::kPrintableUrl:
        return pki::CAsn1PrintableString(data).Encode();
    case ObjectValue::kIA5Url:
        return pki::CAsn1IA5String(data).Encode();
    case ObjectValue::kUrlWithDigest: {
        pki::CAsn1Sequence sequence{pki::CAsn1Value(data)};
        // The tag [3] is not part of what data is meant to carry, so it is put on again here.
        sequence.SetTag(kContext, 3);
        return sequence.Encode();
    }
    default:
        return {};
    }
}

CKeyInfo::CKeyInfo(const Bytes& der)
{
    const CAsn1KeyInfo view{pki::CAsn1Value(der)};
    m_data->parameters = view.Component("parameters").Encode();
    const pki::CAsn1Value& operations = view.Component("operations");
    if (IsPresent(operations))
        m_data->operations = detail::MaskOf(operations);
}

// 05 00 is the complete DER of NULL: tag 5, length 0.
void CKeyInfo::SetNullParameters() { m_data->parameters = {0x05, 0x00}; }

Bytes CKeyInfo::Encode() const
{
    CAsn1KeyInfo view;
    // parameters is mandatory in the schema and is set unconditionally; only operations can be
    // left out.
    view.SetComponent("parameters", pki::CAsn1Value(m_data->parameters));
    if (m_data->operations != -1)
        view.SetComponent("operations",
                          BitStringFromFlags(static_cast<std::uint32_t>(m_data->operations)));
    view.PackComponents();
    return view.Encode();
}

// The numbers are kept as unsigned magnitudes. An ASN.1 INTEGER is signed, so they pass through
// UnsignedBytes here and UnsignedInteger in Encode and are never copied as raw content.
CDomainParameters::CDomainParameters(const Bytes& der)
{
    const CAsn1DomainParameters view{pki::CAsn1Value(der)};
    DomainParameters& record = *m_data;
    record.p = pki::CAsn1Integer(view.Component("p")).UnsignedBytes();
    record.g = pki::CAsn1Integer(view.Component("g")).UnsignedBytes();
    record.q = pki::CAsn1Integer(view.Component("q")).UnsignedBytes();
    const pki::CAsn1Value& j = view.Component("j");
    if (IsPresent(j))
        record.j = pki::CAsn1Integer(j).UnsignedBytes();
    const pki::CAsn1Value& validation = view.Component("validationParms");
    if (IsPresent(validation)) {
        const CAsn1ValidationParms parms{pki::CAsn1Value(validation.Encode())};
        record.seed = pki::CAsn1BitString(parms.Component("seed")).Bits();
        record.pgenCounter = detail::IntOf(parms.Component("pgenCounter"));
        // A separate flag is needed because an empty seed or a counter of 0 does not show whether
        // the component was there.
        record.hasValidationParms = true;
    }
}

void CDomainParameters::SetValidationParms(const Bytes& seed, int pgenCounter)
{
    m_data->seed = seed;
    m_data->pgenCounter = pgenCounter;
    m_data->hasValidationParms = true;
}

Bytes CDomainParameters::Encode() const
{
    const DomainParameters& record = *m_data;
    CAsn1DomainParameters view;
    view.SetComponent("p", detail::UnsignedInteger(record.p));
    view.SetComponent("g", detail::UnsignedInteger(record.g));
    view.SetComponent("q", detail::UnsignedInteger(record.q));
    if (!record.j.empty())
        view.SetComponent("j", detail::UnsignedInteger(record.j));
    if (record.hasValidationParms) {
        CAsn1ValidationParms parms;
        pki::CAsn1BitString seed;
        // The content of a BIT STRING starts with the number of unused bits in its last byte. The
        // leading 00 declares every bit of the seed as used, so AB CD becomes 00 AB CD and
        // trailing zero bits still count.
        Bytes contents{0x00};
        contents += record.seed;
        seed.SetContent(contents);
        parms.SetComponent("seed", seed);
        parms.SetComponent("pgenCounter", pki::CAsn1Integer(record.pgenCounter));
        parms.PackComponents();
        view.SetComponent("validationParms", parms);
    }
    view.PackComponents();
    return view.Encode();
}

CRSAPublicKey::CRSAPublicKey(const Bytes& der)
{
    const CAsn1RSAPublicKey view{pki::CAsn1Value(der)};
    m_data->modulus = pki::CAsn1Integer(view.Component("modulus")).UnsignedBytes();
    m_data->publicExponent = pki::CAsn1Integer(view.Component("publicExponent")).UnsignedBytes();
}

// Both numbers are written even when empty, as neither row is optional.
Bytes CRSAPublicKey::Encode() const
{
    CAsn1RSAPublicKey view;
    view.SetComponent("modulus", detail::UnsignedInteger(m_data->modulus));
    view.SetComponent("publicExponent", detail::UnsignedInteger(m_data->publicExponent));
    view.PackComponents();
    return view.Encode();
}

} // namespace iso
