/*
 * Wraps two provider steps so that failures surface as OsException: acquiring a context without a
 * key set, and building a clear key blob with random key bytes.
 */
#include "scu/AuxProvider.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"

namespace scu {
namespace {

// 8 + 4 = 12 bytes; the key starts right after them.
constexpr DWORD kRawBlobHeaderSize = sizeof(BLOBHEADER) + sizeof(DWORD);

DWORD DesKeyLength(ALG_ID algorithm)
{
    switch (algorithm) {
    case CALG_DES: return 8;
    case CALG_3DES_112: return 16;
    case CALG_3DES: return 24;
    // Zero marks an algorithm outside the DES family, which the blob maker refuses.
    default: return 0;
    }
}

} // namespace

void SelectAuxProvider(HCRYPTPROV* provider, const char* providerName, DWORD flags)
{
    if (!CryptAcquireContextA(provider, nullptr, providerName, PROV_RSA_FULL,
                              flags | CRYPT_VERIFYCONTEXT))
        throw OsException(GetLastError());
}

SecureArray<BYTE> SecureGenerateRawKeyBlob(HCRYPTPROV provider, ALG_ID algorithm)
{
    DWORD keyLength = DesKeyLength(algorithm);
    if (!keyLength)
        throw OsException(NTE_BAD_ALGID);
    // The zero fill also supplies the reserved word and the DWORD 0 that marks a key in the clear.
    SecureArray<BYTE> blob(kRawBlobHeaderSize + keyLength, 0);
    blob[0] = SIMPLEBLOB;
    blob[1] = CUR_BLOB_VERSION;
    // Writes the id least significant byte first: CALG_3DES, 0x6603, becomes 03 66 00 00.
    for (int i = 0; i < 4; ++i)
        blob[4 + i] = static_cast<BYTE>(algorithm >> (8 * i));
    if (!CryptGenRandom(provider, keyLength, blob.data() + kRawBlobHeaderSize))
        throw OsException(GetLastError());
    return blob;
}

} // namespace scu
