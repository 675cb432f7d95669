// The ISO 7816-15 PKI card at the APDU level: its files against the openssl
// fixtures, deciphering and signing checked with openssl, PIN counters and
// blocking, the state kept in its image, and the secure-messaging card
// driven through the host's session.
#include "cardsim/IsoPkiCard.h"
#include "HexText.h"
#include "cardsim/SimulatedCard.h"

#include "iop/testing/SimulatedCard.h"
#include "iso/Card.h"
#include "iso/CioValues.h"
#include "iso/DHSecureMessaging.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace cardsim {
namespace {

// Sends command APDUs to an ISO 7816-15 card model and compares the replies with fixture files and
// with what openssl computes. The fixture holds one card in memory, so the file selected, the PINs
// verified and the key chosen carry over from one Send to the next until a Reset. Key operations
// need two things beforehand, a template naming the key and a verified PIN, and the tests leave
// out one or the other to see it refused. Later tests rebuild the card from an image file, or
// reach the secure-messaging variant through the host's classes and compare its signature with the
// plain card's.
const std::string kFixtures = VIDEVOV_CIO_FIXTURES;

using testdata::Hex;

Bytes Concat(Bytes a, const Bytes& b)
{
    // a is the function's own copy, so the caller's bytes stay as they were and calls can be
    // nested.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // ASSERT cannot be used in a function that returns a value, so a missing file is recorded as a
    // failure and the caller goes on with empty bytes.
    EXPECT_TRUE(in) << file;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Fixture(const std::string& name) { return ReadFile(kFixtures + "/" + name); }

// The names are fixed within a test's root, so a second Encipher in the same test overwrites the
// message and cryptogram of the first.
std::filesystem::path Temporary(const std::string& name) { return videvov::testing::CurrentRoot() / name; }

void WriteFile(const std::filesystem::path& file, const Bytes& bytes)
{
    // The stream is closed when the function returns, so the bytes are on file before openssl is
    // started to read them.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// openssl with the arguments; true when it succeeds.
bool OpenSsl(const std::string& arguments)
{
    // The output is discarded, so an openssl that could not be started and one that refused the
    // input both come back as false.
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The message that openssl enciphered for the key, and the PSO data of its cryptogram.
Bytes Encipher(const std::string& pem, const Bytes& message, Bytes& pso)
{
    WriteFile(Temporary("message"), message);
    EXPECT_TRUE(OpenSsl("pkeyutl -encrypt -inkey " + kFixtures + "/" + pem + " -in " + Temporary("message").string() +
                        " -out " + Temporary("cryptogram").string()));
    // The leading 81 comes before the 128 bytes of the cryptogram, which gives the 129 bytes that
    // the deciphering test expects.
    pso = Concat({0x81}, ReadFile(Temporary("cryptogram")));
    return message;
}

CommandApdu Command(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const Bytes& data = {},
                    std::size_t ne = 0)
{
    // An ne of 0 asks for no response data, which suits commands sent for their status alone.
    return CommandApdu{cla, ins, p1, p2, data, ne};
}

// It has the full eight bytes on purpose: a four-byte value gets swWrongLength and costs no try,
// so it could not exercise the counter.
const Bytes kWrongPin = Hex("39393939FFFFFFFF");
// The templates the host sends before PSO DECIPHER and INTERNAL AUTHENTICATE.
Bytes DecipherTemplate(std::uint8_t key) { return Concat(Hex("950140 8401"), {key, 0x80, 0x01, 0x1A}); }
// It differs from the decipher template in the last byte alone, 02 instead of 1A, and that is
// enough for the card to refuse it where a decipher template belongs.
Bytes SignTemplate(std::uint8_t key) { return Concat(Hex("950140 8401"), {key, 0x80, 0x01, 0x02}); }
// These 19 bytes are the DER start of a SHA-256 DigestInfo. The final 04 20 announces 32 bytes of
// hash, so the whole is 51 bytes, and the outer length 31 counts the 49 after the first two.
const Bytes kSha256DigestInfo = Hex("3031300D060960864801650304020105000420");

// Each test gets a new card that is reset before its first command, so PIN counters and changed
// PINs do not pass from one test to the next.
class IsoPkiCardTest : public ::testing::Test {
protected:
    IsoPkiCardTest() { card.Reset(); }

    ResponseApdu Send(const CommandApdu& command) { return card.Exchange(command); }
    std::uint16_t Sw(const CommandApdu& command) { return Send(command).sw; }
    // Without a value the command carries no data and asks for the state: 63C3 means not verified
    // with three tries left, swOk means verified. Asking does not cost a try.
    std::uint16_t Verify(std::uint8_t reference, const Bytes& value = {})
    {
        return Sw(Command(0x00, 0x20, 0x00, reference, value));
    }

    // The whole EF at a path below the application, and its FCP.
    Bytes ReadEf(const Bytes& fileId, Bytes* fcp = nullptr)
    {
        // The selection has to succeed even for a file that may not be read yet, because its size
        // is taken from the FCP in the answer. An answer of fewer than six bytes makes at() throw.
        ResponseApdu selected = Send(Command(0x00, 0xA4, 0x08, 0x04, Concat(Hex("5015"), fileId), 256));
        EXPECT_EQ(selected.sw, swOk);
        if (fcp)
            *fcp = selected.data;
        // 62 L 80 02 size ...
        std::size_t size = static_cast<std::size_t>(selected.data.at(4) << 8 | selected.data.at(5));
        Bytes content;
        // The offset goes into P1 and P2, high byte first. A file of 300 bytes is read as 200 at
        // 0000 and then 100 at 00C8; an empty file is not read at all.
        while (content.size() < size) {
            std::size_t offset = content.size(), count = std::min<std::size_t>(size - offset, 200);
            ResponseApdu part = Send(Command(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                                             static_cast<std::uint8_t>(offset), {}, count));
            // A refused read returns the two status bytes in place of the content, so a test can
            // compare the result with ToBytes of the status it expects.
            if (part.sw != swOk)
                return ToBytes(part.sw);
            content = Concat(content, part.data);
        }
        return content;
    }

    static Bytes ToBytes(std::uint16_t sw) { return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)}; }

    // The PIN must be verified by the caller. The template is sent anew on each call, so it does
    // not matter which key or operation was chosen before.
    Bytes SignDigest(std::uint8_t key, const Bytes& input)
    {
        EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xA4, SignTemplate(key))), swOk);
        ResponseApdu signature = Send(Command(0x00, 0x88, 0x02, 0x00, input, 256));
        EXPECT_EQ(signature.sw, swOk);
        return signature.data;
    }

    CIsoPkiCard card;
    const Bytes kPin = CIsoPkiCard::kUserPinValue;
    const Bytes kPuk = CIsoPkiCard::kUnblockPinValue;
};

