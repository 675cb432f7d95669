// Applet cards personalised through the card library for the provider's
// tests, and the CryptoAPI calls the tests make on them.
#pragma once

#include "OpenSslTool.h"

#include "cardcsp/cardcsp.h"
#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "crypt/crypt.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace csp {

inline scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// An openssl genrsa key: its value, its public key file and a certificate
// made with openssl req -x509 (DER).
struct Identity {
    // The whole private key value; SetPair takes the modulus and exponent of the card's public key
    // from it too, so both halves on the card belong together.
    cci::CRsaPrivateKeyValue key;
    std::filesystem::path publicKey;
    std::filesystem::path certificate;
    // The bytes of the certificate file, kept in memory because SetPair stores them on the card
    // without reading the file again.
    scu::Blob der;
};

// The name becomes two file names and the subject's CN, and goes unquoted into the command line,
// so pass one plain word.
inline Identity MakeIdentity(const std::string& name, int bits = 1024)
{
    Identity identity;
    identity.key = openssl::GenerateKey(bits);
    identity.publicKey =
        openssl::PublicKeyFile(identity.key.Modulus, identity.key.PublicExponent, name + ".pem");
    identity.certificate = openssl::File(name + ".der");
    // The command signs with the key that genrsa.pem holds at this moment, so it must run before
    // another key is written there. A failure is recorded with EXPECT, because ASSERT needs a
    // function returning void.
    EXPECT_EQ(0, openssl::Run("openssl req -x509 -new -key " + openssl::File("genrsa.pem").string() + " -subj /CN=" +
                              name + " -days 30 -addext basicConstraints=CA:FALSE -outform DER -out " +
                              identity.certificate.string()));
    identity.der = openssl::Read(identity.certificate);
    return identity;
}

// The card's two containers:
//   "alpha": exchange and signature pairs, each a key with its certificate;
//   "beta" (the default container): an exchange key without a certificate.
struct Personalisation {
    Identity exchange;
    Identity signature;
    Identity beta;
};

inline void SetPair(const cci::CCardHandle& card, const cci::CKeyPairHandle& pair, const Identity& identity,
                    bool withCertificate)
{
    cci::CPrivateKeyHandle key(card, 2);
    // Both uses are allowed whichever pair the key goes into, so exchange and signature keys
    // differ only in the pair that holds them.
    key->SetSign(true);
    key->SetDecrypt(true);
    key->SetKeyValue(identity.key);
    cci::CPublicKeyHandle publicKey(card, 1);
    cci::CRsaPublicKeyValue publicValue;
    publicValue.Assign(identity.key.Modulus.data(), identity.key.Modulus.size(), identity.key.PublicExponent.data(),
                       identity.key.PublicExponent.size());
    publicKey->SetKeyValue(publicValue);
    pair->SetPrivateKey(key);
    pair->SetPublicKey(publicKey);
    if (withCertificate) {
        cci::CCertificateHandle certificate(card, 1);
        // The cast is to a reference, so a certificate object without a compressed value throws
        // std::bad_cast instead of giving a null pointer.
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(identity.der);
        pair->SetCertificate(certificate);
    }
}

inline Personalisation Personalise(const std::string& reader)
{
    Personalisation made;
    // The keys and certificates are made before the card is opened, which keeps the openssl runs
    // out of the time the PIN is verified.
    made.exchange = MakeIdentity("AlphaExchange");
    made.signature = MakeIdentity("AlphaSignature");
    made.beta = MakeIdentity("Beta");
    cci::CCardHandle card(reader);
    // The PIN is verified before the first container is created, and Logout below ends that state,
    // so the tests do not inherit a verified PIN from here.
    card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
    cci::CContainerHandle alpha(card, 1);
    alpha->SetName("alpha");
    SetPair(card, alpha->ExchangeKeyPair(), made.exchange, true);
    SetPair(card, alpha->SignatureKeyPair(), made.signature, true);
    cci::CContainerHandle beta(card, 1);
    beta->SetName("beta");
    SetPair(card, beta->ExchangeKeyPair(), made.beta, false);
    // The second container made becomes the default, so the default and the first created are
    // different ones.
    card->SetDefaultContainer(beta);
    card->Logout();
    return made;
}

// The PIN prompt of the tests: answers with `pin` (or cancels when
// `cancel`) and counts its calls.
struct Prompt {
    std::string pin = "1234";
    bool cancel = false;
    int calls = 0;

