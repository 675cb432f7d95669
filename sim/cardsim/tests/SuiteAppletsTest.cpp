// The suite's load files and what their applets do on the editor's Java
// card once loaded and installed: versions, the files made from the install
// block, the Pin Manager's and the first generation's PINs, the
// personalisation PIN's rights, policies and the image.
#include "cardsim/EditorCards.h"
#include "cardsim/JavaCard.h"
#include "cardsim/LogonStore.h"
#include "cardsim/SimulatedCard.h"
#include "cardsim/SuiteLoadFiles.h"
#include "HexText.h"
#include "TripleDes.h"

#include "cci/EdgeCard.h"
#include "cci/Errors.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace cardsim {
namespace {

using testdata::Hex;

// The first argument is taken by value and extended, so the caller's bytes stay unchanged and
// calls can be nested to build a command from left to right.
Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range is not checked: from + count must lie within the bytes, so callers check status or
// size first where the length could vary.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// One length byte and then the value, so the value can have at most 255 bytes: "1234" becomes 04
// 31 32 33 34, and an empty value becomes a single 00.
Bytes Lv(const Bytes& bytes) { return Join({static_cast<std::uint8_t>(bytes.size())}, bytes); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file that cannot be opened gives empty bytes rather than an error, which the comparison in the
// caller then reports.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const SuiteLoadFile& Entry(const char* file)
{
    const SuiteLoadFile* entry = FindSuiteLoadFile(file);
    EXPECT_NE(entry, nullptr) << file;
    return *entry;
}

// Pin Manager block: maximum length 8, history 0, user and personalisation
// tries 3, unblock tries 5, personalisation PIN "12345678".
const Bytes kPinBlock = Join(Hex("08 00 03 05"), Text("12345678"));
// PKI block: flags 8B, public space 1000, private space 2000, two slots of
// size 3 and one of size 4.
const Bytes kPkiBlock = Hex("00 00 00 00 8B 03 E8 07 D0 00 00 00 00 00 00 02 01 00");
// The first generation's: tries 3 and 5 in the nibbles, personalisation PIN "87654321".
const Bytes kFirstBlock = Join(Hex("08 00 35 00 8B 00 64 00 C8 00 00 00 00 00 00 02 00 00"), Text("87654321"));

// The fixture holds one card and the helpers that bring it to life in order: Open reaches the card
// manager, Load and Install put packages and instances on it, and SelectPki, Verify and SetPin
// talk to the result. The card keeps its selection and PIN state between calls, so a helper works
// on whatever was selected last.
class SuiteAppletsTest : public ::testing::Test {
protected:
    void SetUp() override { card.SetEditorRules(32768); }

    ResponseApdu Send(const Bytes& apdu)
    {
        auto command = CommandApdu::Parse(apdu.data(), apdu.size());
        EXPECT_TRUE(command) << ToHex(apdu);
        return card.Exchange(*command);
    }
    std::uint16_t Status(const Bytes& apdu) { return Send(apdu).sw; }
    // Takes a four-byte header and adds the one-byte length itself. With empty data it still sends
    // the length, so an empty VERIFY for PIN 03 goes out as C0 20 00 03 00.
    std::uint16_t Command(const std::string& header, const Bytes& data)
    {
        return Status(Join(Join(Hex(header), {static_cast<std::uint8_t>(data.size())}), data));
    }

    // The card manager's channel at level 00: later commands go plain.
    void Open()
    {
        ASSERT_EQ(Status(Hex("00A4040008A000000003000000 00")), swOk);
        const Bytes host = Hex("0102030405060708");
        ResponseApdu answer = Send(Join(Join(Hex("8050000008"), host), Hex("00")));
        ASSERT_EQ(answer.sw, swOk);
        // The first 12 bytes of the answer describe the keys; the card's eight-byte challenge
        // follows them.
        const Bytes challenge = Part(answer.data, 12, 8);
        // The halves are crossed: with card challenge c1 to c8 and host challenge 01 to 08, this
        // gives c5 to c8, 01 to 04, c1 to c4, 05 to 08. The card derives its session keys from the
        // same arrangement, so another order would make the cryptogram fail.
        const Bytes derivation =
            Join(Join(Part(challenge, 4, 4), Part(host, 0, 4)), Join(Part(challenge, 0, 4), Part(host, 4, 4)));
        // Both session keys come from the same factory key and the same derivation data, so they
        // are equal here. They keep separate names because one makes the cryptogram and the other
        // the command's MAC.
        const Bytes auth = TripleDesEcb(CJavaCard::FactoryKey(), derivation, true);
        const Bytes mac = TripleDesEcb(CJavaCard::FactoryKey(), derivation, true);
        const Bytes cryptogram = TripleDesMac(auth, Join(challenge, host), {});
        // The length 10 (16 bytes) already counts the eight-byte cryptogram and the eight-byte
        // MAC. The MAC is computed over this final header and the cryptogram, so the length cannot
        // be filled in later.
        const Bytes header = Hex("84820000 10");
        ASSERT_EQ(Status(Join(Join(header, cryptogram), TripleDesMac(mac, Join(header, cryptogram), {}))), swOk);
    }

    // Announces the package, then sends the load file in blocks. It returns the first status that
    // is not 9000, or 9000 once the last block is accepted, so the caller sees the refusal itself.
    std::uint16_t Load(const SuiteLoadFile& entry)
    {
        const Bytes file = MakeLoadFile(entry.spec);
        // The four zero bytes are empty length fields: security domain, hash, parameters and
        // token.
        if (std::uint16_t sw = Command("80E60200", Join(Lv(entry.spec.package), Hex("00 00 00 00"))); sw != swOk)
            return sw;
        // The file is wrapped as tag C4 with a two-byte length, high byte first: a file of 1234
        // hex bytes begins C4 82 12 34. The wrapper is part of the stream that is cut into blocks.
        Bytes all = Join(Hex("C4 82"), {static_cast<std::uint8_t>(file.size() >> 8), static_cast<std::uint8_t>(file.size())});
        all = Join(all, file);
        std::uint16_t sw = swOk;
        std::uint8_t number = 0;
        // Blocks carry 239 bytes and are numbered from 0: a stream of 500 bytes goes as 239, 239
        // and 22. A refused block ends the loop with its status kept in sw.
        for (std::size_t at = 0; at < all.size() && sw == swOk; at += 239, ++number) {
            const std::size_t count = std::min<std::size_t>(239, all.size() - at);
            // P1 is 80 on the block that reaches the end of the stream and 00 before it; this is
            // how the card learns that the package is complete.
            const std::string header = at + count == all.size() ? "80E880" : "80E800";
            sw = Command(header + ToHex({number}), Part(all, at, count));
        }
        return sw;
    }

    // Sends the three AIDs with their lengths, one privilege byte of 00, the parameters and an
    // empty token. The block sits under tag C9 inside the parameters: 00 82 00 20 01 goes as 07 C9
    // 05 00 82 00 20 01. With an empty instance AID the tests afterwards find the instance under
    // the applet's AID.
    std::uint16_t Install(const Bytes& package, const Bytes& applet, const Bytes& instance, const Bytes& block)
    {
        const Bytes parameters = Join(Hex("C9"), Lv(block));
        return Command("80E60C00", Join(Join(Join(Join(Lv(package), Lv(applet)), Lv(instance)), Hex("01 00")),
                                        Join(Lv(parameters), Hex("00"))));
    }

    // Pin Manager 01.03 and the PKI package of the version, both instances.
    void SecondGeneration(const char* pki = "pki-0106.ijc", bool pinManager = true)
    {
        // Open has to come first, as loading and installing are the card manager's commands. The
        // card manager is still selected at the end, so a test can load another package straight
        // away; after SelectPki it has to call Open again.
        Open();
        const SuiteLoadFile& pin = Entry("pinmanager-0103.ijc");
        ASSERT_EQ(Load(pin), swOk);
        // The Pin Manager's package is loaded in either case; only its instance is left out when
        // the flag is false.
        if (pinManager) {
            ASSERT_EQ(Install(pin.spec.package, pin.appletAid, pin.instanceAid, kPinBlock), swOk);
        }
        ASSERT_EQ(Load(Entry(pki)), swOk);
        ASSERT_EQ(Install(Entry(pki).spec.package, kSuitePkiApplet, kSuitePkiInstance, kPkiBlock), swOk);
    }

    std::uint16_t SelectPki() { return Command("00A40400", kSuitePkiInstance); }
    std::uint16_t Verify(std::uint8_t pin, const std::string& value)
    {
        return Command("C02000" + ToHex({pin}), Text(value));
    }
    // The data is the value with its length, then the mode: SetPin(0x01, "1234") sends C0 24 00 01
    // 06 04 31 32 33 34 02.
    std::uint16_t SetPin(std::uint8_t pin, const std::string& value, std::uint8_t mode = 2)
    {
        return Command("C02400" + ToHex({pin}), Join(Lv(Text(value)), {mode}));
    }

    CJavaCard card;
};

TEST(SuiteLoadFilesTest, TheCommittedFilesAreTheToolsAndCarryTheirVersionAndPackage)
{
    const auto folder = videvov::testing::CurrentRoot() / "loadfiles";
    // The files are generated afresh in the test's own folder and compared byte for byte with the
    // committed ones, so a change to the generator has to come with newly committed files.
    WriteSuiteLoadFiles(folder);
    for (const SuiteLoadFile& entry : SuiteLoadFiles()) {
        SCOPED_TRACE(entry.file);
        const Bytes written = ReadFile(folder / entry.file);
        EXPECT_EQ(written, ReadFile(std::filesystem::path(VIDEVOV_LOAD_FILES) / entry.file));
        // The test stops here on a wrong size, before the fixed offsets below are read.
        ASSERT_EQ(written.size(), entry.spec.size);
        // Offsets within the header component of a CAP file: one tag byte and two size bytes, then
        // the magic number at 3, the package's minor and major version at 10 and 11, the AID's
        // length at 12 and the AID at 13.
        EXPECT_EQ(Part(written, 3, 4), Hex("DE CA FF ED"));
        EXPECT_EQ(written[10], entry.spec.minor);
        EXPECT_EQ(written[11], entry.spec.major);
        EXPECT_EQ(Part(written, 13, entry.spec.package.size()), entry.spec.package);
        EXPECT_EQ(Part(entry.spec.package, 0, 5), Hex("A0 00 00 01 16"));
    }
}

TEST_F(SuiteAppletsTest, ThePkiAppletsVersionIsTheHighestKnownNotAboveThePackages)
{
    struct Case {
        const char* file;
        const char* version;
    };
    for (const Case& c : {Case{"pki-0106.ijc", "0103"}, Case{"pki-0107.ijc", "0107"}}) {
        SCOPED_TRACE(c.file);
        // Assigning a new card also drops the rules that SetUp set, so they are set again before
        // anything is loaded.
        card = CJavaCard();
        card.SetEditorRules(32768);
        SecondGeneration(c.file);
        ASSERT_EQ(SelectPki(), swOk);
        ResponseApdu version = Send(Hex("C0E6000002"));
        EXPECT_EQ(version.sw, swOk);
        EXPECT_EQ(ToHex(version.data), c.version);
    }
    card = CJavaCard();
    card.SetEditorRules(32768);
    Open();
    const SuiteLoadFile& first = Entry("pki1-0101.ijc");
    ASSERT_EQ(Load(first), swOk);
    // No instance AID is given, so the next line selects the instance by the applet's own AID.
    ASSERT_EQ(Install(first.spec.package, kSuitePkiApplet, {}, kFirstBlock), swOk);
    ASSERT_EQ(Command("00A40400", kSuitePkiApplet), swOk);
    EXPECT_EQ(ToHex(Send(Hex("C0E6000002")).data), "0101");
}

TEST_F(SuiteAppletsTest, TheInstallBlockMakesTheHeaderAndZoneFilesAndTheKeySlots)
{
    SecondGeneration();
    const CCryptoAppletCard* applet = card.InstanceApplet(kSuitePkiInstance);
    ASSERT_NE(applet, nullptr);
    const Bytes& header = applet->File(0x20);
    EXPECT_EQ(Part(header, 0, 6), Hex("00 00 00 02 02 8B"));  // no date, format 2, the block's flags
    EXPECT_EQ(Part(header, 8, 2), Hex("21 00"));              // a 33-byte label area
    // Two-byte key slot counts, one for each size: the third is 2 and the fourth is 1, as the
    // block asks for two slots of size 3 and one of size 4.
    EXPECT_EQ(Part(header, 20, 8), Hex("00 00 00 00 00 02 00 01"));
    // The zone sizes come from the block's two-byte fields: 03 E8 is 1000 and 07 D0 is 2000.
    EXPECT_EQ(applet->File(0x30).size(), 1000u);
    EXPECT_EQ(applet->File(0x31).size(), 2000u);
    EXPECT_EQ(applet->File(0x30)[10], 10);  // an empty object directory
    // A block too short for its applet installs nothing.
    const SuiteLoadFile& gina = Entry("gina-0100.ijc");
    ASSERT_EQ(Load(gina), swOk);
    const SuiteLoadFile& pki = Entry("pki-0106.ijc");
    // The full block has 18 bytes and this one has 17. The instance AID is a new one, so the
    // refusal comes from the block and not from an AID already in use.
    EXPECT_EQ(Install(pki.spec.package, kSuitePkiApplet, Hex("A0 00 00 01 16 99 01"), Part(kPkiBlock, 0, 17)),
              swWrongData);
    // Still the Pin Manager and the PKI instance, so the refused install left nothing behind.
    EXPECT_EQ(card.Instances().size(), 2u);
}

TEST_F(SuiteAppletsTest, ThePersonalisationPinSetsTheOtherPinsAndPoliciesWhichTheValuesMustMeet)
{
    SecondGeneration();
    ASSERT_EQ(SelectPki(), swOk);
    // Before the personalisation PIN is verified, setting another PIN is refused with 6982.
    EXPECT_EQ(SetPin(0x01, "1234"), swSecurityNotSatisfied);
    EXPECT_EQ(Verify(0x03, "00000000"), 0x63C2);
    ASSERT_EQ(Verify(0x03, "12345678"), swOk);
    EXPECT_EQ(SetPin(0x01, "1234", 1), swOk);
    ASSERT_EQ(Verify(0x01, "1234"), swOk);

    // Policy form: minimum 4, maximum 8, digits and lower case allowed, at
    // least two digits, no character more than twice.
    Bytes form(32, 0);
    form[0] = 0x05;
    form[3] = 4;
    form[4] = 8;
    form[6] = 0x05;
    form[7] = 0x04;
    form[15] = 2;
    form[23] = 2;
    ASSERT_EQ(Command("C0300001", form), swOk);
    struct Case {
        const char* value;
        std::uint16_t sw;
    };
    // "12" is under four characters, "12A4" has an upper-case letter, "abc1" has one digit where
    // two are needed, "1112" has three 1s, and the last has nine characters. The last value taken
    // is "12a4"; the refusals after it must not replace it, which the Pin Manager's copy shows
    // below.
    for (const Case& c : {Case{"12", 0x6401}, Case{"1234567", swOk}, Case{"12a4", swOk}, Case{"12A4", 0x6403},
                          Case{"abc1", 0x6404}, Case{"1112", 0x6405}, Case{"123456789", 0x6402}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SetPin(0x01, c.value), c.sw);
    }
    ASSERT_EQ(SetPin(0x02, "87654321"), swOk);

    // An empty value invalidates the PIN: nothing verifies it, not even an empty one.
    ASSERT_EQ(SetPin(0x03, ""), swOk);
    // Setting the empty value gave the PIN its three tries back, and a failed check uses one: 63C2
    // for the former value, 63C1 for the empty one. One try is left, as the Pin Manager's record
    // confirms below.
    EXPECT_EQ(Verify(0x03, "12345678"), 0x63C2);
    EXPECT_EQ(Command("C0200003", {}), 0x63C1);

    // The Pin Manager keeps them, with the mode as the state.
    auto pins = card.InstancePins(Entry("pinmanager-0103.ijc").instanceAid);
    EXPECT_EQ(pins.at(0x0001).value, Text("12a4"));
    EXPECT_EQ(pins.at(0x0001).maxTries, 3u);
    EXPECT_EQ(pins.at(0x0001).state, 2);
    EXPECT_EQ(pins.at(0x0002).value, Text("87654321"));
    // PIN 2 takes the unblock tries of the install block, 5, where the user PIN takes 3.
    EXPECT_EQ(pins.at(0x0002).maxTries, 5u);
    EXPECT_EQ(pins.at(0x0003).value, Bytes{});
    EXPECT_EQ(pins.at(0x0003).tries, 1u);
    // The PKI instance holds no PINs of its own in this generation: its PIN commands work on the
    // Pin Manager's.
    EXPECT_EQ(card.InstanceApplet(kSuitePkiInstance)->Pins().size(), 0u);

    // The image keeps it all.
    CJavaCard restored;
    // Storing the restored card again must give the same lines in the same order, so anything
    // Restore drops or alters shows up as a difference in the text.
    restored.Restore(card.Store());
    EXPECT_EQ(restored.Store().lines.size(), card.Store().lines.size());
    for (std::size_t i = 0; i < card.Store().lines.size(); ++i)
        EXPECT_EQ(restored.Store().lines[i].Format(), card.Store().lines[i].Format());
}

TEST_F(SuiteAppletsTest, WithoutAPinManagerThePkiInstancesPinCommandsAnswer6985)
{
    // The PKI applet installs and can be selected without a Pin Manager instance. Only commands
    // that need a PIN fail, and the version is still answered.
    SecondGeneration("pki-0106.ijc", false);
    ASSERT_EQ(SelectPki(), swOk);
    EXPECT_EQ(Verify(0x03, "12345678"), swConditionsNotSatisfied);
    EXPECT_EQ(Status(Hex("C0320001 00")), swConditionsNotSatisfied);
    EXPECT_EQ(Status(Hex("C0E6000002")), swOk);
}

TEST_F(SuiteAppletsTest, FromVersion0107TheKeyAppletIsSelectableAndPinsNeedTheChannel)
{
    SecondGeneration("pki-0107.ijc");
    ASSERT_EQ(Command("00A40400", kSuiteKeyApplet), swOk);
    ResponseApdu modulus = Send(Join(Hex("C0CA0104 08 C0 02 03 00 E8 02 81 00"), Hex("00")));
    EXPECT_EQ(modulus.sw, swOk);
    // 128 bytes are the modulus of a 1024-bit RSA key.
    EXPECT_EQ(modulus.data.size(), 128u);
    ASSERT_EQ(SelectPki(), swOk);
    // The value is the right one, and the answer is 6982 rather than 63Cx: the plain command is
    // refused before any comparison, so no try is counted.
    EXPECT_EQ(Verify(0x03, "12345678"), swSecurityNotSatisfied);
}

TEST_F(SuiteAppletsTest, TheFirstGenerationKeepsItsOwnPins)
{
    Open();
    const SuiteLoadFile& first = Entry("pki1-0101.ijc");
    ASSERT_EQ(Load(first), swOk);
    ASSERT_EQ(Install(first.spec.package, kSuitePkiApplet, {}, kFirstBlock), swOk);
    // The logon applet comes from the same package as the PKI applet, so one load serves both
    // installs.
    ASSERT_EQ(Install(first.spec.package, kSuiteLogonApplet, {}, Hex("00 82 00 20 01")), swOk);
    ASSERT_EQ(Command("00A40400", kSuiteLogonApplet), swOk);
    ASSERT_EQ(Command("00A40400", kSuitePkiApplet), swOk);
    // "12345678" is the second generation's personalisation PIN. This install block carries
    // "87654321", so the first value costs a try and the second one verifies.
    EXPECT_EQ(Verify(0x03, "12345678"), 0x63C2);
    ASSERT_EQ(Verify(0x03, "87654321"), swOk);
    EXPECT_EQ(SetPin(0x01, "1234"), swOk);
    auto pins = card.InstancePins(kSuitePkiApplet);
    EXPECT_EQ(pins.at(0x0001).maxTries, 3u);
    EXPECT_EQ(pins.at(0x0002).maxTries, 5u);
    EXPECT_EQ(pins.at(0x0001).value, Text("1234"));
    const Bytes& header = card.InstanceApplet(kSuitePkiApplet)->File(0x20);
    // The last count is 0 here, as the first generation's block asks for no slot of size 4.
    EXPECT_EQ(Part(header, 20, 8), Hex("00 00 00 00 00 02 00 00"));
    // The package goes only once its instances are gone.
    Open();
    // DELETE names its target by AID under tag 4F. The package is refused with 6985 while the
    // logon and PKI instances exist; both are deleted by their own AIDs before the package can go.
    EXPECT_EQ(Command("80E40000", Join(Hex("4F"), Lv(first.spec.package))), swConditionsNotSatisfied);
    EXPECT_EQ(Command("80E40000", Join(Hex("4F"), Lv(kSuiteLogonApplet))), swOk);
    EXPECT_EQ(Command("80E40000", Join(Hex("4F"), Lv(kSuitePkiApplet))), swOk);
    EXPECT_EQ(Command("80E40000", Join(Hex("4F"), Lv(first.spec.package))), swOk);
    EXPECT_TRUE(card.Instances().empty());
}

// The GINA store instance of either generation is the logon store: the sizes
// and format of its block, empty, the package's version, the card's user PIN
// (its tries the card's), and its files kept in the image; an image written
// before the store carried any gets the store its install made.
TEST_F(SuiteAppletsTest, TheGinaStoreIsAnEmptyLogonStoreOpenedByTheUserPin)
{
    struct Case {
        const char* file;
        const char* persoPin;
        Bytes instance;  // selected by
        const char* version;
    };
    const Case cases[] = {{"pki-0106.ijc", "12345678", kSuiteLogonInstance, "0100"},
                          {"pki1-0101.ijc", "87654321", kSuiteLogonApplet, "0101"}};
    const Bytes block = Hex("00 82 00 20 01");  // two users
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        card = CJavaCard();
        card.SetEditorRules(32768);
        // The instance whose PIN record is inspected below: the PKI applet itself in the first
        // generation, the Pin Manager's instance in the second.
        const Bytes pinSource = Entry(c.file).firstGeneration ? kSuitePkiApplet : Hex("A0 00 00 01 16 03 03");
        if (Entry(c.file).firstGeneration) {
            Open();
            ASSERT_EQ(Load(Entry(c.file)), swOk);
            ASSERT_EQ(Install(Entry(c.file).spec.package, kSuitePkiApplet, {}, kFirstBlock), swOk);
            // One byte short of the five the applet needs. The full block is then installed under
            // the same AID, so the refused attempt must not have left an instance there.
            EXPECT_EQ(Install(Entry(c.file).spec.package, kSuiteLogonApplet, {}, Part(block, 0, 4)), swWrongData);
            ASSERT_EQ(Install(Entry(c.file).spec.package, kSuiteLogonApplet, {}, block), swOk);
        } else {
            SecondGeneration(c.file);
            const SuiteLoadFile& gina = Entry("gina-0100.ijc");
            ASSERT_EQ(Load(gina), swOk);
            EXPECT_EQ(Install(gina.spec.package, gina.appletAid, gina.instanceAid, Part(block, 0, 4)), swWrongData);
            ASSERT_EQ(Install(gina.spec.package, gina.appletAid, gina.instanceAid, block), swOk);
        }
        // The PINs are set through the PKI applet, not through the store. A seven-byte store AID
        // marks the first generation's case, where the PKI instance has the applet's AID.
        ASSERT_EQ(Command("00A40400", c.instance.size() == 7 ? kSuitePkiApplet : kSuitePkiInstance), swOk);
        ASSERT_EQ(Verify(0x03, c.persoPin), swOk);
        ASSERT_EQ(SetPin(0x01, "1234"), swOk);

        ASSERT_EQ(Command("00A40400", c.instance), swOk);
        EXPECT_EQ(ToHex(Send(Hex("C0E6000002")).data), c.version);
        ASSERT_EQ(Status(Hex("C0A40000022000")), swOk);
        // Reads 82 hex, or 130 bytes, the user list size in the block: one byte 01 and 129 zeros.
        // Asking for 83 hex goes one byte past the end and gets the wrong offset status.
        ResponseApdu list = Send(Hex("C0B0000082"));
        ASSERT_EQ(list.sw, swOk);
        EXPECT_EQ(list.data, Join(Hex("01"), Bytes(129, 0)));
        EXPECT_EQ(Status(Hex("C0B0000083")), swWrongOffset);
        EXPECT_EQ(Status(Hex("C0D6000002 0101")), swSecurityNotSatisfied);
        EXPECT_EQ(Verify(0x01, "9999"), 0x63C2);
        // The wrong value sent to the store was counted on the card's user PIN. The right one puts
        // the count back to 3, as checked after it.
        EXPECT_EQ(card.InstancePins(pinSource).at(0x0001).tries, 2u);
        ASSERT_EQ(Verify(0x01, "1234"), swOk);
        EXPECT_EQ(card.InstancePins(pinSource).at(0x0001).tries, 3u);
        EXPECT_EQ(Status(Hex("C0D6000002 0101")), swOk);
        // Offset 81 hex is 129, so a two-byte write would end at 131 in a file of 130 bytes. It is
        // refused although the PIN is verified.
        EXPECT_EQ(Status(Hex("C0D6008102 0000")), swWrongOffset);
        ASSERT_EQ(Status(Hex("C0A4 2001")), swOk);
        // The password file has the block's second size, 20 hex or 32 bytes, and starts as zeros.
        EXPECT_EQ(Send(Hex("C0B0000020")).data, Bytes(32, 0));
        EXPECT_EQ(Status(Hex("C0B0000021")), swWrongOffset);

        // The files are the image's; the verification is not.
        CCardImage image = card.Store();
        card = CJavaCard();
        card.Restore(image);
        ASSERT_EQ(Command("00A40400", c.instance), swOk);
        ASSERT_EQ(Status(Hex("C0A40000022000")), swOk);
        EXPECT_EQ(Send(Hex("C0B0000002")).data, Hex("01 01"));
        // The same write worked before the image was taken, so the PIN has to be verified again on
        // the restored card.
        EXPECT_EQ(Status(Hex("C0D6000002 0101")), swSecurityNotSatisfied);

        // An older image: the instance line alone.
        const std::string storeLines = "hosted " + ToHex(c.instance) + " ";
        // Removes the lines that begin with this instance's "hosted" prefix; rfind with position 0
        // matches at the start of the line only. The rest of the image stays, the PINs included,
        // so "1234" still verifies below.
        std::erase_if(image.lines, [&](const CImageLine& line) { return line.Format().rfind(storeLines, 0) == 0; });
        card = CJavaCard();
        card.Restore(image);
        ASSERT_EQ(Command("00A40400", c.instance), swOk);
        ASSERT_EQ(Status(Hex("C0A40000022000")), swOk);
        // 01 00 instead of the 01 01 written earlier: the store is back in the state its install
        // made.
        EXPECT_EQ(Send(Hex("C0B0000002")).data, Hex("01 00"));
        ASSERT_EQ(Verify(0x01, "1234"), swOk);
        EXPECT_EQ(Status(Hex("C0D6000002 0102")), swOk);
    }
}

// Runs the card tool's dump command on the image and returns what it writes to standard output. If
// the pipe cannot be opened the result is empty, and the searches in the caller then fail.
std::string Dump(const std::filesystem::path& image)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((std::string(VRL_MAKE_CARD) + " dump " + image.string()).c_str(), "r"),
                                              pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

TEST_F(SuiteAppletsTest, TheDumpListsEachInstancesPinsPoliciesAndFilesAndIsTheSameForTheSameRun)
{
    // The card is built twice from nothing and dumped after each build, so equal texts mean that
    // the install steps, key material included, bring in nothing that changes from run to run.
    std::string dumps[2];
    for (std::string& dump : dumps) {
        card = CJavaCard();
        card.SetEditorRules(32768);
        SecondGeneration("pki-0107.ijc");
        const auto image = videvov::testing::CurrentRoot() / "dumped.img";
        CSimulatedCard::Create(image, card);
        dump = Dump(image);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    const std::string pinManager = "A0000001160303", pki = ToHex(kSuitePkiInstance);
    // The value 3132333435363738 is "12345678" in hex, the personalisation PIN from the install
    // block. The user PIN has not been set yet and is listed as "-".
    for (const std::string& expected :
         {"pmpin " + pinManager + " 0003 max=3 state=0 tries=3 value=3132333435363738",
          "pmpin " + pinManager + " 0001 max=3 state=0 tries=3 value=-", "pinmanager " + pinManager + " history=0 maxpin=8",
          "hosted " + pki + " applet ", "hosted " + pki + " file 0020 data=0000000202", "hosted " + pki + " cardkey ",
          std::string("n=(128)")})
        EXPECT_NE(dumps[0].find(expected), std::string::npos) << expected << "\n" << dumps[0];
}

// Personalised as the editor does it, through the card library, then read
// back by it from the card's image.
TEST_F(SuiteAppletsTest, TheCardLibraryPersonalisesAndReadsTheCard)
{
    auto secure = [](const std::string& text) {
        return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    // slots4 is the number of size 4 key slots the install block asks for: 1 in the second
    // generation's block and 0 in the first's.
    struct Case {
        const char* file;
        const char* persoPin;
        unsigned slots4;
    };
    for (const Case& c : {Case{"pki-0106.ijc", "12345678", 1}, Case{"pki-0107.ijc", "12345678", 1},
                          Case{"pki1-0101.ijc", "87654321", 0}}) {
        SCOPED_TRACE(c.file);
        card = CJavaCard();
        card.SetEditorRules(32768);
        if (Entry(c.file).firstGeneration) {
            Open();
            ASSERT_EQ(Load(Entry(c.file)), swOk);
            ASSERT_EQ(Install(Entry(c.file).spec.package, kSuitePkiApplet, {}, kFirstBlock), swOk);
        } else {
            SecondGeneration(c.file);
        }
        iop::testing::AddSimulatedCard(card);
        {
            // This connection and its library object end with the block, so the checks after it go
            // through a new connection and cannot be met by values the first object still holds.
            std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(iop::testing::kReader, false);
            cci::CCardHandle library = cci::CEdgeCard::Make(iop::testing::kReader, smartCard);
            ASSERT_TRUE(library);
            library->Initialize();
            // The library's Pin(1) is the personalisation PIN, number 03 on the card, and Pin(0)
            // is the user PIN, number 01. Pin(1) comes first because the card refuses to set the
            // others without it.
            library->Pin(1)->Verify(secure(c.persoPin));
            library->Pin(0)->Set(secure(c.persoPin), 2);
            library->Pin(0)->Verify(secure(c.persoPin));
            library->SetLabel("Suite card");
            cci::CPinPolicyHandle policy = library->Pin(0)->Policy();
            policy->SetMinLength(4);
            policy->SetMaxLength(8);
            // Letters stay allowed here, so "abcd" below is refused for its missing digits and not
            // for its characters. "24680" meets the policy with five digits.
            policy->SetAllowedClasses(0x07);
            policy->SetClassRequirements({{0x04, 2}});
            policy->Write();
            library->Pin(2)->Set(secure("87654321"), 2);
            library->Pin(0)->Set(secure("24680"), 2);
            EXPECT_THROW(library->Pin(0)->Set(secure("abcd"), 2), scu::Exception);  // two digits at least
            // Invalidating the personalisation PIN comes last, as setting the other PINs depends
            // on it.
            library->Pin(1)->Reset();
        }
        std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(iop::testing::kReader, false);
        cci::CCardHandle library = cci::CEdgeCard::Make(iop::testing::kReader, smartCard);
        ASSERT_TRUE(library);
        library->Initialize();
        EXPECT_EQ(library->Label(), "Suite card");
        EXPECT_EQ(library->KeySlotCount(3), 2u);
        EXPECT_EQ(library->KeySlotCount(4), c.slots4);
        EXPECT_EQ(library->FormatVersion(), 2);
        library->Pin(0)->Verify(secure("24680"));
        // The call has to throw, so coming past it is reported as a failure.
        try {
            library->Pin(1)->Verify(secure(c.persoPin));
            ADD_FAILURE() << "the invalidated personalisation PIN verified";
        } catch (const iop::CSmartCard::Exception& e) {
            // The low digit of 63Cx is the number of tries left, which does not matter here, so it
            // is masked off.
            EXPECT_EQ(e.Status() & 0xFFF0, 0x63C0);
        }
        cci::CPinPolicyHandle policy = library->Pin(0)->Policy();
        EXPECT_EQ(policy->MinLength(), 4u);
        EXPECT_EQ(policy->AllowedClasses(), 0x07u);
        // The extra parentheses keep the macro from splitting the braced list at its comma.
        EXPECT_EQ(policy->ClassRequirements(), (cci::CPinClassRequirements{{0x04, 2}}));
    }
}

// The editor's personalised Java cards hold a new value to the policy written
// on them, as the installed applets do, and number each refusal as the card
// library reads it: every kind of refusal reaches the caller as its own cause
// and text, on both applet generations, and leaves the PIN as it was.
TEST(PersonalisedJavaCards, AWrittenPolicyBindsEveryNewPinWithTheRefusalsOwnCause)
{
    auto secure = [](const std::string& text) {
        return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    // Policy: 4 to 8 characters, digits and lower case, at least two digits,
    // no character more than twice.
    struct Case {
        const char* kind;
        const char* value;
        int cause; // 0 taken
        const char* text;
    } cases[] = {
        {"shorter than the minimum (64 01)", "123", cci::ccTooShort, "The value is too short."},
        {"longer than the maximum (64 02)", "123456789", cci::ccTooLong, "The value is too long."},
        {"a class not allowed (64 03)", "12A4", cci::ccBadPinCharacter,
         "The PIN contains a character that is not allowed."},
        {"a class minimum not met (64 04)", "abc1", cci::ccPinRejected6404,
         "The new PIN does not meet the card's PIN policy (6404)."},
        {"the repeat limit (64 05)", "1112", cci::ccPinRejected6405,
         "The new PIN does not meet the card's PIN policy (6405)."},
        {"taken", "1213", 0, ""},
    };
    for (const char* model : {"java-dev-32k", "java-32k"}) {
        SCOPED_TRACE(model);
        iop::testing::AddSimulatedCard(*MakeEditorCard(*FindEditorModel(model), true));
        cci::CCardHandle library(iop::testing::kReader);
        library->Pin(0)->Verify(secure("1234"));
        cci::CPinPolicyHandle policy = library->Pin(0)->Policy();
        policy->SetMinLength(4);
        policy->SetMaxLength(8);
        // 0x05 joins digits, 0x04, with lower case, 0x01. Upper case is outside it, which is why
        // "12A4" is refused.
        policy->SetAllowedClasses(0x05);
        policy->SetClassRequirements({{0x04, 2}});
        policy->SetMaxRepeat(2);
        policy->Write();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            // Both are cleared for each value, so a value that is taken ends with cause 0 and an
            // empty text.
            int cause = 0;
            std::string text;
            try {
                // A refused value throws at once and the second Change is skipped. A value that is
                // taken is changed back, so the next case again starts from "1234", which has to
                // meet the policy itself.
                library->Pin(0)->Change(secure("1234"), secure(c.value));
                library->Pin(0)->Change(secure(c.value), secure("1234"));
            } catch (const cci::Exception& e) {
                cause = e.Cause();
                // The description can be a null pointer, from which a std::string must not be
                // built.
                text = e.DescriptionA() ? e.DescriptionA() : "";
            }
            EXPECT_EQ(cause, c.cause);
            EXPECT_EQ(text, c.text);
            library->Pin(0)->Verify(secure("1234")); // a refused value left the PIN as it was
        }
    }
}

} // namespace
} // namespace cardsim
