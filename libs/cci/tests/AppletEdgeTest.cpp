/*
 * Checks the commands an applet edge sends for selection, file access, random bytes, private keys,
 * key slots and secret keys, and how it handles the replies. A scripted applet stands behind the
 * edge: handlers keyed by instruction supply replies, and the log supplies the headers and data to
 * compare. Most tests start from Initialized(), which finishes the start-up and empties the log,
 * so the first logged header belongs to the test. Numbers are reversed between the host and the
 * card, which is why many replies count upwards. For commands under the secure channel the tests
 * look at the plain data.
 */
#include "cci/AppletEdge.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeProbe.h"

#include "Causes.h"
#include "FakeEdge.h"
#include "MockCard.h"
#include "ScriptedApplet.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using scripted::Hex;
using scripted::Reply;

// An applet edge over a scripted applet, with a header of its own for the
// first applet version's key slots.
class TestEdge : public cci::CAppletEdge {
public:
    // Unlike a finished edge, this one is not initialised here, so a test can still change the
    // applet or watch the start-up commands.
    explicit TestEdge(const std::string& version = "0107", int type = cci::etAppletByAid)
        : CAppletEdge(nullptr, type, std::make_unique<scripted::Applet>()),
          applet(static_cast<scripted::Applet&>(Port())) {
        applet.Version = version;
    }

    scripted::Applet& applet;
    cci::CCardHandle card = new mock::Card();
    // Backs the header with files in memory, so header traffic stays out of the applet's log.
    fake::MemoryEdge headerEdge;
    // Empty until a test fills it, and Header() dereferences it, so it must be set before a call
    // that reaches the header. Declared after headerEdge, which it refers to, so that it is
    // destroyed first.
    std::unique_ptr<cci::CEdgeCardHeader> header;

protected:
    cci::CEdgeCardHeader& Header() override { return *header; }
    cci::CCardHandle OwnerCard() override { return card; }
};

std::unique_ptr<TestEdge> Initialized(const std::string& version, bool keyReadable = true) {
    auto edge = std::make_unique<TestEdge>(version);
    // Set before Initialize(), because that is when the card key is read.
    edge->applet.KeyReadable = keyReadable;
    edge->Initialize();
    edge->applet.ClearLog();
    return edge;
}

scu::SecureBytes Secure(const scu::Blob& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

scu::Blob Counting(std::size_t length) {
    // Distinct neighbouring bytes make a reversal or a wrong offset visible. Values wrap after
    // 255, so byte 256 is 0 again.
    scu::Blob bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    return bytes;
}

int CardKeyEvents() {
    // A log that does not exist leaves the stream failed and the count at 0. The count covers the
    // whole file, so exact expectations need a root where nothing else has written such events.
    std::ifstream log(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find("id=0xC0002010") != std::string::npos;
    return count;
}

TEST(AppletEdge, InitializeReadsTheVersionAndLoadsTheCardKeyFrom0107) {
    {
        TestEdge edge("0200");
        EXPECT_EQ(cci::ccUnrecognizedCard, CauseOf([&] { edge.Initialize(); }));
    }
    {
        auto edge = Initialized("0106");
        EXPECT_EQ(0x0106, edge->Version());
        EXPECT_FALSE(edge->CardKeyLoaded());
        EXPECT_FALSE(edge->SupportsSecretKeys());
    }
    // Built without Initialized(), which would have cleared the start-up commands compared here.
    TestEdge edge("0107");
    edge.Initialize();
    EXPECT_TRUE(edge.CardKeyLoaded());
    EXPECT_TRUE(edge.SupportsSecretKeys());
    std::vector<std::string> trace;
    for (const auto& c : edge.applet.Log)
        trace.push_back(c.select.empty() ? Hex({c.cla, c.ins, c.p1, c.p2}) + " " + Hex(c.data) : c.select);
    // The key applet is selected only for its two reads, then the main applet is selected again so
    // that later commands reach it. The reads differ in the tag, 81 and 82.
    const std::vector<std::string> expected = {
        "select " + Hex(cci::kAppletAid), "C0E60000 ",
        "select " + Hex(cci::kKeyAppletAid), "C0CA0104 C0020300E8028100", "C0CA0104 C0020300E8028200",
        "select " + Hex(cci::kAppletAid)};
    EXPECT_EQ(expected, trace);
    EXPECT_EQ(0u, edge.applet.Locks);
    EXPECT_EQ(0, CardKeyEvents());
}

TEST(AppletEdge, ByNameTheAppletIsSelectedByItsName) {
    TestEdge edge("0106", cci::etAppletByName);
    edge.Initialize();
    EXPECT_EQ("select " + Hex(cci::kAppletName), edge.applet.Log.front().select);
}

// A card key that cannot be read never lets a secure command go plain.
TEST(AppletEdge, WithoutTheCardKeySecureCommandsAreRefusedAndReported) {
    // Initialize() does not fail over an unreadable key; it leaves the edge without one and writes
    // a single event.
    auto edge = Initialized("0107", false);
    EXPECT_FALSE(edge->CardKeyLoaded());
    EXPECT_FALSE(edge->SupportsSecretKeys());
    EXPECT_EQ(1, CardKeyEvents());

    cci::CPinHandle pin = edge->MakePin(0);
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { pin->Verify(Secure(scu::AsBlob("1234"))); }));
    cci::CRsaPrivateKeyValue key;
    // All five parts are filled, since an incomplete key would be refused as ccInvalidArgument
    // before the missing card key mattered.
    key.Prime1 = key.Prime2 = key.Exponent1 = key.Exponent2 = key.Coefficient = scu::SecureBytes(32, 1);
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { edge->WritePrivateKey(key, 0); }));
    // Looks at the instruction alone, so neither a plain nor a secure form of the command was
    // sent.
    EXPECT_TRUE(edge->applet.WithIns(0x20).empty());
    EXPECT_TRUE(edge->applet.WithIns(0xE8).empty());
}