TEST_F(IsoPkiCardTest, FilesAreTheOpensslFixturesWithTheirAccessConditions)
{
    struct Case {
        const char* fileId;
        Bytes content;
        std::uint8_t read, update;
    };
    // The ODF's file has a fixed size and its unused end is FF. The fixture must not be longer
    // than kOdfSize, as the unsigned difference would wrap to a huge count.
    const Bytes filler(CIsoApplicationCard::kOdfSize - Fixture("card-odf.der").size(), 0xFF);
    // Content is compared over the whole file, so spare room counts too: 4332 has 16 bytes of FF
    // after its certificate.
    const Case cases[] = {
        {"5031", Concat(Fixture("card-odf.der"), filler), acAlways, acAlways},
        {"5032", Fixture("card-ciainfo.der"), acAlways, acAlways},
        {"4401", Fixture("card-prkdf.der"), acChv1, acNever},
        {"4402", Fixture("card-pukdf.der"), acAlways, acNever},
        {"4403", Fixture("card-cdf.der"), acAlways, acChv1},
        {"4404", Fixture("card-aodf.der"), acAlways, acNever},
        {"4331", Fixture("user-cert.der"), acAlways, acNever},
        {"4332", Concat(Fixture("signer-cert.der"), Bytes(16, 0xFF)), acAlways, acNever},
        {"4C02", Fixture("signer-rsa-public.der"), acAlways, acNever},
    };
    EXPECT_EQ(ReadEf(Hex("4401")), ToBytes(swSecurityNotSatisfied));  // the PrKDF only after the PIN
    // The loop below reads 4401 along with the rest, so it needs the PIN; without it that entry
    // would yield a status instead of content.
    ASSERT_EQ(Verify(CIsoPkiCard::kUserPin, kPin), swOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileId);
        Bytes fcp;
        EXPECT_EQ(ReadEf(Hex(c.fileId), &fcp), c.content);
        // The access rule is 8C with three bytes: the mode 03 for update and read, then their
        // conditions in that order. It is searched for because its place in the FCP is not fixed
        // here.
        const Bytes conditions = {0x8C, 0x03, 0x03, c.update, c.read};
        EXPECT_NE(std::search(fcp.begin(), fcp.end(), conditions.begin(), conditions.end()), fcp.end());
    }
}

