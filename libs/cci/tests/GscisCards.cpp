/*
 * Makes RSA identities with OpenSSL, loads them onto simulated PKI cards and gives tests the means
 * to check card results independently. TestIdentity creates the identities on first use; AppletOf
 * compresses a certificate and pairs it with its key numbers, and PkiCard fills a card applet by
 * applet. CertificateFile, WriteFile and ReadFile exchange data with the openssl command that
 * Pkeyutl runs, while RsaPublic undoes a private-key operation in memory. Failures caught by
 * Require surface as std::runtime_error.
 */
#include "GscisCards.h"

#include "Processes.h"

#include "cci/GscisProxy.h"
#include "win/module.h"
#include "win/root.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace gscistest {
namespace {

// Must stay above kLogonIdentity (3): with fewer, no certificate would get the logon usage and
// TestIdentity(3) would throw std::out_of_range.
constexpr int kIdentityCount = 4;

void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test identity: ") + what);
}

cardsim::Bytes Number(const EVP_PKEY* key, const char* name)
{
    // A null pointer makes OpenSSL allocate the number, so it is freed here. The bytes come out
    // big-endian without leading zeros: 65537 gives 01 00 01, and a private exponent may be
    // shorter than the 128-byte modulus.
    BIGNUM* bn = nullptr;
    Require(EVP_PKEY_get_bn_param(key, name, &bn) == 1, name);
    cardsim::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return bytes;
}

Identity MakeIdentity(int index)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    Require(key != nullptr, "key generation");
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    Identity identity;
    identity.commonName = "GSC Test " + std::to_string(index);
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1000 + index);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(identity.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    X509_set_pubkey(x509.get(), key.get());
    if (index == kLogonIdentity) {
        X509_EXTENSION* usage =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "clientAuth,1.3.6.1.4.1.311.20.2.2");
        Require(usage != nullptr, "extended key usage");
        X509_add_ext(x509.get(), usage, -1);
        X509_EXTENSION_free(usage);
    }
    // Signing comes after the fields and the extension are set, since the signature covers them;
    // X509_sign returns the signature's length, hence the test for more than zero.
    Require(X509_sign(x509.get(), key.get(), EVP_sha256()) > 0, "signature");
    int length = i2d_X509(x509.get(), nullptr);
    identity.certificate.resize(static_cast<std::size_t>(length));
    unsigned char* out = identity.certificate.data();
    i2d_X509(x509.get(), &out);
    identity.modulus = Number(key.get(), OSSL_PKEY_PARAM_RSA_N);
    identity.publicExponent = Number(key.get(), OSSL_PKEY_PARAM_RSA_E);
    identity.privateExponent = Number(key.get(), OSSL_PKEY_PARAM_RSA_D);
    identity.prime1 = Number(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
    identity.prime2 = Number(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
    identity.exponent1 = Number(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
    identity.exponent2 = Number(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
    identity.coefficient = Number(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return identity;
}

} // namespace

const Identity& TestIdentity(int index)
{
    // Built under the language's guard for local statics, so concurrent first calls wait for one
    // build, and a throw leaves it to be tried again by the next call. Keys are new in each
    // process, so no test can rely on fixed key bytes.
    static const std::vector<Identity> identities = [] {
        std::vector<Identity> made;
        for (int i = 0; i < kIdentityCount; ++i)
            made.push_back(MakeIdentity(i));
        return made;
    }();
    return identities.at(static_cast<std::size_t>(index));
}

cardsim::Bytes StoredCertificate(const scu::Blob& certificate)
{
    uLongf size = compressBound(static_cast<uLong>(certificate.size()));
    cardsim::Bytes compressed(size);
    Require(compress(compressed.data(), &size, certificate.data(), static_cast<uLong>(certificate.size())) == Z_OK,
            "compression");
    // `compress` has replaced the worst-case bound in `size` with the real length; the unused tail
    // must go before the leading byte is put in front.
    compressed.resize(size);
    compressed.insert(compressed.begin(), 0x01);
    return compressed;
}

cardsim::CGscisPkiCard::Applet AppletOf(const Identity& identity)
{
    return {StoredCertificate(identity.certificate), identity.modulus, identity.publicExponent,
            identity.privateExponent};
}

cardsim::CGscisPkiCard PkiCard(const std::vector<int>& identities)
{
    cardsim::CGscisPkiCard card;
    // With {0, -1, 2}, applets 0 and 2 get those identities and applet 1 an empty one; an index of
    // 4 or more throws from TestIdentity.
    for (std::size_t applet = 0; applet < identities.size(); ++applet)
        card.SetApplet(applet, identities[applet] >= 0 ? AppletOf(TestIdentity(identities[applet]))
                                                       : cardsim::CGscisPkiCard::Applet{});
    return card;
}

std::filesystem::path WriteFile(const std::string& name, const scu::Blob& bytes)
{
    std::filesystem::path file = videvov::RootDir() / name;
    // The temporary stream is closed at the end of this statement, so another process can open the
    // file as soon as the path is returned.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return file;
}

scu::Blob ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return scu::Blob(text.begin(), text.end());
}

std::filesystem::path CertificateFile(const Identity& identity)
{
    const unsigned char* der = identity.certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(identity.certificate.size())), X509_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    Require(x509 && pem && PEM_write_bio_X509(pem.get(), x509.get()) == 1, "PEM");
    char* text = nullptr;
    // The text belongs to the memory BIO and has no terminating zero, so it is copied by length
    // while `pem` is alive.
    long length = BIO_get_mem_data(pem.get(), &text);
    return WriteFile(identity.commonName + ".pem", scu::Blob(text, text + length));
}

bool Pkeyutl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"openssl", "pkeyutl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    return iop::testing::Run(argv, &output) == 0;
}

scu::Blob RsaPublic(const scu::Blob& input, const scu::Blob& modulus, const scu::Blob& exponent)
{
    auto number = [](const scu::Blob& bytes) {
        return std::unique_ptr<BIGNUM, decltype(&BN_free)>(
            BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free);
    };
    auto x = number(input), n = number(modulus), e = number(exponent);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    Require(BN_mod_exp(y.get(), x.get(), e.get(), n.get(), context.get()) == 1, "public operation");
    scu::Blob out(modulus.size(), 0);
    // Pads to the modulus length: a block that starts 00 01 keeps its leading zero, which
    // BN_bn2bin would drop.
    Require(BN_bn2binpad(y.get(), out.data(), static_cast<int>(out.size())) > 0, "public operation");
    return out;
}

void InstallGscProxy(const std::filesystem::path& library)
{
    cci::UnloadGscProxy();
    std::filesystem::create_directories(win::LibraryDir());
    // Throws if the link already exists, so one test root takes one call.
    std::filesystem::create_symlink(library, win::LibraryFile(gsc::kProxyLibrary));
}

} // namespace gscistest
