/*
 * Keeps one RSA key as an OpenSSL EVP_PKEY and runs raw and PKCS #1 operations on it. Generated or
 * imported numbers become BIGNUMs, MakeRsa builds the key from them, and Replace stores it with
 * its exponent and modulus length; only generation with an exponent other than 65537 gets its key
 * from OpenSSL directly. The old key is dropped before the new one is built, so a failed build
 * leaves no key and later operations throw through Key(). The operations check the size of their
 * input, and the raw ones its value too, before Run passes it to OpenSSL.
 */
#include "pki/RsaKey.h"

#include "pki/Bignum.h"
#include "pki/Errors.h"

#include "OpenSsl.h"

#include "p11/CryptProvider.h"
#include "scu/OsException.h"
#include "win/lasterror.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>

namespace pki {

using namespace openssl;
using Bytes = CRsaKey::Bytes;

namespace {

// The exponent for which Generate uses the CryptoAPI provider; other values go to OpenSSL's own
// generator.
constexpr unsigned long kProviderExponent = 65537;
// Two leading bytes, at least eight padding bytes and the 00 that ends them: 2 + 8 + 1 = 11.
constexpr std::size_t kPkcs1Overhead = 11;
constexpr std::size_t kMinimumPadding = 8;
// A BLOBHEADER of 8 bytes and an RSAPUBKEY of 12 stand before the modulus.
constexpr std::size_t kPrivateKeyBlobHeader = 20;

[[noreturn]] void Throw(CauseCode cause)
{
    // OpenSSL's error queue belongs to the thread and outlives the call, so an entry left here
    // could be taken for the cause of a later, unrelated failure.
    ERR_clear_error();
    throw Exception(cause);
}

BignumPtr Number(const Bytes& bytes) { return BignumPtr(BytesToBignum(bytes)); }

BignumPtr Number(unsigned long value)
{
    BignumPtr number(BN_new());
    if (!number || !BN_set_word(number.get(), value))
        Throw(ccOperationFailed);
    return number;
}

// The components of a key in the order OpenSSL names them; the private ones
// may be absent.
struct Components {
    BignumPtr n, e, d, p, q, dP, dQ, qInv;
};

// Null members are skipped, and d alone decides the kind of key: SetPublicKey fills only n and e
// and gets a public key, while a set d asks for a key pair.
PkeyPtr MakeRsa(const Components& c)
{
    const std::pair<const char*, const BIGNUM*> fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, c.n.get()},         {OSSL_PKEY_PARAM_RSA_E, c.e.get()},
        {OSSL_PKEY_PARAM_RSA_D, c.d.get()},         {OSSL_PKEY_PARAM_RSA_FACTOR1, c.p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, c.q.get()},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, c.dP.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, c.dQ.get()}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.qInv.get()},
    };
    ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!builder)
        Throw(ccOperationFailed);
    for (const auto& [name, value] : fields)
        if (value && !OSSL_PARAM_BLD_push_BN(builder.get(), name, value))
            Throw(ccOperationFailed);
    ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyPtr key = PkeyFromParams("RSA", c.d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get());
    if (!key)
        Throw(ccOperationFailed);
    return key;
}

// Destroys a provider key when it goes out of scope.
class ProviderKey {
public:
    ProviderKey() = default;
    ~ProviderKey()
    {
        if (m_key)
            CryptDestroyKey(m_key);
    }
    // A copy would hold the same handle, and CryptDestroyKey would then run twice on it.
    ProviderKey(const ProviderKey&) = delete;
    ProviderKey& operator=(const ProviderKey&) = delete;

    HCRYPTKEY* Out() { return &m_key; }
    HCRYPTKEY Get() const { return m_key; }

private:
    HCRYPTKEY m_key = 0;
};

Bytes ExportPrivateKeyBlob(HCRYPTKEY key)
{
    DWORD length = 0;
    // With a null buffer the call only reports the size needed. The second call fills the blob and
    // sets length to the bytes written, to which the blob is then cut.
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length))
        scu::ThrowLastError();
    Bytes blob(length);
    if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &length))
        scu::ThrowLastError();
    blob.resize(length);
    return blob;
}

