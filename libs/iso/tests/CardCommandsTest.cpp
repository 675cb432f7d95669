/*
 * Checks the APDUs that the file and data commands of CCard build from their arguments, one
 * expected line per APDU. Simple commands are covered by a table; reading, updating and erasing
 * binary files have tests of their own, because they split long transfers and choose between an
 * even instruction with the offset in P1 and P2 and an odd one with the offset in a 54 data
 * object. Refusals are checked together with what was sent, which shows whether the error came
 * before or after the card was touched.
 */
#include "iso/Card.h"
#include "iso/FileControlInfo.h"

#include "Cause.h"
#include "Hex.h"
#include "ScriptedCard.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using iso::CCard;
using iso::test::Bytes;
using iso::test::Hex;
using iso::test::ScriptedCard;
using Lines = std::vector<std::string>;

class CardTest : public ::testing::Test {
protected:
    // Answers each of count APDUs with size bytes.
    void AnswerReads(std::initializer_list<std::size_t> sizes)
    {
        // Two hex digits make one byte, so the answer holds size bytes of AA, and the sizes are
        // answered in the order given.
        for (std::size_t size : sizes)
            card.Then(0x9000, std::string(size * 2, 'A'));
    }

    ScriptedCard card;
    CCard iso{&card};
};

TEST_F(CardTest, CommandTableSendsEachHeaderWithItsLe)
{
    const Bytes d = Hex("01 02");
    struct Row {
        const char* name;
        std::function<void(CCard&)> call;
        const char* sent;
    };
    // The flag of GetData, GetDataWithLe and PutData picks the odd instruction, CA to CB and DA to
    // DB. A length of 256 goes out as Le 00.
    const Row rows[] = {
        {"Select", [&](CCard& c) { c.Select(0x04, 0x00, d); }, "00 A4 04 00 [01 02] Le 00"},
        {"MSE", [&](CCard& c) { c.ManageSecurityEnvironment(0x41, 0xA4, d); }, "00 22 41 A4 [01 02] Le 00"},
        {"GetData", [&](CCard& c) { c.GetData(false, 0x01, 0x02, d); }, "00 CA 01 02 [01 02] Le 00"},
        {"GetData odd", [&](CCard& c) { c.GetData(true, 0x3F, 0xFF, d); }, "00 CB 3F FF [01 02] Le 00"},
        {"GetDataWithLe", [&](CCard& c) { c.GetDataWithLe(false, 0x9F, 0x7F, 0x2D); }, "00 CA 9F 7F Le 2D"},
        {"GetDataWithLe odd", [&](CCard& c) { c.GetDataWithLe(true, 0x00, 0x01, 256); }, "00 CB 00 01 Le 00"},
        {"PutData", [&](CCard& c) { c.PutData(false, 0x01, 0x02, d); }, "00 DA 01 02 [01 02] Le 00"},
        {"PutData odd", [&](CCard& c) { c.PutData(true, 0x01, 0x02, d); }, "00 DB 01 02 [01 02] Le 00"},
        {"Verify", [&](CCard& c) { c.Verify(0x81, d); }, "00 20 00 81 [01 02] Le 00"},
        {"Change", [&](CCard& c) { c.ChangeReferenceData(0x00, 0x81, d); }, "00 24 00 81 [01 02] Le 00"},
        {"Unblock", [&](CCard& c) { c.ResetRetryCounter(0x00, 0x81, d); }, "00 2C 00 81 [01 02] Le 00"},
        {"Challenge", [&](CCard& c) { c.GetChallenge(0x00, 8); }, "00 84 00 00 Le 08"},
        {"Internal", [&](CCard& c) { c.InternalAuthenticate(0x1B, 0x00, d, 0); }, "00 88 1B 00 [01 02] Le 00"},
        {"External", [&](CCard& c) { c.ExternalAuthenticate(0x1B, 0x00, d); }, "00 82 1B 00 [01 02] Le 00"},
        {"External with response", [&](CCard& c) { c.ExternalAuthenticateWithResponse(0x00, 0x01, d, 16); },
         "00 82 00 01 [01 02] Le 10"},
        {"PSO", [&](CCard& c) { c.PerformSecurityOperation(0x9E, 0x9A, d, 0x80); }, "00 2A 9E 9A [01 02] Le 80"},
        {"Generate", [&](CCard& c) { c.GenerateAsymmetricKeyPair(0x80, 0x00, d); }, "00 46 80 00 [01 02] Le 00"},
        {"Create", [&](CCard& c) { c.CreateFile(0x00, 0x00, d); }, "00 E0 00 00 [01 02] Le 00"},
        {"Delete", [&](CCard& c) { c.DeleteFile(0x02, 0x00, d); }, "00 E4 02 00 [01 02] Le 00"},
        {"Activate", [&](CCard& c) { c.ActivateFile(0x00, 0x00, d); }, "00 44 00 00 [01 02] Le 00"},
        {"Deactivate", [&](CCard& c) { c.DeactivateFile(0x00, 0x00, d); }, "00 04 00 00 [01 02] Le 00"},
        {"Terminate DF", [&](CCard& c) { c.TerminateDF(0x00, 0x00, d); }, "00 E6 00 00 [01 02] Le 00"},
        {"Terminate EF", [&](CCard& c) { c.TerminateEF(0x00, 0x00, d); }, "00 E8 00 00 [01 02] Le 00"},
    };
    for (const Row& row : rows) {
        card.Clear();
        row.call(iso);
        EXPECT_EQ(card.Sent(), Lines{row.sent}) << row.name;
    }
    // The table looks at what is sent; this checks that the answer's data comes back as the
    // challenge.
    card.Then(0x9000, "11 22 33 44 55 66 77 88");
    EXPECT_EQ(iso.GetChallenge(0x00, 8), Hex("11 22 33 44 55 66 77 88"));
}

