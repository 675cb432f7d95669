// PKCS#12 fixtures made with the openssl command line in the test's root, and
// the CryptoAPI look at the card that the import tests take.
#pragma once

#include "crypt/crypt.h"
#include "testing/root.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

inline std::filesystem::path File(const std::string& name) { return videvov::testing::CurrentRoot() / name; }
inline std::string Path(const std::string& name) { return File(name).string(); }

// The output is thrown away, so a failing command shows only in the status; callers compare it
// with 0.
inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline Bytes Read(const std::filesystem::path& file)
{
    // A missing file gives empty bytes, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void Write(const std::filesystem::path& file, const Bytes& bytes)
{
    // Replaces what the file held before. The temporary stream closes with this statement, so a
    // command run next sees all the bytes.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline std::string Text(const std::filesystem::path& file)
{
    Bytes bytes = Read(file);
    return std::string(bytes.begin(), bytes.end());
}

// Goes unquoted into shell commands, so it must hold no spaces or characters special to the shell.
constexpr const char* kPassword = "s3cret";

// The files, all in the root:
//   user.key / user.pem: an RSA key and its end-entity certificate;
//   ca1.pem, ca2.pem: two CA certificates, cas.pem both;
//   dsa.key / dsa.pem: a DSA key and its certificate;
//   user.p12 (kPassword), nopass.p12 (empty password), legacy.p12 (RC2, kPassword),
//   chain.p12 (user and both CAs), nokeys.p12, nocerts.p12, dsa.p12, ec.p12 (a P-256 key),
//   big.p12 (3072 bits, more than the applets take).
inline void MakeFixtures()
{
    // With openssl's usual configuration "req -x509" makes a CA certificate; this extension makes
    // the user, big, DSA and EC ones end-entity certificates. The two CAs below go without it.
    const std::string eeOptions = " -days 30 -addext basicConstraints=CA:FALSE";
    ASSERT_EQ(0, Run("openssl genrsa -out " + Path("user.key") + " 1024"));
    ASSERT_EQ(0, Run("openssl req -x509 -new -key " + Path("user.key") + " -subj /CN=User" + eeOptions + " -out " +
                     Path("user.pem")));
    // Each CA is self-signed with its own key, and so is user.pem: the CAs did not issue it,
    // chain.p12 merely carries them along.
    for (const char* ca : {"ca1", "ca2"}) {
        const std::string name = ca;
        ASSERT_EQ(0, Run("openssl genrsa -out " + Path(name + ".key") + " 1024"));
        ASSERT_EQ(0, Run("openssl req -x509 -new -key " + Path(name + ".key") + " -subj /CN=" + name +
                         " -days 30 -out " + Path(name + ".pem")));
    }
    {
        // The braces close cas.pem before openssl reads it for chain.p12. PEM blocks can simply be
        // put one after the other.
        std::ofstream cas(File("cas.pem"));
        cas << Text(File("ca1.pem")) << Text(File("ca2.pem"));
    }
    ASSERT_EQ(0, Run("openssl genrsa -out " + Path("big.key") + " 3072"));
    ASSERT_EQ(0, Run("openssl req -x509 -new -key " + Path("big.key") + " -subj /CN=Big" + eeOptions + " -out " +
                     Path("big.pem")));
    // DSA keys are made from domain parameters, so these have to be generated first.
    ASSERT_EQ(0, Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " +
                     Path("dsa.param")));
    ASSERT_EQ(0, Run("openssl genpkey -paramfile " + Path("dsa.param") + " -out " + Path("dsa.key")));
    ASSERT_EQ(0, Run("openssl req -x509 -new -key " + Path("dsa.key") + " -subj /CN=Dsa" + eeOptions + " -out " +
                     Path("dsa.pem")));

    // These pieces begin with a space because they are joined directly to the command before them.
    const std::string pass = std::string(" -passout pass:") + kPassword;
    const std::string user = " -inkey " + Path("user.key") + " -in " + Path("user.pem");
    const std::string p12 = "openssl pkcs12 -export";
    ASSERT_EQ(0, Run(p12 + user + pass + " -out " + Path("user.p12")));
    // Nothing after "pass:" is an empty password; without the option openssl would prompt for one.
    ASSERT_EQ(0, Run(p12 + user + " -passout pass: -out " + Path("nopass.p12")));
    // OpenSSL 3 keeps RC2 in its legacy provider, which this option loads.
    ASSERT_EQ(0, Run(p12 + " -legacy" + user + pass + " -out " + Path("legacy.p12")));
    ASSERT_EQ(0, Run(p12 + user + " -certfile " + Path("cas.pem") + pass + " -out " + Path("chain.p12")));
    ASSERT_EQ(0, Run(p12 + " -nokeys -in " + Path("user.pem") + pass + " -out " + Path("nokeys.p12")));
    ASSERT_EQ(0, Run(p12 + " -nocerts -inkey " + Path("user.key") + pass + " -out " + Path("nocerts.p12")));
    ASSERT_EQ(0, Run(p12 + " -inkey " + Path("dsa.key") + " -in " + Path("dsa.pem") + pass + " -out " +
                     Path("dsa.p12")));
    ASSERT_EQ(0, Run(p12 + " -inkey " + Path("big.key") + " -in " + Path("big.pem") + pass + " -out " +
                     Path("big.p12")));
    ASSERT_EQ(0, Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Path("ec.key")));
    ASSERT_EQ(0, Run("openssl req -x509 -new -key " + Path("ec.key") + " -subj /CN=Ec" + eeOptions + " -out " +
                     Path("ec.pem")));
    ASSERT_EQ(0, Run(p12 + " -inkey " + Path("ec.key") + " -in " + Path("ec.pem") + pass + " -out " + Path("ec.p12")));
}

