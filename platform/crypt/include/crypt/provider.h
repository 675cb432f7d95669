// The entry points of a provider library, as CryptoAPI calls them.
//
// Each entry returns 0 or the error (an NTE_*, SCARD_* or Win32 code) that
// the Crypt* call then sets as the last error. The provider's handles are its
// own; CryptoAPI gives the caller handles of its own that stand for them.
// Arguments are those of the Crypt* call of the same name; a key entry also
// gets the provider handle its key was made on.
//
// CPAcquireContext gets the container name as given (may be null) and the
// flags unchanged; with CRYPT_DELETEKEYSET it leaves no context behind.
// CPSignHash gets the hash's algorithm and its value in place of the hash.
#pragma once

#include "crypt/crypt.h"

extern "C" {

using CPAcquireContextFn = DWORD (*)(HCRYPTPROV* provider, LPCSTR container, DWORD flags);
using CPReleaseContextFn = DWORD (*)(HCRYPTPROV provider, DWORD flags);
using CPGetProvParamFn = DWORD (*)(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength,
                                   DWORD flags);
using CPGetUserKeyFn = DWORD (*)(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);
using CPGetKeyParamFn = DWORD (*)(HCRYPTPROV provider, HCRYPTKEY key, DWORD param, BYTE* data,
                                  DWORD* dataLength, DWORD flags);
using CPSetKeyParamFn = DWORD (*)(HCRYPTPROV provider, HCRYPTKEY key, DWORD param, const BYTE* data,
                                  DWORD flags);
using CPImportKeyFn = DWORD (*)(HCRYPTPROV provider, const BYTE* data, DWORD dataLength,
                                HCRYPTKEY publicKey, DWORD flags, HCRYPTKEY* key);
using CPDestroyKeyFn = DWORD (*)(HCRYPTPROV provider, HCRYPTKEY key);
using CPSignHashFn = DWORD (*)(HCRYPTPROV provider, ALG_ID hashAlgorithm, const BYTE* hashValue,
                               DWORD hashLength, DWORD keySpec, DWORD flags, BYTE* signature,
                               DWORD* signatureLength);

} // extern "C"