TEST_F(CardTest, ReadBinaryMovesInPiecesOf256AndSwitchesToTheOddForm)
{
    // 600 bytes are 256 + 256 + 88, and the last Le is 88, or 58 in hex. The offset moves on by
    // 256 each time, through 0x0100 to 0x0200.
    AnswerReads({256, 256, 88});
    EXPECT_EQ(iso.ReadBinary(0, 600), Bytes(600, 0xAA));
    EXPECT_EQ(card.Sent(), (Lines{"00 B0 00 00 Le 00", "00 B0 01 00 Le 00", "00 B0 02 00 Le 58"}));

    card.Clear();
    AnswerReads({256, 10});
    // The first piece starts at 0x7F80 and fits the even form. The next starts at 0x8080, past
    // 0x7FFF, where the top bit of P1 would mark a short file identifier, so the offset moves into
    // the 54 object.
    iso.ReadBinary(0x7F80, 266);
    EXPECT_EQ(card.Sent(), (Lines{"00 B0 7F 80 Le 00", "00 B1 00 00 [54 02 80 80] Le 0A"}));

    // A short answer is taken as it comes and the rest asked again.
    card.Clear();
    // After 100 bytes the offset is 0x10 + 100 = 0x74 and 156 bytes, or 9C, are left.
    AnswerReads({100, 156});
    EXPECT_EQ(iso.ReadBinary(0x10, 256).size(), 256u);
    EXPECT_EQ(card.Sent(), (Lines{"00 B0 00 10 Le 00", "00 B0 00 74 Le 9C"}));
}

TEST_F(CardTest, ReadBinaryBySfiAndFileId)
{
    // With a short file identifier the even form sets P1 to 0x80 plus the identifier, 85 for 5,
    // which leaves one byte for the offset: 255 still fits, 300 (01 2C) needs the odd form. The
    // high byte of 0x105 is dropped. A file id takes the odd form even at offset 0, as it fills P1
    // and P2.
    const std::tuple<std::function<Bytes()>, const char*> cases[] = {
        {[&] { return iso.ReadBinaryBySfi(5, 300, 4); }, "00 B1 00 05 [54 02 01 2C] Le 04"},
        {[&] { return iso.ReadBinaryBySfi(5, 255, 4); }, "00 B0 85 FF Le 04"},
        {[&] { return iso.ReadBinaryBySfi(0x105, 0, 4); }, "00 B0 85 00 Le 04"},
        {[&] { return iso.ReadBinaryByFileId(0x5031, 0, 4); }, "00 B1 50 31 [54 02 00 00] Le 04"},
        {[&] { return iso.ReadBinary(0, 0xFFFF, 4); }, "00 B1 00 00 [54 02 FF FF] Le 04"},
    };
    for (const auto& [read, sent] : cases) {
        card.Clear();
        // As many bytes as asked for; a shorter answer would make the read ask again.
        AnswerReads({4});
        EXPECT_EQ(read(), Bytes(4, 0xAA));
        EXPECT_EQ(card.Sent(), Lines{sent});
    }
}

