// The access-control applet's help-desk unblock: GET CHALLENGE, EXTERNAL
// AUTHENTICATE under the X Auth key (the responses made by the openssl
// command line) and the one reset of the user PIN that follows.
#include "cardsim/GscisEdgeCard.h"
#include "HexText.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace cardsim {
namespace {

using testdata::Hex;

const Bytes kXAuthKey = Hex("00112233445566778899AABBCCDDEEFF");
const std::string kSelectAccessControl = "00A4040008A000000116414301";
const std::string kSelectEdge = "00A4040007A000000116DB00";

// openssl enc -des-ede -nopad: two-key triple DES, ECB.
Bytes Enciphered(const Bytes& key, const Bytes& block)
{
    // Every call reuses these two files, so a response must be read back before the next one is
    // made, as happens here. The block must be a multiple of 8 bytes because of -nopad.
    const auto in = videvov::testing::CurrentRoot() / "challenge";
    const auto out = videvov::testing::CurrentRoot() / "response";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    const std::string command =
        "openssl enc -des-ede -nopad -K " + ToHex(key) + " -in " + in.string() + " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class GscisXAuthTest : public ::testing::Test {
protected:
    // Three tries are the starting point for the counts below; each test has its own fixture and
    // card.
    void SetUp() override { card.SetXAuthKey(kXAuthKey, 3); }

    ResponseApdu Send(const Bytes& apdu)
    {
        auto command = CommandApdu::Parse(apdu.data(), apdu.size());
        EXPECT_TRUE(command) << ToHex(apdu);
        return card.Exchange(*command);
    }
    std::uint16_t Status(const std::string& apdu) { return Send(Hex(apdu)).sw; }

    Bytes Challenge()
    {
        ResponseApdu answer = Send(Hex("0084000008"));
        EXPECT_EQ(answer.sw, swOk);
        EXPECT_EQ(answer.data.size(), 8u);
        return answer.data;
    }
    // The length byte is fixed at 8, so the response must be exactly one block. The test of a
    // short response builds its command by hand.
    std::uint16_t Authenticate(const Bytes& response)
    {
        Bytes apdu = Hex("0082000108");
        apdu.insert(apdu.end(), response.begin(), response.end());
        return Send(apdu).sw;
    }
    // State 02 and the PIN padded with FF to 8.
    std::uint16_t Reset(const std::string& pin)
    {
        Bytes apdu = Hex("002C0200");
        apdu.push_back(9);
        apdu.push_back(0x02);
        apdu.insert(apdu.end(), pin.begin(), pin.end());
        // Fills up to 14 bytes in all: for 4321 the command has 10 bytes so far, and 10 + 8 - 4 =
        // 14, the 5-byte header and the 9 data bytes it announces. The PIN may have at most 8
        // characters.
        apdu.resize(apdu.size() + 8 - pin.size(), 0xFF);
        return Send(apdu).sw;
    }
    std::uint16_t Verify(const std::string& pin)
    {
        Bytes apdu = Hex("0020000008");
        apdu.insert(apdu.end(), pin.begin(), pin.end());
        apdu.resize(apdu.size() + 8 - pin.size(), 0xFF);
        return Send(apdu).sw;
    }
    // Two bytes, the tries left and their limit: 0203 after one wrong response out of three, FFFF
    // when the tries are unlimited.
    Bytes KeyStatus() { return Send(Hex("80E3000102")).data; }

    CGscisEdgeCard card;
};

TEST_F(GscisXAuthTest, TheEncipheredChallengeAllowsOneResetOfABlockedPin)
{
    ASSERT_EQ(Status(kSelectAccessControl), swOk);
    // The third wrong PIN uses up the last try but still answers 63C0; only the fourth meets the
    // blocked PIN and gets 6983.
    for (std::uint16_t expected : {0x63C2, 0x63C1, 0x63C0, 0x6983})
        EXPECT_EQ(Verify("00000000"), expected);
    EXPECT_EQ(Reset("1234"), 0x6982); // not before an authentication

    // Asking again replaces the pending challenge. The answer to the first is thus a wrong
    // response, not a missing challenge, and costs one try.
    const Bytes first = Challenge();
    const Bytes second = Challenge();
    EXPECT_NE(first, second);
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, first)), 0x63C2); // the newer challenge counts
    EXPECT_EQ(KeyStatus(), Hex("0203"));
    // Success puts the counter back from 2 to its limit of 3, as the status after it shows.
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, Challenge())), swOk);
    EXPECT_EQ(KeyStatus(), Hex("0303"));
    EXPECT_EQ(Reset("12"), 0x6401); // the user PIN's policy holds, and the reset is spent
    EXPECT_EQ(Reset("4321"), 0x6982);
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, Challenge())), swOk);
    EXPECT_EQ(Reset("4321"), swOk);
    EXPECT_EQ(Reset("5678"), 0x6982);
    EXPECT_EQ(Verify("4321"), swOk);
    // The reset unblocked the PIN as well as changing it: its tries went from 0 back to 3.
    EXPECT_EQ(card.PinAt(0x00).tries, 3);
}