// Reads the next least-significant-first field of a key blob.
class BlobReader {
public:
    explicit BlobReader(const Bytes& blob) : m_blob(blob) {}
    BignumPtr Next(std::size_t length)
    {
        // The fields are read strictly one after another, so the calls must follow the order of
        // the blob. The caller checks the blob's size first, because substr shortens a field that
        // runs past the end instead of failing.
        Bytes field = m_blob.substr(m_offset, length);
        m_offset += length;
        return BignumPtr(ReversedBytesToBignum(field));
    }

private:
    // Held by reference, so the blob must outlive the reader.
    const Bytes& m_blob;
    std::size_t m_offset = kPrivateKeyBlobHeader;
};

} // namespace

struct CRsaKeyData {
    PkeyPtr key;
    std::uint32_t exponent = 0;
    // For an imported key this is the number of modulus bytes given, leading zeros included, so it
    // can differ from KeySize(). A 128-byte modulus passed with a 00 in front gives 129 here and
    // 128 there, and both Block and CheckInputLength then refuse to work.
    int modulusLength = 0;
    CCryptProvider provider;

    const EVP_PKEY* Key() const
    {
        if (!key)
            Throw(ccOperationFailed);
        return key.get();
    }

    // The byte length of the key's modulus as OpenSSL sees it.
    std::size_t KeySize() const { return static_cast<std::size_t>(EVP_PKEY_get_size(Key())); }

    // The data right-aligned in a zero block of the modulus length.
    Bytes Block(const Bytes& data) const
    {
        // Called for its check alone, so that a missing key is reported before any fault in the
        // data.
        Key();
        std::size_t length = static_cast<std::size_t>(modulusLength);
        if (data.size() > length || length > KeySize())
            Throw(ccDataTooLong);
        Bytes block(length - data.size(), 0);
        block.append(data);
        return block;
    }

    // RSA computes modulo n, so a raw input must be a number below n. The comparison is by value,
    // which makes leading zeros harmless; a key without a readable n counts as a failed test.
    bool BelowModulus(const Bytes& value) const
    {
        BignumPtr n = GetBignum(Key(), OSSL_PKEY_PARAM_RSA_N);
        BignumPtr number = Number(value);
        return n && BN_ucmp(number.get(), n.get()) < 0;
    }

    // The signature of the length the operations accept.
    void CheckInputLength(const Bytes& input) const
    {
        Key();
        if (input.size() != static_cast<std::size_t>(modulusLength))
            Throw(ccBadDataLength);
        if (input.size() > KeySize())
            Throw(ccOperationFailed);
    }

    // kEncrypt and kRecover use the public exponent, kSign the private one. Recovering with no
    // padding yields the bare result of the public operation on a signature.
    enum class Operation { kEncrypt, kRecover, kSign };

    // One OpenSSL operation with the padding; any failure is cause 0.
    Bytes Run(Operation operation, int padding, const Bytes& input) const
    {
        PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!context)
            Throw(ccOperationFailed);
        int ready = operation == Operation::kEncrypt   ? EVP_PKEY_encrypt_init(context.get())
                    : operation == Operation::kRecover ? EVP_PKEY_verify_recover_init(context.get())
                                                       : EVP_PKEY_sign_init(context.get());
        if (ready != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1)
            Throw(ccOperationFailed);
        Bytes output(KeySize());
        // Holds the buffer's capacity on the way in and the number of bytes written on the way
        // out.
        std::size_t length = output.size();
        auto run = operation == Operation::kEncrypt   ? EVP_PKEY_encrypt
                   : operation == Operation::kRecover ? EVP_PKEY_verify_recover
                                                      : EVP_PKEY_sign;
        // The three functions share one signature, so a single call serves them. Refusing output
        // longer than modulusLength also keeps the subtraction in PublicDecryptRaw from wrapping
        // below zero.
        if (run(context.get(), output.data(), &length, input.data(), input.size()) != 1 ||
            length > static_cast<std::size_t>(modulusLength))
            Throw(ccOperationFailed);
        output.resize(length);
        return output;
    }

    // Callers build the new key in the argument list, so a throw there happens before any field
    // changes, and the three values stay in step.
    void Replace(PkeyPtr newKey, std::uint32_t newExponent, int newModulusLength)
    {
        key = std::move(newKey);
        exponent = newExponent;
        modulusLength = newModulusLength;
    }
};

CRsaKey::CRsaKey() : m_data(std::make_unique<CRsaKeyData>()) {}

CRsaKey::~CRsaKey() = default;

