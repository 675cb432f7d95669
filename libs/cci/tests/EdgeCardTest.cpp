/*
 * Exercises CEdgeCard from two sides. The fixture tests run a card over an in-memory edge, change
 * its files directly and check what the card answers, writes or keeps in memory; Make sets up card
 * and edge and is called again where a test needs another type or header. The EdgeCardProbe tests
 * connect to simulated smart cards instead and check which edge type is recognised. The order of
 * calls matters in several tests, because an opened object store keeps its loaded header and a
 * zone that failed to open stays unusable, even after ClearCache.
 */
#include "cci/EdgeCard.h"

#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/EdgeObjects.h"
#include "cci/EdgeSecretKey.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "Causes.h"
#include "FakeEdgeCard.h"

#include "cardsim/AppletCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

using cci::CEdgeCard;
using scu::Blob;

namespace {

// An edge that also keeps secret keys: references are 'k' and a number.
class SecretKeyEdge : public fake::MemoryEdge {
public:
    using MemoryEdge::MemoryEdge;

    bool SupportsSecretKeys() override { return true; }
    Blob GenerateSecretKey(int kind) override { return Blob{'k', static_cast<unsigned char>(kind)}; }
    Blob ImportSecretKey(const cci::CRsaPublicKeyValue& key) override {
        return Blob{'k', static_cast<unsigned char>(key.Modulus.size())};
    }
    // The answer joins both references, the mode and the iv in that order, so a test can read back
    // what the card passed on. The leading flag is not part of it.
    Blob SecretKeyCrypt(bool, const Blob& handle, const Blob& otherHandle, int mode, const Blob& iv) override {
        return handle + otherHandle + Blob(1, static_cast<unsigned char>(mode)) + iv;
    }
    // The attempt is recorded before the failure is raised, so failed releases count in Released
    // too.
    void ReleaseSecretKey(const Blob& handle) override {
        Released.push_back(handle);
        if (ReleaseFailure)
            throw cci::Exception(*ReleaseFailure);
    }

    std::vector<Blob> Released;
    std::optional<cci::CauseCode> ReleaseFailure;
};

struct EdgeCard : ::testing::Test, fake::EdgeCard<SecretKeyEdge> {
    void SetUp() override { Make(cci::etAppletByAid); }
    Blob& Zone(int zone) { return ZoneFile(zone); }
    Blob& Header() { return HeaderBytes(); }
};

constexpr auto MakeTestEdge = fake::EdgeCard<SecretKeyEdge>::MakeEdge;
using fake::HeaderFile;

TEST_F(EdgeCard, EdgeTypesOutsideOneToSevenAreRefused) {
    for (int type : {0, 8})
        EXPECT_EQ(cci::ccNoCardFormat, CauseOf([&] { CEdgeCard("Reader", nullptr, type, MakeTestEdge); }))
            << type;
    CEdgeCard gscis("Reader", nullptr, 7, MakeTestEdge);
    EXPECT_EQ(7, gscis.Type());
}

TEST_F(EdgeCard, HeaderFlagsSlotsAndFormat) {
    EXPECT_TRUE(card->IsCapiEnabled());
    EXPECT_TRUE(card->IsPkcs11Enabled());
    EXPECT_FALSE(card->HeaderFlag2());
    EXPECT_FALSE(card->ChangesNeedLogin());
    EXPECT_TRUE(card->IsKeyGenerationEnabled());
    EXPECT_EQ(2, card->FormatVersion());
    EXPECT_EQ(9u, card->KeySlotCount(3));
    EXPECT_EQ(0u, card->KeySlotCount(1));

    Blob other = HeaderFile();
    // 0x0C sets bits 2 and 3 and clears the rest, so the four answers below are the opposite of
    // those for the default header.
    other[5] = 0x0C;
    Make(cci::etFileSystem, other);
    EXPECT_FALSE(card->IsCapiEnabled());
    EXPECT_TRUE(card->HeaderFlag2());
    EXPECT_TRUE(card->ChangesNeedLogin());
    EXPECT_FALSE(card->IsKeyGenerationEnabled());
}

TEST_F(EdgeCard, AnotherFormatByteFailsInitialize) {
    Blob header = HeaderFile();
    header[3] = 3;
    EXPECT_EQ(cci::ccUnrecognizedCard, CauseOf([&] { Make(cci::etAppletByAid, header); }));
}

TEST_F(EdgeCard, CompressionDefaultFollowsTheEdgeAndRevision) {
    // Revision 1 means gzip on a file system card but zlib on an etGscis7 one, so the revision
    // alone does not decide. The format is 2 in each row because another format would not get past
    // Make.
    const struct {
        int type;
        unsigned char format, revision;
        int method;
    } cases[] = {
        {cci::etFileSystem, 2, 1, cci::cmGzip}, {cci::etAppletByName, 2, 2, cci::cmZlib},
        {cci::etAppletByAid, 2, 3, cci::cmZlib}, {cci::etGscis, 2, 0, cci::cmZlib},
        {cci::etGscis7, 2, 1, cci::cmZlib},
    };
    for (const auto& c : cases) {
        Blob header = HeaderFile();
        header[3] = c.format;
        header[4] = c.revision;
        Make(c.type, header);
        EXPECT_EQ(c.method, card->DefaultCompression()) << c.type << " revision " << int(c.revision);
    }
}

TEST_F(EdgeCard, ZonesOutsideTheCardAndMissingZoneFiles) {
    // Zones run from 1 to 4. ObjectStore raises a cause for the numbers next to that range, while
    // FreeSpace answers 0 bytes for a zone that does not exist.
    EXPECT_EQ(cci::ccBadObjectKind, CauseOf([&] { card->ObjectStore(0); }));
    EXPECT_EQ(cci::ccBadObjectKind, CauseOf([&] { card->ObjectStore(5); }));
    EXPECT_EQ(0u, card->FreeSpace(5));

    Blob zone2 = Zone(2);
    edge->Files.erase(0x31);
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->ObjectStore(2); }));
    edge->Files[0x31] = zone2; // a zone that failed once stays unusable
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->ObjectStore(2); }));
    EXPECT_EQ(0u, card->FreeSpace(2));
    EXPECT_EQ(0u, card->TotalSpace(2));
    // ClearCache does not lift the mark of a failed zone: the file is back, yet zone 2 still has
    // no space and lists no certificates.
    card->ClearCache();
    EXPECT_EQ(0u, card->FreeSpace(2));
    EXPECT_TRUE(card->Certificates(2).empty());

    EXPECT_EQ(200u - 10 - 5, card->TotalSpace(1));
    EXPECT_EQ(card->TotalSpace(1), card->FreeSpace(1));
}

