// The CryptoAPI functions the suite calls, as software providers of its own.
//
// Two providers of type PROV_RSA_FULL answer to the names MS_ENHANCED_PROV_A
// and MS_DEF_PROV_A (the latter is the default). The file "crypt/providers"
// under videvov::RootDir(), when present, lists the installed providers, one
// name a line; without it both are installed.
//
// Key sets are folders under RootDir()/crypt/keysets, shared by both
// providers; they hold no keys (keys live as long as their handle), so that
// CryptGetUserKey answers NTE_NO_KEY and CryptSignHash NTE_NO_KEY there.
//
// Any other provider is a library registered under HKLM
// "SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name>" with the
// values "Image Path" (a suite library name, loaded through win/module.h)
// and "Type" (DWORD). Its entry points (crypt/provider.h) take the calls on
// its contexts and keys; hashes stay here, and CryptSignHash hands the
// provider the hash's algorithm and value. A library or entry that cannot be
// loaded gives NTE_PROV_DLL_NOT_FOUND, another registered type
// NTE_PROV_TYPE_NO_MATCH, a name neither built in nor registered
// NTE_KEYSET_NOT_DEF. A loaded library stays loaded for the process's life.
//
// Symmetric keys (CALG_DES, CALG_3DES_112, CALG_3DES) keep their chaining
// state between calls: a chain starts from the key's IV (KP_IV) at the first
// CryptEncrypt or CryptDecrypt after the key was made or after a final call.
// Setting KP_IV does not restart a running chain. Final = TRUE adds (encrypt)
// or checks and strips (decrypt) one PKCS #5 block and ends the chain, also
// when the padding check fails; Final = FALSE needs whole blocks and does
// neither. A key or hash handle is used by one thread at a time.
//
// Every function returns TRUE or FALSE and sets the last error on failure.
// Variable-length outputs follow the usual rule: a null buffer asks for the
// length, a short one fails with ERROR_MORE_DATA and the length needed.
#pragma once

#include "win/types.h"

#include <cstdint>

using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using ALG_ID = unsigned int;

inline constexpr char MS_DEF_PROV_A[] = "Microsoft Base Cryptographic Provider v1.0";
inline constexpr char MS_ENHANCED_PROV_A[] = "Microsoft Enhanced Cryptographic Provider v1.0";

constexpr DWORD PROV_RSA_FULL = 1;

// CryptAcquireContext flags.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_SILENT = 0x00000040;

// CryptGetProvParam parameters and flags.
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_VERSION = 5;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_ENUMALGS_EX = 22;
constexpr DWORD CRYPT_FIRST = 1;

struct PROV_ENUMALGS_EX {
    ALG_ID aiAlgid;
    DWORD dwDefaultLen;
    DWORD dwMinLen;
    DWORD dwMaxLen;
    DWORD dwProtocols;
    DWORD dwNameLen;
    CHAR szName[20];
    DWORD dwLongNameLen;
    CHAR szLongName[40];
};

// Key specifications and algorithms.
constexpr ALG_ID AT_KEYEXCHANGE = 1;
constexpr ALG_ID AT_SIGNATURE = 2;
constexpr ALG_ID CALG_MD2 = 0x8001;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_DES = 0x6601;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_3DES_112 = 0x6609;

// CryptGenKey and CryptImportKey flags; the upper 16 bits of CryptGenKey's
// flags give the RSA modulus length in bits (0: 1024).
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;

// Key blobs. Every blob starts with a BLOBHEADER.
//  SIMPLEBLOB (a symmetric key in the clear): BLOBHEADER, a DWORD 0, then the
//    key bytes least significant first (8, 16 or 24 bytes).
//  SIMPLEBLOB (a wrapped key): BLOBHEADER, the DWORD CALG_RSA_KEYX, then a
//    PKCS #1 type 2 block holding the key, raised to the public exponent of an
//    RSA key-exchange pair, least significant byte first (the modulus's
//    length). CryptImportKey unwraps it with the pair named as publicKey, or
//    with none named, the context's pair: the last CALG_RSA_KEYX pair
//    imported or generated in that context, held until it is released.
//  PRIVATEKEYBLOB: BLOBHEADER, RSAPUBKEY (magic RSA2_MAGIC), then, each least
//    significant byte first, the modulus (bitlen/8 bytes), prime1, prime2,
//    exponent1, exponent2, coefficient (bitlen/16 bytes each) and the private
//    exponent (bitlen/8 bytes).
//  PUBLICKEYBLOB: BLOBHEADER, RSAPUBKEY (magic RSA1_MAGIC), then the modulus
//    (bitlen/8 bytes, least significant byte first).
constexpr BYTE SIMPLEBLOB = 0x1;
constexpr BYTE PUBLICKEYBLOB = 0x6;
constexpr BYTE PRIVATEKEYBLOB = 0x7;
constexpr BYTE CUR_BLOB_VERSION = 2;
constexpr DWORD RSA1_MAGIC = 0x31415352; // "RSA1"
constexpr DWORD RSA2_MAGIC = 0x32415352; // "RSA2"

struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};

struct RSAPUBKEY {
    DWORD magic;
    DWORD bitlen;
    DWORD pubexp;
};

// CryptSetKeyParam parameters and cipher modes.
constexpr DWORD KP_IV = 1;
constexpr DWORD KP_MODE = 4;
constexpr DWORD KP_CERTIFICATE = 26; // the key's certificate, DER
constexpr DWORD CRYPT_MODE_CBC = 1;
constexpr DWORD CRYPT_MODE_ECB = 2;

// CryptGetHashParam parameters.
constexpr DWORD HP_HASHVAL = 2;

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                          DWORD providerType, DWORD flags);
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                          DWORD providerType, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD dataLength, HCRYPTKEY publicKey,
                    DWORD flags, HCRYPTKEY* key);
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                    DWORD* dataLength);
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptDestroyKey(HCRYPTKEY key);
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength, DWORD bufferLength);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength);

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);
// Signs the hash's value with the key pair of keySpec of the hash's provider
// (the description is not used); the hash is finished.
BOOL CryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR description, DWORD flags, BYTE* signature,
                    DWORD* signatureLength);
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags, BYTE* signature,
                    DWORD* signatureLength);

// Only CALG_3DES with flags 0, from a SHA-1 hash (which it finishes): the key
// is the first 24 bytes of SHA-1(0x36 * 64 ^ H) || SHA-1(0x5C * 64 ^ H) for
// the hash value H, with the default CBC mode and zero IV.
BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags,
                    HCRYPTKEY* key);