void CRsaKey::Generate(unsigned int bits, unsigned long exponent)
{
    // Rounded up to whole bytes, and even because the blob gives each prime exactly half the
    // length. 1020 bits round up to 128 bytes and pass; 1032 bits make 129 and are refused, with
    // the old key still in place.
    std::size_t length = (static_cast<std::size_t>(bits) + 7) / 8;
    if (length % 2)
        Throw(ccInvalidParameter);
    m_data->key.reset();

    if (exponent == kProviderExponent) {
        ProviderKey providerKey;
        // The upper 16 bits of the flags carry the key size, so 2048 bits become 0x08000000.
        // Without CRYPT_EXPORTABLE the private blob could not be read out.
        if (!CryptGenKey(m_data->provider, AT_SIGNATURE, bits << 16 | CRYPT_EXPORTABLE, providerKey.Out()))
            scu::ThrowLastError();
        Bytes blob = ExportPrivateKeyBlob(providerKey.Get());
        std::size_t half = length / 2;
        // Header, modulus, five half-length fields and the private exponent. For 2048 bits this is
        // 20 + 256 + 5 * 128 + 256 = 1172 bytes; a match means that none of the reads below runs
        // short.
        if (blob.size() != kPrivateKeyBlobHeader + length + 5 * half + length)
            Throw(ccOperationFailed);
        BlobReader reader(blob);
        Components c;
        // The order of these reads is the layout of the blob. For 2048 bits n starts at byte 20, p
        // at 276, q at 404 and d at 916; swapping two lines would silently mix up the numbers.
        c.n = reader.Next(length);
        c.p = reader.Next(half);
        c.q = reader.Next(half);
        c.dP = reader.Next(half);
        c.dQ = reader.Next(half);
        c.qInv = reader.Next(half);
        c.d = reader.Next(length);
        c.e = Number(exponent);
        m_data->Replace(MakeRsa(c), kProviderExponent, static_cast<int>(length));
        return;
    }

    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BignumPtr e = Number(exponent);
    EVP_PKEY* key = nullptr;
    // Where unsigned long has 64 bits, a larger exponent would be cut when stored as 32 bits, so
    // it is refused.
    if (exponent > UINT32_MAX || !context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &key) != 1)
        Throw(ccOperationFailed);
    // Rounds up without adding to bits first: 1020 gives 1019 / 8 + 1 = 128.
    m_data->Replace(PkeyPtr(key), static_cast<std::uint32_t>(exponent), static_cast<int>((bits - 1) / 8 + 1));
}

void CRsaKey::SetPublicKey(const Bytes& modulus, unsigned long exponent)
{
    m_data->key.reset();
    if (exponent > UINT32_MAX)
        Throw(ccOperationFailed);
    Components c;
    c.n = Number(modulus);
    c.e = Number(exponent);
    m_data->Replace(MakeRsa(c), static_cast<std::uint32_t>(exponent), static_cast<int>(modulus.size()));
}

void CRsaKey::SetPublicKey(const Bytes& modulus, const Bytes& exponent)
{
    SetPublicKey(modulus, BytesToUInt32(exponent));
}

void CRsaKey::SetPrivateKey(const Bytes& modulus, const Bytes& publicExponent, const Bytes& privateExponent,
                            const Bytes& prime1, const Bytes& prime2, const Bytes& exponent1,
                            const Bytes& exponent2, const Bytes& coefficient)
{
    m_data->key.reset();
    // Both the key and the stored exponent are made from this 32-bit number, so GetPublicKey
    // reports the exponent that the key really uses.
    std::uint32_t exponent = BytesToUInt32(publicExponent);
    Components c;
    c.n = Number(modulus);
    c.e = Number(exponent);
    c.d = Number(privateExponent);
    c.p = Number(prime1);
    c.q = Number(prime2);
    c.dP = Number(exponent1);
    c.dQ = Number(exponent2);
    c.qInv = Number(coefficient);
    m_data->Replace(MakeRsa(c), exponent, static_cast<int>(modulus.size()));
}

void CRsaKey::GetPublicKey(Bytes& modulus, unsigned long& exponent) const
{
    BignumPtr n = GetBignum(m_data->Key(), OSSL_PKEY_PARAM_RSA_N);
    // Checked in a local first, so modulus and exponent keep their old values when this throws.
    Bytes bytes = BignumToBytes(n.get());
    if (bytes.size() > static_cast<std::size_t>(m_data->modulusLength))
        Throw(ccOperationFailed);
    modulus = std::move(bytes);
    exponent = m_data->exponent;
}