TEST(AppletEdge, BeforeTheSecureChannelPinsGoPlain) {
    auto edge = Initialized("0106");
    cci::CPinHandle pin = edge->MakePin(0);
    pin->Verify(Secure(scu::AsBlob("1234")));
    ASSERT_EQ(1u, edge->applet.WithIns(0x20).size());
    // Version 0106 sends the PIN as it is, with class C0 and no length byte.
    const auto& verify = *edge->applet.WithIns(0x20)[0];
    EXPECT_EQ("C0200001", Hex({verify.cla, verify.ins, verify.p1, verify.p2}));
    EXPECT_EQ(scu::AsBlob("1234"), verify.data);
}

TEST(AppletEdge, TheSameFileIsSelectedOnceWhileTheMarkerStays) {
    auto edge = Initialized("0106");
    edge->SelectFile(0x30);
    edge->SelectFile(0x30);
    ASSERT_EQ(1u, edge->applet.WithIns(0xA4).size());
    EXPECT_EQ(scu::BlobFromHexString("0030"), edge->applet.WithIns(0xA4)[0]->data);

    // Another application was selected behind the edge's back: the applet
    // and then the file are selected again before the next command.
    edge->applet.SelectAid(scu::BlobFromHexString("A000000001"));
    edge->applet.Handlers[0xB0] = [](const scripted::Command& c) { return Reply{scu::Blob(c.le, 0)}; };
    edge->ReadBinary(0, 4);
    // The read itself triggered the second selection; the caller did nothing to restore the file.
    EXPECT_EQ(2u, edge->applet.WithIns(0xA4).size());
    // Headers() leaves out selections by AID, so entry 0 is the first file selection, 1 the
    // repeated one and 2 the read. The number after the header is the count of bytes sent.
    EXPECT_EQ("C0A40000 2", edge->applet.Headers().at(1));
    EXPECT_EQ("C0B00000 0", edge->applet.Headers().at(2));

    // The first lock makes the edge forget its current file, so even the same file is selected
    // again.
    edge->OnFirstLock();
    edge->SelectFile(0x30);
    EXPECT_EQ(3u, edge->applet.WithIns(0xA4).size());
}

