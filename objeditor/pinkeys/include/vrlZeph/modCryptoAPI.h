// modCryptoAPI: two-key triple-DES encryption of short blocks through
// CryptoAPI under a card master key held as 32 hex digits (K1 K2, used as
// K1 K2 K1).
//
// The master key is imported as a SIMPLEBLOB wrapped under an RSA pair whose
// exponents are all 1, so the blob's body is the plain PKCS #1 block. The
// pair is made at run time (a fresh 512-bit pair with its exponents set to
// 1) and lives in a verify context: no key set is opened or created.
//
// One module state for the process, used by one derivation at a time on
// the control's thread: AcquireContext, ImportExponentOfOne, then per key
// Create3DESSessionKey, EncryptData per block, DestroySessionKey; at the end
// DestroyExponentOfOne and ReleaseContext.
#pragma once

#include "crypt/crypt.h"
#include "scu/SecureArray.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vrlZeph::modCryptoAPI {

inline constexpr const char* kEnhancedProvider = "Microsoft Enhanced Cryptographic Provider v1.0";

// True when a context of the named provider (PROV_RSA_FULL) is open.
bool AcquireContext(const QString& sProvider);
// True when the exponent-of-one pair is imported into the context.
bool ImportExponentOfOne();
// Lengthens strhKey by its first 16 digits (K1 K2 K1, 48 digits), whether
// the import then succeeds or not, and imports it as the session key. A text
// that was not 32 hex digits (either case) imports nothing: false.
bool Create3DESSessionKey(QString& strhKey);
// Encrypts databyte with the session key (CBC, zero IV, PKCS #5 padding on
// the final block); databyte grows to the cipher text, which cipherResult
// receives as upper-case hex digits.
bool EncryptData(std::vector<std::uint8_t>& databyte, QString& cipherResult);
void DestroySessionKey();
void DestroyExponentOfOne();
void ReleaseContext();
// A byte from LowerBound to UpperBound, both included; error 6 outside 0..255.
std::uint8_t RandGenByte(std::int16_t UpperBound, std::int16_t LowerBound);

// The handles held, 0 when none (tests).
struct Handles {
    HCRYPTPROV context;
    HCRYPTKEY exponentOfOne;
    HCRYPTKEY session;
};
Handles CurrentHandles();

// The 76-byte SIMPLEBLOB of a 48-digit key text K1 K2 K1 (tests; the blob
// holds the key in the clear).
scu::SecureBytes SessionKeyBlob(const QString& strKey48);

} // namespace vrlZeph::modCryptoAPI
