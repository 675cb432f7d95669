/*
 * Checks which SELECT commands CCard sends, and which it saves by remembering the current
 * application, directory and file. A scripted card logs each APDU as a line of text and answers
 * from a queue, with 90 00 once the queue is empty. Tests queue answers with Then, run a call
 * inside Step and compare the log. What is remembered carries over from step to step, so the order
 * of steps within a test matters.
 */
#include "iso/Card.h"
#include "iso/FileControlInfo.h"

#include "Cause.h"
#include "Hex.h"
#include "ScriptedCard.h"

#include <gtest/gtest.h>

namespace {

using iso::CCard;
using iso::CFileControlInfo;
using iso::test::Bytes;
using iso::test::Hex;
using iso::test::ScriptedCard;
using Lines = std::vector<std::string>;

// The 15 content bytes (0F) are four objects of 3, 4, 3 and 5 bytes; 80 02 00 40 gives the file
// size 0x40 that the tests read back.
const char* const kFcp = "62 0F 82 01 01 80 02 00 40 8A 01 05 8C 03 03 00 00";

class SelectionTest : public ::testing::Test {
protected:
    // The lines sent by one step, after which the log starts afresh.
    Lines Step(const std::function<void()>& step)
    {
        // Clears only the log. Answers queued with Then before the step stay in the script and are
        // used by it.
        card.Clear();
        step();
        return card.Sent();
    }

    const Bytes appA = Hex("A0 00 00 00 63 50 4B 43 53 2D 31 35");
    const Bytes appB = Hex("A0 00 00 00 01");
    // P1 04 selects by application identifier, and P2 0C asks for no control information; a call
    // that wants it sends P2 00.
    const std::string selectA = "00 A4 04 0C [A0 00 00 00 63 50 4B 43 53 2D 31 35] Le 00";
    ScriptedCard card;
    CCard iso{&card};
};

TEST_F(SelectionTest, RepeatedFileSelectionSendsNothing)
{
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }), Lines{});
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 32")); }), Lines{"00 A4 09 0C [50 32] Le 00"});
    // One SELECT is enough, since 50 32 left the application's own DF current and the path starts
    // there.
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 15 44 00")); }),
              Lines{"00 A4 09 0C [50 15 44 00] Le 00"});
    // From the deeper DF the application is selected again first.
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));
    EXPECT_EQ(Step([&] { iso.SelectFile(appB, Hex("50 31")); }),
              (Lines{"00 A4 04 0C [A0 00 00 00 01] Le 00", "00 A4 09 0C [50 31] Le 00"}));
    // An empty application identifier means the MF, selected by its identifier 3F 00 before the
    // path is followed.
    EXPECT_EQ(Step([&] { iso.SelectFile(Bytes(), Hex("2F 00")); }),
              (Lines{"00 A4 00 0C [3F 00] Le 00", "00 A4 09 0C [2F 00] Le 00"}));
}

TEST_F(SelectionTest, FileSelectionWithControlInformation)
{
    CFileControlInfo fci;
    // The first answer serves the application SELECT, the second the file SELECT, which alone asks
    // for the control information.
    card.Then(0x9000);
    card.Then(0x9000, kFcp);
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31"), &fci); }),
              (Lines{selectA, "00 A4 09 00 [50 31] Le 00"}));
    EXPECT_EQ(fci.FileSize(), 0x40);

    // Asked for again, the FCI costs one SELECT even when the file is cached.
    card.Then(0x9000, kFcp);
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31"), &fci); }),
              Lines{"00 A4 09 00 [50 31] Le 00"});

    // An answer that is no FCP fails and leaves nothing cached.
    card.Then(0x9000, "90 00");
    EXPECT_ISO_CAUSE(iso.SelectFile(appA, Hex("50 31"), &fci), iso::ccBadData);
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));

    // A path must be one or more two-byte identifiers, so empty, one-byte and three-byte values
    // are refused.
    for (const char* bad : {"", "50", "50 31 44"}) {
        SCOPED_TRACE(bad);
        EXPECT_ISO_CAUSE(iso.SelectFile(appA, Hex(bad)), iso::ccInvalidParameter);
    }
}

