// The directory files of fixtures/, made by openssl from their sources (see the README
// there), against the certificate, key and group that openssl wrote beside them.
#include "iso/ApplicationFiles.h"
#include "iso/AuthenticationObjects.h"
#include "iso/CertificateObjects.h"
#include "iso/Errors.h"
#include "iso/KeyObjects.h"

#include "Hex.h"

#include "pki/Errors.h"
#include "pki/X509Certificate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace iso;
using iso::test::Hex;

using CreateFunction = std::unique_ptr<CCIO> (*)(int, const Bytes&);

// Reads a whole fixture as raw bytes. A file that cannot be opened is a non-fatal failure and
// yields empty Bytes, so the caller carries on without data.
Bytes ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(VIDEVOV_CIO_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return Bytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// A number of values.cnf, the hex openssl printed.
Bytes FixtureValue(const std::string& name)
{
    // Returns the first line that starts with the name. rfind at position 0 can match at the start
    // of the line alone, and the added = keeps a name from matching a longer one: abc= does not
    // fit the line abcd=12.
    std::ifstream file(std::string(VIDEVOV_CIO_FIXTURES) + "/values.cnf");
    for (std::string line; std::getline(file, line);)
        if (line.rfind(name + "=", 0) == 0)
            return Hex(line.substr(name.size() + 1));
    ADD_FAILURE() << name << " not in values.cnf";
    return {};
}

// The CHOICE tag of an entry: -1 untagged, else its context number.
int ChoiceTagOf(const Bytes& entry) { return entry[0] == 0x30 ? -1 : entry[0] & 0x1F; }

// The decoded entries of one directory file, in file order. It owns the objects, so a reference
// from At lives no longer than the Directory.
struct Directory {
    std::vector<std::unique_ptr<CCIO>> objects;

    // The directory file as the objects write it, each entry with its CHOICE tag.
    Bytes Written() const
    {
        Bytes file;
        for (const auto& object : objects) {
            Bytes entry = object->Encode();
            // Encode writes the object untagged, with 0x30 first, so the CHOICE tag is put in
            // here: tag 1 gives 0xA0 | 1 = 0xA1. The length stays right because just the tag octet
            // is replaced.
            if (object->ChoiceTag() != -1)
                entry[0] = static_cast<unsigned char>(0xA0 | object->ChoiceTag());
            file += entry;
        }
        return file;
    }

    // An index past the end throws out_of_range, a null entry or one of another type
    // runtime_error; either way the test fails instead of using a wrong cast.
    template <class Object>
    const Object& At(std::size_t index) const
    {
        const auto* object = dynamic_cast<const Object*>(objects.at(index).get());
        if (!object)
            throw std::runtime_error("entry of another type");
        return *object;
    }
};

// The tag is read off the entry first, because the create functions choose the type by the number
// they are given. A null result is recorded as a failure but kept, so indexes still match the file
// and At throws on it.
Directory Load(const std::string& name, CreateFunction create)
{
    Directory directory;
    for (const Bytes& entry : SplitDirectoryRecords(ReadFixture(name))) {
        directory.objects.push_back(create(ChoiceTagOf(entry), entry));
        EXPECT_TRUE(directory.objects.back()) << name;
    }
    return directory;
}

const Bytes kUserLabel = Hex("56 69 64 65 76 6F 76 20 54 65 73 74 20 55 73 65 72");

class CioFixturesTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so certificateDer has to stay
    // above certificate, which is parsed from its bytes.
    const Bytes certificateDer = ReadFixture("user-cert.der");
    const pki::CX509Certificate certificate{scu::Blob(certificateDer.data(), certificateDer.size())};

    Bytes FromCertificate(const scu::Blob& blob) const { return Bytes(blob.data(), blob.size()); }
};

TEST_F(CioFixturesTest, PrivateKeyDirectory)
{
    const Directory prkdf = Load("prkdf.der", CreatePrivateKeyObject);
    ASSERT_EQ(prkdf.objects.size(), 1u);
    const auto& key = prkdf.At<CPrivateRSAKeyObject>(0);
    EXPECT_EQ(key.Label(), kUserLabel);
    EXPECT_EQ(key.AuthId(), Hex("01"));
    EXPECT_EQ(key.ID(), Hex("45"));
    // Flag n of the BIT STRING is mask bit 1 << n: 0x26 = 0x02 + 0x04 + 0x20, flags 1, 2 and 5.
    EXPECT_EQ(key.Usage(), 0x26);  // decipher, sign, unwrap
    EXPECT_TRUE(key.Native());
    EXPECT_TRUE(key.HasAccessFlags());
    EXPECT_EQ(key.AccessFlags(), 0x1D);
    EXPECT_EQ(key.KeyReference(), 2);
    EXPECT_EQ(key.Name(), FromCertificate(certificate.Subject()));
    EXPECT_EQ(key.Value().EfidOrPath(), Hex("4B 01"));
    EXPECT_EQ(key.ModulusLength(), 1024);
    EXPECT_EQ(key.KeyInfo().Parameters(), Hex("05 00"));
    EXPECT_EQ(key.KeyInfo().Operations(), 3);
    // native TRUE is left out.
    EXPECT_EQ(prkdf.Written(), ReadFixture("prkdf.written.der"));
}

