#include "cardsim/CryptoAppletCard.h"
#include "HexText.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/SimulatedCard.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace cardsim {
namespace {

using testdata::Hex;

class FileSystemCardTest : public ::testing::Test {
protected:
    FileSystemCardTest()
    {
        card.AddEf("3F00/0000", 16);
        card.AddDf("3F00/3F11", Hex("A0000001164653"));
        card.AddEf("3F00/3F11/0020", 600, {0x01, acAlways, acAlways});
        card.AddEf("3F00/3F11/0021", 8, {0x02, acChv1, acNever});
        card.SetChv(1, Hex("31323334FFFFFFFF"), 3);
        card.SetUnblockKey(1, Hex("3837363534333231"), 2);
        card.SetContent("3F00/3F11/0020", Hex("0102030405"));
        card.Reset();
    }

    // data || SW of one command
    std::string Send(const std::string& apdu)
    {
        auto command = CommandApdu::Parse(Hex(apdu).data(), Hex(apdu).size());
        EXPECT_TRUE(command) << apdu;
        return ToHex(card.Exchange(*command).Encode());
    }

    CFileSystemCard card;
};

TEST_F(FileSystemCardTest, SelectAnswersFcpOrNothing)
{
    // EF: size, descriptor byte alone, file id, SFI, life cycle, compact conditions (update CHV1, read always)
    EXPECT_EQ(Send("00A4080004 3F110020 00"), "622C80020258820101830200208801018A01058C03030000"
                                             "C30100C4080000000000000000C507000000000000009000");
    // DF with its name and its child DFs (C1) and EFs (C2)
    EXPECT_EQ(Send("00A4000002 3F11 00"), "623282013883023F118407A00000011646538A01058C0100C10100C20102"
                                          "C30100C4080000000000000000C507000000000000009000");
    EXPECT_EQ(Send("00A4000C02 3F00"), "9000");
    EXPECT_EQ(Send("00A4040C07 A0000001164653"), "9000");
    EXPECT_EQ(Send("00A4090C02 0020"), "9000");  // path from the current DF
    EXPECT_EQ(Send("00A4040C05 A000000999"), "6A82");
    EXPECT_EQ(Send("00A4000C02 1234"), "6A82");
    EXPECT_EQ(Send("00A4070C02 3F00"), "6A86");
}

TEST_F(FileSystemCardTest, BinaryEvenAndOddForms)
{
    Send("00A4000C02 3F11");
    EXPECT_EQ(Send("00B0810003"), "0102039000");        // SFI 1
    EXPECT_EQ(Send("00B0000202"), "03049000");          // current EF
    EXPECT_EQ(Send("00B1002004 54020001 02"), "02039000");  // odd form by file id, offset in 54
    EXPECT_EQ(Send("00D7002008 54020003 5202AABB"), "9000");  // data in 52
    EXPECT_EQ(Send("00B0810005"), "010203AABB9000");
    EXPECT_EQ(Send("00D6810102 CCDD"), "9000");
    EXPECT_EQ(Send("00B0810003"), "01CCDD9000");
    EXPECT_EQ(Send("000F002008 54020001 54020003"), "9000");  // erase 1..3
    EXPECT_EQ(Send("00B0810004"), "010000AA9000");
    EXPECT_EQ(Send("00D6020001 01"), "9000");
    EXPECT_EQ(Send("00D6025702 0102"), "6A84");  // past the end
    EXPECT_EQ(Send("00B0830001"), "6A82");       // no SFI 3
}

TEST_F(FileSystemCardTest, LongAnswersComeThroughGetResponse)
{
    Send("00A4080C04 3F110020");
    std::string first = Send("00B0000000");  // Le 00: 256 bytes
    EXPECT_EQ(first.size(), (256 + 2) * 2u);
    EXPECT_EQ(first.substr(first.size() - 4), "9000");
    // A key-file public key is 260 bytes: 256 now, 61 04, then the rest.
    CFileSystemCard keys;
    keys.AddEf("3F00/1111", 0, {0, acNever, acAlways, acAlways, true});
    keys.Reset();
    auto send = [&](const std::string& apdu) {
        auto c = CommandApdu::Parse(Hex(apdu).data(), Hex(apdu).size());
        return keys.Exchange(*c);
    };
    send("00A4000C02 1111");
    EXPECT_EQ(send("804620010400010001").sw, 0x9000);  // 2048-bit key, slot 1
    auto part = send("8048000100");
    EXPECT_EQ(part.sw, 0x6104);
    EXPECT_EQ(part.data.size(), 256u);
    auto rest = send("00C0000004");
    EXPECT_EQ(rest.sw, 0x9000);
    EXPECT_EQ(ToHex(rest.data), "00010001");
    EXPECT_EQ(send("00C0000004").sw, 0x6985);  // nothing pending
}

TEST_F(FileSystemCardTest, ChainedCommandIsOneCommand)
{
    Send("00A4080C04 3F110020");
    std::string part(255 * 2, 'A');
    EXPECT_EQ(Send("10D60000FF" + part), "9000");
    EXPECT_EQ(Send("00D6000001 BB"), "9000");
    EXPECT_EQ(Send("00B000FE03"), "AABB009000");
    EXPECT_EQ(Send("10D60000 01 11"), "9000");
    EXPECT_EQ(Send("00D6000101 22"), "6883");  // another command ends the chain, unexecuted
    EXPECT_EQ(Send("00B0000002"), "AAAA9000");
}

TEST_F(FileSystemCardTest, RetryCountersAndAccessConditions)
{
    Send("00A4080C04 3F110021");
    EXPECT_EQ(Send("00B0000008"), "6982");  // read needs CHV1
    EXPECT_EQ(Send("0020000108 3132333400000000"), "63C2");
    EXPECT_EQ(Send("00200001"), "63C2");
    EXPECT_EQ(Send("0020000108 31323334FFFFFFFF"), "9000");
    EXPECT_EQ(Send("00B0000008"), "00000000000000009000");
    EXPECT_EQ(Send("00D6000001 01"), "6982");  // update never
    for (const char* expected : {"63C2", "63C1", "6983", "6983"})
        EXPECT_EQ(Send("0020000108 0000000000000000"), expected);
    EXPECT_EQ(card.TriesLeft(1), 0);
    EXPECT_EQ(Send("00B0000008"), "6982");  // a failed VERIFY drops the verification
    EXPECT_EQ(Send("002C000110 0000000000000000 3131313131313131"), "63C1");
    EXPECT_EQ(Send("002C000110 3837363534333231 3131313131313131"), "9000");
    EXPECT_EQ(card.TriesLeft(1), 3);
    EXPECT_EQ(Send("0024000110 3131313131313131 3232323232323232"), "9000");
    EXPECT_EQ(Send("0020000108 3232323232323232"), "9000");
    EXPECT_EQ(Send("002C020108 3333333333333333"), "9000");  // set, CHV1 being verified
    card.Reset();
    EXPECT_EQ(Send("002C020108 3434343434343434"), "6982");
    EXPECT_EQ(Send("0020000908 3232323232323232"), "6A88");  // no CHV 9
}

TEST_F(FileSystemCardTest, FileManagementAfterTheTransportKey)
{
    card.SetTransportKey(Hex("0102030405060708"), 3);
    const std::string create = "80E0000015 0030 0040 01 A5 0102030405060708 11121314151617";
    Send("00A4000C02 3F11");
    EXPECT_EQ(Send(create), "6982");
    EXPECT_EQ(Send("80E4000002 0020"), "6982");
    EXPECT_EQ(Send("8020000008 0102030405060708"), "9000");
    EXPECT_EQ(Send(create), "9000");
    EXPECT_EQ(Send(create), "6A89");                                      // the id exists
    EXPECT_EQ(Send("80E0000015 0031 0000 02 00 0000000000000000 00000000000000"), "6A80"); // no such type
    EXPECT_EQ(Send("80E0000014 0031 0000 01 00 0000000000000000 000000000000"), "6700");

    // Children in order of creation: the third is the new EF, with its fields as given.
    const std::string third = Send("80A8000300");
    EXPECT_NE(third.find("C301A5C4080102030405060708C50711121314151617"), std::string::npos) << third;
    EXPECT_EQ(Send("80A8000400"), "6A82");
    EXPECT_EQ(Send("80A8000000"), "6A86");

    EXPECT_EQ(Send("80E4000002 0021"), "9000");
    EXPECT_EQ(Send("80E4000002 0021"), "6A82");
    EXPECT_EQ(Send("00A4000C02 0021"), "6A82");
    EXPECT_EQ(Send("80A8000300"), "6A82");  // two children left
}

// The editor's file cards: an EF created by 80 E0 answers to its access
// conditions (kind 1) or its ACL (kind 2) for each operation.
class EditorFileRightsTest : public ::testing::Test {
protected:
    void Make(std::uint8_t kind)
    {
        card = CFileSystemCard();
        card.SetChv(1, Hex("31323334FFFFFFFF"), 3);
        card.SetTransportKey(Hex("0102030405060708"), 10);
        card.SetCardKey(2, Hex("1111111111111111"), 10);
        card.SetEditorRules(kind, 8192);
        card.Reset();
    }
    std::string Send(const std::string& apdu)
    {
        auto command = CommandApdu::Parse(Hex(apdu).data(), Hex(apdu).size());
        EXPECT_TRUE(command) << apdu;
        return ToHex(card.Exchange(*command).Encode());
    }
    std::string Transport(std::uint8_t kind) { return kind == 1 ? "8020000108 0102030405060708" : "8020000008 0102030405060708"; }
    // EF 0030 of 4 bytes in the MF with the given ACL and access conditions.
    void Create(std::uint8_t kind, const std::string& acl, const std::string& conditions)
    {
        ASSERT_EQ(Send(Transport(kind)), "9000");
        ASSERT_EQ(Send("80E0000015 0030 0004 01 00 " + acl + conditions), "9000");
        card.Reset();
    }
    static std::string Sw(const std::string& answer) { return answer.substr(answer.size() - 4); }

