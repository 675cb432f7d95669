// Outside clients see the embedded simulated readers as slots.
#include "Cards.h"
#include "Clients.h"
#include "GscisCards.h"

#include "cardsim/AppletCards.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "Processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

namespace {

// The embedded readers only: no PC/SC reader of the machine takes part.
class Embedded : public ::testing::Test {
protected:
    // The clients run as child processes and inherit this variable, so it has to be set before the
    // first one starts. pcsc-lite takes the path of its daemon's socket from it, and at this path
    // no daemon answers.
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
};

class EmbeddedClients : public Embedded {
protected:
    // The order of the calls gives the slot ids the tests expect: Reader A is slot 1, Reader B
    // slot 2 and Reader C slot 3.
    void SetUp() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        // A reader comes into being together with a card, so the empty reader is made by adding a
        // card and taking it out again.
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader B");
        iop::CSimulatedReaders::RemoveCard("Reader B");
        iop::testing::AddSimulatedCard(cards::Fixed(), "Reader C");
    }
};

// A reader with a card of no known format and an empty one: two slots
// without a token; a third one with a token.
TEST_F(EmbeddedClients, Pkcs11DumpListsEverySlot)
{
    std::string output;
    ASSERT_EQ(clients::DumpSlotList(output), 0) << output;
    // The slot description is a field of 64 characters without a terminator: "Reader A" takes 8 of
    // them, and PadCopy fills the other 56 with blanks.
    EXPECT_EQ(clients::LinesStartingWith(output, "1\t"), "1\tReader A" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "2\t"), "2\tReader B" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "3\t"), "3\tReader C" + std::string(56, ' ') + "\n") << output;
}

TEST_F(EmbeddedClients, PyKcs11ReadsSlotsAndTheToken)
{
    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    // The whole output is compared, so the script's order and wording count as well. Slot 3 shows
    // both uses of the card's name: the 24 characters of "Videvov File System Card" fit the label
    // of 32, while the model field keeps the first 16, "Videvov File Sys".
    EXPECT_EQ(output, "slots 1 2 3\n"
                      "tokens 3\n"
                      "slot 1 [Reader A] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE\n"
                      "token 1 CKR_TOKEN_NOT_RECOGNIZED\n"
                      "slot 2 [Reader B] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE\n"
                      "token 2 CKR_TOKEN_NOT_PRESENT\n"
                      "slot 3 [Reader C] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT\n"
                      "token 3 [Videvov File System Card] [Vorlent] [Videvov File Sys] [5644000012345678]\n"
                      "session CKR_FUNCTION_NOT_SUPPORTED\n");
}

// The demo's summary tells the three kinds of slot apart.
TEST_F(EmbeddedClients, TokenSummaryTellsAnUnknownCardFromAnEmptyReader)
{
    std::string output;
    ASSERT_EQ(clients::TokenSummary(output), 0) << output;
    // Slots 1 and 2 have the same slot flags, so only the token query can tell them apart:
    // CKR_TOKEN_NOT_RECOGNIZED for the unknown card, CKR_TOKEN_NOT_PRESENT for the empty reader.
    EXPECT_EQ(output, "Slot 1: Reader A\n"
                      "  flags:        CKF_REMOVABLE_DEVICE, CKF_HW_SLOT\n"
                      "  a card the module does not recognise\n"
                      "\n"
                      "Slot 2: Reader B\n"
                      "  flags:        CKF_REMOVABLE_DEVICE, CKF_HW_SLOT\n"
                      "  no card\n"
                      "\n"
                      "Slot 3: Reader C\n"
                      "  flags:        CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE, CKF_HW_SLOT\n"
                      "  token label:  Videvov File System Card\n"
                      "  manufacturer: Vorlent\n"
                      "  model:        Videvov File Sys\n"
                      "  serial:       5644000012345678\n"
                      "  flags:        CKF_LOGIN_REQUIRED, CKF_USER_PIN_INITIALIZED, CKF_TOKEN_INITIALIZED\n");
}

// One card of each simulated model that is a token, each in a reader of its
// own: the model comes from the card I/O layer's table of ATRs, the serial
// number from the card (the ISO 7816-15 cards': their CIAInfo's).
class EveryCardModel : public Embedded {
protected:
    void SetUp() override { gscistest::InstallGscProxy(); }

    // The token line PyKCS11 prints for the card, in the next reader.
    std::string Add(const cardsim::CCardModel& card, const std::string& label, const std::string& model,
                    const std::string& serial)
    {
        // One number serves as reader name and expected slot id. That holds only while readers are
        // listed in the order they were added: Reader 10 has to follow Reader 9, not Reader 1.
        const std::string slot = std::to_string(++m_readers);
        iop::testing::AddSimulatedCard(card, "Reader " + slot);
        return "token " + slot + " [" + label + "] [Vorlent] [" + model + "] [" + serial + "]\n";
    }

private:
    int m_readers = 0;
};

