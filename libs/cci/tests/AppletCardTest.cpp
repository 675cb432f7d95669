// The applet edge against the simulated crypto applet, in process.
#include "cci/AppletEdge.h"
#include "cci/AppletEdgePin.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeProbe.h"

#include "Causes.h"
#include "MockCard.h"
#include "OpenSslTool.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/LogonStore.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

namespace {

scu::SecureBytes Secure(const cardsim::Bytes& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

// strlen leaves out the terminating zero, so it does not become part of a PIN.
scu::SecureBytes Secure(const char* text) {
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Runs the real applet edge over a simulated card, with a mock in the place of the owning card
// that OwnerCard hands out.
class SimulatedEdge : public cci::CAppletEdge {
public:
    // The base is initialised before the members, so the port is built while the parameter still
    // owns the card. Moving the pointer afterwards does not move the card itself.
    SimulatedEdge(std::unique_ptr<iop::CSmartCard> card, int type)
        : CAppletEdge(nullptr, type, std::make_unique<cci::CSmartCardPort>(*card)), smartCard(std::move(card)) {}

    // Public, so that tests can reset the card or send it commands past the edge.
    std::unique_ptr<iop::CSmartCard> smartCard;
    cci::CCardHandle card = new mock::Card();

protected:
    cci::CCardHandle OwnerCard() override { return card; }
};

// A personalised card of the version in a simulated reader and its edge.
struct Applet {
    explicit Applet(std::uint16_t version, bool byAid = true)
        : Applet(cardsim::PersonalisedAppletCard(version, byAid)) {}
    // The order matters: the card has to be in the reader before Connect, and the probed type is
    // needed to build the edge, which takes over the connection before Initialize talks to the
    // card.
    explicit Applet(const cardsim::CCryptoAppletCard& card) : image(iop::testing::AddSimulatedCard(card)) {
        auto connected = iop::CIOP::Connect(iop::testing::kReader, false);
        type = cci::ProbeEdgeType(*connected);
        edge = std::make_unique<SimulatedEdge>(std::move(connected), type);
        edge->Initialize();
    }

    cci::CPinHandle Pin(int type) { return edge->MakePin(type); }
    // PIN type 0 is the user PIN. Each call makes a new PIN object, so no state of an earlier one
    // helps the login.
    void Login() { Pin(0)->Verify(Secure(cardsim::kAppletUserPin)); }
    // The card's state as its image holds it.
    cardsim::CCardImage Image() const { return cardsim::CCardImage::Load(image); }
    // Loads the image anew on each call and so sees what the last command changed. Returns the
    // first line with this keyword and first argument, or an empty string, in which a search for
    // an expected field fails.
    std::string ImageLine(const std::string& keyword, const std::string& arg) const {
        for (const cardsim::CImageLine& line : Image().lines)
            if (line.Keyword() == keyword && !line.Args().empty() && line.Args()[0] == arg)
                return line.Format();
        return {};
    }

    std::filesystem::path image;
    int type = 0;
    std::unique_ptr<SimulatedEdge> edge;
};

// Only the last version has a card key, and the first allocates key slots differently, so loops
// over this list reach both sides of these differences.
const std::uint16_t kVersions[] = {0x0100, 0x0101, 0x0103, 0x0107};

TEST(AppletCard, PersonalisedCardsOfEveryVersion) {
    for (std::uint16_t version : kVersions) {
        Applet applet(version);
        EXPECT_EQ(cci::etAppletByAid, applet.type);
        EXPECT_EQ(version, applet.edge->Version());
        // The comparison gives false for the first three versions and true for 0x0107, so a key
        // that loads too early fails as well as one that is missing.
        EXPECT_EQ(version >= 0x0107, applet.edge->CardKeyLoaded());
        EXPECT_EQ(version >= 0x0107, applet.edge->SupportsSecretKeys());
        cci::CEdgeCardHeader header(*applet.edge);
        header.Read();
        EXPECT_EQ(2, header.FormatVersion());
        EXPECT_EQ(4u, header.KeySlots(3));
        EXPECT_EQ(cardsim::kAppletLabel, header.ReadLabel());
        EXPECT_EQ(6144, applet.edge->FileSize(0x30));
    }
    // A card that is not found by its AID has to be recognised by name, which gives another edge
    // type but the same version number.
    Applet byName(0x0101, false);
    EXPECT_EQ(cci::etAppletByName, byName.type);
    EXPECT_EQ(0x0101, byName.edge->Version());
}

TEST(AppletCard, WrongPinsLowerTheRetryCounterAndTheLastBlocks) {
    // One version without a card key and one with it, so that PIN commands are tested on both
    // kinds of card.
    for (std::uint16_t version : {std::uint16_t{0x0100}, std::uint16_t{0x0107}}) {
        Applet applet(version);
        cci::CPinHandle pin = applet.Pin(0);
        pin->Verify(Secure(cardsim::kAppletUserPin));
        // The low digit of the status is the number of tries left, so three wrong PINs give
        // 0x63C2, 0x63C1 and 0x63C0.
        for (unsigned left : {2u, 1u, 0u}) {
            try {
                pin->Verify(Secure("9999"));
                // Reached only if Verify did not throw; without it an accepted wrong PIN would
                // pass unnoticed.
                ADD_FAILURE() << "a wrong PIN was accepted";
            } catch (const iop::CSmartCard::Exception& e) {
                EXPECT_EQ(0x63C0 | left, e.Status());
            }
        }
        EXPECT_NE(std::string::npos, applet.ImageLine("pin", "0001").find("tries=0"));
        // With the counter at zero even the right PIN is refused, now with 0x6983 for a blocked
        // PIN instead of a count.
        try {
            pin->Verify(Secure(cardsim::kAppletUserPin));
            ADD_FAILURE() << "a blocked PIN was accepted";
        } catch (const iop::CSmartCard::Exception& e) {
            EXPECT_EQ(0x6983, e.Status());
        }
        // Unblocking sets a new PIN and has to restore all three tries, which the image confirms
        // after the successful login.
        pin->Unblock(Secure(cardsim::kAppletUnblockPin), Secure("5678"));
        pin->Verify(Secure("5678"));
        EXPECT_NE(std::string::npos, applet.ImageLine("pin", "0001").find("tries=3"));
    }
}

TEST(AppletCard, ChangeStatusAndPolicy) {
    for (std::uint16_t version : {std::uint16_t{0x0101}, std::uint16_t{0x0107}}) {
        Applet applet(version);
        cci::CPinHandle pin = applet.Pin(0);
        pin->Change(Secure(cardsim::kAppletUserPin), Secure("24680"));
        EXPECT_EQ(2, pin->Status());
        pin->Verify(Secure("24680"));
        pin->Reset();
        EXPECT_EQ(0, pin->Status());

        cci::CPinPolicyHandle policy = pin->Policy();
        EXPECT_EQ(3u, policy->MaxTries());
        EXPECT_EQ(8u, policy->Limits().MaxLength);
        EXPECT_TRUE(policy->Editable());
        // Changes only the policy object. The five digits set next are still accepted although the
        // new minimum is 6, because the card learns of it only through Write.
        policy->SetMinLength(6);
        pin->Set(Secure("13579"), 2);
        pin->Verify(Secure("13579"));
        policy->Write();
        // A new PIN object has to read the policy from the card, so this does not merely return
        // the value set above.
        EXPECT_EQ(6u, applet.Pin(0)->Policy()->MinLength());
        // The card holds the new minimum.
        EXPECT_EQ(cci::ccTooShort, CauseOf([&] { applet.Pin(0)->Set(Secure("123"), 2); }));
    }
}

TEST(AppletCard, TheChannelIsOpenedAgainAfterTheCardLostIt) {
    Applet applet(0x0107);
    applet.Login();
    // The reset makes the card forget the channel while the edge still believes it open. The next
    // login therefore has to survive a refused command, a new channel and a repeat.
    applet.edge->smartCard->ResetCard();
    EXPECT_NO_THROW(applet.Login());
    // Allocating a slot needs the user PIN, so this shows that the login took effect over the new
    // channel.
    EXPECT_NO_THROW(applet.edge->AllocateKeySlot(3, 2, 1, false, true, true));
}

// The logon-store applet's verifications are its own: the user PIN opens
// it plain up to store version 0x0102 and above it only through the crypto
// applet's one channel, which the applet's own PIN commands go on using.
TEST(AppletCard, TheUserPinOpensTheLogonStoreBesideIt) {
    const struct {
        std::uint16_t card, store;
        const char* pin;
        bool opens;
        int cause;   // of a cci::Exception
        WORD status; // of a card refusal
    } cases[] = {
        {0x0101, 0x0101, "1234", true, 0, 0},
        {0x0107, 0x0101, "1234", true, 0, 0},
        {0x0107, 0x0103, "1234", true, 0, 0},
        {0x0107, 0x0103, "9999", false, 0, 0x63C2},
        {0x0101, 0x0103, "1234", false, cci::ccBadCommand, 0}, // no card key: never plain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.card << " " << c.store << " " << c.pin);
        // Each case gets a card of its own, so the wrong try of one does not lower the counter of
        // another. The store is added before Applet puts the card into the reader.
        cardsim::CCryptoAppletCard card = cardsim::PersonalisedAppletCard(c.card);
        card.AddLogonStore(c.store, cardsim::Bytes(cardsim::kUserListSize, 0), cardsim::Bytes(cardsim::kPasswordFileSize, 0));
        Applet applet(card);
        applet.Login();
        // Both stay 0 unless an exception arrives, so a case that expects zeros also fails on an
        // unexpected refusal.
        int cause = 0;
        WORD status = 0;
        try {
            EXPECT_TRUE(applet.edge->VerifyLogonStorePin(Secure(c.pin)));
        } catch (const cci::Exception& e) {
            cause = e.Cause();
        } catch (const iop::CSmartCard::Exception& e) {
            status = e.Status();
        }
        EXPECT_EQ(c.cause, cause);
        EXPECT_EQ(c.status, status);
        // An update of the user list needs the store's PIN.
        iop::CSmartCard& smartCard = *applet.edge->smartCard;
        // Raw commands select the store, then its file 0x2000, and write one byte at offset 1.
        // They bypass the edge, so the answer shows what the card itself permits.
        const BYTE file[2] = {0x20, 0x00}, count = 1;
        bool updated = true;
        try {
            smartCard.VisaOP().SelectAID(cci::kLogonStoreAid.data(), static_cast<BYTE>(cci::kLogonStoreAid.size()));
            smartCard.SendCardAPDU(0xC0, 0xA4, 0x00, 0x00, 2, file, 0, nullptr);
            smartCard.SendCardAPDU(0xC0, 0xD6, 0x00, 0x01, 1, &count, 0, nullptr);
        } catch (const iop::CSmartCard::Exception& e) {
            // 0x6982 says that the security status is not satisfied; a refusal for another reason
            // must not count as a closed store.
            EXPECT_EQ(0x6982, e.Status());
            updated = false;
        }
        EXPECT_EQ(c.opens, updated);
        // The raw commands left the logon store selected, so this login also shows that the edge
        // finds its way back to the crypto applet.
        EXPECT_NO_THROW(applet.Login());
    }
    // A card without the store: nothing to open.
    Applet plain(0x0107);
    plain.Login();
    // A missing store is reported by false, not by an exception, and must not disturb the later
    // login.
    EXPECT_FALSE(plain.edge->VerifyLogonStorePin(Secure("1234")));
    EXPECT_NO_THROW(plain.Login());
}

TEST(AppletCard, GeneratedKeysSignAndDecrypt) {
    const scu::Blob digestInfo = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 0x42);
    for (std::uint16_t version : kVersions) {
        Applet applet(version);
        applet.Login();
        cci::CEdgeCardHeader header(*applet.edge);
        header.Read();
        std::uint8_t slot = 0;
        // On version 0x0100 the slot comes from the card header read above, on later ones from the
        // edge.
        if (version == 0x0100)
            slot = header.AllocateKeySlot(3);
        else
            slot = applet.edge->AllocateKeySlot(3, 2, 1, false, true, true);
        cci::CRsaPublicKeyValue key = applet.edge->GenerateKeyPair({0x01, 0x00, 0x01}, slot, 3, false);
        // 128 bytes are 1024 bits. The assertion ends the test here, before openssl is given a key
        // of the wrong size.
        ASSERT_EQ(128u, key.Modulus.size());
        const auto publicKey = openssl::PublicKeyFile(key.Modulus, key.PublicExponent);

        // The edge takes the input with its bytes reversed, while the signature goes to openssl as
        // returned. Checking with openssl keeps an error shared by the edge and the simulated card
        // from hiding itself.
        scu::Blob signature = applet.edge->Sign(3, slot, scu::Reversed(digestInfo));
        EXPECT_TRUE(openssl::Verifies(publicKey, digestInfo, signature)) << std::hex << version;

        const scu::Blob secret = scu::AsBlob("a session key");
        scu::Blob block = openssl::Encrypt(publicKey, secret);
        // The block goes in as openssl wrote it, but the decrypted bytes come back reversed with
        // their padding, hence the reversed secret in the comparison.
        scu::SecureBytes plain = applet.edge->PrivateKeyOperation(3, slot, scu::SecureBytes(block.data(), block.size()));
        EXPECT_EQ(scu::Reversed(secret),
                  cci::UnpadPkcs1Type2Reversed(scu::Blob(plain.data(), plain.size())));
    }
}

TEST(AppletCard, KeysFromOpensslAreWrittenToTheCard) {
    // Generated once and written to cards of both versions, so one public key file serves to check
    // both signatures.
    const cci::CRsaPrivateKeyValue key = openssl::GenerateKey(1024);
    ASSERT_FALSE(key.Modulus.empty());
    const auto publicKey = openssl::PublicKeyFile(key.Modulus, key.PublicExponent);
    const scu::Blob digestInfo = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 0x17);
    for (std::uint16_t version : {std::uint16_t{0x0101}, std::uint16_t{0x0107}}) {
        Applet applet(version);
        applet.Login();
        std::uint8_t slot = applet.edge->AllocateKeySlot(3, 2, 1, false, true, true);
        applet.edge->WritePrivateKey(key, slot);
        EXPECT_TRUE(openssl::Verifies(publicKey, digestInfo,
                                      applet.edge->Sign(3, slot, scu::Reversed(digestInfo))));
        applet.edge->FreeKeySlot(3, slot);
        // The slot number is the same as before, so only the freed key can be the cause of the
        // failure.
        EXPECT_EQ(cci::ccKeyNotFound, CauseOf([&] { applet.edge->Sign(3, slot, {1}); }));
    }
}

TEST(AppletCard, KeyCommandsNeedTheUserPin) {
    Applet applet(0x0107);
    try {
        applet.edge->AllocateKeySlot(3, 2, 1, false, true, true);
        ADD_FAILURE() << "a slot without login";
    } catch (const iop::CSmartCard::Exception& e) {
        EXPECT_EQ(0x6982, e.Status());
    }
    applet.Login();
    // Logging out has to take away the right that the login gave, so the same call fails again.
    applet.edge->Logout();
    EXPECT_THROW(applet.edge->AllocateKeySlot(3, 2, 1, false, true, true), iop::CSmartCard::Exception);
}

TEST(AppletCard, SlotsRunOutAndRandomBytesCome) {
    Applet applet(0x0103);
    applet.Login();
    // Size index 1 corresponds to entry 0 of the slot table. The loop uses up all its slots, so
    // that the next request is the first to fail.
    for (unsigned i = 0; i < cardsim::kAppletKeySlots[0]; ++i)
        applet.edge->AllocateKeySlot(1, 1, 0, true, false, true);
    EXPECT_EQ(cci::ccNoKeySlot, CauseOf([&] { applet.edge->AllocateKeySlot(1, 1, 0, true, false, true); }));
    scu::Blob random = applet.edge->GenerateRandom(100);
    EXPECT_EQ(100u, random.size());
    // Two equal draws of 100 random bytes are practically impossible, so this catches a fixed
    // reply.
    EXPECT_NE(random, applet.edge->GenerateRandom(100));
}

TEST(AppletCard, SecretKeysOnTheLatestApplet) {
    Applet applet(0x0107);
    applet.Login();
    scu::Blob handle = applet.edge->GenerateSecretKey(34);
    EXPECT_EQ(2u, handle.size());
    // The handle returned by the edge, written in hex, has to be the first argument of a secret
    // line in the card's image.
    EXPECT_FALSE(applet.ImageLine("secret", scu::AsHexString(handle)).empty());
}

// A card announcing more data with every GET RESPONSE and sending none is
// refused after 64 KiB worth of rounds, instead of being asked for ever.
TEST(AppletPort, AReplyThatNeverEndsIsRefused) {
    auto image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101, true));
    // Status 0x6110 announces 16 more bytes. This fault is meant for the command itself, those in
    // the loop for the GET RESPONSE commands, whose instruction is 0xC0.
    cardsim::InjectFault(image, {-1, cardsim::Fault::fkStatus, 0x6110});
    // At 256 bytes a round, 64 KiB are 256 rounds, so 300 faults outlast the limit.
    for (int i = 0; i < 300; ++i)
        cardsim::InjectFault(image, {0xC0, cardsim::Fault::fkStatus, 0x6110});
    auto card = iop::CIOP::Connect(iop::testing::kReader, false);
    // The port is used without an edge, whose probing and initialising would send commands of
    // their own and use up the faults.
    cci::CSmartCardPort port(*card);
    EXPECT_EQ(cci::ccBadData, CauseOf([&] { port.Send(0xC0, 0x18, 0, 0, nullptr, 0, 16); }));
}
} // namespace