    CFileSystemCard card;
};

TEST_F(EditorFileRightsTest, EachOperationAsksForItsOwnRight)
{
    const std::string zeroAcl = "0000000000000000", zeroConditions = "00000000000000";
    enum Who { nobody, chv1, transport, key2 };
    struct Case {
        std::uint8_t kind;
        const char* rights;  // the AC on kind 1, the ACL on kind 2
        Who who;
        const char* read;
        const char* write;  // UPDATE BINARY and ERASE BINARY
    } cases[] = {
        // kind 1: byte 1 the read and write digits, byte 4 their key numbers
        {1, "00 01 F1 11 00 00 00", nobody, "9000", "6982"},
        {1, "00 01 F1 11 00 00 00", chv1, "9000", "9000"},
        {1, "00 01 F1 11 00 00 00", transport, "9000", "9000"},  // it meets condition 1 too
        {1, "00 F4 F1 FF 01 00 00", nobody, "6982", "6982"},
        {1, "00 F4 F1 FF 01 00 00", chv1, "6982", "6982"},
        {1, "00 F4 F1 FF 01 00 00", transport, "6982", "9000"},  // key 1 is the transport key
        {1, "00 88 F1 11 22 00 00", nobody, "6982", "6982"},
        {1, "00 88 F1 11 22 00 00", chv1, "9000", "9000"},
        {1, "00 88 F1 11 22 00 00", key2, "9000", "9000"},
        {1, "00 44 F1 11 21 00 00", transport, "6982", "9000"},
        {1, "00 44 F1 11 21 00 00", key2, "9000", "6982"},
        {1, "00 FF F1 11 00 00 00", transport, "6982", "6982"},
        {1, "00 00 F1 88 00 00 11", nobody, "9000", "9000"},
        {1, "00 23 F1 11 00 00 00", chv1, "6982", "6982"},  // digits the card does not know: never
        // kind 2: read 01 and write 02 in the byte of anyone (0), CHV 1 (1), the transport key (3)
        {2, "01 1A 00 00 00 00 00 00", nobody, "9000", "6982"},
        {2, "01 1A 00 00 00 00 00 00", chv1, "9000", "9000"},
        {2, "01 1A 00 00 00 00 00 00", transport, "9000", "6982"},
        {2, "00 00 00 02 00 00 00 00", nobody, "6982", "6982"},
        {2, "00 00 00 02 00 00 00 00", transport, "6982", "9000"},
        {2, "00 1B 00 00 00 00 00 00", chv1, "9000", "9000"},
        {2, "03 18 00 18 00 00 00 00", nobody, "9000", "9000"},
        {2, "00 18 00 18 00 00 00 00", transport, "6982", "6982"},  // invalidate and rehabilitate only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + ": " + c.rights + " who " + std::to_string(c.who));
        Make(c.kind);
        std::string rights;
        for (const char* at = c.rights; *at; ++at)
            if (*at != ' ')
                rights += *at;
        if (c.kind == 1)
            Create(1, zeroAcl, rights);
        else
            Create(2, rights, zeroConditions);
        if (c.who == chv1) {
            ASSERT_EQ(Send("0020000108 31323334FFFFFFFF"), "9000");
        } else if (c.who == transport) {
            ASSERT_EQ(Send(Transport(c.kind)), "9000");
        } else if (c.who == key2) {
            ASSERT_EQ(Send("8020000208 1111111111111111"), "9000");
        }
        ASSERT_EQ(Send("00A4000C02 0030"), "9000");
        EXPECT_EQ(Sw(Send("00B0000004")), c.read);
        EXPECT_EQ(Send("00D6000001 AA"), c.write);
        EXPECT_EQ(Send("000E000000"), c.write);
    }
}

TEST_F(EditorFileRightsTest, TheRightsOfACreatedFileSurviveTheImageAndOthersKeepTheirOptions)
{
    Make(2);
    Create(2, "0100000000000000", "00000000000000");  // anyone reads, no one writes
    CFileSystemCard restored;
    restored.Restore(card.Store());
    card = std::move(restored);
    card.Reset();
    ASSERT_EQ(Send("00A4000C02 0030"), "9000");
    EXPECT_EQ(Send("00B0000004"), "000000009000");
    EXPECT_EQ(Send("00D6000001 AA"), "6982");
    // A file the card was built with answers to its file options, whatever its fields.
    card.AddEf("3F00/0031", 4);
    ASSERT_EQ(Send("00A4000C02 0031"), "9000");
    EXPECT_EQ(Send("00D6000001 AA"), "9000");
}

TEST_F(EditorFileRightsTest, ACreatedFile0012IsItsDirectorysKeyFileWrittenUnderItsWriteRight)
{
    const std::string publicKey = "80DA000044 " + std::string(126, 'C') + "01" + "00010001";
    for (std::uint8_t kind : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Make(kind);
        EXPECT_EQ(Send(publicKey), "6A82") << "no key file yet";
        // CHV 1 writes: write digit 1 on kind 1, bit 02 of principal 1 on kind 2.
        ASSERT_EQ(Send(Transport(kind)), "9000");
        ASSERT_EQ(Send(std::string("80E0000015 0012 0100 01 00 ") +
                       (kind == 2 ? "001A000000000000 00000000000000" : "0000000000000000 00F1F111000000")),
                  "9000");
        card.Reset();
        EXPECT_EQ(Send(publicKey), "6982");
        ASSERT_EQ(Send("0020000108 31323334FFFFFFFF"), "9000");
        EXPECT_EQ(Send(publicKey), "9000");
        EXPECT_EQ(Send("8048000000"), std::string(126, 'C') + "01" + "00010001" + "9000");
    }
}

TEST_F(EditorFileRightsTest, TheMastersFcpGivesItsFreeMemoryAsItsSize)
{
    for (std::uint8_t kind : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Make(kind);
        EXPECT_EQ(Send("00A4000002 3F00 00").substr(4, 8), "80022000") << "8192 bytes";
        Create(kind, "0000000000000000", "00000000000000");  // costs 4 + 16
        EXPECT_EQ(Send("00A4000002 3F00 00").substr(4, 8), "80021FEC");
        ASSERT_EQ(Send(Transport(kind)), "9000");
        ASSERT_EQ(Send("80E0000015 3F11 0100 00 00 0000000000000000 00000000000000"), "9000");  // 256 + 24
        EXPECT_EQ(Send("00A4000002 3F00 00").substr(4, 8), "80021ED4");
    }
    // A card without the editor's rules gives its MF no size.
    card = CFileSystemCard();
    EXPECT_EQ(Send("00A4000002 3F00 00").find("8002"), std::string::npos);
}

// The PINs that a CHV command takes from the PIN store 3F00/0000 reach the
// image even when the command changes nothing else; taken again, nothing changes.
TEST_F(EditorFileRightsTest, PinsTakenFromThePinStoreMarkTheImageChanged)
{
    for (std::uint8_t kind : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Make(kind);
        card.AddEf("3F00/0000", 23);
        const std::string tries = kind == 2 ? "0C0C" : "0A0A";
        card.SetContent("3F00/0000", Hex("01FFFF 3438323631353337" + tries + "3733393530323834" + tries));
        card.TakeChanged();
        EXPECT_EQ(Send("0020000108 3438323631353337"), "9000");
        EXPECT_TRUE(card.TakeChanged());
        CFileSystemCard restored;
        restored.Restore(card.Store());
        card = std::move(restored);
        card.Reset();
        card.TakeChanged();
        EXPECT_EQ(Send("0020000108 3438323631353337"), "9000");
        EXPECT_FALSE(card.TakeChanged());
    }
}

TEST(SimulatedCardTest, CreatedFilesAndTheirFieldsSurviveTheImage)
{
    CFileSystemCard card;
    card.SetTransportKey(Hex("0102030405060708"), 3);
    const auto image = videvov::testing::CurrentRoot() / "fs.image";
    CSimulatedCard::Create(image, card);
    auto send = [](CSimulatedCard& sim, const std::string& apdu) {
        Bytes bytes = Hex(apdu);
        return ToHex(sim.Transmit(bytes.data(), bytes.size()).response);
    };
    {
        CSimulatedCard sim(image);
        EXPECT_EQ(send(sim, "8020000008 0102030405060708"), "9000");
        EXPECT_EQ(send(sim, "80E0000015 3F22 0000 00 07 A1A2A3A4A5A6A7A8 B1B2B3B4B5B6B7"), "9000");
    }
    CSimulatedCard again(image);
    EXPECT_EQ(send(again, "00A4000002 3F22 00"),
              "622982013883023F228A01058C0100C10100C20100C30107C408A1A2A3A4A5A6A7A8C507B1B2B3B4B5B6B79000");
}

TEST(SimulatedCardTest, ImageKeepsStateAndRefusesCorruption)
{
    auto image = videvov::testing::CurrentRoot() / "card.image";
    CFileSystemCard model;
    model.AddEf("3F00/0001", 4);
    CSimulatedCard::Create(image, model);
    {
        CSimulatedCard card(image);
        Bytes update = Hex("00A4000C02000100");
        card.Transmit(update.data(), update.size() - 1);
        Bytes write = Hex("00D6000002BEEF");
        EXPECT_EQ(ToHex(card.Transmit(write.data(), write.size()).response), "9000");
    }
    CSimulatedCard again(image);
    Bytes read = Hex("00B0000004");
    Bytes select = Hex("00A4000C020001");
    again.Transmit(select.data(), select.size());
    EXPECT_EQ(ToHex(again.Transmit(read.data(), read.size()).response), "BEEF00009000");

    // One flipped byte: refused, named, and left as it was.
    std::string text;
    {
        std::ifstream in(image);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string corrupt = text;
    corrupt[corrupt.find("BEEF")] = 'C';
    std::ofstream(image, std::ios::trunc) << corrupt;
    try {
        CSimulatedCard broken(image);
        FAIL() << "corrupt image accepted";
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find(image.string()), std::string::npos) << error.what();
    }
    std::ifstream in(image);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), corrupt);

    EXPECT_THROW(CSimulatedCard(image.string() + ".missing"), ImageError);
}