TEST_F(EdgeCard, WriteProtectedWhenZonesOneAndTwoHoldNothing) {
    EXPECT_FALSE(card->IsWriteProtected());
    // A new card is made before each removal, so that nothing loaded by the previous check can
    // answer for the missing file. One usable zone of the two, here zone 2, is enough for the card
    // not to be write-protected.
    Make(cci::etAppletByAid);
    edge->Files.erase(0x30);
    EXPECT_FALSE(card->IsWriteProtected());
    Make(cci::etAppletByAid);
    edge->Files.erase(0x30);
    edge->Files.erase(0x31);
    EXPECT_TRUE(card->IsWriteProtected());
}

TEST_F(EdgeCard, ClearCacheRereadsTheHeaderAndDropsTheStoresOfZonesOneAndTwo) {
    EXPECT_EQ("card", card->Label());
    // The four stores are opened first, so that each has a loaded header before the files change
    // underneath.
    for (int zone = 1; zone <= 4; ++zone)
        card->ObjectStore(zone);
    Header()[5] = 0;
    Header().replace(45, 4, scu::AsBlob("new!"));
    for (int zone : {1, 3})
        Zone(zone)[0] = 7; // a default container written behind the card's back
    EXPECT_TRUE(card->IsCapiEnabled());
    EXPECT_EQ("card", card->Label());

    card->ClearCache();
    EXPECT_FALSE(card->IsCapiEnabled());
    EXPECT_EQ("new!", card->Label());
    EXPECT_EQ(7, card->ObjectStore(1).DefaultContainer());
    // Zone 3 keeps its store over ClearCache: its file now says 7, but the loaded 0 is still
    // answered.
    EXPECT_EQ(0, card->ObjectStore(3).DefaultContainer());
}

TEST_F(EdgeCard, LabelIsCachedAndWrittenWithinItsArea) {
    EXPECT_EQ(cci::ccLabelTooLong, CauseOf([&] { card->SetLabel("12345678"); }));
    EXPECT_EQ("card", card->Label());
    card->SetLabel("1234567");
    EXPECT_EQ(scu::AsBlob("1234567") + Blob(1, 0), Header().substr(45, 8));
    unsigned int writes = edge->Writes;
    EXPECT_EQ("1234567", card->Label());
    EXPECT_EQ(writes, edge->Writes);
}

