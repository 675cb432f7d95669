/*
 * Checks how certificates get into the Windows-style certificate stores and which friendly name,
 * key reference and usages they carry there. The openssl command makes fresh certificates, the
 * code under test names or stores them, and the results are read back through the Crypt API rather
 * than through the class that wrote them. Several tests fill the same store and expect exactly one
 * certificate in it, and some rely on the default name form, so each test has to start with empty
 * stores and without the registry value that another one writes.
 */
#include "OpensslTool.h"

#include "pki/CertStore.h"
#include "scu/OsException.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using pki::testing::Openssl;
using pki::testing::ReadFile;

// A self-signed certificate; end-entity unless `ca`.
scu::Blob MakeCertificate(const std::string& subject, const std::string& extensions, bool ca = false)
{
    // The counter outlives the call, so every certificate of the process gets its own files: the
    // first uses c1.der and k1.pem, the second c2.der and k2.pem.
    static int serial = 0;
    const std::string out = "c" + std::to_string(++serial) + ".der";
    // For a CA nothing is added about basic constraints, which leaves them to the defaults of
    // openssl req; an end-entity certificate has to say CA:FALSE explicitly. The subject stands
    // between single quotes and so must not contain one.
    Openssl("req -x509 -utf8 -newkey rsa:1024 -nodes -keyout k" + std::to_string(serial) + ".pem -subj '" + subject +
            "' -days 10 " + (ca ? "" : "-addext basicConstraints=CA:FALSE ") + extensions + " -outform DER -out " + out);
    return ReadFile(out);
}

// Lets a unique_ptr give back its reference to a context, so that a failed assertion that leaves
// the test early does not leak it.
struct ContextFree {
    void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// The result is an empty pointer if the bytes do not parse as a certificate.
ContextPtr Create(const scu::Blob& der)
{
    return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// Today's date in UTC as two-digit day, two-digit month and four-digit year, the ending that form
// 5 is expected to append. The ten characters and their terminator fit in the 16 of the buffer.
std::u16string Today()
{
    std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", std::gmtime(&now));
    return win::ToWide(text);
}

// Reads the property in two steps, first its size in bytes and then its value. A missing property
// comes back as "(none)", which lets the tests tell a name that was never set from an empty one.
std::u16string FriendlyName(PCCERT_CONTEXT context)
{
    DWORD length = 0;
    if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &length))
        return u"(none)";
    std::vector<BYTE> bytes(length);
    CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, bytes.data(), &length);
    // The stored value ends with a null character, which is where the conversion to a string
    // stops.
    return reinterpret_cast<const WCHAR*>(bytes.data());
}

// The only certificate of the user's store `name`.
ContextPtr OnlyCertificate(const char* name)
{
    HCERTSTORE store = CertOpenSystemStoreA(0, name);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    // The next enumeration call frees the context passed to it, so a second reference is taken
    // first. That reference also keeps the certificate usable after the store is closed.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(first);
    // A second certificate in the store fails the test here. With an empty store there is no first
    // one either, and the caller receives an empty pointer.
    EXPECT_EQ(nullptr, CertEnumCertificatesInStore(store, first));
    CertCloseStore(store, 0);
    return ContextPtr(copy);
}

