// vrlCPKCS12: installs a key pair with its certificate from a PKCS#12
// message, or a bare certificate, into a new key container of a CryptoAPI
// provider (by default the card provider).
//
// Texts: file, container, provider and reader are UTF-16; the password is a
// narrow (UTF-8) text as OpenSSL takes it, null for none; the base64 text is
// narrow. container, provider and reader may be null. Results: 0 installed;
// the library's own failures are 0x80040000 | Win32 error (see kResult*);
// E_POINTER; 8 when a name could not be allocated; otherwise the failing
// PC/SC or CryptoAPI error unchanged.
#pragma once

#include "win/types.h"

extern "C" {

HRESULT InstallP12File(const WCHAR* file, const char* password, const WCHAR* container, const WCHAR* provider,
                       const WCHAR* reader);
HRESULT InstallP12Binary(const BYTE* data, DWORD length, const char* password, const WCHAR* container,
                         const WCHAR* provider, const WCHAR* reader);
HRESULT InstallP12Base64(const char* base64, const char* password, const WCHAR* container, const WCHAR* provider,
                         const WCHAR* reader);
HRESULT InstallRawCertificate(const BYTE* certificate, DWORD length, const WCHAR* container, const WCHAR* provider,
                              const WCHAR* reader);

using PFN_InstallP12File = decltype(&InstallP12File);
using PFN_InstallP12Binary = decltype(&InstallP12Binary);
using PFN_InstallP12Base64 = decltype(&InstallP12Base64);
using PFN_InstallRawCertificate = decltype(&InstallRawCertificate);

} // extern "C"

namespace pkcs12 {

// 0x80040000 combined with a Win32 error number.
constexpr HRESULT LibraryResult(DWORD error) { return static_cast<HRESULT>(0x80040000u | (error & 0xFFFFu)); }

constexpr HRESULT kResultFileNotFound = LibraryResult(2);   // 0x80040002
constexpr HRESULT kResultNoMemory = LibraryResult(8);       // 0x80040008
constexpr HRESULT kResultBadData = LibraryResult(13);       // 0x8004000D
constexpr HRESULT kResultBadPassword = LibraryResult(86);   // 0x80040056

inline constexpr char16_t kDefaultProvider[] = u"Vorlent Cryptographic Service Provider";

} // namespace pkcs12
