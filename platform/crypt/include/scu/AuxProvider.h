// Provider helpers of the card I/O library's utility part.
#pragma once

#include "crypt/crypt.h"
#include "scu/SecureArray.h"

namespace scu {

// Acquires a context without a key set (CRYPT_VERIFYCONTEXT added to flags)
// of type PROV_RSA_FULL on the named provider. Failure: scu::OsException with
// the last error.
void SelectAuxProvider(HCRYPTPROV* provider, const char* providerName, DWORD flags);

// A SIMPLEBLOB for a DES-family algorithm (CALG_DES, CALG_3DES_112,
// CALG_3DES) that CryptImportKey takes without an import key: a 12-byte
// header, then a fresh random key from the provider, least significant byte
// first. Callers may overwrite the key bytes before importing. Failure:
// scu::OsException (NTE_BAD_ALGID for another algorithm, the last error when
// the provider gives no random bytes).
SecureArray<BYTE> SecureGenerateRawKeyBlob(HCRYPTPROV provider, ALG_ID algorithm);

} // namespace scu
