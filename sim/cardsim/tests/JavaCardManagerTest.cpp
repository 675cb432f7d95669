// The blank Java card's card manager: the secure channel's cryptograms and
// C-MACs checked against the openssl command line, then loading, installing,
// deleting and replacing the key set under it.
#include "cardsim/JavaCard.h"
#include "HexText.h"
#include "cardsim/CardImage.h"
#include "cardsim/SimulatedCard.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace cardsim {
namespace {

using testdata::Hex;

// Plays the host of a Java card's card manager, with openssl doing the cryptography, and compares
// the card's answers. Open selects the manager, derives session keys from both challenges and
// authenticates; Secure then sends commands whose C-MACs are chained through icv, so host and card
// must see them in the same order. Loading and installing build on Secure, while Send carries a
// command as it stands. The last tests work on the image file: a malformed key, commands with
// wrong lengths, and a process killed while it loads packages.
Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range must lie within the bytes; nothing here checks it.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// openssl enc -des-ede-cbc -nopad over the bytes, padded with 80 00.. when asked.
Bytes OpensslCbc(const Bytes& key, const Bytes& iv, Bytes data, bool pad)
{
    // Padding is added even to whole blocks: the 16 bytes of two challenges become 24, and 13
    // bytes become 16.
    if (pad) {
        data.push_back(0x80);
        while (data.size() % 8)
            data.push_back(0);
    }
    const auto in = videvov::testing::CurrentRoot() / "enc.in";
    const auto out = videvov::testing::CurrentRoot() / "enc.out";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before openssl opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    // With -nopad the last block belongs to the data given. Otherwise openssl would append a
    // padding block and Last would pick that one as the MAC.
    const std::string command = "openssl enc -des-ede-cbc -nopad -K " + ToHex(key) + " -iv " + ToHex(iv) + " -in " +
                                in.string() + " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const Bytes kZero(8, 0);

// The last block of a CBC chain depends on all the blocks before it, which makes it the MAC. The
// input must have at least eight bytes.
Bytes Last(const Bytes& chained) { return Part(chained, chained.size() - 8, 8); }

// ECB of whole blocks: each block alone in CBC from a zero IV.
Bytes OpensslEcb(const Bytes& key, const Bytes& data)
{
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += 8)
        out = Join(out, OpensslCbc(key, kZero, Part(data, at, 8), false));
    return out;
}

// auth gives the session key for the cryptograms and mac the one for the C-MACs; kek wraps the
// keys of a replacement set.
struct KeySet {
    Bytes auth, mac, kek;
};

// All three keys are the same here, so a mix-up between them would go unnoticed; the PUT KEY test
// uses three different ones.
KeySet Factory() { return {CJavaCard::FactoryKey(), CJavaCard::FactoryKey(), CJavaCard::FactoryKey()}; }

// The AIDs extend one another: the applet adds 01 to the package and the instance adds 49 to the
// applet.
const Bytes kPackage = Hex("A0 00 00 00 62 03 01 0C 01");
const Bytes kApplet = Hex("A0 00 00 00 62 03 01 0C 01 01");
const Bytes kInstance = Hex("A0 00 00 00 62 03 01 0C 01 01 49");

// The length is a single byte, so the value may have at most 255. Empty bytes give a lone 00,
// which stands for an absent field.
Bytes Lv(const Bytes& bytes) { return Join({static_cast<std::uint8_t>(bytes.size())}, bytes); }

class JavaCardManagerTest : public ::testing::Test {
protected:
    ResponseApdu Send(const Bytes& apdu)
    {
        // Send is for well-formed APDUs, as the parsed command is used right away; those with
        // wrong lengths go through Raw.
        auto command = CommandApdu::Parse(apdu.data(), apdu.size());
        EXPECT_TRUE(command) << ToHex(apdu);
        return card.Exchange(*command);
    }
    std::uint16_t Status(const std::string& apdu) { return Send(Hex(apdu)).sw; }