TEST_F(CioFixturesTest, PublicKeyDirectory)
{
    const Directory pukdf = Load("pukdf.der", CreatePublicKeyObject);
    ASSERT_EQ(pukdf.objects.size(), 2u);

    const auto& rsa = pukdf.At<CPublicRSAKeyObject>(0);
    EXPECT_EQ(rsa.ID(), Hex("45"));
    EXPECT_FALSE(rsa.Native());
    EXPECT_EQ(rsa.Usage(), 0x51);  // encipher, wrap, verify
    EXPECT_EQ(rsa.Name(), FromCertificate(certificate.Subject()));
    EXPECT_EQ(rsa.TrustedUsage().KeyUsage(), 0x41);
    EXPECT_EQ(rsa.TrustedUsage().ExtKeyUsage(), std::vector<std::string>{"1 3 6 1 4 1 311 20 2 2"});
    EXPECT_EQ(rsa.ModulusLength(), 1024);
    // Asserted first, since the meaning of Data depends on the kind: for kDirect it is the key
    // structure itself, without the [0] around it.
    ASSERT_EQ(rsa.Value().Kind(), ObjectValue::kDirect);
    const Bytes opensslKey = ReadFixture("user-rsa-public.der");
    EXPECT_EQ(rsa.Value().Data(), opensslKey);
    const CRSAPublicKey publicKey(rsa.Value().Data());
    // A 1024-bit modulus has its top bit set, so DER puts a 00 before it; Modulus gives the number
    // without that octet.
    EXPECT_EQ(publicKey.Modulus(), FromCertificate(certificate.Modulus()));
    EXPECT_EQ(publicKey.Modulus(), FixtureValue("modulus"));
    EXPECT_EQ(publicKey.PublicExponent(), Hex("01 00 01"));
    EXPECT_EQ(publicKey.Encode(), opensslKey);

    const auto& dh = pukdf.At<CPublicDHKeyObject>(1);
    EXPECT_EQ(dh.ChoiceTag(), 1);
    EXPECT_TRUE(dh.ID().empty());
    EXPECT_EQ(dh.Usage(), 0x100);  // derive
    EXPECT_EQ(dh.KeyReference(), 16);
    EXPECT_EQ(dh.StartDate(), "20240101000000");
    ASSERT_EQ(dh.Value().Kind(), ObjectValue::kPath);
    EXPECT_EQ(CPath(dh.Value().Data()).EfidOrPath(), Hex("4D 01"));
    EXPECT_EQ(dh.KeyInfo().Parameters(), ReadFixture("dh-params.der"));

    // The absent subclass layer is written empty, the absent flags as 03 01 00.
    EXPECT_EQ(pukdf.Written(), ReadFixture("pukdf.written.der"));
}

TEST_F(CioFixturesTest, DomainParametersOfTheGroup)
{
    // The 2048-bit group with a 224-bit subgroup, as openssl knows it by name.
    const CDomainParameters group(ReadFixture("dh-params.der"));
    EXPECT_EQ(group.P(), FixtureValue("dhP"));
    EXPECT_EQ(group.G(), FixtureValue("dhG"));
    EXPECT_EQ(group.Q(), Hex("801C0D34 C58D93FE 99717710 1F80535A 4738CEBC BF389A99 B36371EB"));
    // 2048 bits are 256 octets. P starts with AD, whose top bit is set, so its INTEGER has a 00 in
    // front; a size of 257 would mean that P kept it.
    EXPECT_EQ(group.P().size(), 256u);
    EXPECT_EQ(group.P().substr(0, 8), Hex("AD107E1E 9123A9D0"));
    EXPECT_FALSE(group.HasValidationParms());
    EXPECT_EQ(group.Encode(), ReadFixture("dh-params.der"));
}

TEST_F(CioFixturesTest, CertificateDirectory)
{
    const Directory cdf = Load("cdf.der", CreateCertificateObject);
    ASSERT_EQ(cdf.objects.size(), 1u);
    const auto& x509 = cdf.At<CX509CertificateObject>(0);
    EXPECT_EQ(x509.ID(), Hex("45"));
    EXPECT_EQ(x509.Label(), kUserLabel);
    EXPECT_FALSE(x509.Authority());
    EXPECT_EQ(x509.Validity().notBefore, certificate.NotBefore());
    EXPECT_EQ(x509.Validity().notAfter, certificate.NotAfter());
    ASSERT_EQ(x509.Value().Kind(), ObjectValue::kPath);
    EXPECT_EQ(CPath(x509.Value().Data()).EfidOrPath(), Hex("43 31"));
    EXPECT_EQ(x509.Subject(), FromCertificate(certificate.Subject()));
    EXPECT_EQ(x509.Issuer(), FromCertificate(certificate.Issuer()));
    EXPECT_EQ(x509.SerialNumber(), FromCertificate(certificate.SerialNumber()));
    // authority FALSE is left out, the UTCTimes become GeneralizedTimes.
    EXPECT_EQ(cdf.Written(), ReadFixture("cdf.written.der"));
}

