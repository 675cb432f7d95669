/*
 * Checks how a PrivateKeyInfo and the RSAPrivateKey inside it are read. RsaKey and KeyInfo build
 * the two layers from the inside out, and the tests take them apart in the opposite order, passing
 * PrivateKey() of the outer structure to CRSAPrivateKey. Refused structures are compared by cause,
 * where -1 means that nothing was thrown. Keys made by the openssl command line serve as an
 * independent reference and as raw material for truncated and damaged input.
 */
#include "pki/PrivateKeyInfo.h"

#include "pki/Asn1Types.h"

#include "Asn1Testing.h"
#include "OpensslTool.h"

#include <cctype>
#include <map>
#include <sstream>

namespace {

using namespace pki;
using pki::testing::CauseOf;
using pki::testing::HexOf;
using pki::testing::Openssl;
using pki::testing::SecureHex;

// Arcs separated by spaces, the form in which AlgorithmOid returns an identifier.
const char kRsaEncryption[] = "1 2 840 113549 1 1 1";

CAsn1Value Sequence(std::initializer_list<CAsn1Value> elements)
{
    // An empty list gives an empty SEQUENCE, which RefusesOtherStructures uses as an algorithm
    // without an identifier.
    CAsn1SequenceOf sequence;
    for (const CAsn1Value& element : elements)
        sequence.Append(element);
    return sequence;
}

// An RSAPrivateKey of the version whose numbers are first, first + 1, ...
scu::SecureBytes RsaKey(int version, int numbers, int first = 0x41)
{
    CAsn1SequenceOf key;
    key.Append(CAsn1Integer(version));
    // Eight numbers make a complete key; 7 leave out the coefficient and 9 add an element. The
    // values differ from each other, so a getter that reads the wrong place shows up.
    for (int i = 0; i < numbers; ++i)
        key.Append(CAsn1Integer(first + i));
    return key.Encode();
}

scu::SecureBytes KeyInfo(int version, const CAsn1Value& algorithm, const scu::SecureBytes& key,
                         const char* attributes = nullptr)
{
    CAsn1SequenceOf info;
    info.Append(CAsn1Integer(version));
    info.Append(algorithm);
    info.Append(CAsn1OctetString(key));
    // The attributes come already encoded, tag included. Null leaves the element out altogether
    // instead of adding an empty one.
    if (attributes)
        info.Append(CAsn1Value(SecureHex(attributes)));
    return info.Encode();
}

TEST(PrivateKeyInfoTest, ReadsAKeyInfoWithParametersAndAttributes)
{
    const char* attributes = "A0 0B 30 09 06 03 55 04 03 31 02 05 00";
    const CAsn1Value algorithm = Sequence({CAsn1ObjectIdentifier(kRsaEncryption), CAsn1Value(SecureHex("05 00"))});
    const CPrivateKeyInfo info(KeyInfo(0, algorithm, RsaKey(0, 8), attributes));
    EXPECT_EQ(info.AlgorithmOid(), kRsaEncryption);
    EXPECT_EQ(HexOf(info.Component("attributes").Encode()), attributes);
    EXPECT_EQ(HexOf(CAlgorithmIdentifier(info.Component("privateKeyAlgorithm")).Component("parameters").Encode()),
              "05 00");

    const CRSAPrivateKey key(info.PrivateKey());
    const scu::SecureBytes numbers[] = {key.Modulus(),   key.PublicExponent(), key.PrivateExponent(),
                                        key.Prime1(),    key.Prime2(),         key.Exponent1(),
                                        key.Exponent2(), key.Coefficient()};
    std::string read;
    for (const scu::SecureBytes& number : numbers)
        read += HexOf(number) + " ";
    EXPECT_EQ(read, "41 42 43 44 45 46 47 48 ");
    // 0x80 has its top bit set, so DER puts a zero byte in front to keep the INTEGER positive, and
    // Modulus() returns that byte too.
    EXPECT_EQ(HexOf(CRSAPrivateKey(RsaKey(0, 8, 0x80)).Modulus()), "00 80");

    const CPrivateKeyInfo bare(KeyInfo(0, Sequence({CAsn1ObjectIdentifier("1 3 101 112")}), RsaKey(0, 8)));
    EXPECT_EQ(bare.AlgorithmOid(), "1 3 101 112");
    // An absent optional element does not throw; it reads as tag 0 with length 0.
    EXPECT_EQ(HexOf(bare.Component("attributes").Encode()), "00 00");
}

TEST(PrivateKeyInfoTest, RefusesOtherStructures)
{
    const CAsn1Value algorithm = Sequence({CAsn1ObjectIdentifier(kRsaEncryption), CAsn1Value(SecureHex("05 00"))});
    const auto rsa = [](const scu::SecureBytes& der) { return CauseOf([&] { CRSAPrivateKey key(der); }); };
    const auto info = [](const scu::SecureBytes& der) { return CauseOf([&] { CPrivateKeyInfo key(der); }); };

    EXPECT_EQ(rsa(RsaKey(0, 8)), -1);
    EXPECT_EQ(rsa(RsaKey(0, 9)), -1);  // elements after the rows are ignored
    EXPECT_EQ(rsa(RsaKey(1, 8)), ccTypeMismatch);  // multi-prime
    EXPECT_EQ(rsa(RsaKey(0, 7)), ccMissingComponent);  // no coefficient
    EXPECT_EQ(rsa(SecureHex("31 03 02 01 00")), ccTypeMismatch);
    EXPECT_EQ(rsa(SecureHex("30 05 02 01 00 04 00")), ccMissingComponent);
    // The outer length announces 4 bytes, but only 3 follow.
    EXPECT_EQ(rsa(SecureHex("30 04 02 02 00")), ccTruncated);
    // The modulus is an INTEGER without contents (02 00). The lambda also calls the getter, so the
    // cause may come from there or from the constructor.
    EXPECT_EQ(CauseOf([] { CRSAPrivateKey(SecureHex("30 1A 02 01 00 02 00 02 01 01 02 01 01 02 01 01 02 01 01 "
                                                    "02 01 01 02 01 01 02 01 01")).Modulus(); }),
              ccTypeMismatch);

    EXPECT_EQ(info(KeyInfo(1, algorithm, RsaKey(0, 8))), ccTypeMismatch);
    EXPECT_EQ(info(SecureHex("30 03 02 01 00")), ccMissingComponent);
    EXPECT_EQ(info(SecureHex("04 00")), ccTypeMismatch);
    EXPECT_EQ(CauseOf([&] { CPrivateKeyInfo(KeyInfo(0, Sequence({}), RsaKey(0, 8))).AlgorithmOid(); }),
              ccMissingComponent);
}

// The numbers "openssl pkey -text" prints, by label, as DER INTEGER contents.
std::map<std::string, std::string> PrintedNumbers(const std::string& text)
{
    std::map<std::string, std::string> numbers;
    std::istringstream lines(text);
    std::string line;
    std::string label;
    while (std::getline(lines, line)) {
        // This test has to come before the search for a colon, because the indented hex rows
        // contain colons as well. Their digits are added to the label read last.
        if (line.starts_with("    ")) {
            for (char c : line)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    numbers[label] += c;
        } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            label = line.substr(0, colon);
            // Small numbers stand on the label's own line: "publicExponent: 65537 (0x10001)"
            // yields 10001.
            if (const std::size_t hex = line.find("(0x"); hex != std::string::npos)
                numbers[label] = line.substr(hex + 3, line.find(')') - hex - 3);
        }
    }
    // Brings the digits into the spelling of HexOf, so that 10001 becomes "01 00 01" and can be
    // compared directly.
    for (auto& [name, hex] : numbers)
        hex = HexOf(scu::BlobFromHexString(hex));
    return numbers;
}