TEST(AppletEdge, ChunkSizes) {
    auto edge = Initialized("0106");
    edge->applet.Handlers[0xB0] = [](const scripted::Command& c) { return Reply{scu::Blob(c.le, 0xAB)}; };
    edge->applet.Handlers[0xF4] = [](const scripted::Command& c) { return Reply{scu::Blob(c.le, 0x5A)}; };

    // 300 bytes are read as 255 and 45. P1 and P2 carry the offset, so the second read starts at
    // 0010 + 00FF = 010F.
    EXPECT_EQ(scu::Blob(300, 0xAB), edge->ReadBinary(0x10, 300));
    // Writes are cut the same way: 255 bytes at 0100 and 45 at 01FF.
    edge->WriteBinary(0x100, Counting(300));
    // Random bytes come at most 64 at a time, here 64 and 36.
    EXPECT_EQ(100u, edge->GenerateRandom(100).size());

    const std::vector<std::string> expected = {"C0B00010 0", "C0B0010F 0", "C0D60100 255", "C0D601FF 45",
                                               "C0F40000 0", "C0F40000 0"};
    EXPECT_EQ(expected, edge->applet.Headers());
    // Reads send no data, so their headers all end in 0 and the requested lengths have to be
    // checked apart.
    EXPECT_EQ(255u, edge->applet.WithIns(0xB0)[0]->le);
    EXPECT_EQ(45u, edge->applet.WithIns(0xB0)[1]->le);
    EXPECT_EQ(64u, edge->applet.WithIns(0xF4)[0]->le);
    EXPECT_EQ(36u, edge->applet.WithIns(0xF4)[1]->le);
    // The marker moves once for the whole write, not once for each command.
    EXPECT_EQ(1u, edge->applet.Marker(iop::mtContent).Value());
}

TEST(AppletEdge, AReadAnsweredShortIsRefused) {
    auto edge = Initialized("0106");
    // One byte fewer than asked, 41 for 42. The edge throws rather than return the shorter data.
    edge->applet.Handlers[0xB0] = [](const scripted::Command& c) { return Reply{scu::Blob(c.le - 1, 0xAB)}; };

    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { edge->ReadBinary(0, 42); }));
}

TEST(AppletEdge, PrivateKeyInputGoesReversedInPartsOf128) {
    auto edge = Initialized("0106");
    edge->applet.Handlers[0x88] = [](const scripted::Command& c) { return Reply{Counting(c.le)}; };
    const scu::Blob input = Counting(256);

    scu::SecureBytes result = edge->PrivateKeyOperation(4, 5, Secure(input));

    const auto parts = edge->applet.WithIns(0x88);
    ASSERT_EQ(2u, parts.size());
    // P1 is the second argument and P2 the first, the other way round from the signing command 8A.
    // The first part adds 80 to P1, 05 becoming 85, and the last part does not.
    EXPECT_EQ("C0888504 128", edge->applet.Headers()[0]);
    EXPECT_EQ("C0880504 128", edge->applet.Headers()[1]);
    // The whole input is reversed before it is cut, so the first part holds the last 128 bytes of
    // the input.
    EXPECT_EQ(scu::Reversed(input), parts[0]->data + parts[1]->data);
    // Only the last part asks for a reply, which then comes as all 256 bytes.
    EXPECT_EQ(0u, parts[0]->le);
    EXPECT_EQ(256u, parts[1]->le);
    EXPECT_EQ(scu::Reversed(Counting(256)), scu::Blob(result.data(), result.size()));

    edge->applet.ClearLog();
    // Key kind 3 takes exactly 128 bytes; a wrong length is refused before any command goes out.
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { edge->PrivateKeyOperation(3, 0, Secure(Counting(127))); }));
    EXPECT_TRUE(edge->applet.Log.empty());
}

