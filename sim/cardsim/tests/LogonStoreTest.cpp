/*
 * Drives simulated cards with raw command bytes and checks the logon store they carry, both as an
 * applet beside the crypto applet and as files on a file system card. A test builds its card with
 * StoreCard or StoreFiles, which end in a reset, then passes hex commands to Send and compares
 * data and status word as one string. The selected file and the PIN state live in the card between
 * commands, so the order of the commands is part of what is tested. Two tests also carry a card
 * through a CCardImage and question the restored copy.
 */
#include "cardsim/LogonStore.h"

#include "HexText.h"
#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"

#include <gtest/gtest.h>

#include <string>

namespace cardsim {
namespace {

using testdata::Hex;

// data || SW of one command
std::string Send(CCardModel& card, const std::string& apdu) {
    const Bytes bytes = Hex(apdu);
    auto command = CommandApdu::Parse(bytes.data(), bytes.size());
    EXPECT_TRUE(command) << apdu;
    return ToHex(card.Exchange(*command).Encode());
}

// The user list starts 01 01 61 and the password file is 11 throughout, so the bytes of a read
// show which of the two files was selected.
CCryptoAppletCard StoreCard(std::uint16_t cardVersion, std::uint16_t storeVersion,
                            std::uint8_t forms = CCryptoAppletCard::kStoreSelectBoth) {
    CCryptoAppletCard card = PersonalisedAppletCard(cardVersion);
    Bytes users(kUserListSize, 0);
    users[0] = 1;
    users[1] = 1;
    users[2] = 'a';
    card.AddLogonStore(storeVersion, users, Bytes(kPasswordFileSize, 0x11), forms);
    card.Reset();
    return card;
}

const std::string kSelectByAid = "00A404000E A00000011652495A49564F445553";
const std::string kSelectByName = "00A4040007 52495A49564F44";

TEST(LogonStoreApplet, CommandsAndRights) {
    CCryptoAppletCard card = StoreCard(0x0101, 0x0101);
    EXPECT_EQ(Send(card, kSelectByAid), "9000");
    EXPECT_EQ(Send(card, "C0E6000002"), "01019000");
    // The rows are one session and cannot be reordered: a row relies on the selection and PIN
    // state left by the rows above it. Offset 0282 is 642, the first byte past the user list. The
    // write at 000F is read back at the same offset, and LOGOUT takes away a read that had just
    // worked.
    const struct {
        const char* apdu;
        const char* answer;
    } steps[] = {
        {"C0B0000002", "6986"},                 // no file selected
        {"C0A4000002 2000", "9000"},
        {"C0B0000003", "010161" "9000"},
        {"C0B0028201", "6B00"},                 // past the end (642 bytes)
        {"C0B0000000", "6700"},                 // Le 00 asks for 256
        {"C0D6000101 02", "6982"},              // updates need PIN 1
        {"00A4040009 564F5A455A555A4952", "9000"}, // the crypto applet's verification
        {"C0200001 04 31323334", "9000"},
        {"00A404000E A00000011652495A49564F445553", "9000"},
        {"C0A4000002 2000", "9000"},
        {"C0D6000101 02", "6982"},              // is not the store's
        {"C0A4200100", "9000"},                 // second form, 2001
        {"C0B0000001", "6982"},                 // the password file needs PIN 1
        {"C0A4000002 3000", "6A82"},
        {"C0200001 04 39393939", "63C2"},
        {"C0200003 04 31323334", "6A86"},
        {"C0200001 04 31323334", "9000"},
        {"C0A4000002 2001", "9000"},
        {"C0B0000002", "11119000"},
        {"C0D6000F02 2222", "9000"},
        {"C0B0000F02", "22229000"},
        {"C0F0000101 00", "9000"},              // LOGOUT
        {"C0B0000001", "6982"},
        {"C0F0000001 00", "6A86"},
        {"C0F0000100", "6700"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Send(card, step.apdu), step.answer) << step.apdu;
    // The crypto applet is still there, and the store by its name.
    EXPECT_EQ(Send(card, "00A4040009 564F5A455A555A4952"), "9000");
    EXPECT_EQ(Send(card, kSelectByName), "9000");
}

// Three wrong values count down from 63C2 to 63C0. The right value, 31323334, then gets 6983,
// because a PIN with no tries left is not compared any more.
TEST(LogonStoreApplet, PinBlocksAfterItsTries) {
    CCryptoAppletCard card = StoreCard(0x0101, 0x0101);
    Send(card, kSelectByName);
    EXPECT_EQ(Send(card, "C0200001 04 39393939"), "63C2");
    EXPECT_EQ(Send(card, "C0200001 04 39393939"), "63C1");
    EXPECT_EQ(Send(card, "C0200001 04 39393939"), "63C0");
    EXPECT_EQ(Send(card, "C0200001 04 31323334"), "6983");
    EXPECT_EQ(card.Pin(0, 1)->tries, 0u);  // the crypto applet's PIN: one PIN for the card
}

TEST(LogonStoreApplet, OneSelectFormOnly) {
    // The id 2000 travels either as two data bytes or as P1 and P2. A store made for one form
    // answers the other with 6A82, the same status as for a file that does not exist.
    const struct {
        std::uint8_t forms;
        const char* first;
        const char* second;
    } cases[] = {{CCryptoAppletCard::kStoreSelectIdInData, "9000", "6A82"},
                 {CCryptoAppletCard::kStoreSelectIdInParameters, "6A82", "9000"}};
    for (const auto& c : cases) {
        CCryptoAppletCard card = StoreCard(0x0101, 0x0101, c.forms);
        Send(card, kSelectByAid);
        EXPECT_EQ(Send(card, "C0A4000002 2000"), c.first);
        EXPECT_EQ(Send(card, "C0A4200000"), c.second);
    }
}

TEST(LogonStoreApplet, AboveOneTwoThePinComesOnlyThroughTheChannel) {
    // The store's version, 0103, is what matters here: class C0 VERIFY is refused even with the
    // right value, and class A5 needs a channel first.
    CCryptoAppletCard card = StoreCard(0x0107, 0x0103);
    Send(card, kSelectByAid);
    EXPECT_EQ(Send(card, "C0200001 04 31323334"), "6982");
    EXPECT_EQ(Send(card, "A5200001 04 31323334"), "6988");  // no channel yet
    // Send returns hex text, so eight challenge bytes and two status bytes make 20 characters. The
    // length is checked, not the challenge itself.
    EXPECT_EQ(Send(card, "C0840000 08").size(), (8 + 2) * 2u);  // a challenge for the channel
    // A store of 0x0101 takes the plain form and has no channel commands.
    CCryptoAppletCard old = StoreCard(0x0101, 0x0101);
    Send(old, kSelectByAid);
    EXPECT_EQ(Send(old, "C0840000 08"), "6D00");
}

TEST(LogonStoreApplet, ImageKeepsTheStore) {
    // Version 0103 and the parameters-only form both differ from what most tests here use, so the
    // restored card can answer 0103 and refuse the data form only if the image carried both
    // settings.
    CCryptoAppletCard card = StoreCard(0x0101, 0x0103, CCryptoAppletCard::kStoreSelectIdInParameters);
    Send(card, kSelectByAid);
    const CCardImage image = card.Store();
    CCryptoAppletCard restored;
    restored.Restore(image);
    ASSERT_TRUE(restored.HasLogonStore());
    EXPECT_EQ(restored.LogonStoreFile(kUserListFile), card.LogonStoreFile(kUserListFile));
    restored.Reset();
    Send(restored, kSelectByAid);
    EXPECT_EQ(Send(restored, "C0E6000002"), "01039000");
    EXPECT_EQ(Send(restored, "C0A4000002 2000"), "6A82");
    // A card without the store does not answer its AID.
    CCryptoAppletCard plain = PersonalisedAppletCard(0x0101);
    plain.Reset();
    EXPECT_EQ(Send(plain, kSelectByAid), "6A82");
}

CFileSystemCard StoreFiles() {
    CFileSystemCard fs;
    // CHV 1 is "1234" filled up with FF to eight bytes, and VERIFY must send it in that same
    // filled form.
    fs.SetChv(1, Hex("31323334FFFFFFFF"), 3);
    AddLogonStoreFiles(fs, {1, 0}, {});
    fs.Reset();
    return fs;
}

TEST(LogonStoreFiles, FileSystemCardAndBothStores) {
    CFileSystemCard fs = StoreFiles();
    EXPECT_EQ(Send(fs, "00A4080C04 3F122000"), "9000");
    EXPECT_EQ(Send(fs, "00B0000002"), "01009000");
    EXPECT_EQ(Send(fs, "00D6000101 01"), "6982");
    EXPECT_EQ(Send(fs, "00A4080C04 3F122001"), "9000");
    EXPECT_EQ(Send(fs, "00B0000001"), "6982");
    EXPECT_EQ(Send(fs, "00200002 08 35363738FFFFFFFF"), "9000");  // CHV 2
    EXPECT_EQ(Send(fs, "00B0000001"), "6982");                      // CHV 2 is not CHV 1
    EXPECT_EQ(Send(fs, "00200001 08 31323334FFFFFFFF"), "9000");
    EXPECT_EQ(Send(fs, "00B0000001"), "009000");
    // A user list one byte longer than kUserListSize is refused with an exception.
    EXPECT_THROW(AddLogonStoreFiles(fs, Bytes(kUserListSize + 1, 0), {}), std::exception);

    // The two user lists differ on purpose: the applet's begins 01 01 61 and the file's 01 00, so
    // the answer tells which side replied. Selecting the store by name hands the commands to it,
    // and a file system SELECT takes them back, after which class C0 gets 6E00.
    CFileSystemStoreCard both(StoreFiles(), StoreCard(0x0101, 0x0101));
    both.Reset();
    EXPECT_EQ(Send(both, kSelectByName), "9000");
    EXPECT_EQ(Send(both, "C0A4000002 2000"), "9000");
    EXPECT_EQ(Send(both, "C0B0000003"), "010161" "9000");
    EXPECT_EQ(Send(both, "00A4080C04 3F122000"), "9000");  // back to the file system
    EXPECT_EQ(Send(both, "00B0000002"), "01009000");
    EXPECT_EQ(Send(both, "C0B0000002"), "6E00");

    // The image is taken while the file system is current, so selecting the store afterwards shows
    // that its half came back too.
    const CCardImage image = both.Store();
    CFileSystemStoreCard restored;
    restored.Restore(image);
    restored.Reset();
    EXPECT_EQ(Send(restored, kSelectByAid), "9000");
    EXPECT_EQ(Send(restored, "C0E6000002"), "01019000");
}

} // namespace
} // namespace cardsim
