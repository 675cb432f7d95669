/*
 * Checks the CryptoAPI wrapper against OpenSSL: the layout of the session key blob, the key pair
 * whose exponents are 1, triple-DES output, refused key texts, a missing provider and the random
 * padding bytes. The wrapper keeps its handles in one shared state, so the fixture releases them
 * after each test. A session key needs the pair, and the pair needs the context, so tests acquire
 * them in that order.
 */
#include "vrlZeph/modCryptoAPI.h"

#include "Openssl.h"

#include "win/root.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace api = vrlZeph::modCryptoAPI;
using Bytes = std::vector<std::uint8_t>;

// 32 digits, or 16 bytes. Create3DESSessionKey appends the first 16 digits again, giving the 48 of
// a three-part key K1 K2 K1.
const QString kMaster = "0123456789ABCDEFFEDCBA9876543210";

class CryptoAPITest : public ::testing::Test {
protected:
    // Keys go before the context they belong to. Each call skips a zero handle, so this also works
    // after a partial setup or when run twice.
    void TearDown() override
    {
        api::DestroySessionKey();
        api::DestroyExponentOfOne();
        api::ReleaseContext();
    }

    // Context, exponent-of-one pair and session key of the master key text.
    void Open(QString& key)
    {
        // A failing ASSERT returns from Open only, not from the test that called it. On success
        // the key text has grown to 48 digits.
        ASSERT_TRUE(api::AcquireContext(api::kEnhancedProvider));
        ASSERT_TRUE(api::ImportExponentOfOne());
        ASSERT_TRUE(api::Create3DESSessionKey(key));
    }

    static Bytes ExportedPair()
    {
        HCRYPTKEY pair = api::CurrentHandles().exponentOfOne;
        DWORD length = 0;
        // The first call, without a buffer, only asks for the size.
        EXPECT_TRUE(CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
        Bytes blob(length);
        EXPECT_TRUE(CryptExportKey(pair, 0, PRIVATEKEYBLOB, 0, blob.data(), &length));
        return blob;
    }
};

// The pair of a PRIVATEKEYBLOB as DER, for openssl pkeyutl.
Bytes PairAsDer(const Bytes& blob)
{
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    // The builder refers to these numbers until OSSL_PARAM_BLD_to_param has run, so they are kept
    // here and freed at the end.
    std::vector<BIGNUM*> numbers;
    auto push = [&](const char* name, std::size_t offset, std::size_t length) {
        numbers.push_back(BN_lebin2bn(blob.data() + offset, static_cast<int>(length), nullptr));
        OSSL_PARAM_BLD_push_BN(builder, name, numbers.back());
    };
    // Offsets for a 512-bit key: 20 bytes of header, the modulus of 64, five values of 32 and the
    // private exponent of 64, 308 in all. The blob stores numbers little-endian, hence
    // BN_lebin2bn.
    push(OSSL_PKEY_PARAM_RSA_N, 20, 64);
    push(OSSL_PKEY_PARAM_RSA_E, 16, 4);
    push(OSSL_PKEY_PARAM_RSA_D, 244, 64);
    push(OSSL_PKEY_PARAM_RSA_FACTOR1, 84, 32);
    push(OSSL_PKEY_PARAM_RSA_FACTOR2, 116, 32);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT1, 148, 32);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT2, 180, 32);
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 212, 32);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params);
    unsigned char* der = nullptr;
    // If no key was built, length is 0 and der stays null, so the result is an empty vector; max
    // also turns a negative error code into 0.
    int length = key ? i2d_PrivateKey(key, &der) : 0;
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    for (BIGNUM* number : numbers)
        BN_free(number);
    return out;
}

