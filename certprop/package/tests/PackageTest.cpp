// The observers' helpers and the card's certificate tests, in process.
#include "certprop/Observers.h"
#include "certprop/SmartCard.h"

#include "OpenSslTool.h"

#include "certstore/certstore.h"
#include "win/text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// The entries are matched whole: "Vorlent" alone or a trailing space fails, while a change of case
// still matches.
TEST(FindInMultiString, MatchesWholeEntriesWithoutRegardToCase)
{
    // The s suffix keeps the embedded terminators. Built from a plain pointer, the string would
    // end after the first entry and the "Other Card Provider" case would fail.
    const std::u16string list = u"Vorlent Cryptographic Service Provider\0Other Card Provider\0\0"s;
    struct Case {
        std::u16string text;
        bool found;
    };
    const Case cases[] = {
        {u"Vorlent Cryptographic Service Provider", true},
        {u"vorlent cryptographic SERVICE provider", true},
        {u"Other Card Provider", true},
        {u"", false},
        {u"Vorlent", false},
        {u"Cryptographic Service", false},
        {u"Other Card Provider ", false},
        {u"Microsoft Enhanced Cryptographic Provider v1.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindInMultiString(list, c.text), c.found) << win::ToNarrow(c.text);
    // A list of nothing but terminators has no entries, and empty text is not found even in an
    // empty list. The last case has no terminator at all, so the scan has to stop at the string's
    // length and still count the text before it as an entry.
    EXPECT_FALSE(FindInMultiString(u"\0\0"s, u"Vorlent"));
    EXPECT_FALSE(FindInMultiString(u""s, u""));
    EXPECT_TRUE(FindInMultiString(u"Last Without Terminator"s, u"last without terminator"));
}

// A byte below 0x10 gets one digit, so 3B 02 14 50 becomes "3B" "2" "14" "50". The text therefore
// cannot be split back into bytes with certainty.
TEST(AuditAtrText, BytesAreUnpaddedUpperCaseHex)
{
    const BYTE atr[] = {0x3B, 0x02, 0x14, 0x50};
    EXPECT_EQ(AuditAtrText(atr, 4), u"3B21450");
    // 0x00 still gives one "0" and 0x0F gives "F", hence "0ABF".
    const BYTE other[] = {0x00, 0xAB, 0x0F};
    EXPECT_EQ(AuditAtrText(other, 3), u"0ABF");
    EXPECT_EQ(AuditAtrText(atr, 0), u"");
}

// The command itself has to write the file called name, since only that file is read back. A
// non-zero exit is recorded as a failure, but the read still follows because EXPECT_EQ does not
// return.
scu::Blob Der(const std::string& name, const std::string& command)
{
    EXPECT_EQ(0, openssl::Run(command));
    return openssl::Read(openssl::File(name));
}

// Three certificates separate the two checks: root passes both, imposter passes by name only, and
// child fails both because its subject differs from its issuer.
TEST(SelfSigned, EqualCommonNamesMustAlsoVerifyUnderTheCertificatesOwnKey)
{
    // This text is joined directly to the file names in the commands, so it must end in a
    // separator for the files to land where Der looks for them.
    const std::string dir = openssl::File("").string();
    const scu::Blob root = Der("root.der", "openssl req -x509 -newkey rsa:1024 -nodes -keyout " + dir + "root.key -subj /CN=Same -days 5 -out " +
                                               dir + "root.pem && openssl x509 -in " + dir + "root.pem -outform DER -out " + dir + "root.der");
    // Subject and issuer are both CN=Same, but the signature is made with root.key while the
    // certificate carries the key from i.key. Checking it under its own key must therefore fail.
    const scu::Blob imposter =
        Der("imposter.der", "openssl req -new -newkey rsa:1024 -nodes -keyout " + dir + "i.key -subj /CN=Same -out " + dir +
                                "i.csr && openssl x509 -req -in " + dir + "i.csr -CA " + dir + "root.pem -CAkey " + dir +
                                "root.key -set_serial 7 -days 5 -outform DER -out " + dir + "imposter.der");
    const scu::Blob child =
        Der("child.der", "openssl req -new -newkey rsa:1024 -nodes -keyout " + dir + "c.key -subj /CN=Child -out " + dir +
                             "c.csr && openssl x509 -req -in " + dir + "c.csr -CA " + dir + "root.pem -CAkey " + dir +
                             "root.key -set_serial 8 -days 5 -outform DER -out " + dir + "child.der");
    EXPECT_TRUE(CSmartCard::IsSelfSignedByName(root));
    EXPECT_TRUE(CSmartCard::IsSelfSigned(root));
    EXPECT_TRUE(CSmartCard::IsSelfSignedByName(imposter));
    EXPECT_FALSE(CSmartCard::IsSelfSigned(imposter));
    EXPECT_FALSE(CSmartCard::IsSelfSignedByName(child));
    EXPECT_FALSE(CSmartCard::IsSelfSigned(child));
    // Bytes that form no certificate must give false, not an exception.
    EXPECT_FALSE(CSmartCard::IsSelfSigned(scu::Blob{0x30, 0x03, 0x02, 0x01, 0x01}));
    // The encoding has to fill the whole blob: one extra byte after a valid root turns the answer
    // to false.
    scu::Blob trailing = root;
    trailing.push_back(0);
    EXPECT_FALSE(CSmartCard::IsSelfSigned(trailing));
}

// A software certificate in "My" bound to a provider by name.
void AddSoftware(const std::string& name, const std::u16string& provider)
{
    const std::string dir = openssl::File("").string();
    const scu::Blob der = Der(name + ".der", "openssl req -x509 -newkey rsa:1024 -nodes -keyout " + dir + name +
                                                 ".key -subj /CN=" + name + " -days 5 -outform DER -out " + dir + name + ".der");
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    // CRYPT_KEY_PROV_INFO takes writable pointers, so both names are copied into locals that live
    // until the property is set.
    std::u16string container = win::ToWide(name), providerName = provider;
    CRYPT_KEY_PROV_INFO info{container.data(), providerName.data(), 1, 0, 0, nullptr, 1};
    // The property is set before the context is added, so that the certificate placed in the store
    // carries it. CERT_STORE_ADD_NEW fails if the same certificate is already there.
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    ASSERT_TRUE(CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_NEW, nullptr));
    CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
}

// AddSoftware uses the certificate's name as its container name, so this set shows which
// certificates are still in "My". Those without a readable key provider are left out.
std::set<std::string> MyContainers()
{
    std::set<std::string> names;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    PCCERT_CONTEXT context = nullptr;
    DWORD error = 0;
    // Each call frees the context passed in, so the loop needs no free of its own and ends with a
    // null context.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr)
        if (auto provider = certprop::ReadKeyProvider(context, error))
            names.insert(win::ToNarrow(provider->container));
    CertCloseStore(store, 0);
    return names;
}

// Five certificates differ only in name and provider text. The count of 5 below holds only if "My"
// was empty when the test began.
TEST(Purge, DeletesOnlyCertificatesOfAListedProviderNamedInFull)
{
    AddSoftware("card", u"Vorlent Cryptographic Service Provider");
    AddSoftware("shouting", u"VORLENT CRYPTOGRAPHIC SERVICE PROVIDER");
    AddSoftware("empty", u"");
    AddSoftware("partial", u"Vorlent");
    AddSoftware("software", u"Microsoft Enhanced Cryptographic Provider v1.0");

    CCertPropOptions options;
    EXPECT_EQ(PurgeSmartCardCertificates(&options), 0u);  // no SmartCardCSPs: nothing goes
    EXPECT_EQ(MyContainers().size(), 5u);

    // "card" and "shouting" go, as their provider matches apart from case; the empty, partial and
    // unlisted providers stay. The result is 0 although two were deleted, so it is not a count.
    options.SmartCardCSPs = u"Vorlent Cryptographic Service Provider\0\0"s;
    EXPECT_EQ(PurgeSmartCardCertificates(&options), 0u);
    EXPECT_EQ(MyContainers(), (std::set<std::string>{"empty", "partial", "software"}));
    // Null options are accepted and also give 0.
    EXPECT_EQ(PurgeSmartCardCertificates(nullptr), 0u);
}

} // namespace
