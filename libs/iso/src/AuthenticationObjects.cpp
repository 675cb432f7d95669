/*
 * Decodes and encodes the attributes of authentication objects, passwords in particular. An
 * object's DER is made of layers, and each constructor hands the complete DER to its base class,
 * then extracts only the layer it is responsible for. The attribute records work through schema
 * views, with -1, an empty value or a separate flag marking an optional component as absent.
 */
#include "iso/AuthenticationObjects.h"

#include "CioCodec.h"
#include "CioLayer.h"
#include "iso/Errors.h"

namespace iso {

CommonAuthenticationObjectAttributes::CommonAuthenticationObjectAttributes(const Bytes& der)
{
    const CAsn1CommonAuthenticationObjectAttributes view{pki::CAsn1Value(der)};
    const pki::CAsn1Value& id = view.Component("authId");
    if (IsPresent(id))
        authId = pki::CAsn1OctetString(id).Bytes();
    authReference = detail::OptionalIntOf(view.Component("authReference"));
    seIdentifier = detail::OptionalIntOf(view.Component("seIdentifier"));
}

// Writes only what is set. The value -1 stands for absent in both integers, so 0 is a real
// reference and is written.
Bytes CommonAuthenticationObjectAttributes::Encode() const
{
    CAsn1CommonAuthenticationObjectAttributes view;
    if (!authId.empty())
        view.SetComponent("authId", pki::CAsn1OctetString(authId));
    if (authReference != -1)
        view.SetComponent("authReference", pki::CAsn1Integer(authReference));
    if (seIdentifier != -1)
        view.SetComponent("seIdentifier", pki::CAsn1Integer(seIdentifier));
    view.PackComponents();
    return view.Encode();
}

PasswordAttributes::PasswordAttributes(const Bytes& der)
{
    const CAsn1PasswordAttributes view{pki::CAsn1Value(der)};
    pwdFlags = detail::MaskOf(view.Component("pwdFlags"));
    pwdType = pki::CAsn1Enumerated(view.Component("pwdType")).ToInt();
    minLength = detail::IntOf(view.Component("minLength"));
    storedLength = detail::IntOf(view.Component("storedLength"));
    maxLength = detail::OptionalIntOf(view.Component("maxLength"));
    pwdReference = detail::IntOf(view.Component("pwdReference"));
    const pki::CAsn1Value& pad = view.Component("padChar");
    // The padding must be exactly one byte; an empty or longer string raises ccBadData. Presence
    // is kept in hasPadChar because every byte value, 00 and FF included, is a possible padding
    // character and none is left over to mean "absent".
    if (IsPresent(pad)) {
        const Bytes padding = pki::CAsn1OctetString(pad).Bytes();
        if (padding.size() != 1)
            throw Exception(ccBadData);
        padChar = padding[0];
        hasPadChar = true;
    }
    lastPasswordChange = detail::OptionalTimeOf(view.Component("lastPasswordChange"));
    const pki::CAsn1Value& file = view.Component("path");
    if (IsPresent(file))
        path = CPath(file.Encode());
}

Bytes PasswordAttributes::Encode() const
{
    CAsn1PasswordAttributes view;
    // Flags, type, the minimum and stored lengths and the reference are written unconditionally,
    // even when 0; the other components depend on their absence markers.
    view.SetComponent("pwdFlags", BitStringFromFlags(static_cast<std::uint32_t>(pwdFlags)));
    view.SetComponent("pwdType", pki::CAsn1Enumerated(pwdType));
    view.SetComponent("minLength", pki::CAsn1Integer(minLength));
    view.SetComponent("storedLength", pki::CAsn1Integer(storedLength));
    if (maxLength != -1)
        view.SetComponent("maxLength", pki::CAsn1Integer(maxLength));
    view.SetComponent("pwdReference", pki::CAsn1Integer(pwdReference));
    if (hasPadChar)
        view.SetComponent("padChar", pki::CAsn1OctetString(Bytes{padChar}));
    if (!lastPasswordChange.empty())
        view.SetComponent("lastPasswordChange", pki::CAsn1GeneralizedTime(lastPasswordChange));
    if (!path.IsEmpty())
        view.SetComponent("path", pki::CAsn1Value(path.Encode()));
    view.PackComponents();
    return view.Encode();
}

// The base class is built from the same DER before the class attributes are extracted into this
// layer's record.
CAuthenticationObject::CAuthenticationObject(const Bytes& der)
    : CCIO(der),
      m_authentication(
          detail::LayerRecord<CommonAuthenticationObjectAttributes>(ClassAttributesOf(der)))
{
}

// Adds the innermost layer: the base constructors have already taken the common and class
// attributes, and the type attributes hold the password's own.
CPasswordObject::CPasswordObject(const Bytes& der)
    : CAuthenticationObject(der),
      m_password(detail::LayerRecord<PasswordAttributes>(TypeAttributesOf(der)))
{
}

} // namespace iso
