// What the store and the object functions share.
#pragma once

#include "Certificate.h"

#include "certstore/certstore.h"

#include "scu/OsException.h"

#include <openssl/types.h>

#include <optional>
#include <string>

namespace videvov::certstore {

// Throws the error as an scu::OsException.
[[noreturn]] inline void Fail(DWORD error) { throw scu::OsException(static_cast<unsigned long>(error)); }
[[noreturn]] inline void Fail(HRESULT error) { Fail(static_cast<DWORD>(error)); }

// An OID in its dotted form, empty when it has none.
std::string OidText(const ASN1_OBJECT* object);

// Copies a variable-length result by the usual rule; false with the last
// error set (ERROR_MORE_DATA) when the buffer is short.
bool CopyOut(const void* value, DWORD length, void* buffer, DWORD* bufferLength);

// CERT_KEY_PROV_INFO_PROP_ID as stored, and back as a self-contained structure.
scu::Blob EncodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
bool DecodeKeyProvInfo(const scu::Blob& stored, void* buffer, DWORD* bufferLength);

// A context's stored property and certificate; throws scu::OsException for
// an unknown context.
std::optional<scu::Blob> Property(PCCERT_CONTEXT context, DWORD propertyId);
const Certificate* CertificateOf(PCCERT_CONTEXT context);

} // namespace videvov::certstore