TEST_F(SelectionTest, DirectorySelection)
{
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Bytes()); }), Lines{selectA});
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Bytes()); }), Lines{});

    CFileControlInfo fci;
    // Descriptor byte 38 marks a DF. The application is already current, but only a fresh SELECT
    // can supply its control information.
    card.Then(0x9000, "6F 0D 82 01 38 84 02 A0 00 8A 01 05 8C 01 00");
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Bytes(), &fci); }),
              Lines{"00 A4 04 00 [A0 00 00 00 63 50 4B 43 53 2D 31 35] Le 00"});
    EXPECT_EQ(fci.FileKind(), iso::fkDedicatedFile);

    // The application is selected again before the path, although it is current, so a bare 90 00
    // is queued ahead of the DF's own answer.
    card.Then(0x9000);
    card.Then(0x9000, "62 09 82 01 38 8A 01 05 8C 01 00");
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Hex("50 15"), &fci); }),
              (Lines{selectA, "00 A4 09 00 [50 15] Le 00"}));
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Hex("50 15")); }), Lines{});
    // The DF is current, but an EF path is still taken from the application.
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 15 44 00")); }),
              (Lines{selectA, "00 A4 09 0C [50 15 44 00] Le 00"}));
    // Selecting the EF 44 00 left its parent 50 15 as the current DF, so nothing needs to be sent.
    EXPECT_EQ(Step([&] { iso.SelectDirectory(appA, Hex("50 15")); }), Lines{});
    EXPECT_EQ(Step([&] { iso.SelectDirectory(Bytes(), Bytes()); }), Lines{"00 A4 00 0C [3F 00] Le 00"});

    EXPECT_ISO_CAUSE(iso.SelectDirectory(appA, Hex("50")), iso::ccInvalidParameter);
}

TEST_F(SelectionTest, FailureForgetAndResetInvalidateTheCache)
{
    iso.SelectFile(appA, Hex("50 31"));
    // The application is current, so this answer goes to the file SELECT. The failed call discards
    // all that was remembered, and the next one starts from the application.
    card.Then(0x6A82);
    EXPECT_THROW(iso.SelectFile(appA, Hex("50 33")), iop::CSmartCard::Exception);
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));

    iso.ForgetSelection();
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));

    // After a reset the MF is current.
    EXPECT_EQ(Step([&] {
                  iso.Reset();
                  iso.SelectFile(Bytes(), Hex("2F 00"));
              }),
              (Lines{"reset", "00 A4 09 0C [2F 00] Le 00"}));
}

// Only 6A82 to the application SELECT leads to a reset and one more try. In the first case the
// script holds a single refusal, so the second try gets 90 00 and the file follows.
TEST_F(SelectionTest, ApplicationNotFoundIsSelectedOnceMoreAfterAReset)
{
    card.Then(0x6A82);
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "reset", selectA, "00 A4 09 0C [50 31] Le 00"}));

    // Not found again: the caller gets the card's answer and nothing stays cached.
    iso.ForgetSelection();
    // These calls run outside Step because their status is being caught, so the log has to be
    // cleared by hand.
    card.Clear();
    card.Then(0x6A82);
    card.Then(0x6A82);
    EXPECT_EQ(iso::test::CardStatusOf([&] { iso.SelectFile(appA, Hex("50 31")); }), 0x6A82);
    EXPECT_EQ(card.Sent(), (Lines{selectA, "reset", selectA}));
    EXPECT_EQ(Step([&] { iso.SelectFile(appA, Hex("50 31")); }),
              (Lines{selectA, "00 A4 09 0C [50 31] Le 00"}));

    // Other refusals are not retried.
    iso.ForgetSelection();
    card.Clear();
    card.Then(0x6985);
    EXPECT_EQ(iso::test::CardStatusOf([&] { iso.SelectDirectory(appB, Bytes()); }), 0x6985);
    EXPECT_EQ(card.Sent(), Lines{"00 A4 04 0C [A0 00 00 00 01] Le 00"});

    card.Clear();
    card.Then(0x6A82);
    card.Then(0x9000, "6F 00");
    // Called directly, the helper follows the same pattern and returns the data of the second
    // answer.
    EXPECT_EQ(iso::SelectWithReset(iso, 0x04, 0x00, appB), Hex("6F 00"));
    EXPECT_EQ(card.Sent(), (Lines{"00 A4 04 00 [A0 00 00 00 01] Le 00", "reset",
                                  "00 A4 04 00 [A0 00 00 00 01] Le 00"}));
}

} // namespace