TEST_F(IsoPkiCardTest, DeciphersWhatOpensslEnciphered)
{
    Bytes pso;
    const Bytes message = Encipher("user-key.pem", Hex("000102030405060708090A0B0C0D0E0F10111213 CAFE"), pso);
    ASSERT_EQ(pso.size(), 129u);
    const CommandApdu decipher = Command(0x00, 0x2A, 0x80, 0x86, pso, 256);

    // The same command is sent three times to show the order of the checks: the missing key is
    // reported first, then the missing PIN, and only then is anything deciphered.
    EXPECT_EQ(Sw(decipher), swConditionsNotSatisfied);  // no key selected
    EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xB8, DecipherTemplate(CIsoPkiCard::kUserKey))), swOk);
    EXPECT_EQ(Sw(decipher), swSecurityNotSatisfied);  // PIN not verified
    ASSERT_EQ(Verify(CIsoPkiCard::kUserPin, kPin), swOk);
    ResponseApdu plain = Send(decipher);
    EXPECT_EQ(plain.sw, swOk);
    // The 22 bytes of the message come back alone, so the card has removed the padding that
    // openssl added.
    EXPECT_EQ(plain.data, message);

    Bytes tampered = pso;
    // Index 60 lies inside the cryptogram, since index 0 is the 81. The length stays right, so the
    // refusal comes from the deciphered content, unlike the shortened data below, which fails on
    // its length.
    tampered[60] ^= 0x01;
    EXPECT_EQ(Sw(Command(0x00, 0x2A, 0x80, 0x86, tampered, 256)), swWrongData);
    EXPECT_EQ(Sw(Command(0x00, 0x2A, 0x80, 0x86, Bytes(pso.begin(), pso.end() - 1), 256)), swWrongLength);
    // Another key deciphers to something else, or refuses.
    EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xB8, DecipherTemplate(CIsoPkiCard::kSignerKey))), swOk);
    EXPECT_NE(Send(decipher).data, message);
    // A refused template leaves no key selected.
    EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xB8, DecipherTemplate(0x07))), swDataNotFound);
    EXPECT_EQ(Sw(decipher), swConditionsNotSatisfied);
    // The key named here exists, so swWrongData is about the rest of the template, whereas the
    // unknown key 07 above got swDataNotFound.
    EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xB8, SignTemplate(CIsoPkiCard::kUserKey))), swWrongData);
    EXPECT_EQ(Sw(decipher), swConditionsNotSatisfied);
}