// A container of the native card as the card sees it: its record and zone.
class RecordContainer : public cci::CContainer, public cci::CEdgeRecordObject {
public:
    // The zone goes to the base class and the record number is kept here. SetDefaultContainer
    // needs just these two, so the other overrides do nothing or answer empty values.
    RecordContainer(const cci::CCardHandle& card, int zone, std::uint8_t record)
        : CContainer(card, zone), m_record(record) {}
    std::uint8_t RecordHandle() const override { return m_record; }
    std::string Name() override { return {}; }
    void SetName(const std::string&) override {}
    void DoDelete() override {}
    bool IsEqual(cci::CContainer&) override { return false; }

private:
    std::uint8_t m_record;
};

// The default container is byte 0 of zones 1 and 3, and setting one resets the other. Record 4 in
// zone 1 gives 4 and 0; record 9 in zone 3 then gives 0 and 9.
TEST_F(EdgeCard, DefaultContainerOfOneZoneClearsTheOther) {
    card->SetDefaultContainer(cci::CContainerHandle(new RecordContainer(handle, 1, 4)));
    EXPECT_EQ(4, Zone(1)[0]);
    EXPECT_EQ(0, Zone(3)[0]);
    card->SetDefaultContainer(cci::CContainerHandle(new RecordContainer(handle, 3, 9)));
    EXPECT_EQ(0, Zone(1)[0]);
    EXPECT_EQ(9, Zone(3)[0]);

    unsigned int writes = edge->Writes;
    card->SetDefaultContainer(cci::CContainerHandle(new RecordContainer(handle, 3, 9)));
    EXPECT_EQ(writes, edge->Writes); // nothing differs

    edge->Files.erase(0x30); // an unusable zone counts as 0
    card->SetDefaultContainer(cci::CContainerHandle());
    EXPECT_EQ(0, Zone(3)[0]);
    EXPECT_EQ(writes + 1, edge->Writes);
    EXPECT_FALSE(card->DefaultContainer());
}

TEST_F(EdgeCard, EraseOverwritesAndFreesEverySlotAndFormatsTheZones) {
    cci::CEdgeObjectStore(*edge, 1).CreateRecord(cci::rkCertificate, 10);
    Zone(3)[0] = 5;
    card->Erase();
    std::vector<std::pair<std::uint32_t, std::uint8_t>> written;
    std::vector<std::pair<int, std::uint8_t>> freed;
    // The first list pairs the key length in bytes with the slot, the second the size index with
    // the slot. Vectors compare in order, so slots 0 to 8 of size 3 must come before the slot of
    // size 4.
    for (std::uint8_t slot = 0; slot < 9; ++slot) {
        written.emplace_back(128, slot);
        freed.emplace_back(3, slot);
    }
    written.emplace_back(256, 0);
    freed.emplace_back(4, 0);
    EXPECT_EQ(written, edge->WrittenKeys);
    EXPECT_EQ(freed, edge->FreedSlots);
    for (int zone = 1; zone <= 4; ++zone) {
        EXPECT_EQ(Blob(10, 0), Zone(zone).substr(0, 10)) << zone;
        EXPECT_EQ(card->TotalSpace(zone), card->FreeSpace(zone)) << zone;
    }
}

TEST_F(EdgeCard, EraseOnGscisEdgesClearsKeysAndSkipsWhatFails) {
    Make(cci::etGscis);
    edge->Files.erase(0x32);
    card->Erase();
    // On this edge keys are cleared instead of overwritten, for 9 slots of size 3 and 1 of size 4.
    // Zone 3 has no file, and zone 4 after it must still be formatted.
    EXPECT_TRUE(edge->WrittenKeys.empty());
    EXPECT_EQ(10u, edge->ClearedSlots.size());
    EXPECT_EQ(10u, edge->FreedSlots.size());
    EXPECT_EQ(Blob(10, 0), Zone(4).substr(0, 10));
}

