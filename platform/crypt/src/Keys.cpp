// Keys: RSA key pairs (generation, PRIVATEKEYBLOB export and import) and the
// DES family (SIMPLEBLOB import, ECB and CBC with the chaining state in the key).
#include "crypt/crypt.h"

#include "Handles.h"

#include "scu/SecureArray.h"
#include "win/errors.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace cryptapi {
namespace {

constexpr std::size_t kBlobHeaderSize = sizeof(BLOBHEADER);
// 8 bytes of BLOBHEADER and 12 of RSAPUBKEY put the modulus at offset 20.
constexpr std::size_t kRsaHeaderSize = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
constexpr DWORD kBlockSize = 8;

// Makes a C free function part of the pointer's type, so the smart pointers below carry no extra
// state and an error return releases what was built so far. BIGNUMs get BN_clear_free, which wipes
// them first.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;

// Least significant byte first on any host and at any alignment: 1024 is stored as 00 04 00 00.
void PutDword(BYTE* out, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetDword(const BYTE* in)
{
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
           static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
}

// What a key handle names. RsaKey overrides Export, DesKey overrides SetParam, Encrypt and
// Decrypt, and LibraryKey overrides none of them: CryptGetKeyParam and CryptSetKeyParam recognise
// it by dynamic_cast, and its export or encryption ends in the failures here.
class Key {
public:
    virtual ~Key() = default;

    // The operations a kind of key lacks fail.
    virtual BOOL Export(DWORD /*blobType*/, BYTE* /*data*/, DWORD* /*dataLength*/)
    {
        return Fail(NTE_BAD_KEY);
    }
    virtual BOOL SetParam(DWORD /*param*/, const BYTE* /*data*/) { return Fail(NTE_BAD_TYPE); }
    virtual BOOL Encrypt(bool /*final*/, BYTE* /*data*/, DWORD* /*dataLength*/, DWORD /*bufferLength*/)
    {
        return Fail(NTE_BAD_KEY);
    }
    virtual BOOL Decrypt(bool /*final*/, BYTE* /*data*/, DWORD* /*dataLength*/)
    {
        return Fail(NTE_BAD_KEY);
    }
};

HandleTable<Key>& Keys()
{
    // Never destroyed: a holder of static storage may release its handle at exit.
    static auto* table = new HandleTable<Key>;
    return *table;
}

// A key that a provider library holds; destroying the handle destroys it there.
class LibraryKey : public Key {
public:
    LibraryKey(const ProviderBinding& binding, HCRYPTKEY inner) : m_binding(binding), m_inner(inner) {}
    // Runs when the last reference goes, so a call still holding the key finishes before the
    // library destroys it. The binding must name a library, since nothing here tests the pointer.
    ~LibraryKey() override { m_binding.library->destroyKey(m_binding.inner, m_inner); }

    BOOL GetLibraryParam(DWORD param, BYTE* data, DWORD* dataLength, DWORD flags) const
    {
        return Result(m_binding.library->getKeyParam(m_binding.inner, m_inner, param, data, dataLength, flags));
    }
    BOOL SetLibraryParam(DWORD param, const BYTE* data, DWORD flags) const
    {
        return Result(m_binding.library->setKeyParam(m_binding.inner, m_inner, param, data, flags));
    }

private:
    ProviderBinding m_binding;
    HCRYPTKEY m_inner;
};

// RSA ----------------------------------------------------------------------

// The order of the components in a PRIVATEKEYBLOB after the modulus, with
// their widths in half moduli.
struct Component {
    const char* name;
    std::size_t halves;
};
constexpr Component kBlobComponents[] = {
    {OSSL_PKEY_PARAM_RSA_FACTOR1, 1},      {OSSL_PKEY_PARAM_RSA_FACTOR2, 1},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, 1},    {OSSL_PKEY_PARAM_RSA_EXPONENT2, 1},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 1}, {OSSL_PKEY_PARAM_RSA_D, 2},
};

class RsaKey : public Key {
public:
    RsaKey(PkeyPtr key, ALG_ID algorithm, DWORD bits, bool exportable)
        : m_key(std::move(key)), m_algorithm(algorithm), m_bits(bits), m_exportable(exportable)
    {
    }