scu::SecureBytes Secure(const scu::Blob& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

TEST(PrivateKeyInfoTest, ReadsKeysMadeByTheOpensslCommandLine)
{
    for (const char* bits : {"1024", "2048"}) {
        SCOPED_TRACE(bits);
        Openssl(std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:") + bits + " -out key.pem");
        Openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.p8");
        // -traditional writes the bare RSAPrivateKey, which must equal, byte for byte, the
        // contents of the OCTET STRING in key.p8.
        Openssl("rsa -traditional -in key.pem -outform DER -out key.p1");
        std::map<std::string, std::string> printed = PrintedNumbers(Openssl("pkey -in key.pem -text -noout"));

        const CPrivateKeyInfo info(Secure(pki::testing::ReadFile("key.p8")));
        EXPECT_EQ(info.AlgorithmOid(), kRsaEncryption);
        EXPECT_EQ(info.PrivateKey(), Secure(pki::testing::ReadFile("key.p1")));
        const CRSAPrivateKey key(info.PrivateKey());
        EXPECT_EQ(HexOf(key.Modulus()), printed["modulus"]);
        EXPECT_EQ(HexOf(key.PublicExponent()), printed["publicExponent"]);
        EXPECT_EQ(HexOf(key.PrivateExponent()), printed["privateExponent"]);
        EXPECT_EQ(HexOf(key.Prime1()), printed["prime1"]);
        EXPECT_EQ(HexOf(key.Prime2()), printed["prime2"]);
        EXPECT_EQ(HexOf(key.Exponent1()), printed["exponent1"]);
        EXPECT_EQ(HexOf(key.Exponent2()), printed["exponent2"]);
        EXPECT_EQ(HexOf(key.Coefficient()), printed["coefficient"]);
        // The modulus uses all its bits, so its top bit is set and a zero byte precedes it: 1024
        // bits give 129 bytes, 2048 give 257.
        EXPECT_EQ(key.Modulus().size(), std::stoul(bits) / 8 + 1);
        EXPECT_EQ(key.Modulus()[0], 0x00);
        EXPECT_EQ(HexOf(key.PublicExponent()), "01 00 01");
    }
}

TEST(PrivateKeyInfoTest, DamagedKeysEndInACause)
{
    Openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out key.pem");
    Openssl("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.p8");
    const scu::SecureBytes der = Secure(pki::testing::ReadFile("key.p8"));
    const auto read = [](const scu::SecureBytes& bytes) {
        // The coefficient is the last of the eight numbers, so asking for it needs the key to be
        // there to its end.
        return CauseOf([&] { CRSAPrivateKey(CPrivateKeyInfo(bytes).PrivateKey()).Coefficient(); });
    };
    // Every proper prefix must be refused, the empty one included.
    for (std::size_t length = 0; length < der.size(); ++length)
        EXPECT_NE(read(der.substr(0, length)), -1) << length;
    for (std::size_t i = 0; i < der.size(); ++i) {
        for (unsigned char byte : {0x00, 0x84, 0xFF}) {
            scu::SecureBytes damaged = der;
            damaged[i] = byte;
            // The cause is not compared, since a changed byte inside a number still leaves a
            // readable key. 0x84 in the place of a length announces four more length bytes.
            read(damaged);
        }
    }
}

} // namespace
