// CryptDeriveKey for 3DES keys, built on the provider's own hash and import.
#include "crypt/crypt.h"

#include "Handles.h"

#include "scu/SecureArray.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <algorithm>

namespace {

constexpr DWORD kShaLength = 20;
constexpr DWORD kPadLength = 64;
constexpr DWORD kKeyLength = 24;

// SHA-1 of the 64-byte pad XORed with the hash value.
bool HashPad(HCRYPTPROV provider, const scu::SecureBytes& value, BYTE fill, BYTE* out)
{
    // Only as many leading bytes as the hash value has are changed; with 20, the other 44 keep the
    // fill. The value must not exceed 64 bytes, which the caller's length check ensures.
    scu::SecureBytes pad(kPadLength, fill);
    for (DWORD i = 0; i < value.size(); ++i)
        pad[i] ^= value[i];
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash))
        return false;
    DWORD length = kShaLength;
    bool done = CryptHashData(hash, pad.data(), kPadLength, 0)
                && CryptGetHashParam(hash, HP_HASHVAL, out, &length, 0);
    // Kept across CryptDestroyHash, which could otherwise replace the error of the step that
    // failed.
    DWORD error = GetLastError();
    CryptDestroyHash(hash);
    SetLastError(error);
    return done;
}

} // namespace

BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags,
                    HCRYPTKEY* key)
{
    if (!key)
        return cryptapi::Fail(ERROR_INVALID_PARAMETER);
    if (algorithm != CALG_3DES)
        return cryptapi::Fail(NTE_BAD_ALGID);
    if (flags)
        return cryptapi::Fail(NTE_BAD_FLAGS);
    scu::SecureBytes value(kShaLength);
    DWORD length = kShaLength;
    // The failing call has already set the last error, so it is passed on as it is.
    if (!CryptGetHashParam(baseData, HP_HASHVAL, value.data(), &length, 0))
        return FALSE;
    if (length != kShaLength)
        return cryptapi::Fail(NTE_BAD_HASH);

    // Two digests give 40 bytes; the key takes all 20 of the first and 4 of the second.
    scu::SecureBytes derived(2 * kShaLength);
    if (!HashPad(provider, value, 0x36, derived.data()) || !HashPad(provider, value, 0x5C, derived.data() + kShaLength))
        return FALSE;

    // A SIMPLEBLOB keeps the key bytes least significant first.
    scu::SecureBytes blob(sizeof(BLOBHEADER) + 4 + kKeyLength);
    const BLOBHEADER header{SIMPLEBLOB, CUR_BLOB_VERSION, 0, CALG_3DES};
    std::copy_n(reinterpret_cast<const BYTE*>(&header), sizeof header, blob.data());
    // derived[23] lands first, at blob offset 12, and derived[0] last, at offset 35.
    std::reverse_copy(derived.data(), derived.data() + kKeyLength, blob.data() + sizeof header + 4);
    // No import key is named because the key lies in the clear, and flags 0 leaves out
    // CRYPT_EXPORTABLE.
    return CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, key);
}