TEST_F(IsoPkiCardTest, SignaturesOfBothKeysVerifyWithOpenssl)
{
    ASSERT_EQ(Verify(CIsoPkiCard::kUserPin, kPin), swOk);
    WriteFile(Temporary("data"), Hex("48656C6C6F"));
    ASSERT_TRUE(OpenSsl("dgst -sha256 -binary -out " + Temporary("digest").string() + " " +
                        Temporary("data").string()));
    const Bytes digestInfo = Concat(kSha256DigestInfo, ReadFile(Temporary("digest")));
    for (auto [key, pem] : {std::pair{CIsoPkiCard::kUserKey, "user-key.pem"},
                            std::pair{CIsoPkiCard::kSignerKey, "signer-key.pem"}}) {
        SCOPED_TRACE(pem);
        Bytes signature = SignDigest(key, digestInfo);
        WriteFile(Temporary("signature"), signature);
        // openssl is given the bare digest and, told that it is SHA-256, puts the same DigestInfo
        // around it before comparing.
        EXPECT_TRUE(OpenSsl("pkeyutl -verify -inkey " + kFixtures + "/" + pem + " -pkeyopt digest:sha256 -in " +
                            Temporary("digest").string() + " -sigfile " + Temporary("signature").string()));
        // The block padded by the host is signed as it is.
        Bytes block = Concat(Hex("0001"), Bytes(128 - 3 - digestInfo.size(), 0xFF));
        // The block is 00 01, then 128 - 3 - 51 = 74 bytes of FF, then 00 and the DigestInfo, 128
        // bytes in all. This padding has no random part, so both ways of signing must give
        // identical bytes.
        block = Concat(Concat(block, {0x00}), digestInfo);
        EXPECT_EQ(SignDigest(key, block), signature);
    }
    // The padding takes at least 11 of the 128 bytes, so 117 is the longest input and 118 is the
    // first one refused.
    EXPECT_EQ(Sw(Command(0x00, 0x88, 0x02, 0x00, Bytes(118, 0x01), 256)), swWrongLength);  // no room for padding

    card.Reset();  // the PIN and the environment are gone
    EXPECT_EQ(Sw(Command(0x00, 0x88, 0x02, 0x00, digestInfo, 256)), swConditionsNotSatisfied);
    // Choosing a key needs no PIN, but signing does, so the refusal changes from the missing key
    // to the missing PIN.
    EXPECT_EQ(Sw(Command(0x00, 0x22, 0x41, 0xA4, SignTemplate(CIsoPkiCard::kUserKey))), swOk);
    EXPECT_EQ(Sw(Command(0x00, 0x88, 0x02, 0x00, digestInfo, 256)), swSecurityNotSatisfied);
}