TEST(CertStoreCopy, FriendlyNamesOfEveryForm)
{
    // The expected names below are English although the locale is German, so a name that followed
    // the locale would fail the comparison.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    const auto both = Create(MakeCertificate("/O=Org/CN=Jo", "-addext keyUsage=digitalSignature,keyEncipherment "
                                                              "-addext extendedKeyUsage=clientAuth,emailProtection"));
    const auto sign = Create(MakeCertificate("/CN=Sig", "-addext keyUsage=nonRepudiation -addext extendedKeyUsage=clientAuth"));
    // The usages are listed out of order and include keyCertSign on purpose to the table below:
    // form 1 is expected to name key agreement before decipher only and to leave keyCertSign out.
    const auto encrypt = Create(MakeCertificate("/CN=Enc", "-addext keyUsage=keyEncipherment,keyCertSign,decipherOnly,keyAgreement "
                                                           "-addext extendedKeyUsage=1.3.6.1.4.1.311.20.2.2,codeSigning"));
    const auto plain = Create(MakeCertificate("/CN=Plain", ""));
    const auto noName = Create(MakeCertificate("/C=DE", "-addext keyUsage=digitalSignature"));
    struct Case {
        PCCERT_CONTEXT context;
        DWORD form;
        std::u16string name;
    };
    // Form 0 names an extended key usage, and client authentication alone gives no name. Form 1
    // lists the key usages, form 2 is the bare common name, and forms 3 to 5 sum up what the key
    // is for. The unknown form 9 gives the same as form 2. Without any key usage, form 1 is empty
    // while form 4 assumes both purposes; without a common name, form 4 drops the separator too
    // and leaves just "Signature".
    const Case cases[] = {
        {both.get(), 0, u"Jo - Secure Email"},
        {both.get(), 1, u"Jo - Digital Signature, Key Encipherment"},
        {both.get(), 2, u"Jo"},
        {both.get(), 3, u"Jo - Signing and Encryption Certificate"},
        {both.get(), 4, u"Jo - Signature and Encryption"},
        {both.get(), 5, u"Jo - Signature and Encryption " + Today()},
        {both.get(), 9, u"Jo"},
        {sign.get(), 0, u""},
        {sign.get(), 1, u"Sig - Non-Repudiation"},
        {sign.get(), 3, u"Sig - Signing Certificate"},
        {sign.get(), 4, u"Sig - Signature"},
        {encrypt.get(), 0, u"Enc - Smart Card Logon"},
        {encrypt.get(), 1, u"Enc - Key Encipherment, Key Agreement, Decipher Only"},
        {encrypt.get(), 3, u"Enc - Encryption Certificate"},
        {encrypt.get(), 5, u"Enc - Encryption " + Today()},
        {plain.get(), 1, u""},
        {plain.get(), 3, u"Plain - General Certificate"},
        {plain.get(), 4, u"Plain - Signature and Encryption"},
        {noName.get(), 2, u""},
        {noName.get(), 4, u"Signature"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, pki::BuildFriendlyName(c.context, c.form))
            << win::ToNarrow(pki::GetCertNameAttribute(c.context, "2.5.4.3")) << " form " << c.form;
        EXPECT_FALSE(pki::IsCaCertificate(c.context));
    }
    // Form 0 has no name for this certificate. That still counts as success, but the property must
    // stay unset instead of being stored empty.
    EXPECT_EQ(0u, pki::SetFriendlyName(sign.get(), 0));
    EXPECT_EQ(u"(none)", FriendlyName(sign.get()));
    EXPECT_EQ(0u, pki::SetFriendlyName(sign.get(), 4));
    EXPECT_EQ(u"Sig - Signature", FriendlyName(sign.get()));
    // The environment belongs to the whole process, so the setting must not reach the tests that
    // follow.
    unsetenv("LC_ALL");
}

// The key-usage name table may be released while other threads name certificates.
TEST(CertStoreCopy, KeyUsageNamesAreRebuiltAfterARelease)
{
    const auto both = Create(MakeCertificate("/CN=Jo", "-addext keyUsage=digitalSignature,keyEncipherment"));
    const std::u16string expected = u"Jo - Digital Signature, Key Encipherment";
    pki::ReleaseKeyUsageNames(); // nothing built yet: no effect
    EXPECT_EQ(expected, pki::BuildFriendlyName(both.get(), 1));
    pki::ReleaseKeyUsageNames();
    // A release right after another one finds no table and must do no harm.
    pki::ReleaseKeyUsageNames();
    EXPECT_EQ(expected, pki::BuildFriendlyName(both.get(), 1));

    // Three threads build 200 names each while this one releases the table 200 times. Every name
    // must come out complete, whether the table was there, had just gone or was being rebuilt.
    std::vector<std::thread> namers;
    for (int i = 0; i < 3; ++i)
        namers.emplace_back([&] {
            for (int n = 0; n < 200; ++n)
                EXPECT_EQ(expected, pki::BuildFriendlyName(both.get(), 1));
        });
    for (int n = 0; n < 200; ++n)
        pki::ReleaseKeyUsageNames();
    // The threads use the certificate and the expected name by reference, so they must end before
    // those go out of scope.
    for (auto& namer : namers)
        namer.join();
    pki::ReleaseKeyUsageNames();
}

