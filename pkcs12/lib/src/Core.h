// The import's parts: the private-key blob, base64 decoding, container names
// and the reader rule, and the installation steps.
#pragma once

#include "pkcs12/pkcs12.h"

#include "scu/SecureArray.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <optional>
#include <string>

namespace pkcs12 {

// The CryptoAPI PRIVATEKEYBLOB of an RSA key (CALG_RSA_KEYX): 20 + 9 x
// bitlen/16 bytes. E_POINTER for a key that is not RSA, kResultBadData for
// one the layout cannot carry (exponent wider than 32 bits, missing CRT
// values, a prime longer than half the modulus).
HRESULT PrivateKeyBlob(EVP_PKEY* key, scu::SecureBytes& blob);

// The base64 decoding of a text, through OpenSSL's memory and base64 BIOs
// with their default flags, into a zero-filled buffer of
// (length / 1024 + 1) x 1024 bytes read once. bufferSize tells that size.
HRESULT DecodeBase64(const char* text, scu::SecureBytes& decoded, std::size_t* bufferSize = nullptr);

// The name given to CryptAcquireContext, and whether the reader rule applies.
struct ContainerName {
    std::optional<std::u16string> name; // none: null, the provider chooses
    bool fullName = false;              // given as "\\.\reader\container"
    bool readerRule = false;
    std::u16string readerPart;          // "\\.\<reader>\" when a reader was given
};
ContainerName ResolveContainer(const WCHAR* container, const WCHAR* reader);

// More than one reader holding a card: SCARD_E_DUPLICATE_READER; a failing
// PC/SC call its error; no readers, or one card or none: 0.
HRESULT CheckSingleCardReader();

// Installs a decoded message.
HRESULT InstallPkcs12(PKCS12* message, const char* password, const WCHAR* container, const WCHAR* provider,
                      const WCHAR* reader);

// The decoded PKCS#12 message of some bytes, or null (kResultBadData).
HRESULT InstallBinary(const BYTE* data, DWORD length, const char* password, const WCHAR* container,
                      const WCHAR* provider, const WCHAR* reader);

HRESULT InstallCertificate(const BYTE* certificate, DWORD length, const WCHAR* container, const WCHAR* provider,
                           const WCHAR* reader);

// OpenSSL's legacy provider beside the default one, once per process.
void LoadOpenSslProviders();

} // namespace pkcs12