TEST(AppletEdge, SignPadsOnTheHostOnlyOnTheFirstApplet) {
    const scu::Blob digest = Counting(35);
    {
        auto edge = Initialized("0101");
        edge->applet.Handlers[0x8A] = [](const scripted::Command& c) { return Reply{Counting(c.le)}; };
        EXPECT_EQ(scu::Reversed(Counting(128)), edge->Sign(3, 2, digest));
        ASSERT_EQ(1u, edge->applet.WithIns(0x8A).size());
        EXPECT_EQ("C08A0302 35", edge->applet.Headers()[0]);
        // From 0101 on the bare digest is sent, reversed, and the applet returns the full
        // signature block.
        EXPECT_EQ(scu::Reversed(digest), edge->applet.WithIns(0x8A)[0]->data);
        // A key of kind 1 has 64 bytes, so 65 cannot fit.
        EXPECT_EQ(cci::ccBadLength, CauseOf([&] { edge->Sign(1, 0, Counting(65)); }));
    }
    auto edge = Initialized("0100");
    edge->applet.Handlers[0x88] = [](const scripted::Command& c) { return Reply{Counting(c.le)}; };
    edge->Sign(1, 2, digest);
    ASSERT_EQ(1u, edge->applet.WithIns(0x88).size());
    // The first applet gets a full 64-byte block through the raw operation 88, with the padding
    // already in place.
    const scu::Blob sent = edge->applet.WithIns(0x88)[0]->data;
    // Big-endian on the card: 00 01 FF .. FF 00 digest.
    EXPECT_EQ(scu::BlobFromHexString("0001FF"), sent.substr(0, 3));
    // The digest fills the end of the block from byte 29, leaving 26 bytes of FF between 00 01 and
    // the closing 00.
    EXPECT_EQ(scu::Reversed(digest), sent.substr(64 - 35));
    // The padding needs at least 11 bytes, so a 64-byte key takes a digest of 53 at most.
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { edge->Sign(1, 0, Counting(54)); }));
}

TEST(AppletEdge, KeySlotAllocationFlags) {
    // In the first byte, bit 04 follows sign and bit 02 follows decipher. Consent shows as bit 80
    // in the 0103 row, but not in the 0101 row that asks for it. The second byte is the access,
    // with 3 sent as 02.
    const struct {
        const char* version;
        int zone, access;
        bool consent, decipher, sign;
        const char* data;
    } cases[] = {
        {"0101", 1, 0, false, true, true, "0700010000000000"},
        {"0101", 2, 1, true, false, true, "0401060000000000"},
        {"0103", 3, 3, true, true, false, "8302040000000000"},
        {"0103", 4, 1, false, false, false, "0101040000000000"},
    };
    for (const auto& c : cases) {
        auto edge = Initialized(c.version);
        // The reply byte is the number of the allocated slot, which the call returns.
        edge->applet.Handlers[0x3A] = [](const scripted::Command&) { return Reply{{0x07}}; };
        EXPECT_EQ(7, edge->AllocateKeySlot(3, c.zone, c.access, c.consent, c.decipher, c.sign));
        ASSERT_EQ(1u, edge->applet.WithIns(0x3A).size());
        EXPECT_EQ(c.data, Hex(edge->applet.WithIns(0x3A)[0]->data)) << c.version << " zone " << c.zone;
        EXPECT_EQ("C03A0300 8", edge->applet.Headers()[0]);
    }
    auto edge = Initialized("0103");
    // Access 2 has no code on the card and zones end at 4; the two mistakes give different causes.
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { edge->AllocateKeySlot(3, 2, 2, true, true, true); }));
    EXPECT_EQ(cci::ccBadObjectKind, CauseOf([&] { edge->AllocateKeySlot(3, 5, 1, true, true, true); }));
    edge->FreeKeySlot(3, 7);
    // The exact list also shows that the two refused allocations sent nothing.
    EXPECT_EQ((std::vector<std::string>{"C03C0307 1"}), edge->applet.Headers());
}