TEST_F(IsoPkiCardTest, PinCountersBlockingAndUnblocking)
{
    const std::uint8_t pin = CIsoPkiCard::kUserPin, puk = CIsoPkiCard::kUnblockPin;
    const Bytes newPin = Hex("35363738FFFFFFFF"), otherPin = Hex("34333231FFFFFFFF");
    // The steps share one card and run in order, so each status depends on those before it; a step
    // put in or taken out shifts the counters that follow. The last digit of 63Cx is the tries
    // left: the PIN starts with three, the PUK with five.
    struct Step {
        const char* what;
        CommandApdu command;
        std::uint16_t sw;
    } steps[] = {
        {"status", Command(0x00, 0x20, 0x00, pin), 0x63C3},
        {"unpadded PIN", Command(0x00, 0x20, 0x00, pin, Hex("31323334")), swWrongLength},
        {"wrong PIN", Command(0x00, 0x20, 0x00, pin, kWrongPin), 0x63C2},
        {"right PIN resets the counter", Command(0x00, 0x20, 0x00, pin, kPin), swOk},
        {"status after verification", Command(0x00, 0x20, 0x00, pin), swOk},
        {"wrong PIN", Command(0x00, 0x20, 0x00, pin, kWrongPin), 0x63C2},
        {"wrong PIN", Command(0x00, 0x20, 0x00, pin, kWrongPin), 0x63C1},
        {"wrong PIN blocks", Command(0x00, 0x20, 0x00, pin, kWrongPin), swAuthenticationBlocked},
        {"right PIN when blocked", Command(0x00, 0x20, 0x00, pin, kPin), swAuthenticationBlocked},
        {"new PIN without the PUK", Command(0x00, 0x2C, 0x02, pin, newPin), swSecurityNotSatisfied},
        {"wrong PUK", Command(0x00, 0x20, 0x00, puk, kWrongPin), 0x63C4},
        {"PUK", Command(0x00, 0x20, 0x00, puk, kPuk), swOk},
        {"new PIN after the PUK", Command(0x00, 0x2C, 0x02, pin, newPin), swOk},
        {"unblocked, not verified", Command(0x00, 0x20, 0x00, pin), 0x63C3},
        {"old PIN", Command(0x00, 0x20, 0x00, pin, kPin), 0x63C2},
        {"new PIN", Command(0x00, 0x20, 0x00, pin, newPin), swOk},
        {"set after verification", Command(0x00, 0x24, 0x01, pin, otherPin), swOk},
        {"still verified", Command(0x00, 0x20, 0x00, pin), swOk},
        {"old and new", Command(0x00, 0x24, 0x00, pin, Concat(otherPin, kPin)), swOk},
        {"PIN and PUK in one", Command(0x00, 0x2C, 0x00, pin, Concat(kPuk, newPin)), swOk},
        {"the PIN of the reset", Command(0x00, 0x20, 0x00, pin, newPin), swOk},
    };
    // In the steps below, 2C with P1 02 relies on a PUK verified earlier, while P1 00 carries the
    // PUK and the new PIN together. Likewise 24 with P1 01 relies on the verified PIN and P1 00
    // brings the old one along.
    for (const Step& step : steps)
        EXPECT_EQ(Sw(step.command), step.sw) << step.what;

    card.Reset();
    // The reset ends the verification but leaves the counter, which the last right PIN had put
    // back to three.
    EXPECT_EQ(Verify(pin), 0x63C3);
    EXPECT_EQ(Sw(Command(0x00, 0x24, 0x01, pin, kPin)), swSecurityNotSatisfied);  // set needs a verification
    EXPECT_EQ(Sw(Command(0x00, 0x24, 0x01, puk, kPin)), swSecurityNotSatisfied);
}

TEST_F(IsoPkiCardTest, ImageKeepsKeysPinsAndTheVariant)
{
    // One try is spent first so that the stored counter differs from a new card's; the 63C2 from
    // the restored card then shows that it came from the image.
    ASSERT_EQ(Verify(CIsoPkiCard::kUserPin, kWrongPin), 0x63C2);
    const auto image = Temporary("card.img");
    CSimulatedCard::Create(image, card);
    std::unique_ptr<CCardModel> restored = MakeModel(CCardImage::Load(image), image.string());
    EXPECT_EQ(restored->ModelName(), CIsoPkiCard::kModelName);
    restored->Reset();
    EXPECT_EQ(restored->Exchange(Command(0x00, 0x20, 0x00, CIsoPkiCard::kUserPin)).sw, 0x63C2);

    // The 32 bytes need not be a real hash, because the card signs the input without knowing the
    // data behind it.
    const Bytes digestInfo = Concat(kSha256DigestInfo, Bytes(32, 0x5A));
    ASSERT_EQ(Verify(CIsoPkiCard::kUserPin, kPin), swOk);
    const Bytes signature = SignDigest(CIsoPkiCard::kSignerKey, digestInfo);
    // The restored model is a card of its own, so it needs its own PIN verification and template
    // before it can sign.
    for (const CommandApdu& command : {Command(0x00, 0x20, 0x00, CIsoPkiCard::kUserPin, kPin),
                                       Command(0x00, 0x22, 0x41, 0xA4, SignTemplate(CIsoPkiCard::kSignerKey))})
        EXPECT_EQ(restored->Exchange(command).sw, swOk);
    EXPECT_EQ(restored->Exchange(Command(0x00, 0x88, 0x02, 0x00, digestInfo, 256)).data, signature);

    CSimulatedCard::Create(image, CIsoPkiCard(true));
    restored = MakeModel(CCardImage::Load(image), image.string());
    EXPECT_EQ(restored->ModelName(), CIsoPkiCard::kSecureModelName);
    restored->Reset();
    EXPECT_EQ(restored->Exchange(Command(0x00, 0x20, 0x00, CIsoPkiCard::kUserPin, kPin)).sw,
              swSecurityNotSatisfied);  // PINs only under secure messaging
}

