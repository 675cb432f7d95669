// A parsed certificate: the DER and the CERT_INFO that points into storage of its own.
#pragma once

#include "certstore/certstore.h"

#include "scu/Strings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace videvov::certstore {

class Certificate {
public:
    // Null for bytes that are not one DER certificate.
    static std::unique_ptr<Certificate> Parse(const scu::Blob& der);

    const scu::Blob& Der() const { return m_der; }
    CERT_INFO* Info() { return &m_info; }
    const CERT_INFO* Info() const { return &m_info; }
    // The SHA-1 hash of the DER, and its upper-case hex form.
    const scu::Blob& Hash() const { return m_hash; }
    std::string HashHex() const;

    // The text of the first attribute `oid` of the subject (or issuer), if any.
    std::optional<std::u16string> NameAttribute(const char* oid, bool issuer) const;
    // The name's attribute values, last first, joined by ", ".
    std::u16string SimpleName(bool issuer) const;

private:
    Certificate() = default;

    scu::Blob m_der;
    scu::Blob m_hash;
    CERT_INFO m_info{};
    // Storage CERT_INFO points into.
    scu::Blob m_serial;
    std::string m_signatureOid;
    std::string m_keyOid;
    scu::Blob m_issuer;
    scu::Blob m_subject;
    scu::Blob m_publicKey;
    std::vector<std::string> m_extensionOids;
    std::vector<scu::Blob> m_extensionValues;
    std::vector<CERT_EXTENSION> m_extensions;
};

scu::Blob Sha1(const scu::Blob& data);

} // namespace videvov::certstore