    // The hook is a plain function pointer, hence static; the object comes back through context.
    // On entry pinLength holds the room in the buffer, on success the PIN's length; no terminating
    // zero is written.
    static BOOL Answer(void* context, const char* /*reader*/, char* pin, DWORD* pinLength)
    {
        auto* self = static_cast<Prompt*>(context);
        ++self->calls;
        // A PIN longer than the buffer is answered like a cancel: with room for 4, "1234" passes
        // and "12345" gives FALSE. The call has already been counted either way.
        if (self->cancel || self->pin.size() > *pinLength)
            return FALSE;
        std::copy(self->pin.begin(), self->pin.end(), pin);
        *pinLength = static_cast<DWORD>(self->pin.size());
        return TRUE;
    }

    // Installs the hook into the loaded provider.
    void Install()
    {
        // The provider gets this object's address, so a Prompt must stay where it is while
        // installed. Call Install once per object, since the destructor gives back one library
        // reference. A failed ASSERT leaves only this method, not the calling test.
        HMODULE module = LoadLibraryA(kCardProviderLibrary);
        ASSERT_NE(module, nullptr);
        auto set = reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(module, "CardCspSetPinPrompt"));
        ASSERT_NE(set, nullptr);
        set(&Answer, this);
        // Set last, so after a failed ASSERT the destructor does not try to remove a hook that was
        // never set.
        m_module = module;
    }
    ~Prompt()
    {
        if (m_module) {
            // The hook is withdrawn before the library reference goes and the object dies;
            // otherwise a provider still loaded elsewhere would call into a destroyed Prompt.
            reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_module, "CardCspSetPinPrompt"))(nullptr, nullptr);
            FreeLibrary(m_module);
        }
    }

private:
    HMODULE m_module = nullptr;
};

// 0 or the last error of CryptAcquireContextA on the card provider.
inline DWORD Acquire(HCRYPTPROV* provider, const std::string& name, DWORD flags, const char* container = nullptr)
{
    // Clears what an earlier call left behind, so that the code returned belongs to this call.
    SetLastError(0);
    // The name counts only while container is null; an empty name is passed as an empty string,
    // not as a null pointer.
    return CryptAcquireContextA(provider, container ? container : name.c_str(), kCardProviderName, PROV_RSA_FULL,
                                flags)
               ? 0
               : GetLastError();
}

// A reader called R becomes \\.\R, the form that names a reader without naming a container in it.
inline std::string ReaderPath(const std::string& reader) { return "\\\\.\\" + reader; }

// Every PP_ENUMCONTAINERS name, each fetched by size first.
inline std::vector<std::string> Containers(HCRYPTPROV provider)
{
    std::vector<std::string> names;
    // CRYPT_FIRST starts the enumeration and 0 continues it. Both calls of a pass use the same
    // flags, so the loop relies on the size query with a null buffer not moving on to the next
    // name.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        DWORD length = 0;
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, nullptr, &length, flags)) {
            // Running out of names is the normal end. Another error fails the test but still
            // returns the names gathered so far.
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            return names;
        }
        std::string name(length, '\0');
        EXPECT_TRUE(CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &length,
                                      flags));
        // The length includes the terminating zero: "alpha" is reported as 6 and cut to 5. The
        // test for 0 keeps 0 - 1 from wrapping to a huge size.
        name.resize(length ? length - 1 : 0);
        names.push_back(name);
    }
}

inline std::string ProvText(HCRYPTPROV provider, DWORD param)
{
    DWORD length = 0;
    // A refused parameter is recorded as a test failure here, not handed to the caller as an error
    // code.
    EXPECT_TRUE(CryptGetProvParam(provider, param, nullptr, &length, 0));
    std::string text(length, '\0');
    EXPECT_TRUE(CryptGetProvParam(provider, param, reinterpret_cast<BYTE*>(text.data()), &length, 0));
    text.resize(length ? length - 1 : 0);
    return text;
}

// The certificate of a user key, or the error that refused it.
inline DWORD Certificate(HCRYPTPROV provider, DWORD keySpec, scu::Blob& der)
{
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(provider, keySpec, &key))
        return GetLastError();
    DWORD length = 0;
    DWORD result = 0;
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &length, 0)) {
        // The error is read before CryptDestroyKey runs, since that call may change it. When the
        // size query fails, der keeps its former content.
        result = GetLastError();
    } else {
        der.resize(length);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &length, 0))
            result = GetLastError();
    }
    CryptDestroyKey(key);
    return result;
}

// Signs the data's hash with the key pair; 0 or the error.
inline DWORD Sign(HCRYPTPROV provider, ALG_ID algorithm, const scu::Blob& data, DWORD keySpec, scu::Blob& signature,
                  DWORD room = 512)
{
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, algorithm, 0, 0, &hash))
        return GetLastError();
    EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
    // The room is the buffer size offered to the provider; a test passes a small one to provoke
    // ERROR_MORE_DATA.
    signature.assign(room, 0);
    DWORD length = room;
    DWORD result = CryptSignHashA(hash, keySpec, nullptr, 0, signature.data(), &length) ? 0 : GetLastError();
    // Success trims the buffer to the signature and failure empties it. After ERROR_MORE_DATA it
    // is filled with zeros to the length needed, so the caller reads that length from size(): room
    // 128 with a 2048-bit key gives 256 zero bytes.
    signature.resize(result ? 0 : length);
    if (result == ERROR_MORE_DATA)
        signature.assign(length, 0); // the length asked for
    CryptDestroyHash(hash);
    return result;
}