TEST_F(EdgeCard, Capabilities) {
    using cci::coNone, cci::coRsaPrivateKey, cci::coRsaKeyGeneration, cci::coRandom, cci::coSecretKeys;
    // The first argument is the key size index. Private key operations need a slot of that size
    // and random numbers do not. Secret keys cannot be asked for by size, which is an invalid
    // argument, although the card as a whole supports them.
    EXPECT_FALSE(card->IsKeyOperationSupported(3, coNone));
    EXPECT_TRUE(card->IsKeyOperationSupported(3, coRsaPrivateKey));
    EXPECT_TRUE(card->IsKeyOperationSupported(4, coRsaKeyGeneration)); // no public slot needed
    EXPECT_FALSE(card->IsKeyOperationSupported(1, coRsaPrivateKey));   // no slots
    EXPECT_FALSE(card->IsKeyOperationSupported(5, coRsaPrivateKey));
    EXPECT_TRUE(card->IsKeyOperationSupported(1, coRandom));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { card->IsKeyOperationSupported(3, coSecretKeys); }));
    EXPECT_TRUE(card->IsOperationSupported(coRsaPrivateKey));
    EXPECT_TRUE(card->IsOperationSupported(coRsaKeyGeneration));
    EXPECT_FALSE(card->IsOperationSupported(coNone));
    EXPECT_TRUE(card->IsOperationSupported(coRandom));
    EXPECT_TRUE(card->IsOperationSupported(coSecretKeys));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { card->IsOperationSupported(5); }));

    Blob header = HeaderFile();
    header[5] = 0x03; // on-card generation disabled
    Make(cci::etAppletByAid, header);
    EXPECT_FALSE(card->IsOperationSupported(coRsaKeyGeneration));
    EXPECT_TRUE(card->IsOperationSupported(coRsaPrivateKey));
}

TEST_F(EdgeCard, PinsOfTheEdgeAndTheEdgeOperations) {
    // On this card 3 and -1 are refused by range, while 2 passes that check and gets its cause
    // from the edge.
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { card->Pin(3); }));
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { card->Pin(-1); }));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->Pin(2); })); // the edge's MakePin
    card->Logout();
    EXPECT_EQ(1u, edge->Logouts);
    EXPECT_EQ(Blob(3, 0x5A), card->GenerateRandom(3));
}

TEST_F(EdgeCard, SecretKeysCarryTheEdgeReference) {
    cci::CSecretKeyHandle des = card->GenerateSecretKey(34);
    cci::CSecretKeyHandle other = card->GenerateSecretKey(33);
    EXPECT_EQ(34, des->Kind());
    EXPECT_EQ((Blob{'k', 34, 'k', 33, 5, 'i'}), des->Crypt(false, other, 5, Blob{'i'}));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { des->Crypt(true, other, 5, {}); }));
    // A second key of kind 34 gets the same reference bytes from the fake edge and therefore
    // equals the first.
    EXPECT_TRUE(des->IsEqual(*card->GenerateSecretKey(34)));
    EXPECT_FALSE(des->IsEqual(*other));

    cci::CRsaPublicKeyValue rsa;
    // An empty modulus and one of 65 bytes are refused. 64 bytes are accepted and give a key of
    // kind 1, which does not support Crypt.
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { card->ImportSecretKey(rsa); }));
    rsa.Modulus = Blob(64, 0xC3);
    rsa.PublicExponent = Blob{1, 0, 1};
    cci::CSecretKeyHandle imported = card->ImportSecretKey(rsa);
    EXPECT_EQ(1, imported->Kind());
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { imported->Crypt(false, {}, 0, {}); }));
    rsa.Modulus = Blob(65, 0xC3);
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { card->ImportSecretKey(rsa); }));
}

TEST_F(EdgeCard, SecretKeysAreReleasedOnceEvenWhenTheCardLostThem) {
    cci::CSecretKeyHandle key = card->GenerateSecretKey(35);
    // A key the card no longer has counts as released: the cause is swallowed and the second
    // Release sends nothing, which leaves one entry.
    edge->ReleaseFailure = cci::ccKeyNotFound;
    key->Release();
    key->Release();
    EXPECT_EQ((std::vector<Blob>{Blob{'k', 35}}), edge->Released);
    key = nullptr; // released already: nothing more reaches the edge
    EXPECT_EQ(1u, edge->Released.size());

    edge->ReleaseFailure = cci::ccBadCommand;
    key = card->GenerateSecretKey(33);
    // This cause is passed on and the key still counts as unreleased, so the destructor makes a
    // second attempt: 1 entry from before and 2 new ones give 3.
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { key->Release(); }));
    key = nullptr; // the destructor tries once more and swallows the error
    EXPECT_EQ(3u, edge->Released.size());
}