// A fault planned with a pass count lets that many commands of its INS run
// first; other instructions do not count, and the file keeps the count left.
TEST(SimulatedCardTest, AFaultAfterNCommandsOfItsInstruction)
{
    auto image = videvov::testing::CurrentRoot() / "faults.image";
    CFileSystemCard model;
    model.AddEf("3F00/0001", 2);
    CSimulatedCard::Create(image, model);
    InjectFault(image, {0xD6, Fault::fkStatus, 0x9000, 2});
    CSimulatedCard card(image);
    auto send = [&card](const std::string& apdu) {
        const Bytes bytes = Hex(apdu);
        return ToHex(card.Transmit(bytes.data(), bytes.size()).response);
    };
    EXPECT_EQ(send("00A4000C02 0001"), "9000");
    EXPECT_EQ(send("00D6000001 11"), "9000");
    std::ifstream left(image.string() + ".faults");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "d6 status 9000 after 1\n");
    EXPECT_EQ(send("00D6000101 22"), "9000");
    EXPECT_EQ(send("00D6000002 3333"), "9000");  // answered, not written
    EXPECT_EQ(send("00B0000002"), "11229000");
    EXPECT_FALSE(std::filesystem::exists(image.string() + ".faults"));

    std::ofstream(image.string() + ".faults") << "d6 status 6581 later 2\n";
    EXPECT_THROW(send("00D6000001 44"), ImageError);
}

