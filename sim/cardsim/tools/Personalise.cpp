// vrlPersonalise: a personalised simulated applet card holding one
// container ("Videvov Demo"), its default, whose exchange key pair (the key
// signs and deciphers) has a key generated on the card, its public key and a
// certificate for it from a throwaway CA made with the openssl command line.
//
//   vrlPersonalise IMAGE [VERSION]
//   vrlPersonalise --onto IMAGE
//
// VERSION is the applet version in hexadecimal (default 0107). The user PIN
// is "1234", the unblocking PIN "87654321". --onto puts the same container on
// a card that vrlMakeCard made of a model that holds keys (fs-morvalis, fs-16k,
// java-dev-32k, java-32k, personalised), whose user PIN is "1234" too.
#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeHelpers.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cardsim/AppletCards.h"
#include "iop/SimulatedReaders.h"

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
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kReader = "Videvov Personalisation Reader";
constexpr const char* kContainer = "Videvov Demo";
const scu::Blob kExponent = {0x01, 0x00, 0x01};

void Shell(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// The public key (least significant byte first) as a PEM file.
void WritePublicKey(const std::filesystem::path& file, scu::Blob modulus, scu::Blob exponent) {
    static_assert(std::endian::native == std::endian::little, "OSSL_PARAM integers are in native byte order");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, modulus.data(), modulus.size()),
                           OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, exponent.data(), exponent.size()),
                           OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        throw std::runtime_error("the card's public key is not an RSA key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "w"), std::fclose);
    if (!out || PEM_write_PUBKEY(out.get(), key) != 1)
        throw std::runtime_error("cannot write " + file.string());
}

scu::Blob ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return scu::AsBlob(bytes);
}

// A certificate for the public key, issued by a throwaway CA.
scu::Blob IssueCertificate(const std::filesystem::path& work, const std::filesystem::path& publicKey) {
    const std::string dir = work.string();
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/ca.key -subj '/CN=Videvov Demo CA' -days 365"
          " -out " + dir + "/ca.pem");
    Shell("openssl req -new -key " + dir + "/ca.key -subj '/CN=Videvov Demo' -out " + dir + "/request.csr");
    Shell("openssl x509 -req -in " + dir + "/request.csr -CA " + dir + "/ca.pem -CAkey " + dir +
          "/ca.key -set_serial 1 -days 365 -force_pubkey " + publicKey.string() +
          " -outform DER -out " + dir + "/certificate.der");
    return ReadFile(work / "certificate.der");
}

// Adds the container to the card in the image, whose user PIN is "1234".
void Personalise(const std::filesystem::path& image, const std::filesystem::path& work) {
    iop::CSimulatedReaders::Add(kReader, std::filesystem::absolute(image));
    cci::CCardHandle card(kReader);
    const cardsim::Bytes& pin = cardsim::kAppletUserPin;
    card->Pin(0)->Verify(scu::SecureBytes(pin.data(), pin.size()));

    cci::CContainerHandle container(card, 1);
    container->SetName(kContainer);
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    key->SetDecrypt(true);
    key->SetLabel(kContainer);
    const scu::Blob modulus = key->GenerateKeyPair(3, kExponent);
    cci::CPublicKeyHandle publicKey(card, 1);
    cci::CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), kExponent.data(), kExponent.size());
    publicKey->SetKeyValue(value);
    publicKey->SetVerify(true);
    publicKey->SetLabel(kContainer);

    WritePublicKey(work / "card.pem", modulus, kExponent);
    const scu::Blob der = IssueCertificate(work, work / "card.pem");
    const cci::CCertificateInfo info(der);
    cci::CCertificateHandle certificate(card, 1);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
    certificate->SetLabel(info.Label());
    certificate->SetSubject(info.Subject());
    certificate->SetIssuer(info.Issuer());
    certificate->SetSerialNumber(info.SerialNumber());
    const scu::Blob id = info.KeyHash();
    certificate->SetID(id);
    key->SetID(id);
    publicKey->SetID(id);

    cci::CKeyPairHandle pair = container->ExchangeKeyPair();
    pair->SetPrivateKey(key);
    pair->SetPublicKey(publicKey);
    pair->SetCertificate(certificate);
    card->SetDefaultContainer(container);
}

} // namespace

int main(int argc, char** argv) {
    const bool onto = argc == 3 && argv[1] == std::string("--onto");
    if (argc < 2 || argc > 3 || (!onto && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: vrlPersonalise IMAGE [VERSION]\n       vrlPersonalise --onto IMAGE\n");
        return 2;
    }
    const std::filesystem::path image = argv[onto ? 2 : 1];
    const std::string version = argc == 3 && !onto ? argv[2] : "0107";
    if (onto && !std::filesystem::is_regular_file(image)) {
        std::fprintf(stderr, "vrlPersonalise: %s is not a card image\n", image.c_str());
        return 2;
    }
    if (version != "0100" && version != "0101" && version != "0103" && version != "0107") {
        std::fprintf(stderr, "vrlPersonalise: applet version %s is not one of 0100, 0101, 0103, 0107\n",
                     version.c_str());
        return 2;
    }
    // The simulated reader lives under a root of the program's own.
    char root[] = "/tmp/videvov-personalise-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("VIDEVOV_ROOT", root, 1);
    int status = 0;
    try {
        if (!onto)
            cardsim::WriteAppletImage(image, static_cast<std::uint16_t>(std::stoul(version, nullptr, 16)));
        Personalise(image, root);
    } catch (const scu::Exception& error) {
        const char* text = error.DescriptionA();
        std::fprintf(stderr, "vrlPersonalise: card error %lu of facility %d: %s\n", error.Error(),
                     static_cast<int>(error.Facility()), text ? text : "");
        status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrlPersonalise: %s\n", error.what());
        status = 1;
    }
    std::filesystem::remove_all(root);
    return status;
}