    // Selects the card manager and opens the channel at the level, every
    // cryptogram computed by openssl; the status of EXTERNAL AUTHENTICATE.
    std::uint16_t Open(const KeySet& keys, std::uint8_t level = 1)
    {
        EXPECT_EQ(Status("00A4040008A000000003000000 00"), swOk);
        // Each channel starts its MAC chain from zero, so a value left by an earlier channel would
        // spoil the first C-MAC.
        icv = kZero;
        const Bytes host = Hex("1122334455667788");
        ResponseApdu answer = Send(Join(Join(Hex("8050000008"), host), Hex("00")));
        EXPECT_EQ(answer.sw, swOk);
        // The 28 bytes are ten that are not looked at, the key version and 01 at 10, the card's
        // challenge at 12 and its cryptogram at 20.
        EXPECT_EQ(answer.data.size(), 28u);
        EXPECT_EQ(Part(answer.data, 10, 2), Bytes({card.KeyVersion(), 0x01}));
        const Bytes cardChallenge = Part(answer.data, 12, 8);
        // The halves of the challenges are interleaved. With a card challenge of C0 to C7 the
        // result is C4 C5 C6 C7 11 22 33 44 C0 C1 C2 C3 55 66 77 88.
        const Bytes derivation = Join(Join(Part(cardChallenge, 4, 4), Part(host, 0, 4)),
                                      Join(Part(cardChallenge, 0, 4), Part(host, 4, 4)));
        sessionAuth = OpensslEcb(keys.auth, derivation);
        sessionMac = OpensslEcb(keys.mac, derivation);
        // The outcome is kept rather than expected here, because the test with a wrong key wants a
        // mismatch. The card's cryptogram covers the host's challenge first and the host's covers
        // the card's first, so the two differ.
        cardCryptogramMatches =
            Last(OpensslCbc(sessionAuth, kZero, Join(host, cardChallenge), true)) == Part(answer.data, 20, 8);
        const Bytes hostCryptogram = Last(OpensslCbc(sessionAuth, kZero, Join(cardChallenge, host), true));
        // The level travels in P1. This command carries a C-MAC even for level 0 and is the first
        // link of the chain.
        return Secure(Bytes{0x84, 0x82, level, 0x00}, hostCryptogram).sw;
    }

    // The command in class 84 with its C-MAC chained from the last one, and Le 00.
    ResponseApdu Secure(Bytes header, const Bytes& data)
    {
        // The class and Lc are changed before the MAC is computed, since it covers both. Eleven
        // bytes of data give Lc 13 hex, 11 + 8; the closing Le is not covered.
        header[0] |= 0x04;
        const Bytes lc = {static_cast<std::uint8_t>(data.size() + 8)};
        // icv moves on whatever the card answers. After a refusal such as swDataNotFound the
        // card's chain has moved on too, so the next command still fits.
        icv = Last(OpensslCbc(sessionMac, icv, Join(Join(header, lc), data), true));
        return Send(Join(Join(Join(Join(header, lc), data), icv), {0x00}));
    }

    // INSTALL for load and the load file C4 || file in blocks of the size.
    std::uint16_t LoadFile(const Bytes& package, const Bytes& file, std::size_t block)
    {
        ResponseApdu r = Secure(Hex("80E60200"), Join(Join(Lv(package), Hex("00 00 00 00")), {}));
        if (r.sw != swOk)
            return r.sw;
        const auto size = static_cast<std::uint8_t>(file.size());
        // The length takes one, two or three bytes depending on the size: 300 gives 82 01 2C,
        // where the cast keeps the low byte 2C.
        Bytes all = Join(Hex("C4"), file.size() < 0x80    ? Bytes{size}
                                    : file.size() < 0x100 ? Bytes{0x81, size}
                                                          : Bytes{0x82, static_cast<std::uint8_t>(file.size() >> 8), size});
        all = Join(all, file);
        std::uint8_t number = 0;
        // Blocks are numbered from 0 and the last one has P1 80. A file of 300 bytes becomes 304
        // with its header, sent in blocks of 100, 100, 100 and 4.
        for (std::size_t at = 0; at < all.size(); at += block, ++number) {
            const std::size_t count = std::min(block, all.size() - at);
            const std::uint8_t p1 = at + count == all.size() ? 0x80 : 0x00;
            r = Secure(Bytes{0x80, 0xE8, p1, number}, Part(all, at, count));
            if (r.sw != swOk)
                return r.sw;
        }
        return r.sw;
    }

    std::uint16_t InstallInstance(const Bytes& instance)
    {
        // After the three AIDs come one byte of privileges, 00, two bytes of parameters, C9 00,
        // and an empty last field. An empty instance goes out as length 00.
        return Secure(Hex("80E60C00"),
                      Join(Join(Join(Lv(kPackage), Lv(kApplet)), Lv(instance)), Hex("01 00 02 C9 00 00")))
            .sw;
    }

