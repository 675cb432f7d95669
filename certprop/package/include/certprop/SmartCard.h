// The card in one reader as the package sees it: through PC/SC and the
// cryptographic provider registered for its card type. It exports the
// certificates of its containers' keys into the current user's stores and
// deletes them again.
#pragma once

#include "certprop/Options.h"
#include "certprop/SCardAPI.h"
#include "crypt/crypt.h"
#include "scu/Strings.h"
#include "win/types.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class CSmartCard {
public:
    // Reads the card's provider and container names; keeps the options it uses.
    explicit CSmartCard(LPCWSTR readerName, std::shared_ptr<CCertPropOptions> options = SharedCertPropOptions());
    virtual ~CSmartCard();
    CSmartCard(const CSmartCard&) = delete;
    CSmartCard& operator=(const CSmartCard&) = delete;

    // Deletes from the user's "My" store the certificates this object exported
    // (by SHA-1) whose key provider is one of SmartCardCSPs and whose container
    // is one of the card's; the last error met, or 0.
    virtual DWORD DeleteCertificates();
    // Every container's exchange key, then its signature key; the last error met, or 0.
    virtual DWORD ExportCertificates();

    void RetrieveCardInformation(LPCWSTR readerName);
    void RetrieveContainerNames(LPCWSTR readerName);
    // The certificate of the key; 0 or the error that stopped it.
    DWORD ExportCertificate(const std::string& containerName, HCRYPTKEY key, DWORD keySpec);
    // Roots (self-signed) to "Root", other CA certificates to "CA", the rest
    // to "My" bound to the container and key spec; 0 or the store's error.
    DWORD ExportCertificate(const std::string& containerName, const BYTE* certificate, DWORD length, DWORD keySpec);

    // Subject and issuer common names are equal in length and bytes.
    static bool IsSelfSignedByName(const scu::Blob& der);
    // Self-named, and its signature verifies under its own public key.
    static bool IsSelfSigned(const scu::Blob& der);

    const std::optional<std::u16string>& ProviderName() const { return m_provider; }
    const std::set<std::string>& ContainerNames() const { return m_containers; }

private:
    std::u16string Provider() const;
    DWORD Flags() const { return m_options ? m_options->Flags : 0x40; }

    std::shared_ptr<CCertPropOptions> m_options;
    BYTE m_atr[36] = {};
    DWORD m_atrLength = 0;
    std::u16string m_cardTypes;           // a multi-string
    std::optional<std::u16string> m_provider;
    std::u16string m_prefix;              // "\\.\<reader>"
    std::set<std::string> m_containers;
    std::set<scu::Blob> m_exported;       // SHA-1 of the certificates read from the card
    CSCardAPI m_api;
};

// The maker's provider, used when none is found for the card.
inline constexpr char16_t kMakerProvider[] = u"Vorlent Cryptographic Service Provider";
