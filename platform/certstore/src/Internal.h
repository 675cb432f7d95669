// What the store and the object functions share.
#pragma once

#include "Certificate.h"

#include "certstore/certstore.h"

#include <optional>

namespace videvov::certstore {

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