TEST_F(CioFixturesTest, AuthenticationDirectory)
{
    const Directory aodf = Load("aodf.der", CreateAuthenticationObject);
    ASSERT_EQ(aodf.objects.size(), 2u);
    // One row for each entry, in file order; the size asserted above keeps the index inside the
    // table. maxLength -1 stands for an absent field. 0x32 is flags 1, 4 and 5, and 0x72 adds flag
    // 6.
    const struct {
        const char* id;
        int flags;
        int minLength;
        int maxLength;
        int reference;
    } rows[] = {
        {"01", 0x32, 4, 8, 1},   // local, initialized, needs padding
        {"02", 0x72, 8, -1, 0},  // and unblocking
    };
    for (std::size_t i = 0; i < aodf.objects.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        const auto& password = aodf.At<CPasswordObject>(i);
        EXPECT_EQ(password.ID(), Hex(rows[i].id));
        EXPECT_EQ(password.PwdFlags(), rows[i].flags);
        EXPECT_EQ(password.PwdType(), 1);
        EXPECT_EQ(password.MinLength(), rows[i].minLength);
        EXPECT_EQ(password.StoredLength(), 8);
        EXPECT_EQ(password.MaxLength(), rows[i].maxLength);
        EXPECT_EQ(password.PwdReference(), rows[i].reference);
        // PadChar gives 0xFF for an absent field too, so it takes HasPadChar to show that the
        // entry has one.
        EXPECT_TRUE(password.HasPadChar());
        EXPECT_EQ(password.PadChar(), 0xFF);
    }
    // pwdReference 0 is left out.
    EXPECT_EQ(aodf.Written(), ReadFixture("aodf.written.der"));
}

// The offsets of the identifier and length octets of every TLV in the DER, nested ones
// included (short tags and definite lengths, as the fixtures have them).
void AddHeaderOffsets(const Bytes& der, std::size_t begin, std::size_t end,
                      std::vector<std::size_t>& offsets)
{
    // Walks the values that lie side by side between begin and end. Offsets count from the start
    // of der at every depth, because the recursion passes the whole buffer with new bounds.
    while (begin + 2 <= end) {
        const bool constructed = der[begin] & 0x20;
        // Counts the octets of the length field. Below 0x80 the single octet is the length; 0x82
        // says two more follow, so lengthBytes is 3.
        const std::size_t lengthBytes = der[begin + 1] & 0x80 ? 1 + (der[begin + 1] & 0x7F) : 1;
        std::size_t length = lengthBytes == 1 ? der[begin + 1] : 0;
        // Starts at 2 to pass the tag and the count octet: 82 01 0A gives 0x01 << 8 | 0x0A = 266.
        for (std::size_t i = 2; i <= lengthBytes; ++i)
            length = length << 8 | der[begin + i];
        for (std::size_t i = 0; i <= lengthBytes; ++i)
            offsets.push_back(begin + i);
        const std::size_t contents = begin + 1 + lengthBytes;
        if (constructed)
            AddHeaderOffsets(der, contents, contents + length, offsets);
        begin = contents + length;
    }
}

// Every tag and length of every entry changed in turn: the entry decodes, or the decoder
// raises its layer's exception; nothing else.
TEST_F(CioFixturesTest, DamagedEntriesRaiseLayerErrors)
{
    const struct {
        const char* file;
        CreateFunction create;
    } directories[] = {
        {"prkdf.der", CreatePrivateKeyObject},
        {"pukdf.der", CreatePublicKeyObject},
        {"cdf.der", CreateCertificateObject},
        {"aodf.der", CreateAuthenticationObject},
    };
    for (const auto& directory : directories) {
        for (const Bytes& entry : SplitDirectoryRecords(ReadFixture(directory.file))) {
            std::vector<std::size_t> offsets;
            AddHeaderOffsets(entry, 0, entry.size(), offsets);
            for (std::size_t offset : offsets) {
                // 0x01 moves a tag number or length by one, 0x20 flips the constructed bit of a
                // tag, 0x80 alters the tag class or the length form, 0xFF flips the whole octet.
                for (unsigned char change : {0x01, 0x20, 0x80, 0xFF}) {
                    // A fresh copy each time, so exactly one octet differs from the valid entry.
                    Bytes damaged = entry;
                    damaged[offset] ^= change;
                    try {
                        // The tag comes from the undamaged entry. Read from the damaged one, a
                        // changed first byte could pick another type or none, and this decoder
                        // would not see the damage. An exception of another type leaves the test
                        // body and fails it.
                        directory.create(ChoiceTagOf(entry), damaged);
                    } catch (const pki::Exception&) {
                    } catch (const iso::Exception&) {
                    }
                }
            }
        }
    }
}

} // namespace
