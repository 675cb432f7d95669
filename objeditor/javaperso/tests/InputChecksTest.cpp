// The two checks before a Java-card personalisation: one message for each
// failing row, in table order, and one answer.
#include "JavaPersoFixture.h"

#include <functional>

namespace {

using vrlZeph::Zeph;

// Runs the two checks made before a personalisation, ValidInputData and ValidCAPFileAIDData,
// against page values that pass as the fixture sets them. A row of the table spoils some of those
// values and lists the complete messages expected, in the order the checks show them. MsgBoxDouble
// records the boxes in place of a user, and the record grows until it is reset, so a later call in
// the same test adds to it. The single tests at the end cover the box icons, a stored answer from
// the host, an error raised inside the check, and the load files with their AIDs.
struct CheckCase {
    const char* name;
    std::function<void(Zeph&)> change;
    QStringList messages;
};

// GoogleTest finds this by argument lookup, so a failing row is reported by its name; without it
// the parameter would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class InputDataTest : public JavaPersoTest, public ::testing::WithParamInterface<CheckCase> {};

// The card is in place before the row's change runs, so a change works on a complete page and
// could replace the card as well. The answer is tied to the list: a row with no messages must
// return true, and a row with one or more must return false.
TEST_P(InputDataTest, ShowsTheFailingRowsInOrder)
{
    const CheckCase& c = GetParam();
    auto card = std::make_shared<cardobjects::testing::FakeCard>();
    // A card that cannot generate keys lets the rows that set m_KeyGen to 1 reach their message;
    // AllGood shows that the setting alone does no harm while the fixture's m_KeyGen stands.
    card->iop->canGenerateKeys = false;
    card->readers = {"Reader"};
    ASSERT_TRUE(card->Connect("Reader"));
    zeph->m_cciCard = card;
    c.change(*zeph);
    EXPECT_EQ(zeph->ValidInputData(), c.messages.isEmpty());
    EXPECT_EQ(ShownTexts(), c.messages);
    // Rows without messages pass through here with no turn of the loop. The title is compared to
    // the letter, its uneven spacing included.
    for (const auto& shown : MsgBoxDouble::allShown) {
        EXPECT_EQ(shown.title, "Zeph -Personalize Card");
    }
}

// Wording for cards with 2048-bit support, where the two counts are judged together; without that
// support the message speaks of "Number of Private Keys".
const QString kTotal = "Total number of Private Keys cannot be less than 1";

// Length and content of a key are separate rows of the check. A key of 31 hex digits fails the
// length alone, while "4041 42434" has 10 characters and a blank among them, so it fails both and
// shows two messages, length first. Lower-case hex digits pass.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputDataTest,
    ::testing::Values(
        CheckCase{"AllGood", [](Zeph&) {}, {}},
        CheckCase{"LowerCaseKeys", [](Zeph& z) { z.txtPerso[4]->SetText("404142434445464748494a4b4c4d4e4f"); }, {}},
        CheckCase{"AuthKey31HexDigits",
                  [](Zeph& z) { z.txtPerso[3]->SetText("404142434445464748494A4B4C4D4E4"); },
                  {"AUTH Key must be 16 bytes in length"}},
        CheckCase{"AuthKeyTenWithBlank", [](Zeph& z) { z.txtPerso[3]->SetText("4041 42434"); },
                  {"AUTH Key must be 16 bytes in length", "Invalid AUTH Key"}},
        CheckCase{"MacAndKekNotHex",
                  [](Zeph& z) {
                      // The G replaces the first digit and keeps the key at 32 characters, so the
                      // length passes and just the hex message appears.
                      z.txtPerso[4]->SetText("G04142434445464748494A4B4C4D4E4F");
                      // An empty key is reported for its length only; the hex check adds nothing,
                      // unlike "xyz" in the last row, which gets both messages.
                      z.txtPerso[5]->SetText("");
                  },
                  {"Invalid MAC Key", "KEK Key must be 16 bytes in length"}},
        CheckCase{"Both2048CountsZero",
                  [](Zeph& z) {
                      // With 2048-bit support a count of 0 is allowed for either size, so two zero
                      // counts break only the rule on the total.
                      z.m_bSupports2048 = true;
                      z.m_NumIDs = "0";
                  },
                  {kTotal}},
        CheckCase{"With2048SupportLimits",
                  [](Zeph& z) {
                      // The counts -1 and 16 add up to 15, so the total passes and each count is
                      // reported for its own limit.
                      z.m_bSupports2048 = true;
                      z.m_NumIDs = "-1";
                      z.m_NumIDs_2048 = "16";
                  },
                  {"Number of Private 1024 Keys cannot be less than 0",
                   "Number of Private 2048 Keys cannot be greater than 15"}},
        CheckCase{"With2048SupportBothHigh",
                  [](Zeph& z) {
                      // The total is 14 here and passes again. The 2048-bit count below its lower
                      // limit is reported before the 1024-bit count above its upper one, so the
                      // order follows the limits and not the key size.
                      z.m_bSupports2048 = true;
                      z.m_NumIDs = "16";
                      z.m_NumIDs_2048 = "-2";
                  },
                  {"Number of Private 2048 Keys cannot be less than 0",
                   "Number of Private 1024 Keys cannot be greater than 15"}},
        CheckCase{"Without2048Support",
                  [](Zeph& z) {
                      // Text that is no number is reported as a count below 1. The -5 beside it
                      // draws no message, because the 2048-bit count is not checked without the
                      // support.
                      z.m_NumIDs = "abc";
                      z.m_NumIDs_2048 = "-5";
                  },
                  {"Number of Private Keys cannot be less than 1"}},
        CheckCase{"Without2048SupportTooMany", [](Zeph& z) { z.m_NumIDs = "16"; },
                  {"Number of Private Keys cannot be greater than 15"}},
        CheckCase{"Spaces",
                  [](Zeph& z) {
                      // A space of 0 and an empty one give the same kind of message; an empty
                      // field has no wording of its own.
                      z.m_PubSpace = "0";
                      z.m_PriSpace = "";
                  },
                  {"Public Space cannot be less than 1", "Private Space cannot be less than 1"}},
        CheckCase{"BlankPins",
                  [](Zeph& z) {
                      // A PIN of blanks only counts as missing, just as the empty one below does.
                      z.txtPerso[1]->SetText("   ");
                      z.txtPerso[2]->SetText("");
                  },
                  {"Invalid User PIN", "Invalid Unblock PIN"}},
        CheckCase{"UnblockPinUnusedWithoutUnblock",
                  [](Zeph& z) {
                      // With unblocking off the unblock PIN is not looked at, so the same empty
                      // text that fails in BlankPins passes here.
                      z.m_AllowUnblock = 0;
                      z.txtPerso[2]->SetText("");
                  },
                  {}},
        CheckCase{"GinaZero",
                  [](Zeph& z) {
                      // The user count is checked only when a GINA kind is chosen and the box is
                      // ticked; GinaUnticked and GinaOff each leave out one of the two and expect
                      // silence.
                      z.SetGINAUserEX(vrlZeph::Admin_GINA);
                      z.chkPersoGina[0]->SetValue(1);
                      z.txtNumUserID[0]->SetText("0");
                  },
                  {"Number of User IDs for GINA must be greater than 0"}},
        CheckCase{"GinaEmpty",
                  [](Zeph& z) {
                      // The add-only kind is held to the same rule as the admin kind, and an empty
                      // count fails like 0.
                      z.SetGINAUserEX(vrlZeph::GINA_Add_Only);
                      z.chkPersoGina[0]->SetValue(1);
                      z.txtNumUserID[0]->SetText("");
                  },
                  {"Number of User IDs for GINA must be greater than 0"}},
        CheckCase{"GinaNegative",
                  [](Zeph& z) {
                      z.SetGINAUserEX(vrlZeph::Admin_GINA);
                      z.chkPersoGina[0]->SetValue(1);
                      z.txtNumUserID[0]->SetText("-3");
                  },
                  {"Number of User IDs for GINA must be greater than 0"}},
        CheckCase{"Gina33",
                  [](Zeph& z) {
                      // 33 is the first count above the limit of 32.
                      z.SetGINAUserEX(vrlZeph::Admin_GINA);
                      z.chkPersoGina[0]->SetValue(1);
                      z.txtNumUserID[0]->SetText("33");
                  },
                  {"Number of User IDs for GINA should be less than or equal to 32"}},
        CheckCase{"GinaUnticked",
                  [](Zeph& z) {
                      // The count is out of range, but the box stays unticked, so it is not
                      // reported.
                      z.SetGINAUserEX(vrlZeph::Admin_GINA);
                      z.txtNumUserID[0]->SetText("33");
                  },
                  {}},
        CheckCase{"GinaOff",
                  [](Zeph& z) {
                      // The reverse of GinaUnticked: the box is ticked, but no GINA kind is
                      // chosen, so the 0 passes.
                      z.chkPersoGina[0]->SetValue(1);
                      z.txtNumUserID[0]->SetText("0");
                  },
                  {}},
        CheckCase{"KeyGenOnACardWithout", [](Zeph& z) { z.m_KeyGen = 1; },
                  {"Generate Keys on Card is not supported by this card"}},
        CheckCase{"NeitherCapiNorPkcs11",
                  [](Zeph& z) {
                      // Both have to be off for the message; one of them enabled is enough.
                      z.m_CAPI = 0;
                      z.m_PKCS11 = 0;
                  },
                  {"Either CryptoAPI or PKCS #11 must be enabled"}},
        CheckCase{"Many",
                  [](Zeph& z) {
                      // The values are set out of order on purpose of the comparison: m_PKCS11 and
                      // the KEK key come early or late here, yet the messages must follow the
                      // table. Five spoiled fields, the KEK key with two messages, and the
                      // CryptoAPI and PKCS #11 pair give seven in all.
                      z.m_NumIDs = "0";
                      z.m_PriSpace = "0";
                      z.txtPerso[1]->SetText("");
                      z.txtPerso[5]->SetText("xyz");
                      z.m_KeyGen = 1;
                      z.m_PKCS11 = 0;
                      z.m_CAPI = 0;
                  },
                  {"Number of Private Keys cannot be less than 1", "Private Space cannot be less than 1",
                   "Invalid User PIN", "KEK Key must be 16 bytes in length", "Invalid KEK Key",
                   "Generate Keys on Card is not supported by this card",
                   "Either CryptoAPI or PKCS #11 must be enabled"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// The two failing rows carry different icons: the public space comes first with 48, the user PIN
// second with 16, since spaces are checked before PINs.
TEST_F(JavaPersoTest, InputIconsAndAnswersFromTheHost)
{
    zeph->m_cciCard = std::make_shared<cardobjects::testing::FakeCard>();
    zeph->txtPerso[1]->SetText("");
    zeph->m_PubSpace = "0";
    EXPECT_FALSE(zeph->ValidInputData());
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 2u);
    EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 48);
    EXPECT_EQ(MsgBoxDouble::allShown[1].icon, 16);
    // The host's stored answer logs the message without a box; the row fails all the same.
    zeph->SetMsgStandardError(1);
    EXPECT_FALSE(zeph->ValidInputData());
    // The record was not reset, so a count still at 2 shows that the second call opened no box.
    EXPECT_EQ(MsgBoxDouble::allShown.size(), 2u);
}

// With key generation on and no card object to ask, the check raises an error that ends in the
// trap. The caller gets false and exactly one report, not an exception.
TEST_F(JavaPersoTest, KeyGenerationWithoutACardObjectGoesToTheTrap)
{
    std::vector<long> trapped;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    zeph->m_cciCard.reset();
    zeph->m_KeyGen = 1;
    EXPECT_FALSE(zeph->ValidInputData());
    // The hook refers to the local vector, so the previous hook goes back before the vector goes
    // out of scope.
    errortrap::SetDialogHook(previous);
    EXPECT_EQ(trapped.size(), 1u);
}

// Goes from the fixture's settings, which pass, to one missing file and then to all rows failing.
// The settings carry over: the missing Share path from the second step is still in force in the
// last.
TEST_F(JavaPersoTest, LoadFilesAndAids)
{
    EXPECT_TRUE(zeph->ValidCAPFileAIDData());
    EXPECT_TRUE(ShownTexts().isEmpty());

    // Only the Share file missing: its one message.
    const QString missing = zeph->ShareIJCPath() + ".gone";
    zeph->SetShareIJCPath(missing);
    EXPECT_FALSE(zeph->ValidCAPFileAIDData());
    EXPECT_EQ(ShownTexts(), QStringList{"Share IJC file," + missing + " does not exists. Check Settings"});

    // Every row at once, in table order; blanks-only AIDs count as blank, paths are used untrimmed.
    MsgBoxDouble::Reset();
    // A leading blank makes an existing path name no file. The message repeats the path with its
    // blank, which shows that nothing was trimmed.
    const QString pki = " " + zeph->PKIIJCPath();
    zeph->SetPKIIJCPath(pki);
    zeph->SetCapFilePath("");
    zeph->SetGINAIJCPath("/nowhere/gina.ijc");
    zeph->SetPinIJCPath("/nowhere/pin.ijc");
    zeph->SetAuthIJCPath("/nowhere/auth.ijc");
    // The setters share one signature, so a list of member pointers can blank all 13 AIDs. With
    // the six load files that makes the 19 messages expected below.
    for (auto set : {&Zeph::SetPackageAID, &Zeph::SetPKIPackageAID, &Zeph::SetPKIAppletAID, &Zeph::SetPKIInstanceAID,
                     &Zeph::SetGINAPackageAID, &Zeph::SetGINAAppletAID, &Zeph::SetGINAInstanceAID,
                     &Zeph::SetPinPackageAID, &Zeph::SetPinAppletAID, &Zeph::SetPinInstanceAID,
                     &Zeph::SetAuthPackageAID, &Zeph::SetSharePackageAID, &Zeph::SetLoaderAID})
        (zeph.get()->*set)("   ");
    EXPECT_FALSE(zeph->ValidCAPFileAIDData());
    const QString tail = " does not exists. Check Settings";
    const QString blank = " cannot be blank. Check Settings";
    // An empty path leaves nothing between the comma and the rest of the sentence, as the first
    // entry shows. The loader AID has an ending of its own.
    EXPECT_EQ(ShownTexts(), (QStringList{"Quillane IJC file," + tail,
                                         "PKI v1.1 (Quillane) Package AID" + blank,
                                         "PKI IJC file," + pki + tail,
                                         "PKI Package AID" + blank,
                                         "PKI Applet AID" + blank,
                                         "PKI Instance AID" + blank,
                                         "GINA IJC file,/nowhere/gina.ijc" + tail,
                                         "GINA Package AID" + blank,
                                         "GINA Applet AID" + blank,
                                         "GINA Instance AID" + blank,
                                         "Pin Manager IJC file,/nowhere/pin.ijc" + tail,
                                         "Pin Manager Package AID" + blank,
                                         "Pin Manager Applet AID" + blank,
                                         "Pin Manager Instance AID" + blank,
                                         "Authentication Interface IJC file,/nowhere/auth.ijc" + tail,
                                         "Authentication Interface Package AID" + blank,
                                         "Share IJC file," + missing + tail,
                                         "Share Package AID" + blank,
                                         "Default Loader AID cannot be blank. Contact Administrator or Technical "
                                         "support"}));
    for (const auto& shown : MsgBoxDouble::allShown) {
        EXPECT_EQ(shown.icon, 48);
    }
}

} // namespace
