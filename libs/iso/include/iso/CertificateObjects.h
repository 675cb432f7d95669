// Certificate objects of the CDF: X.509 certificates with their class layer.
#pragma once

#include "iso/Cio.h"

#include <string>
#include <vector>

namespace iso {

// Both times are 14 digits YYYYMMDDHHMMSS, empty when absent.
struct Validity {
    std::string notBefore;
    std::string notAfter;
};

// CommonCertificateAttributes; identifier and certHash are neither read nor written.
struct CommonCertificateAttributes {
    CommonCertificateAttributes() = default;
    explicit CommonCertificateAttributes(const Bytes& der);
    // The validity is written only when both times are set, as GeneralizedTimes.
    Bytes Encode() const;

    Bytes iD;
    bool authority = false;
    CUsage trustedUsage;
    std::vector<CCredentialIdentifier> identifiers;
    iso::Validity validity;
};

// X509CertificateAttributes; subject, issuer and serialNumber are DER, empty when absent.
struct X509CertificateAttributes {
    X509CertificateAttributes() = default;
    explicit X509CertificateAttributes(const Bytes& der);
    Bytes Encode() const;

    CObjectValue value;
    Bytes subject;
    Bytes issuer;  // with the universal SEQUENCE tag
    Bytes serialNumber;
};

class CCertificateObject : public CCIO {
public:
    CCertificateObject() = default;
    explicit CCertificateObject(const Bytes& der);

    Bytes EncodeClassAttributes() const override { return m_certificate->Encode(); }

    bool Authority() const { return m_certificate->authority; }
    iso::Validity Validity() const { return m_certificate->validity; }
    void SetValidity(const iso::Validity& validity) { m_certificate->validity = validity; }

private:
    CDeepPtr<CommonCertificateAttributes> m_certificate;
};

// x509Certificate, the untagged alternative of the CDF.
class CX509CertificateObject : public CCertificateObject {
public:
    CX509CertificateObject() = default;
    explicit CX509CertificateObject(const Bytes& der);

    // The class has no subclass layer.
    Bytes EncodeSubClassAttributes() const override { return {}; }
    Bytes EncodeTypeAttributes() const override { return m_x509->Encode(); }
    int ChoiceTag() const override { return -1; }

    // Any alternative; a Path names the certificate file.
    CObjectValue Value() const { return m_x509->value; }
    Bytes Subject() const { return m_x509->subject; }
    Bytes Issuer() const { return m_x509->issuer; }
    // The DER of the INTEGER.
    Bytes SerialNumber() const { return m_x509->serialNumber; }

private:
    CDeepPtr<X509CertificateAttributes> m_x509;
};

} // namespace iso