    CJavaCard card;
    Bytes sessionAuth, sessionMac, icv = kZero;
    bool cardCryptogramMatches = false;
};

TEST_F(JavaCardManagerTest, CryptogramsAndMacsAreTripleDesCbcOfTheChallengesAndTheDataBlockReadsWithoutAChannel)
{
    // No SELECT comes first: a new card already has its manager selected.
    ResponseApdu data = Send(Hex("80CA9F7F00"));
    ASSERT_EQ(data.sw, swOk);
    EXPECT_EQ(Part(data.data, 0, 3), Hex("9F 7F 2A"));
    EXPECT_EQ(Part(data.data, 3, 42), card.CardData());

    ASSERT_EQ(Open(Factory()), swOk);
    EXPECT_TRUE(cardCryptogramMatches);
    // The MAC of a later command is chained from the last one.
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swDataNotFound);
    // The bytes before the MAC are the same as in the last command, but the MAC is not. Getting
    // swDataNotFound and not swSecurityNotSatisfied shows that the card accepted it.
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swDataNotFound);
}

TEST_F(JavaCardManagerTest, WrongKeysNoChannelAndBadMacsAreRefusedAndCloseTheChannel)
{
    KeySet wrong = Factory();
    // DES ignores the lowest bit of each key byte, so flipping 01 would have left the key working.
    wrong.auth[3] ^= 0x10; // not the parity bit
    EXPECT_EQ(Open(wrong), 0x6300);
    EXPECT_FALSE(cardCryptogramMatches);
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swSecurityNotSatisfied);

    KeySet wrongMac = Factory();
    wrongMac.mac[0] ^= 0x10;
    EXPECT_EQ(Open(wrongMac), swSecurityNotSatisfied) << "the cryptogram right, its C-MAC not";
    EXPECT_TRUE(cardCryptogramMatches);

    EXPECT_EQ(Status("80E400000B 4F09A0000000620301 0C01"), swSecurityNotSatisfied); // no channel

    struct Case {
        const char* what;
        Bytes command;
    };
    // The first command is well formed but plain, which level 1 does not accept. Lc 13 hex in the
    // second is 11 bytes of data and 8 of MAC, and the third has fewer bytes than a MAC. The
    // channel is opened anew for each, as the one before has closed it.
    const Case cases[] = {
        {"no C-MAC", Hex("80E400000B 4F09A00000006203010C01")},
        {"a wrong C-MAC", Hex("84E4000013 4F09A00000006203010C01 0000000000000000")},
        {"too short for a C-MAC", Hex("84E4000004 01020304")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Open(Factory()), swOk);
        EXPECT_EQ(Send(c.command).sw, swSecurityNotSatisfied);
        // Closed: even a correct C-MAC is refused now.
        EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swSecurityNotSatisfied);
    }

    // A channel ends with a new selection and with a reset.
    ASSERT_EQ(Open(Factory()), swOk);
    card.Reset();
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swSecurityNotSatisfied);
    EXPECT_EQ(Status("8050050008 1122334455667788 00"), swDataNotFound); // another key set version
    EXPECT_EQ(Open(Factory(), 3), swWrongParameters);                   // a level it does not offer
}

TEST_F(JavaCardManagerTest, AtLevelZeroLaterCommandsGoPlain)
{
    ASSERT_EQ(Open(Factory(), 0), swOk);
    EXPECT_EQ(Send(Join(Join(Hex("80E602000E"), Lv(kPackage)), Hex("00 00 00 00"))).sw, swOk);
    // One block can be first and last at once, with number 0 and P1 80. C4 08 announces the eight
    // bytes that follow it.
    EXPECT_EQ(Status("80E880000A C408 0102030405060708"), swOk);
    ASSERT_EQ(card.Packages().size(), 1u);
    // The plain commands did not touch icv, so this MAC is chained straight from the one of
    // EXTERNAL AUTHENTICATE, and the card agrees.
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swOk) << "a C-MAC still counts";
    EXPECT_TRUE(card.Packages().empty());
}