TEST_F(EveryCardModel, PyKcs11ReadsTheModelAndSerialNumberOfEachToken)
{
    // The expected lines are joined in the order the cards are added, since Add both inserts the
    // card and numbers its line. A new card belongs at the end, or the slot numbers of those after
    // it move.
    std::string tokens = Add(cards::Fixed(), "Videvov File System Card", "Videvov File Sys", "5644000012345678");
    tokens += Add(cardsim::PersonalisedAppletCard(0x0107), cardsim::kAppletLabel, "Videvov Applet",
                  "5644A00000000001");
    tokens += Add(cardsim::CGscisEdgeCard(), "GSC-IS edge card", "Videvov GSC Edge", "5644C00000000002");
    tokens += Add(gscistest::PkiCard(), "GSC-IS card", "Videvov GSC PKI", "5644C00000000001");
    tokens += Add(cardsim::CIsoApplicationCard(), "Videvov card", "Videvov CIA Card", "5644150000000001");
    // Both variants of this card give the same texts, so their expected lines differ in the slot
    // number only.
    tokens += Add(cardsim::CIsoPkiCard(false), "Videvov PKI card", "Videvov PKI Card", "5644150000000002");
    tokens += Add(cardsim::CIsoPkiCard(true), "Videvov PKI card", "Videvov PKI Card", "5644150000000002");
    // The name has 19 characters and cuts to "Tandrel Videvov", a text that another model of the
    // card table shares. ModelOf therefore drops leading words until the rest fits in 16: "Videvov
    // 16K".
    tokens += Add(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true), "Tandrel Videvov 16K", "Videvov 16K",
                  "5644560045440001");
    tokens += Add(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-dev-32k"), true), cardsim::kAppletLabel,
                  "Developer 32K", "5644A00000000001");
    tokens += Add(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true), cardsim::kAppletLabel,
                  "Videvov 32K", "5644A00000000001");

    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    // The blank in each prefix keeps the two kinds of line apart: "token " does not match the
    // summary line, which goes on with an "s".
    EXPECT_EQ(clients::LinesStartingWith(output, "tokens "), "tokens 1 2 3 4 5 6 7 8 9 10\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "token "), tokens) << output;
}

// Cards made by vrlMakeCard: two images of one model are two tokens, each
// with the serial number of its own image; a serial number given is kept.
TEST_F(EveryCardModel, TwoMadeCardsOfOneModelAreTwoTokens)
{
    // The images are kept beside the simulated readers' configuration file, whose folder need not
    // exist before the first reader is added.
    const auto folder = iop::CSimulatedReaders::ConfigFile().parent_path();
    std::filesystem::create_directories(folder);
    // Each row is a model, an option and the option's value, with empty strings for no option.
    // Equal models stand in pairs at 0 and 1, 2 and 3, 4 and 5, which the comparisons after the
    // loop rely on.
    const char* commands[][3] = {{"iso7816-15-pki", "", ""}, {"iso7816-15-pki", "", ""},
                                 {"fs-16k", "", ""},         {"fs-16k", "", ""},
                                 {"java-32k", "", ""},       {"java-32k", "", ""},
                                 {"java-32k", "--serial", "5644A0A1A2A3A4A5"}};
    std::vector<std::string> serials;
    for (const auto& command : commands) {
        // The list of serials grows by one in each pass, so its size is the index of the current
        // card: the first pass makes made0.img and puts it in Reader 1.
        const std::string image = (folder / ("made" + std::to_string(serials.size()) + ".img")).string();
        std::vector<std::string> argv = {VRL_MAKE_CARD, command[0], image};
        if (*command[1])
            argv.insert(argv.end(), {command[1], command[2]});
        ASSERT_EQ(iop::testing::Run(argv), 0) << command[0];
        iop::CSimulatedReaders::Add("Reader " + std::to_string(serials.size() + 1), image);
        std::string dump;
        ASSERT_EQ(iop::testing::Run({VRL_MAKE_CARD, "dump", image}, &dump), 0);
        // The line break in the search text ties the match to the start of a line, so a longer key
        // that ends in the same words is not taken.
        const std::size_t at = dump.find("\nserial value=");
        ASSERT_NE(at, std::string::npos) << dump;
        // The search text is 14 characters long, line break included, so the value starts at + 14.
        // The 16 hex digits after it are a serial number of 8 bytes.
        serials.push_back(dump.substr(at + 14, 16));
    }
    EXPECT_NE(serials[0], serials[1]);
    EXPECT_NE(serials[2], serials[3]);
    EXPECT_NE(serials[4], serials[5]);
    EXPECT_EQ(serials[6], "5644A0A1A2A3A4A5");

    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    const std::string tokens = clients::LinesStartingWith(output, "token ");
    // The serial number is the last field of a token line, so the closing bracket and line break
    // keep the text from matching in another field. This checks that each serial appears, not in
    // which slot.
    for (const std::string& serial : serials)
        EXPECT_NE(tokens.find("[" + serial + "]\n"), std::string::npos) << serial << "\n" << tokens;
}

} // namespace