TEST_F(CryptoAPITest, SessionKeyBlobIsLaidOutAsTabled)
{
    QString key = kMaster + kMaster.left(16);
    // The padding is random, so one blob could hide a stray zero byte; twenty make that less
    // likely.
    for (int round = 0; round < 20; ++round) {
        scu::SecureBytes blob = api::SessionKeyBlob(key);
        ASSERT_EQ(blob.size(), 76u);
        Bytes bytes(blob.data(), blob.data() + blob.size());
        EXPECT_EQ(openssl::ToHex(Bytes(bytes.begin(), bytes.begin() + 12)), "010200000366000000A40000");
        // The key bytes are stored last to first, so 0123456789ABCDEF appears as EFCDAB8967452301.
        EXPECT_EQ(openssl::ToHex(Bytes(bytes.begin() + 12, bytes.begin() + 36)),
                  "EFCDAB8967452301" "1032547698BADCFE" "EFCDAB8967452301");
        EXPECT_EQ(bytes[36], 0);
        // A zero ends PKCS #1 padding, so one among these 37 bytes would shift where the key is
        // taken to begin.
        EXPECT_TRUE(std::none_of(bytes.begin() + 37, bytes.begin() + 74, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(bytes[74], 2);
        EXPECT_EQ(bytes[75], 0);
    }
}

TEST_F(CryptoAPITest, TheReversedBodyDecryptsUnderTheExponentOfOnePair)
{
    ASSERT_TRUE(api::AcquireContext(api::kEnhancedProvider));
    ASSERT_TRUE(api::ImportExponentOfOne());
    Bytes pair = ExportedPair();
    ASSERT_EQ(pair.size(), 308u);
    EXPECT_EQ(openssl::ToHex(Bytes(pair.begin(), pair.begin() + 20)), "0702000000A400005253413200020000" "01000000");
    Bytes one32(32, 0), one64(64, 0);
    // Little-endian, so the value 1 sits in the first byte.
    one32[0] = one64[0] = 1;
    EXPECT_EQ(Bytes(pair.begin() + 148, pair.begin() + 180), one32);
    EXPECT_EQ(Bytes(pair.begin() + 180, pair.begin() + 212), one32);
    EXPECT_EQ(Bytes(pair.begin() + 244, pair.end()), one64);

    // A modulus of its own each time: no key material is built in.
    api::DestroyExponentOfOne();
    ASSERT_TRUE(api::ImportExponentOfOne());
    Bytes fresh = ExportedPair();
    EXPECT_NE(Bytes(fresh.begin() + 20, fresh.begin() + 84), Bytes(pair.begin() + 20, pair.begin() + 84));
    pair = fresh;

    std::string der = (videvov::RootDir() / "pair.der").string();
    openssl::WriteFile(der, PairAsDer(pair));
    scu::SecureBytes blob = api::SessionKeyBlob(kMaster + kMaster.left(16));
    Bytes body(blob.data() + 12, blob.data() + 76);
    // Drops the 12-byte header and turns the little-endian body into the big-endian form OpenSSL
    // reads: 00 02, padding, 00, key. With an exponent of 1 the RSA step changes nothing, so
    // decrypting merely strips the padding.
    std::reverse(body.begin(), body.end());
    Bytes key = openssl::Run("pkeyutl -decrypt -inkey '" + der + "' -keyform DER -pkeyopt rsa_padding_mode:pkcs1", body);
    EXPECT_EQ(openssl::ToHex(key), kMaster + kMaster.left(16));
}

TEST_F(CryptoAPITest, EncryptsAsOpensslTripleDes)
{
    const QString plain = "1122334455667788";
    QString key = kMaster;
    Open(key);
    EXPECT_EQ(key, kMaster + kMaster.left(16));

    // EncryptData replaces its input with the ciphertext, which is why the plain text is parsed
    // again for OpenSSL. Eight bytes become 16, as a full block gains a block of padding.
    Bytes data = openssl::FromHex(plain);
    QString cipher;
    ASSERT_TRUE(api::EncryptData(data, cipher));
    EXPECT_EQ(data.size(), 16u);
    EXPECT_EQ(cipher, openssl::ToHex(openssl::Run(
                          "enc -des-ede3-cbc -K " + key.toStdString() + " -iv 0000000000000000", openssl::FromHex(plain))));
    EXPECT_EQ(cipher.left(16), openssl::CardKey(kMaster, plain));

    // A whole block of padding after 16 bytes; lower-case digits are the same key.
    api::DestroySessionKey();
    // The old session key is destroyed first because Create3DESSessionKey overwrites the stored
    // handle.
    QString lower = kMaster.toLower();
    ASSERT_TRUE(api::Create3DESSessionKey(lower));
    Bytes twoBlocks = openssl::FromHex(plain + plain);
    QString cipherTwo;
    ASSERT_TRUE(api::EncryptData(twoBlocks, cipherTwo));
    EXPECT_EQ(twoBlocks.size(), 24u);
    // Chaining only runs forward, so the same first block under the same key encrypts alike
    // whatever follows it.
    EXPECT_EQ(cipherTwo.left(16), cipher.left(16));
}

TEST_F(CryptoAPITest, KeyTextsOtherThan32HexDigitsImportNothing)
{
    ASSERT_TRUE(api::AcquireContext(api::kEnhancedProvider));
    ASSERT_TRUE(api::ImportExponentOfOne());
    // 31 digits, a non-hex pair, 34 digits and nothing at all. After lengthening they hold 47, 48,
    // 50 and 0 characters, so the second fails on its XX alone.
    for (QString text : {QString("0123456789ABCDEF0123456789ABCDE"), QString("0123456789ABCDEFXX23456789ABCDEF"),
                         QString("0123456789ABCDEF0123456789ABCDEF01"), QString()}) {
        QString before = text;
        EXPECT_FALSE(api::Create3DESSessionKey(text)) << before.toStdString();
        // The text is lengthened before it is checked, so a refused one comes back changed.
        EXPECT_EQ(text, before + before.left(16));
        EXPECT_EQ(api::CurrentHandles().session, 0u);
    }
    // Without a session key nothing encrypts.
    Bytes data(8, 1);
    QString cipher;
    EXPECT_FALSE(api::EncryptData(data, cipher));
}

TEST_F(CryptoAPITest, NoKeySetIsOpenedOrCreated)
{
    QString key = kMaster;
    Open(key);
    // Called by hand to look at the state after release; the framework calls it again and finds
    // zero handles.
    TearDown();
    EXPECT_FALSE(std::filesystem::exists(videvov::RootDir() / "crypt" / "keysets"));
    EXPECT_EQ(api::CurrentHandles().context, 0u);
}

TEST_F(CryptoAPITest, AcquireContextFailsWithoutTheProvider)
{
    std::filesystem::create_directories(videvov::RootDir() / "crypt");
    // Lists the base provider only, so the enhanced one can't be found. The pair import then fails
    // too, for want of a context.
    std::ofstream(videvov::RootDir() / "crypt" / "providers") << MS_DEF_PROV_A << "\n";
    EXPECT_FALSE(api::AcquireContext(api::kEnhancedProvider));
    EXPECT_FALSE(api::ImportExponentOfOne());
}

TEST_F(CryptoAPITest, RandGenByteStaysInItsBounds)
{
    bool seen[256] = {};
    // With 20000 draws each of the 255 values is expected about 78 times, so a value never seen
    // points to a wrong range.
    for (int i = 0; i < 20000; ++i)
        seen[api::RandGenByte(255, 1)] = true;
    EXPECT_FALSE(seen[0]);
    EXPECT_EQ(std::count(std::begin(seen) + 1, std::end(seen), true), 255);
    EXPECT_EQ(api::RandGenByte(7, 7), 7);
}

} // namespace