// openssl dgst -verify of a CryptoAPI signature (least significant byte first).
inline bool DgstVerifies(const char* digest, const std::filesystem::path& publicKey, const scu::Blob& data,
                         const scu::Blob& signature)
{
    // The file names are fixed, so each call overwrites the message and signature of the one
    // before.
    openssl::Write(openssl::File("message.bin"), data);
    // OpenSSL expects the most significant byte first, so the signature is reversed before it is
    // written.
    openssl::Write(openssl::File("message.sig"), scu::Reversed(signature));
    // The digest is an option name such as md5 and must match the algorithm given to Sign. True
    // means exit code 0, so a command that could not run also counts as not verified.
    return openssl::Run(std::string("openssl dgst -") + digest + " -verify " + publicKey.string() + " -signature " +
                        openssl::File("message.sig").string() + " " + openssl::File("message.bin").string() +
                        " >/dev/null") == 0;
}

// A PRIVATEKEYBLOB of the key, each number least significant byte first and
// padded to its field.
inline std::vector<BYTE> PrivateKeyBlob(EVP_PKEY* key)
{
    // Starting from null makes OpenSSL allocate the number, which the caller must then free.
    auto number = [key](const char* name) {
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(key, name, &value);
        return value;
    };
    BIGNUM* n = number(OSSL_PKEY_PARAM_RSA_N);
    BIGNUM* e = number(OSSL_PKEY_PARAM_RSA_E);
    const DWORD bits = static_cast<DWORD>(BN_num_bytes(n)) * 8;
    // The header takes 20 bytes; modulus and private exponent take bits / 8 each and the five
    // other numbers bits / 16 each. For 1024 bits that is 20 + 2 * 128 + 5 * 64 = 596 bytes.
    std::vector<BYTE> blob(20 + 9 * bits / 16);
    // Writes four bytes, lowest first: 1024 goes out as 00 04 00 00.
    auto put = [&blob](std::size_t at, DWORD value) {
        for (int i = 0; i < 4; ++i)
            blob[at + i] = static_cast<BYTE>(value >> (8 * i));
    };
    blob[0] = PRIVATEKEYBLOB;
    blob[1] = CUR_BLOB_VERSION;
    // The blob declares an exchange key, which is why CheckLongKey signs with AT_KEYEXCHANGE after
    // importing it.
    put(4, CALG_RSA_KEYX);
    put(8, RSA2_MAGIC);
    put(12, bits);
    // The field has 32 bits, so the public exponent must fit in them.
    put(16, static_cast<DWORD>(BN_get_word(e)));
    std::size_t at = 20;
    BN_bn2lebinpad(n, blob.data() + at, static_cast<int>(bits / 8));
    at += bits / 8;
    // The blob format fixes this order; a reader finds each number by its position alone.
    for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                             OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM* value = number(name);
        const std::size_t width = std::string(name) == OSSL_PKEY_PARAM_RSA_D ? bits / 8 : bits / 16;
        // Pads with zero bytes at the high end, so a short number still fills its field and those
        // after it keep their offsets.
        BN_bn2lebinpad(value, blob.data() + at, static_cast<int>(width));
        at += width;
        // The private numbers are wiped as they are freed; modulus and public exponent are public
        // and need only BN_free.
        BN_clear_free(value);
    }
    BN_free(n);
    BN_free(e);
    return blob;
}

// Whether a private component of the key is shorter than its blob field.
inline bool HasLeadingZeroByte(EVP_PKEY* key)
{
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    const int length = BN_num_bytes(n);
    BN_free(n);
    bool shorter = false;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                             OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(key, name, &value);
        // The widths are those of PrivateKeyBlob: for a 128-byte modulus, 128 for the private
        // exponent and 64 for the rest, so a 63-byte coefficient counts as shorter.
        const int width = std::string(name) == OSSL_PKEY_PARAM_RSA_D ? length : length / 2;
        // Once one short number is found the comparison is skipped, but the loop goes on so that
        // each value is still freed.
        shorter = shorter || BN_num_bytes(value) < width;
        BN_clear_free(value);
    }
    return shorter;
}

