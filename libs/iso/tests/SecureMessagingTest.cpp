// The symmetric session's wrapping and unwrapping, checked against the same
// construction run through the openssl command line.
#include "Cause.h"
#include "Hex.h"
#include "OpensslTool.h"

#include "iso/RetailMac.h"
#include "iso/SymmetricSecureMessaging.h"
#include "iso/Tlv.h"

#include <gtest/gtest.h>

namespace iso::test {
namespace {

using pki::testing::Openssl;
using pki::testing::ReadFile;
using pki::testing::WriteFile;

const Bytes kSharedSecret = Hex("0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 F0"
                                "01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
// Single DES lives in OpenSSL's legacy provider. Naming one provider stops the default from
// loading by itself, so both are named.
const std::string kLegacy = " -provider legacy -provider default";

std::string Plain(const Bytes& bytes)
{
    return scu::AsHexString(scu::Blob(bytes.data(), bytes.size()));
}

// Works through the fixed names in.bin and out.bin, so the arguments must use these names, and
// each call overwrites the files of the one before.
Bytes RunOnFile(const Bytes& input, const std::string& arguments)
{
    WriteFile("in.bin", std::string(input.data(), input.data() + input.size()));
    Openssl(arguments);
    scu::Blob out = ReadFile("out.bin");
    return Bytes(out.data(), out.size());
}

// SHA-1 over the shared secret and a four-byte big-endian counter, cut from 20 to 16 bytes to give
// a two-key triple-DES key. The fixture takes counter 1 for enciphering and 2 for the MAC.
Bytes OpensslKey(unsigned char counter)
{
    Bytes input = kSharedSecret;
    input.append(Bytes{0, 0, 0, counter});
    return RunOnFile(input, "dgst -sha1 -binary -out out.bin in.bin").substr(0, 16);
}

// The 80 byte is added even when the data already fills whole blocks, so 8 bytes grow to 16, while
// AA BB becomes AA BB 80 00 00 00 00 00.
Bytes Pad(Bytes data)
{
    data.append(1, 0x80);
    while (data.size() % 8)
        data.append(1, 0x00);
    return data;
}

// Padding is turned off in openssl, so the data must already be a multiple of 8 bytes. An empty iv
// leaves out the option, as ECB takes none.
Bytes Enc(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    std::string ivArgument = iv.empty() ? "" : " -iv " + Plain(iv);
    return RunOnFile(data, "enc -" + cipher + " -nopad -in in.bin -out out.bin -K " + Plain(key) + ivArgument);
}

// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2, chained from the
// counter, step by step.
Bytes OpensslRetailMac(const Bytes& kmac, const Bytes& counter, const Bytes& input)
{
    // Only the first key half is used for the chaining. The counter enciphered under it, not the
    // counter itself, is the starting value.
    Bytes single = kmac.substr(0, 8);
    Bytes iv = Enc("des-ecb" + kLegacy, single, Bytes(), counter);
    Bytes padded = Pad(input);
    // Blocks before the last run through single-DES CBC, and the last cipher block carries on as
    // the iv. A one-block input has nothing to chain and keeps the enciphered counter.
    if (padded.size() > 8) {
        Bytes chained = Enc("des-cbc" + kLegacy, single, iv, padded.substr(0, padded.size() - 8));
        iv = chained.substr(chained.size() - 8);
    }
    // EDE on the last block does the final single-DES step with the first key half, then deciphers
    // with the second and enciphers with the first again, which is what algorithm 3 asks for.
    return Enc("des-ede-cbc", kmac, iv, padded.substr(padded.size() - 8));
}

// A session whose keys are set by hand.
class FixedSession : public CSymmetricSecureMessaging {
public:
    // Reports itself established and ignores Establish and Invalidate, so wrapping and unwrapping
    // run without a card and the keys set by a test stay in place.
    bool IsEstablished() const override { return true; }
    void Invalidate() override {}
    void Establish(CCard*) override {}
};

// Gives each test a session and independently computed keys for the same secret: the session
// derives its own, while kenc and kmac come from openssl. The members are initialised before the
// constructor body, so kmac is ready for SetKey. The counter starts at 1, and the first command or
// response is therefore protected under 2.
class SymmetricSession : public ::testing::Test {
protected:
    SymmetricSession()
    {
        session.DeriveSessionKeys(kSharedSecret);
        session.SetSendSequenceCounter(Hex("00 00 00 00 00 00 00 01"));
        session.SetLevel(CSymmetricSecureMessaging::kFullProtection);
        mac.SetKey(kmac);
    }

    // The MAC the card puts on a response, as the session will expect it.
    Bytes CardMac(const Bytes& input, const Bytes& counter)
    {
        return mac.Mac(mac.EncryptBlock(counter, true), input);
    }

    // Appends an 8E object with a correct MAC over the objects given, so a test that uses it can
    // fail only for what the objects say. The counter must be the value the session will reach for
    // this response.
    Bytes Response(const std::string& objectsHex, const Bytes& counter)
    {
        Bytes objects = Hex(objectsHex);
        objects.append(CTlv(0x8E, CardMac(objects, counter)).Encode());
        return objects;
    }

    Bytes kenc = OpensslKey(1);
    Bytes kmac = OpensslKey(2);
    FixedSession session;
    CRetailMac mac;
};

TEST_F(SymmetricSession, WrapsEncipheredMacedCommandsLikeOpenssl)
{
    const Bytes pin = Hex("31 32 33 34 FF FF FF FF");
    // The 8-byte PIN pads to 16 bytes under a zero iv. With the leading 01 that makes 17 bytes,
    // hence the length 11 in the 87 object.
    const Bytes cryptogram = Enc("des-ede-cbc", kenc, Bytes(8, 0), Pad(pin));
    Bytes object87 = Hex("87 11 01");
    object87.append(cryptogram);

    // An expected length of 0 adds no object, 256 is written as the single byte 00, and 300 needs
    // two bytes, 01 2C.
    struct Case {
        int le;
        std::string leObject;
    } cases[] = {{0, ""}, {256, "97 01 00"}, {300, "97 02 01 2C"}};
    Bytes counter = Hex("00 00 00 00 00 00 00 02");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.le);
        CCommandAPDU wrapped = session.Wrap(CCommandAPDU(0x0C, 0x20, 0x00, 0x81, pin), c.le);
        Bytes objects = object87;
        objects.append(Hex(c.leObject));
        // The MAC covers the header first, padded on its own to a full block: 0C 20 00 81 and then
        // 80 00 00 00. The objects follow it.
        Bytes input = Hex("0C 20 00 81 80 00 00 00");
        input.append(objects);
        Bytes expected = objects;
        expected.append(Hex("8E 08"));
        expected.append(OpensslRetailMac(kmac, counter, input));
        EXPECT_EQ(wrapped.Data(), expected);
        EXPECT_EQ(wrapped.CLA(), 0x0C);
        EXPECT_EQ(session.SendSequenceCounter(), counter);
        // Wrap advances the counter once per command, so the three cases run under 2, 3 and 4.
        counter[7]++;
    }
}

// With CLA 08 the MAC input is the 81 object alone; the header stays out, unlike the CLA 0C case.
TEST_F(SymmetricSession, MacOnlyLevelSendsPlainDataWithoutHeader)
{
    session.SetLevel(CSymmetricSecureMessaging::kCommandMac);
    CCommandAPDU wrapped = session.Wrap(CCommandAPDU(0x08, 0xD6, 0x00, 0x00, Hex("AA BB")), 0);
    Bytes expected = Hex("81 02 AA BB 8E 08");
    expected.append(OpensslRetailMac(kmac, Hex("00 00 00 00 00 00 00 02"), Hex("81 02 AA BB")));
    EXPECT_EQ(wrapped.Data(), expected);

    // At this level the data passes through unchanged and the length 16 adds no object. At the
    // enciphered level a command without data carries just its expected length, under tag 96 and
    // with no MAC.
    session.SetLevel(0x08);
    EXPECT_EQ(session.Wrap(CCommandAPDU(0x08, 0xB0, 0, 0, Hex("01")), 16).Data(), Hex("01"));
    session.SetLevel(CSymmetricSecureMessaging::kCommandEncrypted);
    EXPECT_EQ(session.Wrap(CCommandAPDU(0x08, 0xB0, 0, 0), 0x10).Data(), Hex("96 01 10"));
    EXPECT_ISO_CAUSE(session.Wrap(CCommandAPDU(0x08, 0xB0, 0, 0), 65537), ccInvalidParameter);
}

TEST_F(SymmetricSession, UnwrapsCheckedResponses)
{
    const Bytes second = Hex("00 00 00 00 00 00 00 02");
    CResponseAPDU empty = session.Unwrap(CResponseAPDU(0x9000, Response("99 02 90 00", second)));
    EXPECT_EQ(empty.Status(), 0x9000);
    EXPECT_TRUE(empty.Data().empty());

    // Nine bytes pad to 16, giving 87 11 01 again, and Unwrap must strip the padding to return the
    // nine. This second response is checked under counter 3.
    const Bytes data = Hex("01 02 03 04 05 06 07 08 09");
    Bytes objects = Hex("87 11 01");
    objects.append(Enc("des-ede-cbc", kenc, Bytes(8, 0), Pad(data)));
    objects.append(Hex("99 02 90 00"));
    CResponseAPDU plain = session.Unwrap(
        CResponseAPDU(0x9000, Response(ToHex(objects), Hex("00 00 00 00 00 00 00 03"))));
    EXPECT_EQ(plain.Data(), data);

    // Winds the counter back so that the next response is again the one for value 2. Here the data
    // comes in an 81 object and is accepted without a 99 object.
    session.SetSendSequenceCounter(Hex("00 00 00 00 00 00 00 01"));
    session.SetLevel(CSymmetricSecureMessaging::kCommandMac);
    EXPECT_EQ(session.Unwrap(CResponseAPDU(0x9000, Response("81 02 AA BB", second))).Data(),
              Hex("AA BB"));
}

TEST_F(SymmetricSession, RefusesResponsesThatFailTheirChecks)
{
    const Bytes second = Hex("00 00 00 00 00 00 00 02");
    // The MAC over the 99 object is correct; the 81 object added after it is not covered, and its
    // position alone causes the refusal.
    Bytes tail = Response("99 02 90 00", second);
    tail.append(Hex("81 01 00"));
    // A cryptogram whose padding is broken: refused on its MAC, never deciphered.
    Bytes tampered = Hex("87 09 01 00 00 00 00 00 00 00 00 8E 08 00 00 00 00 00 00 00 00");
    // The last two cases have no 8E object either, yet expect ccBadData: the form of the 87 object
    // is judged before the missing MAC. It must hold 01 and then whole 8-byte blocks; 08 leaves
    // only seven bytes of cryptogram.
    struct Case {
        const char* name;
        std::uint16_t status;
        Bytes data;
        CauseCode cause;
    } cases[] = {
        {"99 differs from the status word", 0x9000, Response("99 02 62 83", second),
         ccSecureMessagingError},
        {"objects after 8E", 0x9000, tail, ccBadData},
        {"4-byte MAC", 0x9000, Hex("99 02 90 00 8E 04 01 02 03 04"), ccSecureMessagingError},
        {"87 and no MAC", 0x9000, Hex("87 09 01 11 22 33 44 55 66 77 88"),
         ccSecureMessagingError},
        {"tampered MAC", 0x9000, tampered, ccSecureMessagingError},
        {"87 without 01", 0x9000, Hex("87 09 02 11 22 33 44 55 66 77 88"), ccBadData},
        {"87 too short", 0x9000, Hex("87 08 01 11 22 33 44 55 66 77"), ccBadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set afresh for each case, so that the MACs made for value 2 match whatever the previous
        // refusal did to the counter.
        session.SetSendSequenceCounter(Hex("00 00 00 00 00 00 00 01"));
        EXPECT_ISO_CAUSE(session.Unwrap(CResponseAPDU(c.status, c.data)), c.cause);
    }
}

TEST(SymmetricSessionSetUp, RefusesMalformedValues)
{
    FixedSession session;
    EXPECT_ISO_CAUSE(session.SetHostIdentifier(Hex("01 02 03 04 05 06 07")), ccInvalidParameter);
    session.SetHostIdentifier(Hex("01 02 03 04 05 06 07 08"));
    EXPECT_ISO_CAUSE(session.SetSendSequenceCounter(Hex("00 00 00 00 00 00 01")),
                     ccInvalidParameter);
    CRetailMac mac;
    EXPECT_ISO_CAUSE(mac.SetKey(Bytes(15, 1)), ccInvalidParameter);
    mac.SetKey(Bytes(16, 1));
    EXPECT_ISO_CAUSE(mac.EncryptBlock(Bytes(7, 0), true), ccInvalidParameter);
    EXPECT_EQ(mac.EncryptBlock(mac.EncryptBlock(Bytes(8, 5), true), false), Bytes(8, 5));
}

// Checks the counter as one 8-byte big-endian number: FF FF carries into the third byte from the
// end, and all FF wraps to zero without an error.
TEST(SymmetricSessionSetUp, CounterCarriesOverAllBytes)
{
    FixedSession session;
    session.SetSendSequenceCounter(Hex("00 00 00 00 00 00 FF FF"));
    session.IncrementCounter();
    EXPECT_EQ(session.SendSequenceCounter(), Hex("00 00 00 00 00 01 00 00"));
    session.SetSendSequenceCounter(Bytes(8, 0xFF));
    session.IncrementCounter();
    EXPECT_EQ(session.SendSequenceCounter(), Bytes(8, 0));
}

} // namespace
} // namespace iso::test