TEST(CertStoreCopy, CaCertificatesTakeTheirOrganization)
{
    const auto organization = Create(MakeCertificate("/O=Root Org/CN=Root CA", "", true));
    const auto commonName = Create(MakeCertificate("/CN=Only CN", "", true));
    const auto nothing = Create(MakeCertificate("/C=DE", "", true));
    // The form makes no difference for a CA: the organization wins over the common name, the
    // common name serves when there is no organization, and with neither the name is empty.
    for (DWORD form = 0; form <= 5; ++form) {
        EXPECT_EQ(u"Root Org", pki::BuildFriendlyName(organization.get(), form));
        EXPECT_EQ(u"Only CN", pki::BuildFriendlyName(commonName.get(), form));
        EXPECT_EQ(u"", pki::BuildFriendlyName(nothing.get(), form));
    }
    EXPECT_TRUE(pki::IsCaCertificate(organization.get()));
}

TEST(CertStoreCopy, FormFromTheRegistry)
{
    // Without the registry key the form is 2.
    EXPECT_EQ(2u, pki::ReadFriendlyNameType());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\CertProp", 0, nullptr,
                                             0, KEY_SET_VALUE, nullptr, &key, nullptr));
    // The key now exists but holds no value yet, which must give the default as well.
    EXPECT_EQ(2u, pki::ReadFriendlyNameType());
    DWORD form = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "FriendlyNameType", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&form), sizeof form));
    RegCloseKey(key);
    EXPECT_EQ(4u, pki::ReadFriendlyNameType());

    // No form is passed here, so the name has to come from the registry: form 4 gives "Reg -
    // Signature", where the default form 2 would give just "Reg".
    pki::CCertStore("My").AddCertificate(MakeCertificate("/CN=Reg", "-addext keyUsage=digitalSignature"), 2,
                                         "c", "p", CERT_STORE_ADD_NEW);
    EXPECT_EQ(u"Reg - Signature", FriendlyName(OnlyCertificate("My").get()));
}

TEST(CertStoreCopy, EndEntityLandsInMyWithItsKey)
{
    const scu::Blob der = MakeCertificate("/CN=Jo", "-addext keyUsage=digitalSignature");
    pki::CCertStore store("My");
    store.AddCertificate(der, 1, "container-7", "Vorlent Cryptographic Service Provider", CERT_STORE_ADD_NEW);
    ContextPtr stored = OnlyCertificate("My");
    ASSERT_TRUE(stored);
    EXPECT_EQ(u"Jo", FriendlyName(stored.get()));
    DWORD length = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(stored.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &length));
    // The property begins with a structure that holds pointers, so the buffer is made of 64-bit
    // elements to be aligned for it. Dividing by 8 and adding one always leaves enough room: 100
    // bytes need 13 elements, which are 104 bytes.
    std::vector<std::uint64_t> buffer(length / 8 + 1);
    ASSERT_TRUE(CertGetCertificateContextProperty(stored.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &length));
    // The strings of the structure lie in the same buffer, which therefore has to outlive every
    // use of info.
    auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(u"container-7", std::u16string(info->pwszContainerName));
    EXPECT_EQ(u"Vorlent Cryptographic Service Provider", std::u16string(info->pwszProvName));
    EXPECT_EQ(1u, info->dwProvType);
    EXPECT_EQ(1u, info->dwKeySpec);
    EXPECT_EQ(0u, info->cProvParam);
    try {
        // CERT_STORE_ADD_NEW refuses a certificate that is already in the store, even though the
        // provider name differs this time.
        store.AddCertificate(der, 1, "container-7", "x", CERT_STORE_ADD_NEW);
        ADD_FAILURE() << "added twice";
    } catch (const scu::OsException& error) {
        // The constant is a negative 32-bit number. Going through DWORD first keeps it at
        // 0x80092005; widened directly to a 64-bit unsigned long it would become
        // 0xFFFFFFFF80092005 and never match.
        EXPECT_EQ(static_cast<unsigned long>(static_cast<DWORD>(CRYPT_E_EXISTS)), error.Cause());
    }
    // Three bytes of 0x30 are no certificate, so the call must throw instead of storing them.
    EXPECT_THROW(store.AddCertificate(scu::Blob(3, 0x30), 1, "c", "p", CERT_STORE_ADD_NEW), scu::OsException);
}