TEST(AppletEdge, TheFirstAppletKeepsKeySlotsInTheHeader) {
    auto edge = Initialized("0100");
    // The slot bitmap sits at byte 42, and one byte is enough for the two slots set up below.
    scu::Blob header(42 + 1 + 64, 0);
    header[3] = cci::CEdgeCardHeader::kFormat;
    header[8] = 64;
    header[20 + 2] = 2; // public slots of size 2
    header[21 + 2] = 2; // private slots of size 2
    // The file has to exist before the header is built over it and read.
    edge->headerEdge.Files[cci::CEdgeCardHeader::kFileId] = header;
    edge->header = std::make_unique<cci::CEdgeCardHeader>(edge->headerEdge);
    edge->header->Read();

    EXPECT_EQ(0, edge->AllocateKeySlot(2, 2, 1, false, true, true));
    EXPECT_EQ(1, edge->AllocateKeySlot(2, 2, 1, false, true, true));
    EXPECT_EQ(cci::ccNoKeySlot, CauseOf([&] { edge->AllocateKeySlot(2, 2, 1, false, true, true); }));
    edge->FreeKeySlot(2, 0);
    // Both slots set bits 01 and 02; freeing slot 0 clears the first, so 03 becomes 02.
    EXPECT_EQ(0x02, edge->headerEdge.Files[cci::CEdgeCardHeader::kFileId][42]);
    // Zone 2 with access 1 was accepted above. Changing either one alone is refused.
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { edge->AllocateKeySlot(2, 1, 1, false, true, true); }));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { edge->AllocateKeySlot(2, 2, 0, false, true, true); }));
    EXPECT_TRUE(edge->applet.Log.empty());
}

TEST(AppletEdge, GenerateKeyPairSendsTheExponentBigEndian) {
    auto edge = Initialized("0107");
    edge->applet.Handlers[0xD2] = [](const scripted::Command& c) { return Reply{Counting(c.le)}; };
    // 010001 reads the same in both directions, so the order shows only in the zero added in front
    // to fill four bytes.
    cci::CRsaPublicKeyValue value = edge->GenerateKeyPair(scu::Blob{0x01, 0x00, 0x01}, 4, 1, true);
    EXPECT_EQ(scu::Reversed(Counting(64)), value.Modulus);
    EXPECT_EQ((scu::Blob{0x01, 0x00, 0x01}), value.PublicExponent);
    ASSERT_EQ(1u, edge->applet.WithIns(0xD2).size());
    EXPECT_EQ("C0D20104 4", edge->applet.Headers()[0]);
    EXPECT_EQ("00010001", Hex(edge->applet.WithIns(0xD2)[0]->data));
    EXPECT_EQ(1u, edge->applet.Marker(iop::mtContent).Value());
    // Five bytes do not fit the four-byte exponent field.
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { edge->GenerateKeyPair(scu::Blob(5, 1), 4, 1, true); }));
}

TEST(AppletEdge, WritePrivateKeySendsTheCrtPartsUnderTheChannel) {
    auto edge = Initialized("0107");
    cci::CRsaPrivateKeyValue key;
    // Each part has its own filler, so a swapped order would show. The coefficient counts upwards
    // to show that parts are reversed as well.
    key.Prime1 = Secure(scu::Blob(64, 0x11));
    key.Prime2 = Secure(scu::Blob(64, 0x22));
    key.Exponent1 = Secure(scu::Blob(64, 0x33));
    key.Exponent2 = Secure(scu::Blob(64, 0x44));
    key.Coefficient = Secure(Counting(64));
    edge->WritePrivateKey(key, 6);

    std::vector<std::string> plain;
    for (const auto& c : edge->applet.Log)
        if (c.select.empty() && c.ins != 0x84 && c.ins != 0x70)
            plain.push_back(Hex({c.ins, c.p1, c.p2}) + " " + Hex(c.plain));
    // E8 opens the write, with P1 03 for 64-byte primes and P2 as the slot. The coefficient goes
    // before the two exponents, and an EA with a single 00 closes the sequence.
    const std::vector<std::string> expected = {
        "E80306 01000000",
        "EA0000 " + Hex(scu::Blob(64, 0x11)),
        "EA0000 " + Hex(scu::Blob(64, 0x22)),
        "EA0000 " + Hex(scu::Reversed(Counting(64))),
        "EA0000 " + Hex(scu::Blob(64, 0x33)),
        "EA0000 " + Hex(scu::Blob(64, 0x44)),
        "EA0000 00"};
    EXPECT_EQ(expected, plain);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { edge->WritePrivateKey(cci::CRsaPrivateKeyValue(), 6); }));
}

