#include "FileSystemCards.h"

#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

namespace fscards {
namespace {

cardsim::CFileSystemCard WithSecrets(void (*layout)(cardsim::CFileSystemCard&))
{
    cardsim::CFileSystemCard card;
    layout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetUnblockKey(1, iop::testing::kUnblockKey1, 10);
    card.SetTransportKey(iop::testing::kTransportKey, 10);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

std::filesystem::path InRoot(const std::string& name) { return videvov::testing::CurrentRoot() / name; }

void Save(const std::filesystem::path& file, const scu::Blob& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The command's exit status and its output.
int Run(const std::string& command, std::string& output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    return pclose(pipe);
}

template <class Bytes>
void LittleEndian(EVP_PKEY* key, const char* name, std::size_t length, Bytes& out)
{
    BIGNUM* number = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(key, name, &number)) << name;
    out = Bytes(length, 0);
    ASSERT_GT(BN_bn2lebinpad(number, out.data(), static_cast<int>(length)), 0) << name;
    BN_clear_free(number);
}

} // namespace

cardsim::CFileSystemCard FixedCard() { return WithSecrets(cardsim::AddFixedLayout); }

cardsim::CFileSystemCard NativeCard() { return WithSecrets(cardsim::AddNativeLayout); }

cardsim::CFileSystemCard LoadCard(const std::filesystem::path& image)
{
    auto model = cardsim::MakeModel(cardsim::CCardImage::Load(image), image.string());
    return std::move(dynamic_cast<cardsim::CFileSystemCard&>(*model));
}

void SaveCard(const std::filesystem::path& image, const cardsim::CFileSystemCard& card)
{
    cardsim::CSimulatedCard::Create(image, card);
}

scu::SecureBytes Secure(const char* text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::char_traits<char>::length(text));
}

TestKey MakeTestKey(unsigned bits, const std::string& name)
{
    TestKey key;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(EVP_RSA_gen(bits), EVP_PKEY_free);
    EXPECT_TRUE(pkey);
    if (!pkey)
        return key;
    std::size_t length = bits / 8, half = length / 2;
    cci::CRsaPrivateKeyValue& value = key.Private;
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_N, length, value.Modulus);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_E, 3, value.PublicExponent);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_D, length, value.PrivateExponent);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, half, value.Prime1);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, half, value.Prime2);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, half, value.Exponent1);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, half, value.Exponent2);
    LittleEndian(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half, value.Coefficient);
    value.Check();
    key.Public.Modulus = value.Modulus;
    key.Public.PublicExponent = value.PublicExponent;
    key.Public.Check();
    key.PublicPem = InRoot(name + ".pem");
    FILE* file = fopen(key.PublicPem.c_str(), "w");
    EXPECT_TRUE(file && PEM_write_PUBKEY(file, pkey.get()));
    if (file)
        fclose(file);
    return key;
}

scu::Blob DigestInfo(const std::string& message)
{
    scu::Blob info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    info.append(digest, sizeof digest);
    return info;
}

scu::Blob Reversed(scu::Blob bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

::testing::AssertionResult OpensslVerifies(const TestKey& key, const scu::Blob& data, const scu::Blob& signature)
{
    Save(InRoot("signed.bin"), data);
    Save(InRoot("signature.bin"), signature);
    std::string output;
    int status = Run("openssl pkeyutl -verify -pubin -inkey " + key.PublicPem.string() + " -in " +
                         InRoot("signed.bin").string() + " -sigfile " + InRoot("signature.bin").string(),
                     output);
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl pkeyutl: " << output;
}

std::uint32_t PythonCrc32(const scu::Blob& bytes)
{
    std::string output;
    int status = Run("/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.argv[1])))' " +
                         scu::AsHexString(bytes),
                     output);
    EXPECT_EQ(0, status) << output;
    return static_cast<std::uint32_t>(std::stoul(output));
}

} // namespace fscards