TEST_F(JavaCardManagerTest, LoadsInBlocksInstallsSelectsAndDeletesAndTheImageKeepsIt)
{
    ASSERT_EQ(Open(Factory()), swOk);
    // More than 255 bytes are needed to reach the three-byte length in the load file's header.
    const Bytes file(300, 0xA5);
    ASSERT_EQ(LoadFile(kPackage, file, 100), swOk);
    ASSERT_EQ(card.Packages().size(), 1u);
    EXPECT_EQ(card.Packages()[0].size, 300u);
    // LoadFile stops at the first refusal and returns its status.
    EXPECT_EQ(LoadFile(kPackage, file, 100), swWrongData) << "loaded already";

    ASSERT_EQ(InstallInstance(kInstance), swOk);
    EXPECT_EQ(InstallInstance(kInstance), swWrongData) << "an instance there already";
    ASSERT_EQ(InstallInstance({}), swOk) << "no instance AID: the applet's";
    ASSERT_EQ(card.Instances().size(), 2u);
    EXPECT_EQ(card.Instances()[0].parameters, Hex("C9 00"));
    EXPECT_EQ(card.Instances()[1].aid, kApplet);
    EXPECT_EQ(Secure(Hex("80E60C00"), Join(Join(Join(Lv(Hex("A000000062FFFF")), Lv(kApplet)), Lv({})),
                                           Hex("01 00 02 C9 00 00")))
                  .sw,
              swDataNotFound)
        << "no such package";

    // The image gives the same card back.
    CJavaCard copy;
    // Restoring into a second card checks the stored form by itself, without help from the state
    // of the first.
    copy.Restore(card.Store());
    ASSERT_EQ(copy.Instances().size(), 2u);
    EXPECT_EQ(copy.Instances()[0].aid, kInstance);
    EXPECT_EQ(copy.Instances()[0].privileges, 0x00);
    EXPECT_EQ(copy.Packages()[0].aid, kPackage);

    EXPECT_EQ(Status("00A4040007A0000000629999"), swFileNotFound);
    EXPECT_EQ(Status("80CA9F7F00"), swOk) << "a missing AID leaves the card manager selected";
    EXPECT_EQ(Status(ToHex(Join(Hex("00A404000B"), kInstance))), swOk);
    EXPECT_EQ(Status("80CA9F7F00"), swInsNotSupported) << "the instance is selected";

    // The instance is selected at this point, so Open has to select the manager again before
    // anything can be deleted.
    ASSERT_EQ(Open(Factory()), swOk);
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swConditionsNotSatisfied)
        << "a package with instances";
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kInstance))).sw, swOk);
    // The instance under the applet's AID is still there; with P2 80 it goes together with its
    // package, while P2 00 was refused above.
    EXPECT_EQ(Secure(Hex("80E40080"), Join(Hex("4F"), Lv(kPackage))).sw, swOk) << "with its instances";
    EXPECT_TRUE(card.Packages().empty());
    EXPECT_TRUE(card.Instances().empty());
    EXPECT_EQ(Secure(Hex("80E40000"), Join(Hex("4F"), Lv(kPackage))).sw, swDataNotFound);
}

TEST_F(JavaCardManagerTest, LoadCommandsOutOfTurnAreRefused)
{
    ASSERT_EQ(Open(Factory()), swOk);
    EXPECT_EQ(Secure(Hex("80E88000"), Hex("C4 01 00")).sw, swConditionsNotSatisfied) << "no INSTALL for load";

    struct Case {
        const char* what;
        Bytes first, last;  // the blocks
        std::uint8_t lastNumber;
        std::uint16_t status;
    };
    // In the first case the length is right, 04 for four bytes, but block 2 follows block 0. In
    // the second, 05 is announced and four bytes arrive. The third has a wrong first byte.
    const Case cases[] = {
        {"a block number skipped", Hex("C4 04 01 02"), Hex("03 04"), 2, swWrongParameters},
        {"a length that does not add up", Hex("C4 05 01 02"), Hex("03 04"), 1, swWrongData},
        {"no C4 header", Hex("C3 04 01 02"), Hex("03 04"), 1, swWrongData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Secure(Hex("80E60200"), Join(Lv(kPackage), Hex("00 00 00 00"))).sw, swOk);
        // The first block is accepted in all three cases, even with a wrong header; the refusal
        // comes with the last block.
        ASSERT_EQ(Secure(Hex("80E80000"), c.first).sw, swOk);
        // The refusal also ends the load, so the next case can begin with a new INSTALL.
        EXPECT_EQ(Secure(Bytes{0x80, 0xE8, 0x80, c.lastNumber}, c.last).sw, c.status);
        EXPECT_TRUE(card.Packages().empty());
    }
}

