/*
 * Checks pki::CRsaKey against the openssl command line tool and against its own error causes. The
 * interoperation tests carry one key between the two sides as key.pem in the test's root folder:
 * LoadOpenSslKey imports it, WritePem exports it, and ExpectOpenSslInterop then passes data
 * through files in both directions. The error tests share one generated key and use its raw
 * private operation to make blocks that the public operation opens again. Block sizes follow from
 * the 1024-bit key length, which makes the modulus 128 bytes.
 */
#include "pki/RsaKey.h"

#include "pki/Errors.h"

#include "Support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using Bytes = pki::CRsaKey::Bytes;
using pki::testing::ExpectCause;
using pki::testing::operator+;
using pki::testing::RootPath;

void WriteFile(const std::string& name, const Bytes& bytes) { pki::testing::WriteFile(name, bytes); }
Bytes ReadFile(const std::string& name) { return pki::testing::ReadFile<Bytes>(name); }
bool OpenSsl(const std::string& arguments) { return pki::testing::Shell("openssl " + arguments); }

// WritePem pairs these names by index with the vector from Components, and LoadOpenSslKey passes
// the values it reads in this order to SetPrivateKey. Reordering the table alone would put numbers
// under the wrong names.
const char* const kComponentNames[] = {
    OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
    OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
    OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
};

// The key's components in kComponentNames order.
std::vector<Bytes> Components(const pki::CRsaKey& key)
{
    std::vector<Bytes> c(8);
    unsigned long e = 0;
    key.GetPublicKey(c[0], e);
    // GetPublicKey gives the exponent as a number, while BN_bin2bn and SetPrivateKey take bytes
    // with the highest first. Three bytes hold values up to 0xFFFFFF; 65537 becomes 01 00 01.
    c[1] = Bytes{static_cast<unsigned char>(e >> 16), static_cast<unsigned char>(e >> 8), static_cast<unsigned char>(e)};
    key.GetPrivateKey(c[2], c[3], c[4], c[5], c[6], c[7]);
    return c;
}

// Writes the key as key.pem for openssl.
void WritePem(const pki::CRsaKey& key)
{
    std::vector<Bytes> c = Components(key);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    // The builder refers to these BIGNUMs until OSSL_PARAM_BLD_to_param copies their values, so
    // they have to outlive that call and are freed at the end.
    std::vector<BIGNUM*> numbers;
    for (std::size_t i = 0; i < c.size(); ++i) {
        numbers.push_back(BN_bin2bn(c[i].data(), static_cast<int>(c[i].size()), nullptr));
        OSSL_PARAM_BLD_push_BN(builder, kComponentNames[i], numbers.back());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(context), 1);
    // EVP_PKEY_KEYPAIR makes OpenSSL take the private components too; a public selection would
    // leave nothing to decrypt or sign with.
    ASSERT_EQ(EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_KEYPAIR, params), 1);
    FILE* file = std::fopen(RootPath("key.pem").c_str(), "w");
    // No cipher is given, so the PEM is unencrypted and the openssl commands need no passphrase.
    PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    for (BIGNUM* number : numbers)
        BN_free(number);
}