// Every model answers the serial-number command, whatever is selected, from
// its image; an image written before cards carried serial numbers has none.
TEST(SimulatedCardTest, SerialNumberComesFromTheImage)
{
    auto image = videvov::testing::CurrentRoot() / "applet.image";
    CSimulatedCard::Create(image, CCryptoAppletCard());
    const Bytes selectApplet = Hex("00A4040009 564F5A455A555A4952");
    const Bytes serialNumber = Hex("80F2000000");
    {
        CSimulatedCard card(image);
        EXPECT_EQ(ToHex(card.Transmit(serialNumber.data(), serialNumber.size()).response), "5644A000000000019000");
        EXPECT_EQ(ToHex(card.Transmit(selectApplet.data(), selectApplet.size()).response), "9000");
        EXPECT_EQ(ToHex(card.Transmit(serialNumber.data(), serialNumber.size()).response), "5644A000000000019000");
    }

    CCardImage older = CCardImage::Load(image);
    std::erase_if(older.lines, [](const CImageLine& line) { return line.Keyword() == "serial"; });
    older.Save(image);
    CSimulatedCard card(image);
    EXPECT_EQ(ToHex(card.Transmit(serialNumber.data(), serialNumber.size()).response), "6A88");
}

} // namespace
} // namespace cardsim