void CRsaKey::GetPrivateKey(Bytes& privateExponent, Bytes& prime1, Bytes& prime2, Bytes& exponent1,
                            Bytes& exponent2, Bytes& coefficient) const
{
    const EVP_PKEY* key = m_data->Key();
    const std::pair<const char*, Bytes*> fields[] = {
        {OSSL_PKEY_PARAM_RSA_D, &privateExponent},       {OSSL_PKEY_PARAM_RSA_FACTOR1, &prime1},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &prime2},          {OSSL_PKEY_PARAM_RSA_EXPONENT1, &exponent1},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &exponent2},     {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &coefficient},
    };
    // The six numbers are gathered here and handed over only when all conversions are done, so an
    // exception halfway leaves the caller's buffers as they were.
    Bytes values[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        BignumPtr value = GetBignum(key, fields[i].first);
        values[i] = BignumToBytes(value.get());
    }
    for (std::size_t i = 0; i < std::size(fields); ++i)
        *fields[i].second = std::move(values[i]);
}

int CRsaKey::ModulusLength() const { return m_data->modulusLength; }

Bytes CRsaKey::PublicEncrypt(const Bytes& data) const
{
    // A 2048-bit key takes at most 256 - 11 = 245 bytes.
    if (data.size() + kPkcs1Overhead > m_data->KeySize())
        Throw(ccDataTooLong);
    return m_data->Run(CRsaKeyData::Operation::kEncrypt, RSA_PKCS1_PADDING, data);
}

Bytes CRsaKey::PublicEncryptRaw(const Bytes& data) const
{
    // Short data gets zeros in front, which leaves its value unchanged, because OpenSSL without
    // padding wants a block as long as the modulus.
    Bytes block = m_data->Block(data);
    if (!m_data->BelowModulus(block))
        Throw(ccOperationFailed);
    return m_data->Run(CRsaKeyData::Operation::kEncrypt, RSA_NO_PADDING, block);
}

Bytes CRsaKey::PublicDecrypt(const Bytes& signature) const
{
    m_data->CheckInputLength(signature);
    if (!m_data->BelowModulus(signature))
        Throw(ccOperationFailed);
    // The padding is left on so that the checks below can report ccBadPadding; if OpenSSL stripped
    // it, Run would turn bad padding into ccOperationFailed.
    Bytes block = m_data->Run(CRsaKeyData::Operation::kRecover, RSA_NO_PADDING, signature);
    // 00 01, at least eight FF, 00, then the data.
    if (block.size() < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x01)
        Throw(ccBadPadding);
    std::size_t i = 2;
    while (i < block.size() && block[i] == 0xFF)
        ++i;
    // i stands on the first byte that is not FF, and i - 2 counts the FF bytes. In 00 01, eight
    // FF, 00, 41 it stops at 10, the count is 8 and the result is 41. A 00 as the last byte gives
    // an empty result.
    if (i == block.size() || block[i] != 0x00 || i - 2 < kMinimumPadding)
        Throw(ccBadPadding);
    return block.substr(i + 1);
}

Bytes CRsaKey::PublicDecryptRaw(const Bytes& signature) const
{
    m_data->CheckInputLength(signature);
    if (!m_data->BelowModulus(signature))
        Throw(ccBadDataLength);
    Bytes result = m_data->Run(CRsaKeyData::Operation::kRecover, RSA_NO_PADDING, signature);
    // Restores leading zeros, should the result be shorter than the modulus, so callers get a
    // fixed length.
    Bytes padded(static_cast<std::size_t>(m_data->modulusLength) - result.size(), 0);
    padded.append(result);
    return padded;
}

Bytes CRsaKey::PrivateEncryptRaw(const Bytes& data) const
{
    // A public key has no first prime, so it is refused here, before the data is looked at.
    if (!GetBignum(m_data->Key(), OSSL_PKEY_PARAM_RSA_FACTOR1))
        Throw(ccOperationFailed);
    Bytes block = m_data->Block(data);
    if (!m_data->BelowModulus(block))
        Throw(ccOperationFailed);
    return m_data->Run(CRsaKeyData::Operation::kSign, RSA_NO_PADDING, block);
}

void CRsaKey::SeedRandom(const Bytes& seed)
{
    Bytes drawn(seed.size());
    if (!drawn.empty() && !CryptGenRandom(m_data->provider, static_cast<DWORD>(drawn.size()), drawn.data()))
        scu::ThrowLastError();
    // RAND_seed counts in an int, so a longer seed is not passed on.
    if (seed.size() <= INT_MAX)
        RAND_seed(seed.data(), static_cast<int>(seed.size()));
}

} // namespace pki
