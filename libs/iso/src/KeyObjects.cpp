/*
 * Converts the attribute records of private and public key objects between DER and plain structs.
 * Each record has a schema view: decoding reads its components by name, and encoding sets those
 * that have a value, packs them and encodes the view. The key object classes stack these records
 * along their inheritance chain, where every constructor gets the whole object's DER and picks out
 * the attributes of its own level. Optional components are represented by empty values, a flag or
 * -1.
 */
#include "iso/KeyObjects.h"

#include "CioCodec.h"
#include "CioLayer.h"

namespace iso {
namespace {

pki::CAsn1BitString BitsOf(int mask) { return BitStringFromFlags(static_cast<std::uint32_t>(mask)); }

// The fields that private and public key subclasses share.
template <class Record>
void DecodeNameAndIdentifiers(const pki::CAsn1Sequence& view, Record& record)
{
    record.name = detail::OptionalDerOf(view.Component("name"));
    const pki::CAsn1Value& identifiers = view.Component("keyIdentifiers");
    // Absent identifiers leave the list empty, which is also how EncodeIdentifiers knows to leave
    // the component out.
    if (IsPresent(identifiers))
        record.keyIdentifiers = detail::ListOf<CCredentialIdentifier>(identifiers);
}

template <class Record>
void EncodeIdentifiers(pki::CAsn1Sequence& view, const Record& record)
{
    if (!record.keyIdentifiers.empty())
        view.SetComponent("keyIdentifiers", detail::SequenceOf(record.keyIdentifiers));
}

// Selects the schema view that fits the value type. The primary template has no definition, so
// using any other value type fails to compile.
template <class Value>
struct RSAKeyView;
template <>
struct RSAKeyView<CPath> {
    using Type = CAsn1PrivateRSAKeyAttributes;
};
template <>
struct RSAKeyView<CObjectValue> {
    using Type = CAsn1PublicRSAKeyAttributes;
};

// An empty CKeyInfo stands for an absent component, and EncodeKeyInfo relies on the same
// convention in the other direction.
CKeyInfo OptionalKeyInfoOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? CKeyInfo(component.Encode()) : CKeyInfo();
}

void EncodeKeyInfo(pki::CAsn1Sequence& view, const CKeyInfo& keyInfo)
{
    if (!keyInfo.IsEmpty())
        view.SetComponent("keyInfo", pki::CAsn1Value(keyInfo.Encode()));
}

} // namespace

CommonKeyAttributes::CommonKeyAttributes(const Bytes& der)
{
    const CAsn1CommonKeyAttributes view{pki::CAsn1Value(der)};
    // Key identifier, usage and native flag are read without a presence test, so the view has to
    // supply a value for each.
    iD = pki::CAsn1OctetString(view.Component("iD")).Bytes();
    usage = detail::MaskOf(view.Component("usage"));
    native = pki::CAsn1Boolean(view.Component("native")).Value();
    const pki::CAsn1Value& access = view.Component("accessFlags");
    // The separate flag tells a present mask of 0 from a missing one; without it Encode could not
    // reproduce the difference.
    if (IsPresent(access)) {
        accessFlags = detail::MaskOf(access);
        hasAccessFlags = true;
    }
    keyReference = detail::OptionalIntOf(view.Component("keyReference"));
    startDate = detail::OptionalTimeOf(view.Component("startDate"));
    endDate = detail::OptionalTimeOf(view.Component("endDate"));
    const pki::CAsn1Value& references = view.Component("algReference");
    if (IsPresent(references)) {
        const pki::CAsn1SequenceOf list(references);
        // The references keep their order, since they are appended one after another.
        for (const pki::CAsn1Value* reference : list.Elements())
            algReference.push_back(detail::IntOf(*reference));
    }
}

Bytes CommonKeyAttributes::Encode() const
{
    CAsn1CommonKeyAttributes view;
    view.SetComponent("iD", pki::CAsn1OctetString(iD));
    view.SetComponent("usage", BitsOf(usage));
    view.SetComponent("native", pki::CAsn1Boolean(native));
    if (hasAccessFlags)
        view.SetComponent("accessFlags", BitsOf(accessFlags));
    // The marker for no reference is -1 because 0 is a usable number and has to be written.
    if (keyReference != -1)
        view.SetComponent("keyReference", pki::CAsn1Integer(keyReference));
    if (!startDate.empty())
        view.SetComponent("startDate", pki::CAsn1GeneralizedTime(startDate));
    if (!endDate.empty())
        view.SetComponent("endDate", pki::CAsn1GeneralizedTime(endDate));
    // An empty list is left out altogether and not written as an empty SEQUENCE.
    if (!algReference.empty()) {
        pki::CAsn1SequenceOf references;
        for (int reference : algReference)
            references.Append(pki::CAsn1Integer(reference));
        view.SetComponent("algReference", references);
    }
    // Packing comes after the last SetComponent and before Encode, because it puts the components
    // set so far into the sequence.
    view.PackComponents();
    return view.Encode();
}