TEST(CertStoreCopy, CaCertificateLandsInTheNamedStore)
{
    const scu::Blob der = MakeCertificate("/O=Root Org/CN=Root CA", "", true);
    pki::CCertStore("Root").AddCaCertificate(der, "");
    // Unlike AddCertificate above, adding the same CA certificate again is no error. The store
    // keeps one entry, and the checks below show that it keeps its first name, not "Other".
    pki::CCertStore("Root").AddCaCertificate(der, "Other");
    ContextPtr stored = OnlyCertificate("Root");
    ASSERT_TRUE(stored);
    EXPECT_EQ(u"Root Org", FriendlyName(stored.get()));
    DWORD length = 0;
    // The flag asks for the usages attached as a property and ignores extensions. The certificate
    // was made without an extended key usage, so what is found was added while storing it.
    ASSERT_TRUE(CertGetEnhancedKeyUsage(stored.get(), CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &length));
    std::vector<std::uint64_t> buffer(length / 8 + 1);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    ASSERT_TRUE(CertGetEnhancedKeyUsage(stored.get(), CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &length));
    // These are server authentication, client authentication, code signing and e-mail protection,
    // in this order.
    EXPECT_EQ((std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.3",
                                        "1.3.6.1.5.5.7.3.4"}),
              std::vector<std::string>(usage->rgpszUsageIdentifier,
                                       usage->rgpszUsageIdentifier + usage->cUsageIdentifier));

    // With no organization, no common name and no given name there is nothing to call it, and the
    // property stays unset.
    pki::CCertStore("CA").AddCaCertificate(MakeCertificate("/C=DE", "", true), "");
    EXPECT_EQ(u"(none)", FriendlyName(OnlyCertificate("CA").get()));
    // A name given by the caller takes precedence over the organization "Root Org".
    pki::CCertStore("AddressBook").AddCaCertificate(der, "Given Name");
    EXPECT_EQ(u"Given Name", FriendlyName(OnlyCertificate("AddressBook").get()));
}

TEST(CertStoreCopy, StoreThatCannotBeOpened)
{
    // The constructor itself opens the store, so a bad name shows up before anything is added.
    EXPECT_THROW(pki::CCertStore("no/such"), scu::OsException);
}

TEST(CertStoreCopy, AnotherProcessSeesTheCertificate)
{
    // Made before the fork, so that parent and child hold the same bytes to compare at the end.
    const scu::Blob der = MakeCertificate("/CN=Child", "");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            pki::CCertStore("My").AddCertificate(der, 2, "c", "p", CERT_STORE_ADD_NEW);
        } catch (...) {
            // The child leaves through _exit on both paths. Returning or throwing would let it
            // carry on with the test program as a second copy of the parent.
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure that its certificate is written before the parent looks for
    // it.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ContextPtr stored = OnlyCertificate("My");
    ASSERT_TRUE(stored);
    EXPECT_EQ(der, scu::Blob(stored->pbCertEncoded, stored->cbCertEncoded));
}

} // namespace