TEST_F(JavaCardManagerTest, PutKeyReplacesTheKeySetUnderKekAndTheOldKeysGet6300)
{
    const KeySet fresh = {Hex("101112131415161718191A1B1C1D1E1F"), Hex("202122232425262728292A2B2C2D2E2F"),
                          Hex("303132333435363738393A3B3C3D3E3F")};
    // An entry has 22 bytes: 80 10, the key enciphered under the present KEK, 03 and the check
    // value. That value is the start of a zero block enciphered with the new key, so the card can
    // tell whether it unwrapped the key correctly.
    auto entry = [&](const Bytes& key) {
        const Bytes check = Part(OpensslEcb(key, kZero), 0, 3);
        return Join(Join(Hex("80 10"), OpensslEcb(CJavaCard::FactoryKey(), key)), Join(Hex("03"), check));
    };
    // The new version comes first, then the keys in the order auth, mac, kek, which the card must
    // read back in the same order.
    Bytes data = Join(Join(Join(Hex("02"), entry(fresh.auth)), entry(fresh.mac)), entry(fresh.kek));

    ASSERT_EQ(Open(Factory()), swOk);
    Bytes spoiled = data;
    // The last byte belongs to the check value of the third key, so one bad entry is enough to
    // refuse the whole set. The channel stays open for the attempts that follow.
    spoiled.back() ^= 0x01;
    EXPECT_EQ(Secure(Hex("80D80181"), spoiled).sw, swWrongData) << "a check value that does not match";
    EXPECT_EQ(Secure(Hex("80D80581"), data).sw, swWrongParameters) << "another version";
    ResponseApdu put = Secure(Hex("80D80181"), data);
    ASSERT_EQ(put.sw, swOk);
    // The answer repeats the version and the three check values. Each starts at 19 in its entry,
    // after 2 + 16 + 1 bytes.
    EXPECT_EQ(put.data, Join(Hex("02"), Join(Join(Part(entry(fresh.auth), 19, 3), Part(entry(fresh.mac), 19, 3)),
                                              Part(entry(fresh.kek), 19, 3))));
    EXPECT_EQ(card.KeyVersion(), 2);

    EXPECT_EQ(Open(Factory()), 0x6300);
    EXPECT_EQ(Open(fresh), swOk);
    EXPECT_TRUE(cardCryptogramMatches);
    CJavaCard copy;
    copy.Restore(card.Store());
    EXPECT_EQ(copy.Auth(), fresh.auth);
}

TEST(JavaCardImageTest, AMalformedManagerLineIsRefused)
{
    CCardImage image = CJavaCard().Store();
    // The image is otherwise as Store made it, so the exception is due to the key of two bytes in
    // place of 16.
    for (CImageLine& line : image.lines)
        if (line.Keyword() == "manager")
            line.SetHex("auth", Hex("0102"));
    CJavaCard card;
    EXPECT_THROW(card.Restore(image), ImageError);
}

// The card image through the simulated card's raw command path, as a reader
// brings the bytes.
Bytes Raw(CSimulatedCard& card, const Bytes& apdu) { return card.Transmit(apdu.data(), apdu.size()).response; }

std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JavaCardImageTest, ALoadBlockPastItsLcGetsAClearStatusAndLeavesTheImage)
{
    const auto image = videvov::testing::CurrentRoot() / "lc.card";
    CSimulatedCard::Create(image, CJavaCard());
    const std::string before = FileText(image);
    CSimulatedCard card(image);
    // The first has Lc 5 and nine bytes after it, too many for data and a one-byte Le. The others
    // announce 10 and 255 bytes and bring two.
    for (const char* apdu : {"84E8800005 C403010203 AABBCCDD", "84E880000A C401", "80E60200FF 0102"}) {
        SCOPED_TRACE(apdu);
        EXPECT_EQ(ToHex(Raw(card, Hex(apdu))), "6700");
    }
    EXPECT_EQ(FileText(image), before);
}

