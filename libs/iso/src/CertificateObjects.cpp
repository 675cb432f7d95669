/*
 * Decodes and encodes the certificate layers of a CIO: the attributes shared by certificates and
 * those of an X.509 certificate. Each record constructor wraps its DER in a schema view and copies
 * out the components that are there; each Encode does the reverse and ends with PackComponents and
 * Encode on the view. The two object classes hand the same whole CIO encoding to their base and to
 * their own layer, so each level cuts its part from the full bytes.
 */
#include "iso/CertificateObjects.h"

#include "CioCodec.h"
#include "CioLayer.h"

namespace iso {
namespace {

// Both bounds of a validity are written under this tag, whatever time type they had when decoded.
constexpr std::uint32_t kGeneralizedTime = 24;

iso::Validity ValidityOf(const pki::CAsn1Value& component)
{
    const CAsn1Validity view(component);
    return {pki::CAsn1Time(view.Component("notBefore")).Text(),
            pki::CAsn1Time(view.Component("notAfter")).Text()};
}

CAsn1Validity ValidityView(const iso::Validity& validity)
{
    CAsn1Validity view;
    view.SetComponent("notBefore", pki::CAsn1Time(kGeneralizedTime, validity.notBefore));
    view.SetComponent("notAfter", pki::CAsn1Time(kGeneralizedTime, validity.notAfter));
    view.PackComponents();
    return view;
}

} // namespace

// An absent optional component leaves its member at the default. authority needs no presence check
// because its schema row carries a default of FALSE.
CommonCertificateAttributes::CommonCertificateAttributes(const Bytes& der)
{
    const CAsn1CommonCertificateAttributes view{pki::CAsn1Value(der)};
    iD = pki::CAsn1OctetString(view.Component("iD")).Bytes();
    authority = pki::CAsn1Boolean(view.Component("authority")).Value();
    const pki::CAsn1Value& usage = view.Component("trustedUsage");
    if (IsPresent(usage))
        trustedUsage = CUsage(usage.Encode());
    const pki::CAsn1Value& ids = view.Component("identifiers");
    if (IsPresent(ids))
        identifiers = detail::ListOf<CCredentialIdentifier>(ids);
    const pki::CAsn1Value& times = view.Component("validity");
    if (IsPresent(times))
        validity = ValidityOf(times);
}

Bytes CommonCertificateAttributes::Encode() const
{
    CAsn1CommonCertificateAttributes view;
    view.SetComponent("iD", pki::CAsn1OctetString(iD));
    view.SetComponent("authority", pki::CAsn1Boolean(authority));
    if (!trustedUsage.IsEmpty())
        view.SetComponent("trustedUsage", pki::CAsn1Value(trustedUsage.Encode()));
    if (!identifiers.empty())
        view.SetComponent("identifiers", detail::SequenceOf(identifiers));
    // A half-open period cannot be expressed: when either bound is empty the whole validity is
    // left out.
    if (!validity.notBefore.empty() && !validity.notAfter.empty())
        view.SetComponent("validity", ValidityView(validity));
    view.PackComponents();
    return view.Encode();
}

X509CertificateAttributes::X509CertificateAttributes(const Bytes& der)
{
    const CAsn1X509CertificateAttributes view{pki::CAsn1Value(der)};
    value = CObjectValue(view.Component("value").Encode());
    subject = detail::OptionalDerOf(view.Component("subject"));
    // The issuer sits under the context tag [0], unlike subject, so it goes through CAsn1Sequence
    // instead of being copied as it stands.
    const pki::CAsn1Value& issuerName = view.Component("issuer");
    if (IsPresent(issuerName))
        issuer = pki::CAsn1Sequence(issuerName).Encode();
    const pki::CAsn1Value& serial = view.Component("serialNumber");
    if (IsPresent(serial))
        serialNumber = pki::CAsn1Integer(serial).Encode();
}

// subject, issuer and serialNumber hold complete DER, tag and length included, and empty bytes
// mean that the component is left out. value is set in every case because its row is mandatory.
Bytes X509CertificateAttributes::Encode() const
{
    CAsn1X509CertificateAttributes view;
    view.SetComponent("value", pki::CAsn1Value(value.Encode()));
    detail::SetUnlessEmpty(view, "subject", subject);
    detail::SetUnlessEmpty(view, "issuer", issuer);
    detail::SetUnlessEmpty(view, "serialNumber", serialNumber);
    view.PackComponents();
    return view.Encode();
}

CCertificateObject::CCertificateObject(const Bytes& der)
    : CCIO(der),
      m_certificate(detail::LayerRecord<CommonCertificateAttributes>(ClassAttributesOf(der)))
{
}

CX509CertificateObject::CX509CertificateObject(const Bytes& der)
    : CCertificateObject(der),
      m_x509(detail::LayerRecord<X509CertificateAttributes>(TypeAttributesOf(der)))
{
}

} // namespace iso