TEST_F(CardTest, ReadBinaryRefusesBadArgumentsAndAnswersThatMakeNoProgress)
{
    // With three numbers the first names the file, with two the first is the offset. Negative
    // values, a length of 0 and identifiers such as 31 are invalid parameters.
    EXPECT_ISO_CAUSE(iso.ReadBinary(31, 0, 4), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.ReadBinary(-1, 0, 4), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.ReadBinary(-1, 4), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.ReadBinary(0, 0), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.ReadBinaryByFileId(5, 0, 4), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.ReadBinaryBySfi(31, 0, 4), iso::ccInvalidParameter);
    // Not zero as a whole, but its low byte is, and that leaves no identifier.
    EXPECT_ISO_CAUSE(iso.ReadBinaryBySfi(0x100, 0, 4), iso::ccInvalidParameter);
    // An offset too large for two bytes is reported as a state error, unlike a negative one.
    EXPECT_ISO_CAUSE(iso.ReadBinary(0x10000, 4), iso::ccInvalidState);
    EXPECT_TRUE(card.Sent().empty());

    // Reading past 0xFFFF stops once the offset no longer fits.
    AnswerReads({256});
    // The first 256 bytes end at 0x10000, so the other 44 are never asked for and the caller gets
    // the exception instead of the part already read.
    EXPECT_ISO_CAUSE(iso.ReadBinary(0xFF00, 300), iso::ccInvalidState);
    EXPECT_EQ(card.Sent().size(), 1u);

    // An empty answer or one longer than asked ends the read with bad data.
    card.Clear();
    // Taking an empty answer as progress would repeat the same request without end.
    card.Then(0x9000);
    EXPECT_ISO_CAUSE(iso.ReadBinary(0, 16), iso::ccBadData);
    AnswerReads({17});
    EXPECT_ISO_CAUSE(iso.ReadBinary(0, 16), iso::ccBadData);
    EXPECT_EQ(card.Sent().size(), 2u);
}

TEST_F(CardTest, UpdateBinaryWritesEvenAndOddForms)
{
    Bytes data(300, 0x11);
    // Even-form pieces hold 255 bytes, the most one APDU carries here, so the second starts at
    // offset 0xFF with the remaining 45.
    iso.UpdateBinary(0, data);
    EXPECT_EQ(card.Sent(), (Lines{"00 D6 00 00 [" + iso::test::ToHex(Bytes(255, 0x11)) + "] Le 00",
                                  "00 D6 00 FF [" + iso::test::ToHex(Bytes(45, 0x11)) + "] Le 00"}));

    // A full odd-form piece is 256 data bytes, which go out chained.
    card.Clear();
    iso.UpdateBinaryByFileId(0x5031, 0x10, Bytes(250, 0x22));
    // The offset object takes 4 bytes and the data header 52 81 F9 another 3, which leaves 249
    // (F9) of 256 for file data. The chain then splits as 255 + 1, and the last file byte follows
    // in a command of its own at 0x10 + 249 = 0x109.
    std::string odd = "54 02 00 10 52 81 F9 " + iso::test::ToHex(Bytes(249, 0x22));
    Bytes first = Hex(odd);
    EXPECT_EQ(card.Sent(), (Lines{"10 D7 50 31 [" + iso::test::ToHex(first.substr(0, 255)) + "] Le 00",
                                  "00 D7 50 31 [" + iso::test::ToHex(first.substr(255)) + "] Le 00",
                                  "00 D7 50 31 [54 02 01 09 52 01 22] Le 00"}));

    card.Clear();
    // The start offset decides the form: 250 fits one byte, although the eight bytes run on past
    // 255.
    iso.UpdateBinaryBySfi(3, 250, Bytes(8, 0x33));
    // The lowest offset that no longer fits the even form.
    iso.UpdateBinary(0x8000, Hex("44"));
    EXPECT_EQ(card.Sent(), (Lines{"00 D6 83 FA [33 33 33 33 33 33 33 33] Le 00",
                                  "00 D7 00 00 [54 02 80 00 52 01 44] Le 00"}));
}

