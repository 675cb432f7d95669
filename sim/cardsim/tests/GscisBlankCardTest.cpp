// The blank GSC-IS card: its card manager's secure channel, checked against
// the openssl command line, and the personalisation commands under it.
#include "cardsim/GscisEdgeCard.h"
#include "HexText.h"
#include "cardsim/CardImage.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace cardsim {
namespace {

using testdata::Hex;

Bytes Join(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The range must lie inside the bytes: from plus count may not pass their size, since the
// iterators are not checked.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// openssl enc -des-ede-cbc -nopad over the bytes, padded with 80 00.. when
// asked.
Bytes OpensslCbc(const Bytes& key, const Bytes& iv, Bytes data, bool pad)
{
    // The 80 goes in even when the data already fills its blocks, so 16 bytes become 24. Without
    // padding the caller must bring whole blocks, because -nopad makes openssl refuse anything
    // else.
    if (pad) {
        data.push_back(0x80);
        while (data.size() % 8)
            data.push_back(0);
    }
    const auto in = videvov::testing::CurrentRoot() / "enc.in";
    const auto out = videvov::testing::CurrentRoot() / "enc.out";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before openssl reads them. Each call overwrites the same two files.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    const std::string command = "openssl enc -des-ede-cbc -nopad -K " + ToHex(key) + " -iv " + ToHex(iv) + " -in " +
                                in.string() + " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The last cipher block of a CBC run depends on every block before it, which makes it the MAC or
// cryptogram of the whole input. The input must hold at least one block.
Bytes Last(const Bytes& chained) { return Part(chained, chained.size() - 8, 8); }

const Bytes kZero(8, 0);

class GscisBlankCardTest : public ::testing::Test {
protected:
    ResponseApdu Send(const Bytes& apdu)
    {
        auto command = CommandApdu::Parse(apdu.data(), apdu.size());
        EXPECT_TRUE(command) << ToHex(apdu);
        return card.Exchange(*command);
    }
    std::uint16_t Status(const std::string& apdu) { return Send(Hex(apdu)).sw; }

    // The channel opened with the keys, every cryptogram computed by openssl;
    // the status of EXTERNAL AUTHENTICATE.
    std::uint16_t Open(const CGscisEdgeCard::Keys& keys)
    {
        EXPECT_EQ(Status("00A4040007A0000001164D4300"), 0x6A82);
        EXPECT_EQ(Status("00A4040007A000000116434D00"), swOk);
        const Bytes host = Hex("0102030405060708");
        // INITIALIZE UPDATE carries the host challenge. In its 28-byte answer the card challenge
        // is read from bytes 12 to 19 and the card cryptogram from bytes 20 to 27.
        ResponseApdu answer = Send(Join(Hex("8050000008"), Join(host, Hex("00"))));
        EXPECT_EQ(answer.sw, swOk);
        EXPECT_EQ(answer.data.size(), 28u);
        const Bytes cardChallenge = Part(answer.data, 12, 8);
        // The 16 derivation bytes interleave the halves of both challenges: card 4..7, host 0..3,
        // card 0..3, host 4..7. With this host challenge the second quarter is 01020304 and the
        // last 05060708.
        const Bytes derivation = Join(Join(Part(cardChallenge, 4, 4), Part(host, 0, 4)),
                                      Join(Part(cardChallenge, 0, 4), Part(host, 4, 4)));
        // Each block alone: ECB.
        auto derive = [&](const Bytes& key) {
            return Join(OpensslCbc(key, kZero, Part(derivation, 0, 8), false),
                        OpensslCbc(key, kZero, Part(derivation, 8, 8), false));
        };
        sessionAuth = derive(keys.auth);
        sessionMac = derive(keys.mac);
        // Both cryptograms are MACs over the two challenges under the same session key and differ
        // only in order: host first for the card's, card first for the host's. The 16 bytes are
        // padded to 24 and the third cipher block is compared.
        cardCryptogramMatches =
            Last(OpensslCbc(sessionAuth, kZero, Join(host, cardChallenge), true)) == Part(answer.data, 20, 8);
        const Bytes hostCryptogram = Last(OpensslCbc(sessionAuth, kZero, Join(cardChallenge, host), true));
        // EXTERNAL AUTHENTICATE already carries a C-MAC, the first of the chain, so icv must be
        // zero here. Open does not clear it; a test that opens a second channel does so
        // beforehand.
        return Secure(Hex("84820000"), hostCryptogram).sw;
    }

    // A command of class 84 with its C-MAC, chained from the last one, and
    // Le 00.
    ResponseApdu Secure(const Bytes& header, const Bytes& data)
    {
        // The length byte under the MAC counts the 8 MAC bytes too, while the Le is left out. With
        // no data, 84F28000 gives 84F2800008, padded to one block with 800000.
        Bytes macInput = Join(header, Bytes{static_cast<std::uint8_t>(data.size() + 8)});
        macInput = Join(macInput, data);
        const Bytes mac = Last(OpensslCbc(sessionMac, icv, macInput, true));
        // The chain moves on whatever the card answers, so after a refusal icv no longer fits a
        // new channel.
        icv = mac;
        return Send(Join(Join(Join(Join(header, Bytes{static_cast<std::uint8_t>(data.size() + 8)}), data), mac), {0x00}));
    }

    CGscisEdgeCard card = CGscisEdgeCard::Blank(CGscisEdgeCard::FactoryKeys(), true, false);
    Bytes sessionAuth, sessionMac, icv = kZero;
    bool cardCryptogramMatches = false;
};

TEST_F(GscisBlankCardTest, TheChannelsCryptogramsAndMacsAreTripleDesCbcOfTheChallenges)
{
    ASSERT_EQ(Open(CGscisEdgeCard::FactoryKeys()), swOk);
    EXPECT_TRUE(cardCryptogramMatches);
    ResponseApdu status = Secure(Hex("84F28000"), {});
    EXPECT_EQ(status.sw, swOk);
    // The answer is a run of entries, each led by its length: 07, 08, 06 and 06. That makes four,
    // the number of packages the deletion test counts.
    EXPECT_EQ(ToHex(status.data), "07475343417574680847534353686172650647534341434106475343537276");
}

TEST_F(GscisBlankCardTest, WrongKeysGet6300AndAMissingOrWrongMacClosesTheChannel)
{
    CGscisEdgeCard::Keys wrong = CGscisEdgeCard::FactoryKeys();
    // The flipped bit must not be the lowest of its byte: DES ignores that parity bit and the key
    // would still work. The MAC key stays right, so the 6300 comes from the cryptogram alone.
    wrong.auth[0] ^= 0x10;
    EXPECT_EQ(Open(wrong), 0x6300);
    EXPECT_FALSE(cardCryptogramMatches);
    EXPECT_EQ(Secure(Hex("84F28000"), {}).sw, swSecurityNotSatisfied);

    icv = kZero;
    ASSERT_EQ(Open(CGscisEdgeCard::FactoryKeys()), swOk);
    // This command goes round Secure and leaves icv alone. The MAC of the next one therefore still
    // continues the chain correctly, and its refusal shows that the channel is closed.
    EXPECT_EQ(Status("80F2800000"), swSecurityNotSatisfied);
    EXPECT_EQ(Secure(Hex("84F28000"), {}).sw, swSecurityNotSatisfied);

    icv = kZero;
    ASSERT_EQ(Open(CGscisEdgeCard::FactoryKeys()), swOk);
    // Eight zero bytes stand where the C-MAC belongs, again sent without Secure so that icv keeps
    // its place in the chain.
    EXPECT_EQ(Send(Hex("84F2800008 0000000000000000")).sw, swSecurityNotSatisfied);
    EXPECT_EQ(Secure(Hex("84F28000"), {}).sw, swSecurityNotSatisfied);
}

TEST_F(GscisBlankCardTest, DeletingEverythingLeavesTheBlankCardWithItsPackages)
{
    ASSERT_EQ(Open(CGscisEdgeCard::FactoryKeys()), swOk);
    // With nothing to delete yet the command finds no data; the same bytes succeed below once
    // there are instances.
    EXPECT_EQ(Secure(Hex("84E48000"), {}).sw, swDataNotFound);
    const Bytes aca = Hex("A00000011641430100");
    // The data is 01, the package name with its length, then the applet identifier with its length
    // 08; hence only the first 8 of the 9 bytes in aca.
    EXPECT_EQ(Secure(Hex("84E60000"), Join(Hex("0106475343414341"), Join(Hex("08"), Part(aca, 0, 8)))).sw, swOk);
    EXPECT_EQ(Secure(Hex("84E60000"), Hex("02 06475343537276 07A000000116DB00")).sw, swOk);
    EXPECT_EQ(Secure(Hex("84E60000"), Hex("02 06 4E6F5061636B 07A000000116DB01")).sw, swDataNotFound);
    EXPECT_EQ(Secure(Hex("84E00000"), Hex("07A000000116DB00 0101 01 000C 0100 0006060606 10 00")).sw, swOk);
    EXPECT_TRUE(card.HasContainer(0x0101));
    // Two installs succeeded, and the one naming an unknown package left no instance behind.
    EXPECT_EQ(card.Instances().size(), 2u);
    EXPECT_EQ(Secure(Hex("84E48000"), {}).sw, swOk);
    EXPECT_TRUE(card.Instances().empty());
    EXPECT_FALSE(card.HasContainer(0x0101));
    EXPECT_EQ(card.Packages().size(), 4u);
}

TEST_F(GscisBlankCardTest, AReadOnlyCardRefusesEveryDelete)
{
    // The channel still opens on this card, so the refusals below come from the delete commands
    // themselves. The refusal also goes ahead of the search: the other blank card answers the
    // first of them with swDataNotFound.
    card = CGscisEdgeCard::Blank(CGscisEdgeCard::FactoryKeys(), false, true);
    EXPECT_TRUE(card.Packages().empty());
    ASSERT_EQ(Open(CGscisEdgeCard::FactoryKeys()), swOk);
    EXPECT_EQ(Secure(Hex("84E48000"), {}).sw, swConditionsNotSatisfied);
    EXPECT_EQ(Secure(Hex("84E40100"), Hex("0101")).sw, swConditionsNotSatisfied);
}

} // namespace
} // namespace cardsim