    BOOL Export(DWORD blobType, BYTE* data, DWORD* dataLength) override
    {
        if (blobType != PRIVATEKEYBLOB)
            return Fail(NTE_BAD_TYPE);
        if (!m_exportable)
            return Fail(NTE_BAD_KEY_STATE);
        scu::SecureBytes blob;
        if (!Serialize(blob))
            return Fail(NTE_BAD_KEY_STATE);
        return CopyOut(blob.data(), static_cast<DWORD>(blob.size()), data, dataLength);
    }

    // For 1024 bits: 20 header bytes, 2 * 128 for the modulus and private exponent, 5 * 64 for the
    // rest, 596 in all. Serialize writes and ImportRsa demands exactly this length.
    static DWORD BlobLength(DWORD bits) { return static_cast<DWORD>(kRsaHeaderSize + 2 * (bits / 8) + 5 * HalfLength(bits)); }
    // Rounded up to whole bytes: 1024 bits give 64, while 1032 bits, a modulus of 129 bytes, give
    // 65.
    static std::size_t HalfLength(DWORD bits) { return (bits + 15) / 16; }

    DWORD Bits() const { return m_bits; }
    ALG_ID Algorithm() const { return m_algorithm; }

    // The private-key operation on a block of Bits() / 8 bytes, most
    // significant byte first, in place: block ^ d mod n. False when the
    // block is not below the modulus.
    bool RaisePrivate(BYTE* block) const
    {
        BnPtr n = Get(OSSL_PKEY_PARAM_RSA_N);
        BnPtr d = Get(OSSL_PKEY_PARAM_RSA_D);
        int length = static_cast<int>(m_bits / 8);
        BnPtr value(BN_bin2bn(block, length, nullptr));
        BnPtr result(BN_new());
        std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>> bn(BN_CTX_new());
        if (!n || !d || !value || !result || !bn || BN_cmp(value.get(), n.get()) >= 0)
            return false;
        // Set before the exponentiation, this makes OpenSSL take its constant-time path for the
        // secret exponent.
        BN_set_flags(d.get(), BN_FLG_CONSTTIME);
        // Padding the result to the modulus's length keeps leading zeros, so ImportWrappedDes
        // finds 00 02 at the very start of the block.
        return BN_mod_exp(result.get(), value.get(), d.get(), n.get(), bn.get()) == 1 &&
               BN_bn2binpad(result.get(), block, length) == length;
    }

private:
    BnPtr Get(const char* name) const
    {
        // Starting from null makes OpenSSL allocate the number, which the caller then owns; on
        // failure it stays null.
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(m_key.get(), name, &value);
        return BnPtr(value);
    }

    bool Serialize(scu::SecureBytes& blob) const
    {
        BnPtr n = Get(OSSL_PKEY_PARAM_RSA_N);
        BnPtr e = Get(OSSL_PKEY_PARAM_RSA_E);
        // The header has one DWORD for the public exponent, so a longer one cannot be exported.
        if (!n || !e || BN_num_bits(e.get()) > 32)
            return false;
        blob.resize(BlobLength(m_bits));
        BYTE* out = blob.data();
        out[0] = PRIVATEKEYBLOB;
        out[1] = CUR_BLOB_VERSION;
        PutDword(out + 4, m_algorithm);
        PutDword(out + 8, RSA2_MAGIC);
        PutDword(out + 12, m_bits);
        PutDword(out + 16, static_cast<DWORD>(BN_get_word(e.get())));
        out += kRsaHeaderSize;
        std::size_t half = HalfLength(m_bits);
        // Fails instead of writing past the field when the number needs more bytes than its width.
        if (BN_bn2lebinpad(n.get(), out, static_cast<int>(m_bits / 8)) < 0)
            return false;
        out += m_bits / 8;
        for (const Component& component : kBlobComponents) {
            BnPtr value = Get(component.name);
            std::size_t width = component.halves == 2 ? m_bits / 8 : half;
            if (!value || BN_bn2lebinpad(value.get(), out, static_cast<int>(width)) < 0)
                return false;
            out += width;
        }
        return true;
    }

    PkeyPtr m_key;
    ALG_ID m_algorithm;
    DWORD m_bits;
    bool m_exportable;
};