TEST(AppletEdge, CardStatusWordsBecomeCauses) {
    auto edge = Initialized("0107");
    edge->applet.Handlers[0x3C] = [](const scripted::Command&) { return Reply{{}, 0x6A88}; };
    edge->applet.Handlers[0x12] = [](const scripted::Command&) { return Reply{{}, 0x6A82}; };
    // 6A88 is turned into a cause of the library, while 6A82 below passes through as the card's
    // own exception with its status.
    EXPECT_EQ(cci::ccKeyNotFound, CauseOf([&] { edge->FreeKeySlot(3, 1); }));
    try {
        edge->FileSize(0x31);
        // Without this line a call that returned normally would let the test pass.
        ADD_FAILURE() << "no card exception";
    } catch (const iop::CSmartCard::Exception& e) {
        EXPECT_EQ(0x6A82, e.Status());
    }
}

TEST(AppletEdge, SecretKeyObjects) {
    auto edge = Initialized("0107");
    // The first step, P2 00, answers with the new key's reference; the later step answers with
    // success and no data.
    edge->applet.Handlers[0xDA] = [](const scripted::Command& c) {
        return c.p2 == 0x00 ? Reply{{0x4B, 0x01}} : Reply{};
    };
    edge->applet.Handlers[0xCA] = [](const scripted::Command& c) {
        return Reply{c.plain.substr(c.plain.size() - 2) == scu::Blob{0x81, 0x00} ? Counting(64)
                                                                                  : scu::Blob{0x01, 0x00, 0x01}};
    };

    EXPECT_EQ((scu::Blob{0x4B, 0x01}), edge->GenerateSecretKey(34));
    std::vector<std::string> plain;
    for (const auto* c : edge->applet.WithIns(0xDA))
        plain.push_back(Hex({c->ins, c->p1, c->p2}) + " " + Hex(c->plain));
    // The size 34 is hex 22 and goes out with 40 added, as 62. The second command names the key
    // just returned, 4B01, behind tag C0 and its length.
    EXPECT_EQ((std::vector<std::string>{"DA0100 E0038001" "62", "DA0103 C0024B01"}), plain);

    edge->applet.ClearLog();
    cci::CRsaPublicKeyValue value = edge->UnwrapPrivateKey(scu::Blob(300, 0xEE), 1, 2, 9, {0x4B, 0x01}, 4, {});
    EXPECT_EQ(scu::Reversed(Counting(64)), value.Modulus);
    EXPECT_EQ((scu::Blob{0x01, 0x00, 0x01}), value.PublicExponent);
    const auto write = edge->applet.WithIns(0xDA);
    ASSERT_EQ(2u, write.size()); // 239 + the rest
    // The object is cut without regard to its tags, so the parts are joined before comparing. C0
    // names kind 2 and slot 9, E1 holds 4 + 3 = 7 bytes, and C2 carries 300 bytes with the long
    // length form 82 012C.
    EXPECT_EQ("C0020209" "E1078002" "4B01" "820111" "C282012C" + Hex(scu::Blob(300, 0xEE)),
              Hex(write[0]->plain + write[1]->plain));
    // After the unwrap the public half is read back from the card, the modulus under 81 and the
    // exponent under 82.
    const auto reads = edge->applet.WithIns(0xCA);
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ("C0020209E8028100", Hex(reads[0]->plain));
    EXPECT_EQ("C0020209E8028200", Hex(reads[1]->plain));

    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { edge->UnwrapPrivateKey({1}, 3, 2, 9, {1}, 4, {}); }));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { edge->SecretKeyCrypt(true, {1}, {2}, 1, {}); }));
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { edge->SecretKeyCrypt(false, scu::Blob(250, 1), {2}, 1, {}); }));
}

TEST(AppletEdge, UnsupportedOperations) {
    auto edge = Initialized("0107");
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { edge->ClearPrivateKey(1, 0); }));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { edge->SignEx(1, 0, {1}, {}); }));
    EXPECT_EQ(cci::ccNotSupported,
              CauseOf([&] { edge->PrivateKeyOperationEx(1, 0, scu::SecureBytes(64), {}); }));
    // MakePin() returns a raw pointer, so the delete frees the pin in case none of the expected
    // refusal happens.
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { delete edge->MakePin(3); }));
    EXPECT_TRUE(edge->ContainersAvailable());
}

} // namespace