// The host library has its own byte type, so values are copied on the way in and out of its calls.
iso::Bytes Secure(const Bytes& bytes) { return iso::Bytes(bytes.data(), bytes.size()); }
Bytes Plain(const iso::Bytes& bytes) { return Bytes(bytes.data(), bytes.data() + bytes.size()); }

TEST(SecureIsoPkiCardTest, PinAndKeyCommandsUnderSecureMessaging)
{
    auto smartCard = iop::testing::ConnectFileSystemCard(CIsoPkiCard(true));
    iso::CDHSecureMessaging session;
    iso::CDomainParameters group(Secure(Fixture("dh-params.der")));
    // The session gets the card's key reference and group parameters before it is attached to the
    // host's card object, as the key agreement needs them.
    session.SetDomainParameters(CIsoPkiCard::kDhKey, group.P(), group.G(), group.Q());
    session.SetMutualAuthentication(false);
    iso::CCard iso(smartCard.get());
    iso.SetSecureMessaging(&session);
    iso.EnableSecureMessaging();

    // The test does not open the session itself; the check after this selection shows that the
    // host has done so by then.
    iso.SelectDirectory(Secure(CIsoApplicationCard::kAid), {});
    EXPECT_TRUE(session.IsEstablished());
    try {
        // The host's Verify reports a refusal by throwing, so reaching the next line is itself a
        // failure. The status inside the exception is the counter, as on the plain card.
        iso.Verify(CIsoPkiCard::kUserPin, Secure(Hex("39393939FFFFFFFF")));
        ADD_FAILURE() << "a wrong PIN verified";
    } catch (const iop::CSmartCard::Exception& error) {
        EXPECT_EQ(error.Status(), 0x63C2);
    }
    iso.Verify(CIsoPkiCard::kUserPin, Secure(CIsoPkiCard::kUserPinValue));

    // The same signature as the card without secure messaging gives.
    const Bytes digestInfo = Concat(kSha256DigestInfo, Bytes(32, 0xA5));
    iso.ManageSecurityEnvironment(0x41, 0xA4, Secure(SignTemplate(CIsoPkiCard::kSignerKey)));
    Bytes signature = Plain(iso.InternalAuthenticate(0x02, 0x00, Secure(digestInfo), 128));
    // A new plain card holds the same keys, and the signature has no random part, so the two
    // results can be compared byte for byte.
    CIsoPkiCard plainCard;
    plainCard.Reset();
    for (const CommandApdu& command :
         {Command(0x00, 0x20, 0x00, CIsoPkiCard::kUserPin, CIsoPkiCard::kUserPinValue),
          Command(0x00, 0x22, 0x41, 0xA4, SignTemplate(CIsoPkiCard::kSignerKey))})
        ASSERT_EQ(plainCard.Exchange(command).sw, swOk);
    EXPECT_EQ(signature, plainCard.Exchange(Command(0x00, 0x88, 0x02, 0x00, digestInfo, 256)).data);

    Bytes pso;
    const Bytes message = Encipher("user-key.pem", Hex("5365637265742073657373696F6E206B6579"), pso);
    iso.ManageSecurityEnvironment(0x41, 0xB8, Secure(DecipherTemplate(CIsoPkiCard::kUserKey)));
    EXPECT_EQ(Plain(iso.PerformSecurityOperation(0x80, 0x86, Secure(pso), 0)), message);
}

} // namespace
} // namespace cardsim