TEST_F(EdgeCard, ListsAnswerEmptyWhenRecordsCannotBeOpened) {
    EXPECT_TRUE(card->Containers(2).empty());
    EXPECT_TRUE(card->Containers(4).empty());
    // The list is empty for zone 7 too, which lies outside 1 to 4, whereas ObjectStore raises a
    // cause for such zones.
    EXPECT_TRUE(card->PublicKeys(7).empty());
    EXPECT_EQ(0u, card->LockCount());
}

// The native format's factory over simulated cards.
TEST(EdgeCardProbe, CardsWithoutAnEdgeAreLeftToTheOtherFormats) {
    std::unique_ptr<iop::CSmartCard> smartCard = iop::testing::ConnectFileSystemCard(cardsim::CFileSystemCard());
    // Make gets the caller's pointer by reference. When it answers null, the connection has to
    // stay with the caller, who needs it to try the next format.
    EXPECT_EQ(nullptr, CEdgeCard::Make("Reader", smartCard));
    EXPECT_NE(nullptr, smartCard);
}

// The simulator's personalised applet cards of every version.
TEST(EdgeCardProbe, AppletCardsAnswerByAidOrByName) {
    for (std::uint16_t version : {0x0100, 0x0101, 0x0103, 0x0107}) {
        for (bool byAid : {true, false}) {
            // The version is printed in decimal, 0x0100 as 256, and together with the suffix gives
            // each of the 8 cards a reader name of its own.
            std::string reader = "Applet " + std::to_string(version) + (byAid ? " AID" : " name");
            iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(version, byAid), reader);
            std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(reader, false);
            EXPECT_EQ(byAid ? cci::etAppletByAid : cci::etAppletByName, CEdgeCard::Probe(*smartCard)) << reader;
        }
    }
}

// Cards whose answers stop part way through the probe: every failing
// selection counts as absent.
TEST(EdgeCardProbe, SelectionsThatFailOddlyCountAsAbsent) {
    const scu::Blob gscis = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
    const scu::Blob gscisSecond = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xA0, 0x00};
    // Puts one DF per AID below 3F00, with the ids 5F01, 5F02 and so on, so a card has just the
    // applications listed.
    auto withApplications = [](std::initializer_list<scu::Blob> aids) {
        cardsim::CFileSystemCard card;
        int id = 0x5F01;
        for (const scu::Blob& aid : aids) {
            char path[16];
            std::snprintf(path, sizeof path, "3F00/%04X", id++);
            card.AddDf(path, cardsim::Bytes(aid.begin(), aid.end()));
        }
        return card;
    };
    using cardsim::Fault;
    // 0xA4 is the SELECT instruction. Faults are used up in the order they are injected, one per
    // selection, so this one lets the first selection through and leaves the next fault for the
    // second.
    const Fault passes{0xA4, Fault::fkTruncate, 1024}; // executed and answered whole
    auto fails = [](unsigned status) { return Fault{0xA4, Fault::fkStatus, status}; };
    // The rows follow the order of the probe: the GSC-IS AID, the second one if the first
    // answered, the applet's AID, then its name. In the last row 0x6A82 fails the GSC-IS selection
    // and 0x6E00 the applet's AID, although the card has it, so the name decides.
    const struct {
        const char* what;
        cardsim::CFileSystemCard card;
        std::vector<Fault> selections; // how the first selections are answered
        cci::EdgeType type;
    } cases[] = {
        {"second GSC-IS AID unanswered", withApplications({gscis, gscisSecond}), {passes, fails(0x6F00)},
         cci::etGscis},
        {"GSC-IS AID unanswered", withApplications({gscis, cci::kAppletAid}), {fails(0x6F00)}, cci::etAppletByAid},
        {"applet AID unanswered", withApplications({cci::kAppletAid, cci::kAppletName}),
         {fails(0x6A82), fails(0x6E00)}, cci::etAppletByName},
    };
    for (const auto& c : cases) {
        std::filesystem::path image = iop::testing::AddSimulatedCard(c.card, c.what);
        for (const Fault& fault : c.selections)
            cardsim::InjectFault(image, fault);
        std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(c.what, false);
        EXPECT_EQ(c.type, CEdgeCard::Probe(*smartCard)) << c.what;
    }
}

} // namespace