CommonPrivateKeyAttributes::CommonPrivateKeyAttributes(const Bytes& der)
{
    // The temporary view lives until the call returns, so the component references taken inside
    // stay valid.
    DecodeNameAndIdentifiers(CAsn1CommonPrivateKeyAttributes{pki::CAsn1Value(der)}, *this);
}

Bytes CommonPrivateKeyAttributes::Encode() const
{
    CAsn1CommonPrivateKeyAttributes view;
    detail::SetUnlessEmpty(view, "name", name);
    EncodeIdentifiers(view, *this);
    view.PackComponents();
    return view.Encode();
}

CommonPublicKeyAttributes::CommonPublicKeyAttributes(const Bytes& der)
{
    const CAsn1CommonPublicKeyAttributes view{pki::CAsn1Value(der)};
    DecodeNameAndIdentifiers(view, *this);
    const pki::CAsn1Value& usage = view.Component("trustedUsage");
    // Without the component trustedUsage stays empty, and Encode omits it again.
    if (IsPresent(usage))
        trustedUsage = CUsage(usage.Encode());
}

Bytes CommonPublicKeyAttributes::Encode() const
{
    CAsn1CommonPublicKeyAttributes view;
    detail::SetUnlessEmpty(view, "name", name);
    if (!trustedUsage.IsEmpty())
        view.SetComponent("trustedUsage", pki::CAsn1Value(trustedUsage.Encode()));
    EncodeIdentifiers(view, *this);
    view.PackComponents();
    return view.Encode();
}

// Serves both RSA key kinds: private keys refer to their value by a path, public keys by an object
// value. Each value type decodes its own DER, so the component is encoded again and handed over
// whole.
template <class Value>
RSAKeyAttributes<Value>::RSAKeyAttributes(const Bytes& der)
{
    const typename RSAKeyView<Value>::Type view{pki::CAsn1Value(der)};
    value = Value(view.Component("value").Encode());
    modulusLength = detail::IntOf(view.Component("modulusLength"));
    keyInfo = OptionalKeyInfoOf(view.Component("keyInfo"));
}

template <class Value>
Bytes RSAKeyAttributes<Value>::Encode() const
{
    typename RSAKeyView<Value>::Type view;
    view.SetComponent("value", pki::CAsn1Value(value.Encode()));
    view.SetComponent("modulusLength", pki::CAsn1Integer(modulusLength));
    EncodeKeyInfo(view, keyInfo);
    view.PackComponents();
    return view.Encode();
}

// The member templates are defined in this source file only, so the two instantiations here are
// what other sources link against. A further value type needs an RSAKeyView specialization and a
// line here.
template struct RSAKeyAttributes<CPath>;
template struct RSAKeyAttributes<CObjectValue>;

// Like the RSA record but without a modulus length; only the key information is optional.
PublicDHKeyAttributes::PublicDHKeyAttributes(const Bytes& der)
{
    const CAsn1PublicDHKeyAttributes view{pki::CAsn1Value(der)};
    value = CObjectValue(view.Component("value").Encode());
    keyInfo = OptionalKeyInfoOf(view.Component("keyInfo"));
}

Bytes PublicDHKeyAttributes::Encode() const
{
    CAsn1PublicDHKeyAttributes view;
    view.SetComponent("value", pki::CAsn1Value(value.Encode()));
    EncodeKeyInfo(view, keyInfo);
    view.PackComponents();
    return view.Encode();
}

// The base class takes the complete DER first, then the class attributes are cut out of the same
// bytes for the fields common to all keys.
CKeyObject::CKeyObject(const Bytes& der)
    : CCIO(der), m_key(detail::LayerRecord<CommonKeyAttributes>(ClassAttributesOf(der)))
{
}

// Adds the subclass level, which is where private and public keys begin to differ.
CPrivateKeyObject::CPrivateKeyObject(const Bytes& der)
    : CKeyObject(der),
      m_private(detail::LayerRecord<CommonPrivateKeyAttributes>(SubClassAttributesOf(der)))
{
}

CPublicKeyObject::CPublicKeyObject(const Bytes& der)
    : CKeyObject(der),
      m_public(detail::LayerRecord<CommonPublicKeyAttributes>(SubClassAttributesOf(der)))
{
}

// The type attributes form the innermost level and are decoded last, after the base constructors
// have accepted the outer ones.
CPrivateRSAKeyObject::CPrivateRSAKeyObject(const Bytes& der)
    : CPrivateKeyObject(der), m_rsa(detail::LayerRecord<PrivateRSAKeyAttributes>(TypeAttributesOf(der)))
{
}

CPublicRSAKeyObject::CPublicRSAKeyObject(const Bytes& der)
    : CPublicKeyObject(der), m_rsa(detail::LayerRecord<PublicRSAKeyAttributes>(TypeAttributesOf(der)))
{
}

CPublicDHKeyObject::CPublicDHKeyObject(const Bytes& der)
    : CPublicKeyObject(der), m_dh(detail::LayerRecord<PublicDHKeyAttributes>(TypeAttributesOf(der)))
{
}

} // namespace iso
