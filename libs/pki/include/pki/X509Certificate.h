// The fields of a DER X.509 certificate that the middleware uses. The signature is not
// verified and algorithm identifiers are not looked at.
#pragma once

#include "pki/Asn1Object.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pki {

class CX509Certificate {
public:
    // The whole input must be one certificate.
    explicit CX509Certificate(const scu::Blob& der);

    // DER of the serialNumber INTEGER and of the issuer and subject Names.
    scu::Blob SerialNumber() const { return m_serialNumber.Encode(); }
    scu::Blob Issuer() const { return m_issuer.Encode(); }
    scu::Blob Subject() const { return m_subject.Encode(); }

    // 14 digits YYYYMMDDHHMMSS.
    std::string NotBefore() const;
    std::string NotAfter() const;

    // The RSA public key's INTEGER contents as stored, and without leading 00 bytes.
    scu::Blob RawModulus() const;
    scu::Blob RawPublicExponent() const;
    scu::Blob Modulus() const;
    scu::Blob PublicExponent() const;

    // The cA field of basicConstraints.
    bool IsCA() const { return m_isCA; }
    // Issuer and subject encode to the same bytes.
    bool IsSelfIssued() const { return m_isSelfIssued; }

    // Whether extendedKeyUsage lists the purpose; any problem answers false.
    bool HasExtendedKeyUsage(const std::string& oidText) const;
    // The keyUsage bits, the first named bit in bit 31: digitalSignature is 0x80000000.
    std::uint32_t KeyUsage() const;

    // The subject's commonName contents as they are.
    std::vector<std::string> CommonNames() const;
    // The subject's commonNames and the issuer's organizationNames, with BMPString and
    // four-byte strings converted to UTF-8 (and a 00 byte appended).
    std::vector<std::string> CommonNamesUtf8() const;
    std::vector<std::string> IssuerOrganizationNames() const;

private:
    std::string ValidityTime(std::size_t index) const;
    // The contents of the modulus and publicExponent INTEGERs.
    std::pair<scu::Blob, scu::Blob> RsaNumbers() const;
    std::vector<const CAsn1Object*> Extensions(const std::string& oidText) const;

    CAsn1Object m_certificate;
    CAsn1Object m_serialNumber;
    CAsn1Object m_issuer;
    CAsn1Object m_validity;
    CAsn1Object m_subject;
    CAsn1Object m_subjectPublicKeyInfo;
    CAsn1Object m_extensions;
    bool m_isCA = false;
    bool m_isSelfIssued = false;
};

} // namespace pki
