// The certificate store functions the suite calls.
//
// System stores keep their certificates under videvov::RootDir():
//   certstore/machine/<store>/            the local machine's stores (root writes)
//   certstore/users/<uid>/<store>/        the current user's stores
// Store names compare without case ("My" is the folder "MY"). Each certificate
// is "<SHA-1 in hex>.cer" (its DER) with "<SHA-1 in hex>.prop" beside it (its
// properties, one "id=hex" line each). Writers hold an exclusive lock on the
// store's ".lock" file and replace each file whole (temp file and rename), so
// that two processes writing one store lose nothing. A store handle reads the
// folder when it is opened; its changes go to the folder at once.
//
// Every function returning BOOL sets the last error on failure; variable-length
// outputs follow the usual rule (a null buffer asks for the length, a short
// one fails with ERROR_MORE_DATA and the length needed).
#pragma once

#include "crypt/crypt.h"
#include "win/types.h"

#include <cstdint>

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = std::uintptr_t;

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;

struct CRYPT_BIT_STRING_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_STRING_BLOB PublicKey;
};

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

// SerialNumber is least significant byte first; Issuer and Subject are DER.
struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_STRING_BLOB IssuerUniqueId;
    CRYPT_BIT_STRING_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
using PCERT_ENHKEY_USAGE = CERT_ENHKEY_USAGE*;

struct CERT_BASIC_CONSTRAINTS2_INFO {
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
};

struct CRYPT_OID_INFO {
    DWORD cbSize;
    LPCSTR pszOID;
    LPCWSTR pwszName;
    DWORD dwGroupId;
    DWORD dwValue;
    CRYPT_DATA_BLOB ExtraInfo;
};
using PCCRYPT_OID_INFO = const CRYPT_OID_INFO*;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// Store providers (CertOpenStore's first argument).
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(2)))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(10)))

// CertOpenStore flags: the location of a system store, and how to open it.
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;

constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x00000001;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x00000002;

// Add dispositions. A store holds one certificate per SHA-1 hash: ADD_ALWAYS
// replaces an equal certificate as REPLACE_EXISTING does.
constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;

// Properties. KEY_PROV_INFO takes and gives a CRYPT_KEY_PROV_INFO, the others
// a CRYPT_DATA_BLOB when set and bytes when read; SHA1_HASH is computed.
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_ENHKEY_USAGE_PROP_ID = 9;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

// CertFindCertificateInStore types.
constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x00010000;
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x00020007;
constexpr DWORD CERT_FIND_SUBJECT_STR_W = 0x00080007;

// CertGetNameString types and flags.
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// CertGetEnhancedKeyUsage flags.
constexpr DWORD CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG = 0x2;
constexpr DWORD CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG = 0x4;

// Structure types of CryptEncodeObject and CryptDecodeObjectEx.
#define X509_KEY_USAGE (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(14)))
#define X509_BASIC_CONSTRAINTS2 (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(15)))
#define X509_ENHANCED_KEY_USAGE (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(36)))
constexpr DWORD CRYPT_DECODE_ALLOC_FLAG = 0x8000;

// CryptFindOIDInfo keys and groups.
constexpr DWORD CRYPT_OID_INFO_OID_KEY = 1;
constexpr DWORD CRYPT_ENHKEY_USAGE_OID_GROUP_ID = 7;

inline constexpr char szOID_RSA_RSA[] = "1.2.840.113549.1.1.1";
inline constexpr char szOID_BASIC_CONSTRAINTS2[] = "2.5.29.19";
inline constexpr char szOID_KEY_USAGE[] = "2.5.29.15";
inline constexpr char szOID_ENHANCED_KEY_USAGE[] = "2.5.29.37";
inline constexpr char szOID_COMMON_NAME[] = "2.5.4.3";
inline constexpr char szOID_ORGANIZATION_NAME[] = "2.5.4.10";
inline constexpr char szOID_PKIX_KP_SERVER_AUTH[] = "1.3.6.1.5.5.7.3.1";
inline constexpr char szOID_PKIX_KP_CLIENT_AUTH[] = "1.3.6.1.5.5.7.3.2";
inline constexpr char szOID_PKIX_KP_CODE_SIGNING[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char szOID_PKIX_KP_EMAIL_PROTECTION[] = "1.3.6.1.5.5.7.3.4";
inline constexpr char szOID_KP_SMARTCARD_LOGON[] = "1.3.6.1.4.1.311.20.2.2";
inline constexpr char szOID_ENROLLMENT_AGENT[] = "1.3.6.1.4.1.311.20.2.1";
inline constexpr char szOID_KP_KEY_RECOVERY_AGENT[] = "1.3.6.1.4.1.311.21.6";

HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV_LEGACY provider,
                         DWORD flags, const void* para);
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY provider, LPCSTR storeName);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR storeName);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// Called once per system store of a location with its name (a wide string);
// storeInfo and reserved are null. FALSE stops the listing.
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* systemStore, DWORD flags, void* storeInfo,
                                            void* reserved, void* arg);
// The system stores of the location in flags (CERT_SYSTEM_STORE_CURRENT_USER
// or _LOCAL_MACHINE; locationPara must be null): the standard names, then
// the other stores whose folders exist (their folder names). FALSE with the
// last error ERROR_INVALID_PARAMETER for another location, and FALSE when
// the callback stopped the listing.
BOOL CertEnumSystemStore(DWORD flags, void* locationPara, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback);

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded,
                                            DWORD encodedLength);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// Both free `previous` (when not null) and give the next context, or null with
// CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags,
                                          DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous);

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD encodedLength, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext);
// Frees the context, also when it fails.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);

// A null `data` removes the property.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, DWORD flags,
                                       const void* data);
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId, void* data,
                                       DWORD* dataLength);

PCERT_EXTENSION CertFindExtension(LPCSTR objectId, DWORD extensionCount, CERT_EXTENSION* extensions);
DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara,
                         LPWSTR name, DWORD nameLength);
// FALSE with last error 0 when the certificate has no keyUsage extension.
BOOL CertGetIntendedKeyUsage(DWORD encodingType, PCERT_INFO info, BYTE* keyUsage,
                             DWORD keyUsageLength);
// Flags 0: the usages of both the extension and the property (their
// intersection when both are there). Neither: no usages, last error
// CRYPT_E_NOT_FOUND, result TRUE.
BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, PCERT_ENHKEY_USAGE usage,
                             DWORD* usageLength);

BOOL CryptEncodeObject(DWORD encodingType, LPCSTR structType, const void* structInfo, BYTE* encoded,
                       DWORD* encodedLength);
// With CRYPT_DECODE_ALLOC_FLAG `structInfo` receives a block to free with LocalFree.
BOOL CryptDecodeObjectEx(DWORD encodingType, LPCSTR structType, const BYTE* encoded,
                         DWORD encodedLength, DWORD flags, void* decodePara, void* structInfo,
                         DWORD* structLength);
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD keyType, const void* key, DWORD groupId);

void* LocalFree(void* memory);

// An rsaEncryption key (the certificate's subject public key info) imported
// into the provider as a PUBLICKEYBLOB with CALG_RSA_KEYX; another algorithm
// gives NTE_BAD_ALGID, a key that does not decode CRYPT_E_ASN1_BADTAG, and
// the provider's import its own errors.
BOOL CryptImportPublicKeyInfo(HCRYPTPROV provider, DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info,
                              HCRYPTKEY* key);
