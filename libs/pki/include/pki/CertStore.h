// Copying certificates into the current user's system certificate stores,
// with friendly names built in one of six forms.
#pragma once

#include "certstore/certstore.h"
#include "scu/Strings.h"

#include <string>

namespace pki {

class CCertStore {
public:
    // Opens the current user's system store of that name; failure:
    // scu::OsException with the last error.
    explicit CCertStore(const std::string& storeName);
    ~CCertStore();

    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;

    // Adds an end-entity certificate bound to its key container and provider
    // (PROV_RSA_FULL), named by the form ReadFriendlyNameType gives. Store,
    // context and property failures: scu::OsException.
    void AddCertificate(const scu::Blob& der, DWORD keySpec, const std::string& containerName,
                        const std::string& providerName, DWORD disposition);

    // Adds a CA certificate with the enhanced key usages server and client
    // authentication, code signing and e-mail protection. Its friendly name is
    // `friendlyName`, else its organizationName, else its commonName, else none.
    // A certificate already in the store is no error.
    void AddCaCertificate(const scu::Blob& der, const std::string& friendlyName);

private:
    HCERTSTORE m_store;
};

// HKLM "SOFTWARE\Vorlent\Videvov\CertProp" "FriendlyNameType"; 2 when missing.
DWORD ReadFriendlyNameType();

// The friendly name of `form` (0 to 5; any other is the commonName), or empty.
std::u16string BuildFriendlyName(PCCERT_CONTEXT context, DWORD form);

// Sets CERT_FRIENDLY_NAME_PROP_ID to BuildFriendlyName (nothing for an empty
// name); 0, or the last error of a failed property write.
DWORD SetFriendlyName(PCCERT_CONTEXT context, DWORD form);

// Frees the process-wide table of key-usage names (texts 13005 to 13014) that
// friendly names use; the next use builds it again. Safe beside other threads
// that build friendly names.
void ReleaseKeyUsageNames();

// True when a basicConstraints extension that decodes says cA.
bool IsCaCertificate(PCCERT_CONTEXT context);

// The subject attribute's text, empty when absent.
std::u16string GetCertNameAttribute(PCCERT_CONTEXT context, const char* oid);

} // namespace pki