// An openssl genrsa key (PEM, file genrsa.pem) with a private component that
// has a leading zero byte; its certificate (DER) and public key beside it.
struct LeadingZeroKey {
    // Empty means that no suitable key was found; MakeLeadingZeroKey tests this both to end its
    // search and to decide whether the cache is filled.
    std::vector<BYTE> blob;
    scu::Blob der;
    std::filesystem::path publicKey;
};

// Made once per test program: finding such a key takes some dozens of keys.
inline LeadingZeroKey MakeLeadingZeroKey()
{
    static LeadingZeroKey cached;
    // The text of the public key file, kept so that later calls can write the file again.
    static scu::Blob publicPem;
    if (!cached.blob.empty()) {
        LeadingZeroKey copy = cached;
        // The path is asked for anew and the file rewritten, so a later call does not depend on
        // the first call's file. Neither genrsa.pem nor leading.der is written again; the
        // certificate comes back as bytes.
        copy.publicKey = openssl::File("leading.pem");
        openssl::Write(copy.publicKey, publicPem);
        return copy;
    }
    LeadingZeroKey made;
    const auto pem = openssl::File("genrsa.pem");
    // The search stops at the first match, so genrsa.pem still holds the matching key for the
    // commands below. After 400 misses the blob stays empty, and the next call searches again.
    for (int attempt = 0; attempt < 400 && made.blob.empty(); ++attempt) {
        if (openssl::Run("openssl genrsa -out " + pem.string() + " 1024") != 0)
            break;
        FILE* file = std::fopen(pem.c_str(), "r");
        EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        if (key && HasLeadingZeroByte(key))
            made.blob = PrivateKeyBlob(key);
        EVP_PKEY_free(key);
    }
    const auto der = openssl::File("leading.der");
    made.publicKey = openssl::File("leading.pem");
    EXPECT_EQ(0, openssl::Run("openssl req -x509 -new -key " + pem.string() +
                              " -subj /CN=Leading -days 30 -addext basicConstraints=CA:FALSE -outform DER -out " +
                              der.string()));
    EXPECT_EQ(0, openssl::Run("openssl rsa -in " + pem.string() + " -pubout -out " + made.publicKey.string()));
    made.der = openssl::Read(der);
    publicPem = openssl::Read(made.publicKey);
    cached = made;
    return made;
}

// Whether a traced command is a VERIFY (INS 20).
inline bool HasVerify(const std::vector<std::string>& trace)
{
    // Each line is hex text without blanks, class byte first, so the instruction is characters 2
    // and 3: "00200001" matches. The size test comes first to pass over shorter lines.
    return std::any_of(trace.begin(), trace.end(),
                       [](const std::string& line) { return line.size() >= 4 && line.substr(2, 2) == "20"; });
}

// The user PIN's "tries=N" in the card image.
inline std::string Tries(const std::filesystem::path& image)
{
    for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines)
        if (line.Keyword() == "pin" && !line.Args().empty() && line.Args()[0] == "0001") {
            // The first such line with a counter gives the result, for example "tries=3"; without
            // one the function returns an empty string.
            std::smatch match;
            std::string text = line.Format();
            if (std::regex_search(text, match, std::regex("tries=[0-9]+")))
                return match.str();
        }
    return {};
}

// A 2048-bit openssl genrsa key imported into a new container of that name:
// a 128-byte signature buffer is short (ERROR_MORE_DATA with the length),
// 256 bytes do.
inline void CheckLongKey(const std::string& container)
{
    const auto pem = openssl::File("long.pem");
    ASSERT_EQ(0, openssl::Run("openssl genrsa -out " + pem.string() + " 2048"));
    FILE* file = std::fopen(pem.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    std::vector<BYTE> blob = PrivateKeyBlob(pkey);
    EVP_PKEY_free(pkey);

    HCRYPTPROV provider = 0;
    // CRYPT_NEWKEYSET creates the container and fails if it already exists, so each call needs a
    // fresh name.
    ASSERT_EQ(Acquire(&provider, container, CRYPT_NEWKEYSET), 0u);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key))
        << std::hex << GetLastError();
    // Only the handle goes; Sign finds the imported key through the provider and its key spec.
    CryptDestroyKey(key);
    scu::Blob signature;
    EXPECT_EQ(Sign(provider, CALG_MD5, scu::Blob(256, 0), AT_KEYEXCHANGE, signature, 128), ERROR_MORE_DATA);
    // Sign returns no signature here, only a buffer as long as the provider asked for: 2048 / 8 =
    // 256.
    EXPECT_EQ(signature.size(), 256u);
    // The same request with exactly the length asked for must succeed.
    EXPECT_EQ(Sign(provider, CALG_MD5, scu::Blob(256, 0), AT_KEYEXCHANGE, signature, 256), 0u);
    CryptReleaseContext(provider, 0);
}

} // namespace csp
