// A CryptoAPI provider context for the suite's software cryptography.
#pragma once

#include "crypt/crypt.h"

#include <string>

class CCryptProvider {
public:
    // Acquires a PROV_RSA_FULL context on the Enhanced provider, else on the
    // Base provider. On Windows 95, 98, Me and NT 4 and before it opens a new
    // temporary key set "KSMSCU-<uuid>", elsewhere no key set. Failures raise
    // scu::OsException.
    CCryptProvider();
    // Releases the context and deletes the temporary key set, if any.
    ~CCryptProvider();

    CCryptProvider(const CCryptProvider&) = delete;
    CCryptProvider& operator=(const CCryptProvider&) = delete;

    HCRYPTPROV Handle() const { return m_provider; }
    operator HCRYPTPROV() const { return m_provider; }

    // The name of the provider that opened.
    const std::string& ProviderName() const { return m_providerName; }
    bool HasTemporaryKeySet() const { return m_temporaryKeySet; }

private:
    HCRYPTPROV m_provider = 0;
    std::string m_providerName;
    bool m_temporaryKeySet = false;
};
