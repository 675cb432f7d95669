// Decodes the ca-certificates bundle with CX509Certificate and with OpenSSL's d2i_X509
// in the same run and prints how many times faster the first is, twice: decoding
// alone (the whole structure on both sides; d2i_X509 also builds its name and
// extension objects), and decoding followed by reading the fields the suite
// reads (serial number, names, validity, RSA numbers, key usage, CA flag,
// extended key usage, common names, issuer organisation) on both sides.
#include "pki/X509Certificate.h"

#include "CertificateBundle.h"
#include "CpuTimeReporter.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

// main fills this before it runs the benchmarks, which receive nothing but their state. One
// iteration goes through the whole bundle, so a measured time is for all certificates together.
std::vector<pki::testing::BundleCertificate> g_bundle;

void DecodeWithCX509Certificate(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            const pki::CX509Certificate decoded(certificate.der);
            // Using a result of the decoded object keeps the compiler from dropping the work as
            // unused.
            benchmark::DoNotOptimize(decoded.IsCA());
        }
    }
}

void DecodeWithD2iX509(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a fresh
            // cursor for each certificate.
            const unsigned char* cursor = certificate.der.data();
            X509* decoded = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.der.size()));
            benchmark::DoNotOptimize(decoded);
            // Freeing is part of the timed loop, just as the destructor of the decoded object is
            // in the CX509Certificate loop.
            X509_free(decoded);
        }
    }
}

void ReadWithCX509Certificate(benchmark::State& state)
{
    // The server authentication purpose, the counterpart of XKU_SSL_SERVER in ReadWithD2iX509. It
    // is built outside the loop so that its construction is not timed.
    const std::string serverAuth = "1 3 6 1 5 5 7 3 1";
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            const pki::CX509Certificate decoded(certificate.der);
            // A field the certificate lacks (a key that is not RSA, no key usage) is refused.
            auto read = [](auto field) {
                // A refusal must not end the run, so it is caught for each field separately and
                // the remaining fields are still read. The cost of throwing counts in the measured
                // time.
                try {
                    benchmark::DoNotOptimize(field());
                } catch (const pki::Exception&) {
                }
            };
            read([&] { return decoded.SerialNumber(); });
            read([&] { return decoded.Issuer(); });
            read([&] { return decoded.Subject(); });
            read([&] { return decoded.NotBefore(); });
            read([&] { return decoded.NotAfter(); });
            read([&] { return decoded.Modulus(); });
            read([&] { return decoded.PublicExponent(); });
            read([&] { return decoded.KeyUsage(); });
            read([&] { return decoded.IsCA(); });
            read([&] { return decoded.HasExtendedKeyUsage(serverAuth); });
            read([&] { return decoded.CommonNames(); });
            read([&] { return decoded.IssuerOrganizationNames(); });
        }
    }
}

std::vector<std::string> NameTexts(const X509_NAME* name, int nid)
{
    std::vector<std::string> texts;
    // The search starts after the index it is given, so -1 includes entry 0 and passing i moves on
    // to the next match. With matches at entries 1 and 3, i takes the values 1 and 3, and the
    // negative result after that ends the loop.
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        // The length is passed along because the content may hold zero bytes. The bytes are taken
        // as stored, with no conversion between character sets.
        texts.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<std::size_t>(ASN1_STRING_length(value)));
    }
    return texts;
}

scu::Blob Der(const X509_NAME* name)
{
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_X509_NAME allocates the buffer itself, and it must be released
    // with OPENSSL_free. A negative length signals an error and becomes an empty Blob.
    const int length = i2d_X509_NAME(name, &bytes);
    scu::Blob der(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(bytes);
    return der;
}

void ReadWithD2iX509(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            const unsigned char* cursor = certificate.der.data();
            X509* decoded = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.der.size()));
            const ASN1_INTEGER* serial = X509_get0_serialNumber(decoded);
            // These are the number's bytes without the ASN.1 tag and length.
            benchmark::DoNotOptimize(scu::Blob(ASN1_STRING_get0_data(serial),
                                               static_cast<std::size_t>(ASN1_STRING_length(serial))));
            benchmark::DoNotOptimize(Der(X509_get_issuer_name(decoded)));
            benchmark::DoNotOptimize(Der(X509_get_subject_name(decoded)));
            std::tm times[2];
            ASN1_TIME_to_tm(X509_get0_notBefore(decoded), &times[0]);
            ASN1_TIME_to_tm(X509_get0_notAfter(decoded), &times[1]);
            benchmark::DoNotOptimize(times);
            // Null makes EVP_PKEY_get_bn_param allocate the numbers. For a key that is not RSA
            // they stay null, which BN_free accepts.
            BIGNUM* n = nullptr;
            BIGNUM* e = nullptr;
            // A get0 function lends its result: the key belongs to the certificate and must not be
            // freed here.
            const EVP_PKEY* key = X509_get0_pubkey(decoded);
            if (key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) &&
                EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e)) {
                std::vector<unsigned char> modulus(static_cast<std::size_t>(BN_num_bytes(n)));
                BN_bn2bin(n, modulus.data());
                benchmark::DoNotOptimize(modulus);
            }
            BN_free(n);
            BN_free(e);
            // OpenSSL parses the extensions on the first such query and keeps the outcome in the
            // X509, so the two calls after it reuse that work. A missing extension yields a value
            // with all bits set instead of an error.
            benchmark::DoNotOptimize(X509_get_key_usage(decoded));
            benchmark::DoNotOptimize(X509_check_ca(decoded));
            benchmark::DoNotOptimize(X509_get_extended_key_usage(decoded) & XKU_SSL_SERVER);
            benchmark::DoNotOptimize(NameTexts(X509_get_subject_name(decoded), NID_commonName));
            benchmark::DoNotOptimize(NameTexts(X509_get_issuer_name(decoded), NID_organizationName));
            // The serial number, names, times and key used above live inside this object, so it
            // goes last.
            X509_free(decoded);
        }
    }
}

// main looks the results up by these function names as strings, so a renamed benchmark has to be
// renamed there too.
BENCHMARK(DecodeWithCX509Certificate);
BENCHMARK(DecodeWithD2iX509);
BENCHMARK(ReadWithCX509Certificate);
BENCHMARK(ReadWithD2iX509);

} // namespace

int main(int argc, char** argv)
{
    // The bundle has to be loaded first, as the benchmarks would otherwise loop over an empty
    // vector.
    g_bundle = pki::testing::CertificateBundle();
    return pki::testing::RunBenchmarks(argc, argv, [](const pki::testing::CpuTimeReporter& reporter) {
        // The summary divides times of different benchmarks, so it is printed only when all four
        // have run.
        if (reporter.Ran({"DecodeWithCX509Certificate", "DecodeWithD2iX509", "ReadWithCX509Certificate",
                          "ReadWithD2iX509"}))
            std::printf("%zu certificates; CX509Certificate is %.2f times as fast as d2i_X509 decoding, %.2f "
                        "times decoding and reading the fields the suite reads\n",
                        g_bundle.size(), reporter.Ratio("DecodeWithD2iX509", "DecodeWithCX509Certificate"),
                        reporter.Ratio("ReadWithD2iX509", "ReadWithCX509Certificate"));
    });
}