// Takes the bytes after the header, which the caller must have checked against BlobLength(bits);
// nothing here knows where the buffer ends. Null on failure.
PkeyPtr RsaFromBlob(const BYTE* data, DWORD bits, DWORD exponent)
{
    std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
    if (!builder)
        return nullptr;
    std::size_t length = bits / 8;
    std::size_t half = RsaKey::HalfLength(bits);
    BnPtr n(BN_lebin2bn(data, static_cast<int>(length), nullptr));
    BnPtr e(BN_new());
    if (!n || !e || !BN_set_word(e.get(), exponent))
        return nullptr;
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    data += length;
    // The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param, so they must
    // outlive the loop; n and e stay alive for the same reason.
    BnPtr values[std::size(kBlobComponents)];
    for (std::size_t i = 0; i < std::size(kBlobComponents); ++i) {
        std::size_t width = kBlobComponents[i].halves == 2 ? length : half;
        values[i].reset(BN_lebin2bn(data, static_cast<int>(width), nullptr));
        if (!values[i] || !OSSL_PARAM_BLD_push_BN(builder.get(), kBlobComponents[i].name, values[i].get()))
            return nullptr;
        data += width;
    }
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

// The key-exchange pair of each software context: the last one imported or
// generated in it, held until the context is released.
std::mutex& ExchangeMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<HCRYPTPROV, std::shared_ptr<RsaKey>>& ExchangePairs()
{
    static auto* pairs = new std::map<HCRYPTPROV, std::shared_ptr<RsaKey>>;
    return *pairs;
}

HCRYPTKEY AddRsa(HCRYPTPROV provider, std::shared_ptr<RsaKey> pair)
{
    // A signature pair does not become the context's exchange pair. The map shares ownership with
    // the handle table, so CryptDestroyKey on the handle leaves the pair available for unwrapping.
    if (pair->Algorithm() == CALG_RSA_KEYX) {
        std::lock_guard<std::mutex> lock(ExchangeMutex());
        ExchangePairs()[provider] = pair;
    }
    return Keys().Add(std::move(pair));
}

std::shared_ptr<RsaKey> ExchangePair(HCRYPTPROV provider)
{
    std::lock_guard<std::mutex> lock(ExchangeMutex());
    auto found = ExchangePairs().find(provider);
    return found == ExchangePairs().end() ? nullptr : found->second;
}

BOOL ImportRsa(HCRYPTPROV provider, const BYTE* data, DWORD dataLength, ALG_ID algorithm, DWORD flags,
               HCRYPTKEY* key)
{
    // The length is tested first, so the magic and the fields up to offset 19 lie within the
    // buffer.
    if (dataLength < kRsaHeaderSize || GetDword(data + 8) != RSA2_MAGIC)
        return Fail(NTE_BAD_DATA);
    DWORD bits = GetDword(data + 12);
    // The bit count comes from the blob, so it is bounded before any size is derived from it. The
    // length must then match exactly, for instance 1172 bytes for 2048 bits (20 + 2 * 256 + 5 *
    // 128).
    if (bits == 0 || bits % 8 || bits > 16384 || dataLength != RsaKey::BlobLength(bits))
        return Fail(NTE_BAD_DATA);
    PkeyPtr pkey = RsaFromBlob(data + kRsaHeaderSize, bits, GetDword(data + 16));
    if (!pkey)
        return Fail(NTE_BAD_DATA);
    *key = AddRsa(provider, std::make_shared<RsaKey>(std::move(pkey), algorithm, bits,
                                                     (flags & CRYPT_EXPORTABLE) != 0));
    return TRUE;
}

// The DES family -------------------------------------------------------------

struct DesAlgorithm {
    ALG_ID id;
    DWORD keyLength;
    const char* cipher; // OpenSSL's name of the ECB transform
};
// Key lengths include the parity bits, 8 bytes for each DES key. The 16-byte form uses its first
// key again for the third step. The transforms are plain ECB because DesKey does the chaining
// itself.
constexpr DesAlgorithm kDesAlgorithms[] = {
    {CALG_DES, 8, "DES-ECB"},
    {CALG_3DES_112, 16, "DES-EDE-ECB"},
    {CALG_3DES, 24, "DES-EDE3-ECB"},
};

const DesAlgorithm* FindDes(ALG_ID id)
{
    for (const DesAlgorithm& algorithm : kDesAlgorithms)
        if (algorithm.id == id)
            return &algorithm;
    return nullptr;
}

// Single DES lives in OpenSSL's legacy provider; a library context of our own
// loads it without changing what the rest of the process sees.
OSSL_LIB_CTX* CipherLibrary()
{
    static OSSL_LIB_CTX* library = [] {
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (context) {
            OSSL_PROVIDER_load(context, "legacy");
            // Loading any provider by hand turns off OpenSSL's automatic fallback to the default
            // one, which supplies the triple DES ciphers, so it is named as well.
            OSSL_PROVIDER_load(context, "default");
        }
        return context;
    }();
    return library;
}

CipherCtxPtr MakeTransform(const DesAlgorithm& algorithm, const BYTE* key, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>> cipher(
        EVP_CIPHER_fetch(CipherLibrary(), algorithm.cipher, nullptr));
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    // Padding is off because DesKey pads by itself and needs 8 bytes out for 8 bytes in. With it
    // on, decryption would hold back a block and Transform would fail on the count.
    if (!cipher || !context ||
        EVP_CipherInit_ex2(context.get(), cipher.get(), key, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return nullptr;
    return context;
}

// A DES-family key with its chaining state. Encrypt and Decrypt share one m_feedback, so a message
// sent in pieces must be ended with a final call before the key is used in the other direction or
// for a new message.
class DesKey : public Key {
public:
    DesKey(CipherCtxPtr encrypt, CipherCtxPtr decrypt)
        : m_encrypt(std::move(encrypt)), m_decrypt(std::move(decrypt))
    {
    }
    ~DesKey() override
    {
        scu::SecureZero(m_iv.data(), m_iv.size());
        scu::SecureZero(m_feedback.data(), m_feedback.size());
    }

    BOOL SetParam(DWORD param, const BYTE* data) override
    {
        if (!data)
            return Fail(ERROR_INVALID_PARAMETER);
        // The call carries no length, so the caller must supply 4 bytes for KP_MODE and 8 for
        // KP_IV.
        switch (param) {
        case KP_MODE: {
            DWORD mode = GetDword(data);
            if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB)
                return Fail(NTE_BAD_DATA);
            m_mode = mode;
            return TRUE;
        }
        case KP_IV:
            // Takes effect when the next chain starts: a chain already running goes on from
            // m_feedback.
            std::memcpy(m_iv.data(), data, m_iv.size());
            return TRUE;
        default:
            return Fail(NTE_BAD_TYPE);
        }
    }

    BOOL Encrypt(bool final, BYTE* data, DWORD* dataLength, DWORD bufferLength) override
    {
        DWORD length = *dataLength;
        if (!final && length % kBlockSize)
            return Fail(NTE_BAD_DATA);
        // A final piece gains one to eight bytes, so there is always something to strip: 13
        // becomes 16 with three bytes 03, and 16 becomes 24 with eight bytes 08.
        DWORD padded = final ? length + kBlockSize - length % kBlockSize : length;
        // Both early returns report the padded size and leave the chain untouched, so the caller
        // can repeat the call with a larger buffer.
        if (!data) {
            *dataLength = padded;
            return TRUE;
        }
        if (bufferLength < padded) {
            *dataLength = padded;
            return Fail(ERROR_MORE_DATA);
        }
        std::memset(data + length, static_cast<int>(padded - length), padded - length);
        bool done = Transform(true, data, padded);
        // The chain ends on failure too, so the next message starts again from m_iv.
        if (final)
            m_chaining = false;
        if (!done)
            return Fail(NTE_FAIL);
        *dataLength = padded;
        return TRUE;
    }

    BOOL Decrypt(bool final, BYTE* data, DWORD* dataLength) override
    {
        DWORD length = *dataLength;
        if (length % kBlockSize || (length && !data))
            return Fail(NTE_BAD_DATA);
        bool done = Transform(false, data, length);
        if (!final)
            return done ? TRUE : Fail(NTE_FAIL);
        m_chaining = false;
        if (!done)
            return Fail(NTE_FAIL);
        // An empty final piece has no padding byte to read; 0 sends it to the error below, with
        // the chain already ended.
        DWORD pad = length ? data[length - 1] : 0;
        if (pad < 1 || pad > kBlockSize)
            return Fail(NTE_BAD_DATA);
        // pad is at most 8 and length at least 8 here, so the subtraction cannot wrap. With 16
        // bytes ending in 03, bytes 13 to 15 are checked and a length of 13 is reported.
        for (DWORD i = length - pad; i < length; ++i)
            if (data[i] != pad)
                return Fail(NTE_BAD_DATA);
        *dataLength = length - pad;
        return TRUE;
    }

private:
    // ECB or CBC over whole blocks, continuing the key's chain.
    bool Transform(bool encrypt, BYTE* data, DWORD length)
    {
        // The first piece of a message copies the IV; in CBC, later pieces find the last
        // ciphertext block in m_feedback. Working on a copy leaves m_iv intact for the next
        // message.
        if (!m_chaining) {
            m_feedback = m_iv;
            m_chaining = true;
        }
        EVP_CIPHER_CTX* context = encrypt ? m_encrypt.get() : m_decrypt.get();
        for (DWORD offset = 0; offset < length; offset += kBlockSize) {
            BYTE* block = data + offset;
            // The block is overwritten in place, so the input is kept apart: decryption needs the
            // original ciphertext as feedback for the next block.
            std::array<BYTE, kBlockSize> input;
            std::memcpy(input.data(), block, kBlockSize);
            if (m_mode == CRYPT_MODE_CBC && encrypt)
                for (DWORD i = 0; i < kBlockSize; ++i)
                    input[i] ^= m_feedback[i];
            int written = 0;
            if (EVP_CipherUpdate(context, block, &written, input.data(), kBlockSize) != 1 ||
                written != static_cast<int>(kBlockSize))
                return false;
            if (m_mode == CRYPT_MODE_CBC) {
                // The feedback is the ciphertext in both directions: the output just written when
                // encrypting, the saved input when decrypting. The XOR must use the old feedback
                // before it is replaced.
                if (encrypt) {
                    std::memcpy(m_feedback.data(), block, kBlockSize);
                } else {
                    for (DWORD i = 0; i < kBlockSize; ++i)
                        block[i] ^= m_feedback[i];
                    std::memcpy(m_feedback.data(), input.data(), kBlockSize);
                }
            }
            scu::SecureZero(input.data(), input.size());
        }
        return true;
    }

    CipherCtxPtr m_encrypt;
    CipherCtxPtr m_decrypt;
    DWORD m_mode = CRYPT_MODE_CBC;
    std::array<BYTE, kBlockSize> m_iv{};
    std::array<BYTE, kBlockSize> m_feedback{};
    bool m_chaining = false;
};

BOOL AddDes(const DesAlgorithm& algorithm, const scu::SecureBytes& keyBytes, HCRYPTKEY* key)
{
    // Both directions are set up now because the key bytes are not kept in DesKey.
    CipherCtxPtr encrypt = MakeTransform(algorithm, keyBytes.data(), true);
    CipherCtxPtr decrypt = MakeTransform(algorithm, keyBytes.data(), false);
    if (!encrypt || !decrypt)
        return Fail(NTE_BAD_ALGID);
    *key = Keys().Add(std::make_shared<DesKey>(std::move(encrypt), std::move(decrypt)));
    return TRUE;
}

// A key in the clear: a DWORD 0, then the key least significant byte first.
BOOL ImportDes(const BYTE* data, DWORD dataLength, const DesAlgorithm& algorithm, HCRYPTKEY* key)
{
    // Header, DWORD and key must fill the blob exactly: 8 + 4 + 8 = 20 bytes for DES, 36 for
    // CALG_3DES. A short blob fails on the length before the DWORD is read.
    if (dataLength != kBlobHeaderSize + 4 + algorithm.keyLength || GetDword(data + kBlobHeaderSize))
        return Fail(NTE_BAD_DATA);
    const BYTE* stored = data + kBlobHeaderSize + 4;
    scu::SecureBytes keyBytes(stored, algorithm.keyLength);
    std::reverse(keyBytes.begin(), keyBytes.end());
    return AddDes(algorithm, keyBytes, key);
}

// A key wrapped under an RSA key-exchange pair: CALG_RSA_KEYX, then the
// PKCS #1 type 2 block as a number of the modulus's length, least
// significant byte first.
BOOL ImportWrappedDes(const BYTE* data, DWORD dataLength, const DesAlgorithm& algorithm, const RsaKey& pair,
                      HCRYPTKEY* key)
{
    std::size_t length = pair.Bits() / 8;
    if (dataLength != kBlobHeaderSize + 4 + length)
        return Fail(NTE_BAD_DATA);
    scu::SecureBytes block(data + kBlobHeaderSize + 4, length);
    std::reverse(block.begin(), block.end());
    if (!pair.RaisePrivate(block.data()))
        return Fail(NTE_BAD_DATA);
    // 00 02, at least 8 padding bytes that are not 0, 00, the key.
    if (length < 11 || block[0] != 0 || block[1] != 2)
        return Fail(NTE_BAD_DATA);
    // Looks for the 00 that ends the padding. With a 1024-bit pair and a 24-byte key it must stand
    // at index 103, as 128 - 103 - 1 = 24.
    std::size_t separator = 2;
    while (separator < length && block[separator] != 0)
        ++separator;
    // Index 10 is the earliest that leaves 8 padding bytes, at 2 to 9. Reaching length means no 00
    // was found; it is tested first because the subtraction would then wrap.
    if (separator == length || separator < 10 || length - separator - 1 != algorithm.keyLength)
        return Fail(NTE_BAD_DATA);
    scu::SecureBytes keyBytes(block.data() + separator + 1, algorithm.keyLength);
    return AddDes(algorithm, keyBytes, key);
}

bool IsRsa(ALG_ID algorithm) { return algorithm == CALG_RSA_SIGN || algorithm == CALG_RSA_KEYX; }

} // namespace

HCRYPTKEY AddLibraryKey(const ProviderBinding& binding, HCRYPTKEY inner)
{
    return Keys().Add(std::make_shared<LibraryKey>(binding, inner));
}

void ForgetExchangePair(std::uintptr_t provider)
{
    std::shared_ptr<RsaKey> pair; // released after the lock
    std::lock_guard<std::mutex> lock(ExchangeMutex());
    auto found = ExchangePairs().find(provider);
    if (found != ExchangePairs().end()) {
        pair = std::move(found->second);
        ExchangePairs().erase(found);
    }
}

} // namespace cryptapi