TEST_F(GscisXAuthTest, WrongResponsesCountDownTheXAuthTries)
{
    ASSERT_EQ(Status(kSelectAccessControl), swOk);
    const Bytes wrong(8, 0x11);
    for (std::uint16_t expected : {0x63C2, 0x63C1, 0x63C0}) {
        // Each attempt uses up its challenge, so every round needs a new one; without it the card
        // would answer 6985 and count nothing.
        Challenge();
        EXPECT_EQ(Authenticate(wrong), expected);
    }
    EXPECT_EQ(card.XAuthTries(), 0);
    // At zero tries even the right response is refused.
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, Challenge())), 0x6983);

    // Setting the key again also lifts the block. Without a counter a wrong response gets plain
    // 6300, and four rounds go one past the earlier limit of three.
    card.SetXAuthKey(kXAuthKey, CGscisEdgeCard::kUnlimitedTries);
    for (int i = 0; i < 4; ++i) {
        Challenge();
        EXPECT_EQ(Authenticate(wrong), 0x6300);
    }
    EXPECT_EQ(KeyStatus(), Hex("FFFF"));
}

TEST_F(GscisXAuthTest, AChallengeServesOnlyTheNextAuthenticationOnItsApplet)
{
    ASSERT_EQ(Status(kSelectAccessControl), swOk);
    EXPECT_EQ(Authenticate(Bytes(8, 0)), 0x6985); // none asked for
    Bytes challenge = Challenge();
    EXPECT_EQ(Status("0082000104" "00000000"), 0x6700);
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, challenge)), 0x6985); // spent by the short one

    // Selecting another applet drops the challenge, even though the access-control applet is
    // selected again before the response.
    challenge = Challenge();
    ASSERT_EQ(Status(kSelectEdge), swOk);
    ASSERT_EQ(Status(kSelectAccessControl), swOk);
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, challenge)), 0x6985);

    // A card reset drops it too. The applet is selected again first, so that the command reaches
    // the same applet as before.
    challenge = Challenge();
    card.Reset();
    ASSERT_EQ(Status(kSelectAccessControl), swOk);
    EXPECT_EQ(Authenticate(Enciphered(kXAuthKey, challenge)), 0x6985);

    // Only 8-byte challenges are given; a request for 16 is refused for its length.
    EXPECT_EQ(Status("0084000010"), 0x6700);
    EXPECT_EQ(card.XAuthTries(), 3); // none of these was a wrong response
}

TEST(GscisXAuthKeyTest, ACardWithoutTheKeyRefusesTheAuthentication)
{
    // No SetXAuthKey here. Selecting and GET CHALLENGE work without the key, while authentication
    // and key status answer 6A88.
    CGscisEdgeCard card;
    for (const char* apdu : {"00A4040008A000000116414301", "0084000008", "00820001080000000000000000", "80E3000102"}) {
        Bytes bytes = Hex(apdu);
        auto command = CommandApdu::Parse(bytes.data(), bytes.size());
        ASSERT_TRUE(command);
        const std::uint16_t status = card.Exchange(*command).sw;
        // Byte 1 is the instruction: 82 and E3 are the two that need the key.
        const bool refused = bytes[1] == 0x82 || bytes[1] == 0xE3;
        EXPECT_EQ(status, refused ? 0x6A88 : swOk) << apdu;
    }
}

} // namespace
} // namespace cardsim
