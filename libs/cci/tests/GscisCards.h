// Test identities (1024-bit RSA keys with self-signed certificates, made
// once per process) and the simulated GSC-IS PKI applet cards that hold them.
#pragma once

#include "cardsim/GscisPkiCard.h"
#include "scu/Strings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gscistest {

struct Identity {
    scu::Blob certificate; // DER
    cardsim::Bytes modulus, publicExponent, privateExponent; // big-endian
    cardsim::Bytes prime1, prime2, exponent1, exponent2, coefficient;
    std::string commonName;
};

// Identities 0..3; identity 3 carries the smart-card logon usage.
const Identity& TestIdentity(int index);
constexpr int kLogonIdentity = 3;

// The buffer a PKI applet hands out: a first byte, then the zlib-compressed
// certificate.
cardsim::Bytes StoredCertificate(const scu::Blob& certificate);
cardsim::CGscisPkiCard::Applet AppletOf(const Identity& identity);

// A card whose applet i holds identity identities[i]; -1 gives an applet
// without a certificate.
cardsim::CGscisPkiCard PkiCard(const std::vector<int>& identities = {0, 1, 2});

// The identity's certificate as a PEM file under the test's root.
std::filesystem::path CertificateFile(const Identity& identity);
// Runs openssl pkeyutl with the arguments; true on success, output bytes read back.
bool Pkeyutl(const std::vector<std::string>& arguments);
std::filesystem::path WriteFile(const std::string& name, const scu::Blob& bytes);
scu::Blob ReadFile(const std::filesystem::path& file);

// input^e mod n: the public operation over big-endian numbers.
scu::Blob RsaPublic(const scu::Blob& input, const scu::Blob& modulus, const scu::Blob& exponent);

// The suite's GSC-IS proxy (or another library) as the test root's
// "vrlGscProxy.dll"; the proxy left loaded by an earlier test is freed.
void InstallGscProxy(const std::filesystem::path& library = VRL_GSC_PROXY);

} // namespace gscistest
