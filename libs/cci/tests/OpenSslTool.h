// The openssl command line for the tests: keys made with genrsa, signatures
// checked with pkeyutl -verify, data encrypted with pkeyutl -encrypt. Key
// numbers cross least significant byte first, as the card library keeps them.
#pragma once

#include "cci/KeyValue.h"
#include "scu/Strings.h"

#include "testing/root.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace openssl {

inline std::filesystem::path File(const std::string& name) { return videvov::testing::CurrentRoot() / name; }

inline void Write(const std::filesystem::path& file, const scu::Blob& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline scu::Blob Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return scu::AsBlob(text);
}

inline int Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// The command's exit status, with its output and errors in output.
inline int Run(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    return pclose(pipe);
}

inline scu::SecureBytes ReversedSecure(const BIGNUM* number, std::size_t length) {
    scu::SecureBytes bytes(length);
    BN_bn2lebinpad(number, bytes.data(), static_cast<int>(length));
    return bytes;
}

// A key of `bits` from openssl genrsa, as a value with every component.
inline cci::CRsaPrivateKeyValue GenerateKey(int bits) {
    const std::filesystem::path pem = File("genrsa.pem");
    if (Run("openssl genrsa -out " + pem.string() + " " + std::to_string(bits)) != 0)
        return {};
    FILE* file = std::fopen(pem.c_str(), "r");
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const std::size_t length = static_cast<std::size_t>(bits / 8);
    cci::CRsaPrivateKeyValue value;
    auto part = [&](const char* name, std::size_t size) {
        BIGNUM* number = nullptr;
        EVP_PKEY_get_bn_param(key, name, &number);
        scu::SecureBytes bytes = ReversedSecure(number, size);
        BN_clear_free(number);
        return bytes;
    };
    scu::SecureBytes modulus = part(OSSL_PKEY_PARAM_RSA_N, length);
    scu::SecureBytes exponent = part(OSSL_PKEY_PARAM_RSA_E, 3);
    value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    value.PrivateExponent = part(OSSL_PKEY_PARAM_RSA_D, length);
    value.Prime1 = part(OSSL_PKEY_PARAM_RSA_FACTOR1, length / 2);
    value.Prime2 = part(OSSL_PKEY_PARAM_RSA_FACTOR2, length / 2);
    value.Exponent1 = part(OSSL_PKEY_PARAM_RSA_EXPONENT1, length / 2);
    value.Exponent2 = part(OSSL_PKEY_PARAM_RSA_EXPONENT2, length / 2);
    value.Coefficient = part(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, length / 2);
    EVP_PKEY_free(key);
    return value;
}

// The public key (numbers least significant byte first) as a PEM file of
// the name.
inline std::filesystem::path PublicKeyFile(scu::Blob modulus, scu::Blob exponent,
                                           const std::string& name = "public.pem") {
    static_assert(std::endian::native == std::endian::little, "OSSL_PARAM integers are in native byte order");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, modulus.data(), modulus.size()),
                           OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, exponent.data(), exponent.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    const std::filesystem::path pem = File(name);
    FILE* file = std::fopen(pem.c_str(), "w");
    PEM_write_PUBKEY(file, key);
    std::fclose(file);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return pem;
}

// Whether the signature (least significant byte first) is the PKCS #1 v1.5
// signature of the input block under the public key.
inline bool Verifies(const std::filesystem::path& publicKey, const scu::Blob& input, const scu::Blob& signature) {
    Write(File("input.bin"), input);
    Write(File("signature.bin"), scu::Reversed(signature));
    return Run("openssl pkeyutl -verify -pubin -inkey " + publicKey.string() + " -in " + File("input.bin").string() +
               " -sigfile " + File("signature.bin").string()) == 0;
}

// The data encrypted with PKCS #1 v1.5 under the public key, least
// significant byte first.
inline scu::Blob Encrypt(const std::filesystem::path& publicKey, const scu::Blob& data) {
    Write(File("plain.bin"), data);
    Run("openssl pkeyutl -encrypt -pubin -inkey " + publicKey.string() + " -in " + File("plain.bin").string() +
        " -out " + File("cipher.bin").string());
    return scu::Reversed(Read(File("cipher.bin")));
}

} // namespace openssl