// The DER form of a PEM certificate.
inline Bytes Der(const std::string& pem)
{
    // Writes the DER beside the PEM, so ca1.pem gives ca1.pem.der; a second call just overwrites
    // it.
    EXPECT_EQ(0, Run("openssl x509 -in " + Path(pem) + " -outform DER -out " + Path(pem + ".der")));
    return Read(File(pem + ".der"));
}

inline std::u16string Wide(const std::string& text) { return win::ToWide(text); }

// The containers of a reader, through the card provider.
inline std::vector<std::string> Containers(const std::string& reader)
{
    std::vector<std::string> names;
    HCRYPTPROV provider = 0;
    // A verify context opens no key set; the name holds only the reader, which picks the card to
    // list.
    if (!CryptAcquireContextA(&provider, ("\\\\.\\" + reader + "\\").c_str(),
                              "Vorlent Cryptographic Service Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        // The failure has to be recorded here: tests compare two such lists, and two empty ones
        // would look like an unchanged card.
        ADD_FAILURE() << "no enumeration context: " << std::hex << GetLastError();
        return names;
    }
    // CRYPT_FIRST starts the enumeration and 0 continues it. Both calls of a round pass the same
    // flags, so this counts on the size query not moving on to the next name.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        DWORD length = 0;
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, nullptr, &length, flags))
            break;
        std::string name(length, '\0');
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &length, flags))
            break;
        // The reported length can include the terminating null, and a std::string keeps it:
        // "plain" with a null behind it would not equal "plain". So the name is cut at the first
        // one.
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        names.push_back(name);
    }
    CryptReleaseContext(provider, 0);
    return names;
}

// The certificate of a container's exchange key, or empty.
inline Bytes ExchangeCertificate(const std::string& container)
{
    HCRYPTPROV provider = 0;
    Bytes der;
    // Flags of 0 open an existing container and create none. An empty result can therefore mean no
    // container, no exchange key or no certificate.
    if (!CryptAcquireContextA(&provider, container.c_str(), "Vorlent Cryptographic Service Provider",
                              PROV_RSA_FULL, 0))
        return der;
    HCRYPTKEY key = 0;
    DWORD length = 0;
    if (CryptGetUserKey(provider, AT_KEYEXCHANGE, &key)) {
        // Asks for the length first, then for the bytes.
        if (CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0)) {
            der.resize(length);
            // Drops the zero-filled buffer, so that a failed read isn't taken for a certificate.
            if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &length, 0))
                der.clear();
        }
        // The key handle goes before the context it came from.
        CryptDestroyKey(key);
    }
    CryptReleaseContext(provider, 0);
    return der;
}

// Signs a SHA-1 hash of the data with the container's exchange key and has
// openssl pkeyutl -verify -certin check it with the certificate.
inline bool ExchangeKeySignsFor(const std::string& container, const std::string& certificatePem)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, container.c_str(), "Vorlent Cryptographic Service Provider",
                              PROV_RSA_FULL, 0))
        return false;
    const std::string data = "data to sign";
    HCRYPTHASH hash = 0;
    // Room for the signature of a key of up to 4096 bits; the call sets `length` to what it used.
    Bytes signature(512);
    DWORD length = static_cast<DWORD>(signature.size());
    // The chain stops at the first failure. If the hash was never created its handle is still 0,
    // which the cleanup below checks.
    bool signedIt = CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)
                    && CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0)
                    && CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &length);
    if (hash)
        CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    if (!signedIt)
        return false;
    signature.resize(length);
    // CryptoAPI returns an RSA signature with the lowest byte first and openssl expects the
    // highest first, hence the reversed copy.
    Write(File("sig.bin"), Bytes(signature.rbegin(), signature.rend()));
    Write(File("data.bin"), Bytes(data.begin(), data.end()));
    // pkeyutl takes its input as a finished digest, so the data is hashed first, and digest:sha1
    // tells it which hash the signature's padding names. Verification runs only if the digest was
    // written, and its exit status is the answer.
    return Run("openssl dgst -sha1 -binary -out " + Path("digest.bin") + " " + Path("data.bin")) == 0
           && Run("openssl pkeyutl -verify -certin -inkey " + Path(certificatePem) + " -in " + Path("digest.bin") +
                  " -sigfile " + Path("sig.bin") + " -pkeyopt digest:sha1") == 0;
}

} // namespace fixtures