// Loads a key that openssl generated into the CRsaKey.
void LoadOpenSslKey(pki::CRsaKey& key)
{
    // The file lands in the folder that WritePem also uses. ExpectOpenSslInterop later overwrites
    // it with the components read back from the CRsaKey, so the tool then works with numbers that
    // went through SetPrivateKey and the getters.
    ASSERT_TRUE(OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out key.pem"));
    FILE* file = std::fopen(RootPath("key.pem").c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(pkey, nullptr);
    std::vector<Bytes> c;
    for (const char* name : kComponentNames) {
        BIGNUM* number = nullptr;
        // With a null BIGNUM pointer the call allocates the number, and the caller has to free it.
        EVP_PKEY_get_bn_param(pkey, name, &number);
        // BN_num_bytes counts without leading zero bytes. A 1024-bit modulus therefore comes out
        // as exactly 128 bytes, which ModulusLength is expected to report.
        Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        c.push_back(bytes);
        BN_free(number);
    }
    EVP_PKEY_free(pkey);
    key.SetPrivateKey(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// Byte i is seed + 7 * i modulo 256, so Pattern(50, 2) starts 02 09 10. Values repeat only after
// 256 bytes, which makes shifted or truncated data show up in a comparison.
Bytes Pattern(std::size_t length, unsigned char seed)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed + 7 * i);
    return bytes;
}

// PKCS #1 interoperation with openssl pkeyutl, for a key of either origin.
void ExpectOpenSslInterop(pki::CRsaKey& key)
{
    WritePem(key);
    // 117 bytes is the most that PKCS #1 padding leaves room for: 128 less the 11 bytes of 00 02,
    // eight pad bytes and the 00 separator.
    const Bytes data = Pattern(117, 1);
    WriteFile("cipher", key.PublicEncrypt(data));
    ASSERT_TRUE(OpenSsl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:pkcs1 -in cipher -out plain"));
    EXPECT_EQ(ReadFile("plain"), data);

    const Bytes shortData = Pattern(50, 2);
    // Raw encryption takes short input as the low end of a block, so 128 - 50 = 78 zero bytes come
    // first. Decrypting without padding returns the whole block, zeros included.
    Bytes block(128 - shortData.size(), 0);
    block.append(shortData);
    WriteFile("raw", key.PublicEncryptRaw(shortData));
    ASSERT_TRUE(OpenSsl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in raw -out plain"));
    EXPECT_EQ(ReadFile("plain"), block);

    // openssl pkeyutl -sign takes no more than a digest's length; its raw
    // private-key operation is the same without padding through -decrypt.
    WriteFile("block", block);
    ASSERT_TRUE(OpenSsl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in block -out signed"));
    // Without padding there is no random part, so the two private operations must agree byte for
    // byte.
    EXPECT_EQ(key.PrivateEncryptRaw(shortData), ReadFile("signed"));

    const Bytes digest = Pattern(35, 3);
    WriteFile("digest", digest);
    // With no digest named, pkeyutl pads the input as it is, and PublicDecrypt gives back the same
    // 35 bytes.
    ASSERT_TRUE(OpenSsl("pkeyutl -sign -inkey key.pem -in digest -out signature"));
    Bytes signature = ReadFile("signature");
    EXPECT_EQ(key.PublicDecrypt(signature), digest);
    Bytes opened = key.PublicDecryptRaw(signature);
    ASSERT_EQ(opened.size(), 128u);
    EXPECT_EQ(opened.substr(0, 2), (Bytes{0x00, 0x01}));
    // The last 36 bytes are the 00 separator and the 35 digest bytes. The padding between offset 2
    // and offset 92 is not compared here.
    EXPECT_EQ(opened.substr(128 - 36), Bytes(1, 0) + digest);
}

TEST(RsaKeyTest, KeysOfTheProviderInteroperateWithOpenSsl)
{
    pki::CRsaKey key;
    key.Generate(1024, 65537);
    EXPECT_EQ(key.ModulusLength(), 128);
    Bytes modulus;
    unsigned long exponent = 0;
    key.GetPublicKey(modulus, exponent);
    EXPECT_EQ(modulus.size(), 128u);
    EXPECT_EQ(exponent, 65537u);
    ExpectOpenSslInterop(key);
}

TEST(RsaKeyTest, KeysOfOpenSslInteroperate)
{
    pki::CRsaKey key;
    LoadOpenSslKey(key);
    EXPECT_EQ(key.ModulusLength(), 128);
    ExpectOpenSslInterop(key);
}

TEST(RsaKeyTest, GenerateChecksTheLengthAndUsesOpenSslForOtherExponents)
{
    pki::CRsaKey key;
    // 1032 bits is a whole number of bytes, yet it is refused: being a multiple of 8 is not
    // enough.
    ExpectCause(pki::ccInvalidParameter, [&] { key.Generate(1032, 65537); });
    key.Generate(1024, 3);
    Bytes modulus;
    unsigned long exponent = 0;
    key.GetPublicKey(modulus, exponent);
    EXPECT_EQ(exponent, 3u);
    EXPECT_EQ(key.ModulusLength(), 128);
    // The block is a full 128 bytes, 2 + 116 + 1 + 9, so the raw private operation adds no zeros
    // in front and PublicDecrypt finds intact type 1 padding.
    EXPECT_EQ(key.PublicDecrypt(key.PrivateEncryptRaw(Bytes{0x00, 0x01} + Bytes(116, 0xFF) + Bytes{0x00} + Bytes(9, 7))),
              Bytes(9, 7));
    // An even number cannot be an RSA exponent, as it shares the factor 2 with p - 1. The failure
    // also drops the earlier key: reading the one with exponent 3 fails afterwards.
    ExpectCause(pki::ccOperationFailed, [&] { key.Generate(1024, 4); });
    ExpectCause(pki::ccOperationFailed, [&] { key.GetPublicKey(modulus, exponent); });
}

TEST(RsaKeyTest, EveryOperationWithoutAKeyIsCause0)
{
    pki::CRsaKey key;
    Bytes a, b, c, d, e, f;
    unsigned long exponent = 0;
    // The input lengths would suit a 1024-bit key, which leaves the missing key as the reason for
    // each failure.
    const std::function<void()> operations[] = {
        [&] { key.PublicEncrypt(Bytes(10)); },     [&] { key.PublicEncryptRaw(Bytes(10)); },
        [&] { key.PublicDecrypt(Bytes(128)); },    [&] { key.PublicDecryptRaw(Bytes(128)); },
        [&] { key.PrivateEncryptRaw(Bytes(10)); }, [&] { key.GetPublicKey(a, exponent); },
        [&] { key.GetPrivateKey(a, b, c, d, e, f); },
    };
    for (const auto& operation : operations)
        ExpectCause(pki::ccOperationFailed, operation);
}

// Holds one key for the whole suite, generated before its first test and deleted after its last.
// Tests must not replace or reseed it, because a change would carry over to the tests that follow.
class RsaKeyErrorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_key = new pki::CRsaKey;
        s_key->Generate(1024, 65537);
    }
    static void TearDownTestSuite() { delete s_key; }

    static Bytes Modulus()
    {
        Bytes modulus;
        unsigned long exponent = 0;
        s_key->GetPublicKey(modulus, exponent);
        return modulus;
    }

    // The public operation gives back this block.
    static Bytes Signed(const Bytes& block) { return s_key->PrivateEncryptRaw(block); }

    static pki::CRsaKey* s_key;
};

pki::CRsaKey* RsaKeyErrorTest::s_key = nullptr;

TEST_F(RsaKeyErrorTest, DataTooLargeIsCause3)
{
    pki::CRsaKey& key = *s_key;
    EXPECT_EQ(key.PublicEncrypt(Bytes(117, 1)).size(), 128u);
    // One byte more than 128 - 11 = 117, the limit for padded data.
    ExpectCause(pki::ccDataTooLong, [&] { key.PublicEncrypt(Bytes(118, 1)); });
    ExpectCause(pki::ccDataTooLong, [&] { key.PublicEncryptRaw(Bytes(129, 1)); });
    ExpectCause(pki::ccDataTooLong, [&] { key.PrivateEncryptRaw(Bytes(129, 1)); });
    // A full block not below the modulus fails in OpenSSL: cause 0.
    ExpectCause(pki::ccOperationFailed, [&] { key.PublicEncryptRaw(Bytes(128, 0xFF)); });
    ExpectCause(pki::ccOperationFailed, [&] { key.PrivateEncryptRaw(Bytes(128, 0xFF)); });
}

TEST_F(RsaKeyErrorTest, WrongInputLengthOrValueIsCause4)
{
    pki::CRsaKey& key = *s_key;
    ExpectCause(pki::ccBadDataLength, [&] { key.PublicDecrypt(Bytes(127, 1)); });
    ExpectCause(pki::ccBadDataLength, [&] { key.PublicDecryptRaw(Bytes(129, 1)); });
    // The modulus has the right length but is the smallest value out of range, since a block must
    // be below it. The raw operation reports this as a bad length, the one with padding as a
    // failed operation.
    ExpectCause(pki::ccBadDataLength, [&] { key.PublicDecryptRaw(Modulus()); });
    ExpectCause(pki::ccOperationFailed, [&] { key.PublicDecrypt(Modulus()); });
    // A short result is right-aligned to the modulus length.
    Bytes small(127, 0);
    // The block has the value 1, and 1 to any power is 1. The one-byte result must therefore come
    // back behind 127 zero bytes.
    small.append(1, 1);
    EXPECT_EQ(key.PublicDecryptRaw(small), small);
}

TEST_F(RsaKeyErrorTest, BadType1PaddingIsCause5)
{
    const Bytes data = Pattern(20, 9);
    auto block = [&](Bytes head, std::size_t ones, Bytes separator) {
        Bytes b = std::move(head);
        b.append(ones, 0xFF);
        b.append(separator);
        b.append(data);
        return b;
    };
    // Two head bytes, one separator and 20 data bytes leave 105 pad bytes.
    const std::size_t fill = 128 - 3 - data.size();
    // The intact block has to open first; it shows that the failures below come from the altered
    // bytes and not from how the blocks are built.
    EXPECT_EQ(s_key->PublicDecrypt(Signed(block(Bytes{0x00, 0x01}, fill, Bytes{0x00}))), data);
    // Every block starts with 00 or 01 and so stays below a 128-byte modulus with its top bit set,
    // which the private operation needs. The last one has seven pad bytes where PKCS #1 asks for
    // at least eight.
    const Bytes bad[] = {
        block(Bytes{0x00, 0x02}, fill, Bytes{0x00}),           // block type 2
        block(Bytes{0x01, 0x01}, fill, Bytes{0x00}),           // no leading 00
        block(Bytes{0x00, 0x01}, fill, Bytes{0x01}),           // a pad byte that is not FF
        Bytes{0x00, 0x01} + Bytes(126, 0xFF),                  // no 00 after the padding
        Bytes{0x00, 0x01} + Bytes(7, 0xFF) + Bytes{0x00} + Bytes(118, 5), // seven pad bytes
    };
    for (const Bytes& b : bad) {
        // PrivateEncryptRaw would right-align a shorter block, and the padding under test would no
        // longer start at the first byte.
        ASSERT_EQ(b.size(), 128u);
        ExpectCause(pki::ccBadPadding, [&] { s_key->PublicDecrypt(Signed(b)); });
    }
}

TEST_F(RsaKeyErrorTest, SettersAndPublicKeys)
{
    Bytes modulus = Modulus();
    pki::CRsaKey key;
    key.SetPublicKey(modulus, Bytes{0x01, 0x00, 0x01});
    EXPECT_EQ(key.ModulusLength(), 128);
    EXPECT_EQ(key.PublicEncryptRaw(Bytes{0x42}), s_key->PublicEncryptRaw(Bytes{0x42}));
    // Only the public half was set, so the private operation is refused.
    ExpectCause(pki::ccOperationFailed, [&] { key.PrivateEncryptRaw(Bytes{0x42}); });
    ExpectCause(pki::ccOperationFailed, [&] { key.SetPublicKey(modulus, Bytes(5, 1)); });

    // A leading 00 counts towards the modulus length, and then no block fits.
    key.SetPublicKey(Bytes(1, 0) + modulus, 65537ul);
    EXPECT_EQ(key.ModulusLength(), 129);
    ExpectCause(pki::ccDataTooLong, [&] { key.PublicEncryptRaw(Bytes{0x42}); });
    ExpectCause(pki::ccOperationFailed, [&] { key.PublicDecryptRaw(Bytes(129, 0)); });

    std::vector<Bytes> c = Components(*s_key);
    ExpectCause(pki::ccOperationFailed, [&] { key.SetPrivateKey(c[0], Bytes(5, 1), c[2], c[3], c[4], c[5], c[6], c[7]); });
    key.SetPrivateKey(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    // The refused call before does not stop a valid one, and the components come back unchanged,
    // the exponent as 01 00 01 included.
    EXPECT_EQ(Components(key), c);
    EXPECT_EQ(key.PrivateEncryptRaw(Bytes{0x42}), s_key->PrivateEncryptRaw(Bytes{0x42}));
    // There is no result to compare; the test passes if no exception escapes.
    key.SeedRandom(Bytes(16, 0x5A));
}

} // namespace