TEST_F(CardTest, UpdateBinaryRefusesBadArgumentsAndStopsPast0xFFFF)
{
    EXPECT_ISO_CAUSE(iso.UpdateBinary(0, Bytes()), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.UpdateBinary(-1, Hex("01")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.UpdateBinary(31, 0, Hex("01")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.UpdateBinaryBySfi(0, 0, Hex("01")), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.UpdateBinaryByFileId(30, 0, Hex("01")), iso::ccInvalidParameter);
    EXPECT_TRUE(card.Sent().empty());

    // The first odd piece (sent as a chain of two) is written before the offset runs out.
    EXPECT_ISO_CAUSE(iso.UpdateBinary(0xFFF0, Bytes(300, 0x01)), iso::ccInvalidState);
    EXPECT_EQ(card.Sent().size(), 2u);
}

TEST_F(CardTest, EraseBinaryForms)
{
    // An end of -1 means no end is sent; another end is sent as given, not as a distance from the
    // start. The even form has the start in P1 and P2 and at most the end as data. The odd form
    // puts both in 54 objects and leaves out a start of 0 when there is no end; with an end it
    // must stay, or the end would be read as the start.
    const std::tuple<std::function<void()>, const char*> cases[] = {
        {[&] { iso.EraseBinary(0x10, -1); }, "00 0E 00 10 Le 00"},
        {[&] { iso.EraseBinary(0x10, 0x20); }, "00 0E 00 10 [54 02 00 20] Le 00"},
        {[&] { iso.EraseBinaryBySfi(2, 0x10, -1); }, "00 0E 82 10 Le 00"},
        {[&] { iso.EraseBinaryBySfi(2, 0x100, 0x200); }, "00 0F 00 02 [54 02 01 00 54 02 02 00] Le 00"},
        {[&] { iso.EraseBinaryByFileId(0x5031, 0, -1); }, "00 0F 50 31 Le 00"},
        {[&] { iso.EraseBinaryByFileId(0x5031, 1, -1); }, "00 0F 50 31 [54 02 00 01] Le 00"},
        {[&] { iso.EraseBinaryByFileId(0x5031, 0, 8); }, "00 0F 50 31 [54 02 00 00 54 02 00 08] Le 00"},
        {[&] { iso.EraseBinary(0x8000, -1); }, "00 0F 00 00 [54 02 80 00] Le 00"},
    };
    for (const auto& [erase, sent] : cases) {
        card.Clear();
        erase();
        EXPECT_EQ(card.Sent(), Lines{sent});
    }
    card.Clear();
    EXPECT_ISO_CAUSE(iso.EraseBinary(-1, -1), iso::ccInvalidParameter);
    // -1 is the one negative end with a meaning; -2 is refused.
    EXPECT_ISO_CAUSE(iso.EraseBinary(0, -2), iso::ccInvalidParameter);
    EXPECT_ISO_CAUSE(iso.EraseBinary(31, 0, -1), iso::ccInvalidParameter);
    // Offsets that do not fit two bytes would erase elsewhere.
    EXPECT_ISO_CAUSE(iso.EraseBinary(0x10000, -1), iso::ccInvalidState);
    // The end has the same two-byte limit as the start.
    EXPECT_ISO_CAUSE(iso.EraseBinary(0, 0x10000), iso::ccInvalidState);
    EXPECT_TRUE(card.Sent().empty());
}

} // namespace