using namespace cryptapi;

BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key)
{
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    ProviderBinding binding;
    if (!FindBinding(provider, binding))
        return Fail(NTE_BAD_UID);
    if (binding.library)
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (algorithm == AT_SIGNATURE)
        algorithm = CALG_RSA_SIGN;
    else if (algorithm == AT_KEYEXCHANGE)
        algorithm = CALG_RSA_KEYX;
    if (!IsRsa(algorithm))
        return Fail(NTE_BAD_ALGID);
    // The upper half of the flags is the key length in bits: 0x08000001 asks for an exportable
    // 2048-bit pair, and an upper half of 0 means 1024.
    DWORD bits = flags >> 16;
    if (bits == 0)
        bits = 1024;
    // Multiples of 8 are required because the blob code works with bits / 8 bytes.
    if ((flags & 0xFFFF & ~CRYPT_EXPORTABLE) || bits < 384 || bits > 16384 || bits % 8)
        return Fail(NTE_BAD_FLAGS);
    PkeyPtr pkey(EVP_RSA_gen(bits));
    if (!pkey)
        return Fail(NTE_FAIL);
    *key = AddRsa(provider, std::make_shared<RsaKey>(std::move(pkey), algorithm, bits,
                                                     (flags & CRYPT_EXPORTABLE) != 0));
    return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD dataLength, HCRYPTKEY publicKey,
                    DWORD flags, HCRYPTKEY* key)
{
    if (!key || !data)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    ProviderBinding binding;
    if (!FindBinding(provider, binding))
        return Fail(NTE_BAD_UID);
    // A library judges the blob by its own rules: the flag, version and type checks further down
    // apply to software contexts.
    if (binding.library) {
        if (publicKey) // the libraries take no wrapped blobs
            return Fail(NTE_BAD_KEY);
        HCRYPTKEY inner = 0;
        if (DWORD error = binding.library->importKey(binding.inner, data, dataLength, 0, flags, &inner))
            return Fail(error);
        *key = AddLibraryKey(binding, inner);
        return TRUE;
    }
    if (flags & ~CRYPT_EXPORTABLE)
        return Fail(NTE_BAD_FLAGS);
    if (dataLength < kBlobHeaderSize)
        return Fail(NTE_BAD_DATA);
    if (data[1] != CUR_BLOB_VERSION)
        return Fail(NTE_BAD_VER);
    ALG_ID algorithm = GetDword(data + 4);
    // The DWORD after the header tells the two forms apart: CALG_RSA_KEYX for a wrapped key, 0 for
    // one in the clear. It is read once the length shows that it is there.
    bool wrapped = data[0] == SIMPLEBLOB && dataLength >= kBlobHeaderSize + 4 &&
                   GetDword(data + kBlobHeaderSize) == CALG_RSA_KEYX;
    if (publicKey && !wrapped)
        return Fail(NTE_BAD_KEY);
    if (data[0] == PRIVATEKEYBLOB && IsRsa(algorithm))
        return ImportRsa(provider, data, dataLength, algorithm, flags, key);
    if (wrapped && FindDes(algorithm)) {
        // Unwrapped with the pair named, or else with the context's key-exchange pair.
        std::shared_ptr<RsaKey> pair;
        if (publicKey) {
            // The cast gives null for an unknown handle and for one that names a DES or library
            // key.
            pair = std::dynamic_pointer_cast<RsaKey>(Keys().Find(publicKey));
            if (!pair)
                return Fail(NTE_BAD_KEY);
        } else {
            pair = ExchangePair(provider);
            if (!pair)
                return Fail(NTE_NO_KEY);
        }
        return ImportWrappedDes(data, dataLength, *FindDes(algorithm), *pair, key);
    }
    if (data[0] == SIMPLEBLOB && FindDes(algorithm))
        return ImportDes(data, dataLength, *FindDes(algorithm), key);
    // A known blob type with an algorithm that no branch took is NTE_BAD_ALGID; an unknown type is
    // NTE_BAD_TYPE.
    return Fail(data[0] == PRIVATEKEYBLOB || data[0] == SIMPLEBLOB ? NTE_BAD_ALGID : NTE_BAD_TYPE);
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exportKey, DWORD blobType, DWORD flags, BYTE* data,
                    DWORD* dataLength)
{
    std::shared_ptr<Key> object = Keys().Find(key);
    if (!object)
        return Fail(NTE_BAD_KEY);
    if (exportKey)
        return Fail(NTE_BAD_KEY);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    if (!dataLength)
        return Fail(ERROR_INVALID_PARAMETER);
    return object->Export(blobType, data, dataLength);
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataLength, DWORD flags)
{
    if (DWORD injected = InjectedFailure("CryptGetKeyParam"))
        return Fail(injected);
    std::shared_ptr<Key> object = Keys().Find(key);
    if (!object)
        return Fail(NTE_BAD_KEY);
    // A library key gets the caller's flags and pointers as they are; a software key has no
    // readable parameters, so the checks below decide just which error is reported.
    if (auto* library = dynamic_cast<LibraryKey*>(object.get()))
        return library->GetLibraryParam(param, data, dataLength, flags);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    return Fail(NTE_BAD_TYPE);
}

BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags)
{
    std::shared_ptr<Key> object = Keys().Find(key);
    if (!object)
        return Fail(NTE_BAD_KEY);
    if (auto* library = dynamic_cast<LibraryKey*>(object.get()))
        return library->SetLibraryParam(param, data, flags);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    return object->SetParam(param, data);
}

// Drops the table's reference. A call in progress keeps its own, and an exchange pair stays with
// its context.
BOOL CryptDestroyKey(HCRYPTKEY key) { return Keys().Remove(key) ? TRUE : Fail(NTE_BAD_KEY); }

namespace {

// The key of an encryption or decryption call, or null (last error set).
std::shared_ptr<Key> CipherKey(HCRYPTKEY key, HCRYPTHASH hash, DWORD flags, const DWORD* dataLength)
{
    // The order fixes which error is reported when several arguments are wrong. Hashing along with
    // the cipher is not offered, so a hash handle is refused.
    std::shared_ptr<Key> object = Keys().Find(key);
    if (!object)
        Fail(NTE_BAD_KEY);
    else if (hash)
        Fail(NTE_BAD_HASH);
    else if (flags)
        Fail(NTE_BAD_FLAGS);
    else if (!dataLength)
        Fail(ERROR_INVALID_PARAMETER);
    else
        return object;
    return nullptr;
}

} // namespace

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength, DWORD bufferLength)
{
    std::shared_ptr<Key> object = CipherKey(key, hash, flags, dataLength);
    // Any nonzero final counts as true. *dataLength is the plaintext length on entry and, on
    // success, the padded length on return.
    return object ? object->Encrypt(final != FALSE, data, dataLength, bufferLength) : FALSE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* dataLength)
{
    std::shared_ptr<Key> object = CipherKey(key, hash, flags, dataLength);
    // Needs no buffer length, because the plaintext is never longer than the ciphertext it
    // replaces.
    return object ? object->Decrypt(final != FALSE, data, dataLength) : FALSE;
}