// Two-key 3DES in CBC from the IV over whole blocks (libcrypto, no padding).
Bytes Cbc(const Bytes& key, const Bytes& iv, const Bytes& data)
{
    // The buffer has a block to spare for the final call, which adds nothing with padding off; the
    // result is then cut to the bytes written.
    Bytes out(data.size() + 8);
    int n = 0, last = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

Bytes Mac(const Bytes& key, Bytes data)
{
    // It gives the same value as Last over OpensslCbc with padding, but without files or a further
    // process.
    data.push_back(0x80);
    while (data.size() % 8)
        data.push_back(0);
    return Last(Cbc(key, kZero, data));
}

// A host that keeps loading 4000-byte packages, 80 E8 in 239-byte blocks at
// security level 0, and writes a byte to `done` after each; any refusal ends it.
int LoadForever(const std::filesystem::path& image, int done)
{
    CSimulatedCard card(image);
    // The status is the last two bytes; a response shorter than that counts as a refusal.
    auto ok = [](const Bytes& response) { return response.size() >= 2 && Part(response, response.size() - 2, 2) == Hex("9000"); };
    if (!ok(Raw(card, Hex("00A4040008 A000000003000000 00"))))
        return 2;
    const Bytes host = Hex("1122334455667788");
    const Bytes answer = Raw(card, Join(Join(Hex("8050000008"), host), Hex("00")));
    // 28 bytes of data and two of status. The different return values become the child's exit code
    // and tell the parent which step failed.
    if (answer.size() != 30)
        return 3;
    const Bytes challenge = Part(answer, 12, 8);
    const Bytes derivation = Join(Join(Part(challenge, 4, 4), Part(host, 0, 4)), Join(Part(challenge, 0, 4), Part(host, 4, 4)));
    auto session = [&derivation](const Bytes& key) {
        // Each half starts from a zero IV, which makes this the ECB that Open gets from
        // OpensslEcb.
        return Join(Cbc(key, kZero, Part(derivation, 0, 8)), Cbc(key, kZero, Part(derivation, 8, 8)));
    };
    const KeySet keys = Factory();
    const Bytes sessionAuth = session(keys.auth), sessionMac = session(keys.mac);
    const Bytes authenticate = Join(Hex("8482000010"), Mac(sessionAuth, Join(challenge, host)));
    // The MAC covers the five header bytes and the cryptogram, 13 bytes padded to 16. At level 0
    // it is the only one needed, so no chain is kept.
    if (!ok(Raw(card, Join(authenticate, Mac(sessionMac, authenticate)))))
        return 4;
    const Bytes file(4000, 0x5A);
    // 0F A0 is 4000. With the header there are 4004 bytes, sent as 16 blocks of 239 and one of
    // 180.
    const Bytes all = Join(Hex("C4 82 0F A0"), file);
    for (std::uint8_t n = 0;; ++n) {
        // The counter is the last byte of the AID, so the parent can tell from the image which
        // load a package came from.
        const Bytes package = Join(Hex("A0 00 00 00 62 03 01 0C"), {n});
        if (!ok(Raw(card, Join(Join(Hex("80E602000E"), Lv(package)), Hex("00 00 00 00")))))
            return 5;
        std::uint8_t block = 0;
        for (std::size_t at = 0; at < all.size(); at += 239, ++block) {
            const std::size_t count = std::min<std::size_t>(239, all.size() - at);
            const Bytes header = {0x80, 0xE8, static_cast<std::uint8_t>(at + count == all.size() ? 0x80 : 0x00), block,
                                  static_cast<std::uint8_t>(count)};
            if (!ok(Raw(card, Join(header, Part(all, at, count)))))
                return 6;
        }
        // The byte is written after the last block was accepted, so it stands for a complete
        // package.
        if (::write(done, "x", 1) != 1)
            return 7;
    }
}

TEST(JavaCardImageTest, AKillDuringALoadLeavesTheOldOrTheNewImageWhole)
{
    const auto image = videvov::testing::CurrentRoot() / "kill.card";
    CSimulatedCard::Create(image, CJavaCard());
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipes[0]);
        ::_exit(LoadForever(image, pipes[1]));
    }
    ::close(pipes[1]);
    // Killed during the third load or later, wherever it is.
    char loaded[2];
    std::size_t got = 0;
    // The parent has closed its own writing end; otherwise read would wait forever if the child
    // ended early, instead of returning 0.
    while (got < sizeof loaded) {
        const ssize_t n = ::read(pipes[0], loaded + got, sizeof loaded - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipes[0]);
    ASSERT_EQ(got, sizeof loaded) << "the loading child ended early with " << WEXITSTATUS(status);
    // The child must have died from the signal and not returned by itself, or the kill would not
    // have hit a running load.
    ASSERT_TRUE(WIFSIGNALED(status));

    CJavaCard card;
    // The kill may fall at any point of a write, and the file must still load as a complete image.
    ASSERT_NO_THROW(card.Restore(CCardImage::Load(image)));
    const auto& packages = card.Packages();
    // Two bytes came through the pipe, so two packages must be there; a later one may or may not
    // be.
    ASSERT_GE(packages.size(), 2u);
    // AIDs counting up from 0 and full sizes show that no package is missing in between and none
    // was stored half loaded.
    for (std::size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(packages[i].aid, Join(Hex("A0 00 00 00 62 03 01 0C"), {static_cast<std::uint8_t>(i)}));
        EXPECT_EQ(packages[i].size, 4000u);
    }
}

} // namespace
} // namespace cardsim
