// Personalisation of the blank GSC-IS card in process.
#include "Profiles.h"

#include "gscinit/Errors.h"
#include "gscinit/KsmGscInit.h"

#include "GscisCards.h"

#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/GscisProxy.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"

#include "cardsim/CardImage.h"
#include "cardsim/GscisEdgeCard.h"
#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "iop/testing/SimulatedCard.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gscinit {
namespace {

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Sixteen consecutive byte values: Key(0x40) is 40 to 4F. Different first bytes therefore give
// keys that differ in each byte.
scu::SecureBytes Key(unsigned char first)
{
    scu::SecureBytes key(16);
    for (std::size_t i = 0; i < 16; ++i)
        key.data()[i] = static_cast<unsigned char>(first + i);
    return key;
}

// Personalize passes this one key as all three master keys, and the card that Make builds from
// FactoryKeys accepts it.
const scu::SecureBytes kFactory = Key(0x40);

// The reply's data of a plain command; the status in *status.
scu::Blob Command(iop::CSmartCard& card, const scu::Blob& apdu, WORD* status = nullptr)
{
    scu::Blob reply(256, 0);
    DWORD length = 256;
    WORD sw = 0;
    try {
        // The APDU needs at least its four header bytes. The fifth, if present, is passed as the
        // data length and the data starts at index 5; a four-byte command goes out with length 0
        // and a null pointer.
        card.SendCardAPDUEx(apdu[0], apdu[1], apdu[2], apdu[3], apdu.size() > 4 ? apdu[4] : 0,
                            apdu.size() > 5 ? apdu.data() + 5 : nullptr, length, reply.data(), 0, sw);
    } catch (const iop::CSmartCard::Exception& e) {
        // A refusal arrives as an exception, so its status word is taken from there. Callers then
        // read success and refusal from the same variable.
        sw = e.Status();
    }
    if (status)
        *status = sw;
    return reply.substr(0, length);
}

class PersonalizeTest : public ::testing::Test {
protected:
    void SetUp() override { Make(false); }

    // Called by SetUp and once more by tests that need another kind of card. The old connection is
    // dropped before the new card is added. The engine is not bound here; Personalize does that
    // through Init.
    void Make(bool readOnly)
    {
        m_card.reset();
        const auto factory = cardsim::CGscisEdgeCard::FactoryKeys();
        m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(factory, false, readOnly));
        m_card = iop::CIOP::Connect(iop::testing::kReader, false);
        const auto folder = videvov::testing::CurrentRoot() / "applets";
        std::filesystem::create_directories(folder);
        // The load files hold just a line of text each, but they must exist: without the folder
        // SerializeProfile ends with ccMissingLoadFile, as the last test shows.
        for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
            std::ofstream(folder / (std::string(package) + ".cap")) << "load file of " << package;
        m_engine.SetAppletSourceDir(folder.string());
        // The step passed in must equal the number of codes collected so far, so a test that
        // starts a second run on this engine has to clear m_codes first. Returning 0 cancels the
        // run and 1 lets it go on.
        m_engine.setProgressCallback([this](int total, int step, int code) {
            m_codes.push_back(code);
            EXPECT_EQ(step, static_cast<int>(m_codes.size()));
            EXPECT_LE(step, total);
            return m_cancelAt == static_cast<int>(m_codes.size()) ? 0 : 1;
        });
    }

    // Init binds the current card, then come the PINs and master keys, and SerializeProfile does
    // the work with them. Exceptions are left to the caller, which the cancelling test relies on.
    void Personalize()
    {
        m_engine.Init(*m_card);
        m_engine.SetInitialPinValue(Secure("2468"));
        m_engine.SetInitialUnblockPinValue(Secure("13572468"));
        m_engine.SetMasterKeys(kFactory, kFactory, kFactory);
        m_engine.setGeneratePinProtectionRsaOnHost();
        m_engine.SerializeProfile(m_profile);
    }

    // The card image file as it is now. Comparing two results shows whether anything was written
    // to the card in between.
    std::string Image() const
    {
        std::ifstream in(m_image);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Must stay declared before m_profile, whose initialiser uses it: members are initialised in
    // the order of their declaration.
    CDataModelSet m_models{GSCINIT_DATAMODEL};
    CGSCCardProfile m_profile = BuiltProfile(m_models);
    std::filesystem::path m_image;
    std::unique_ptr<iop::CSmartCard> m_card;
    CKsmGscInit m_engine{0, 1};
    std::vector<int> m_codes;
    // The 1-based callback at which the run is cancelled. Zero never matches, because m_codes
    // already holds the current code when the two are compared.
    int m_cancelAt = 0;
};

TEST_F(PersonalizeTest, TheBlankCardIsPersonalisedStepByStep)
{
    Personalize();
    // Fourteen callbacks in this order. Setting m_cancelAt to 6 thus stops a run at the first code
    // 1.
    EXPECT_EQ(m_codes, (std::vector<int>{9, 10, 11, 12, 0, 1, 2, 4, 4, 4, 3, 3, 5, 5}));

    // The capability container: data model, every container with its applet's id.
    Command(*m_card, {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01});
    Command(*m_card, {0x00, 0xA4, 0x02, 0x00, 0x02, 0xDB, 0x00});
    // Reads 0x30 = 48 bytes of the value buffer (02): the 2-byte length header and 46 bytes of
    // content.
    const scu::Blob cc = Command(*m_card, {0x80, 0x52, 0x00, 0x00, 0x02, 0x02, 0x30});
    // The header 2E 00 is little-endian, 46. The content is data model 1, the count 11 and 11
    // entries of 4 bytes, 2 + 44 = 46. Each entry is a container id and its applet's id, both
    // big-endian; the last two containers belong to applet 0201, the others to DB00.
    const scu::Blob expected = {0x2E, 0x00, 1, 11, 0xDB, 0x00, 0xDB, 0x00, 0xA0, 0x00, 0xDB, 0x00, 0xA0, 0x01, 0xDB, 0x00,
                                0xA0, 0x02, 0xDB, 0x00, 0xA0, 0x03, 0xDB, 0x00, 0xA0, 0x04, 0xDB, 0x00, 0x01, 0x01, 0xDB,
                                0x00, 0x01, 0x02, 0xDB, 0x00, 0x01, 0x03, 0xDB, 0x00, 0x02, 0x01, 0x02, 0x01,
                                0x02, 0xFE, 0x02, 0x01};
    EXPECT_EQ(cc, expected);
    // A PKI container's record: capacities + 2, rules, key size.
    const scu::Blob record = Command(*m_card, {0x80, 0x5A, 0x00, 0x00, 0x02, 0x01, 0x02});
    // In the order of gsc::ContainerProperties: value capacity 0x05DC + 2 = 1502, key length 16
    // units of 8 bytes (1024 bits), not in use by other software, tag capacity 12, read rule 0,
    // the four other rules 6, no private key yet.
    EXPECT_EQ(record, (scu::Blob{0x05, 0xDC + 2, 16, 0, 0, 10 + 2, 0, 6, 6, 6, 6, 0}));
    const scu::Blob generic = Command(*m_card, {0x80, 0x5A, 0x00, 0x00, 0x02, 0x02, 0x01});
    ASSERT_EQ(generic.size(), 12u);
    EXPECT_EQ(generic[3], 1) << "a data model's container is in use";

    CGSCPinPolicy policy;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    // Cleared so that the comparison does not depend on what GetPolicy leaves in this flag.
    // Reference 0x00 is the user PIN, 0x10 the unblocking PIN.
    policy.policyOnCard = false;
    EXPECT_EQ(policy, *m_profile.getUserPIN());
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x10);
    policy.policyOnCard = false;
    EXPECT_EQ(policy, *m_profile.getPUK());
}

TEST_F(PersonalizeTest, PinsAndPoliciesChangeUnderTheChannel)
{
    Personalize();
    // The last argument true marks the PIN as one to be changed, which the first status byte, 1,
    // shows below. Four digits are still allowed here.
    m_engine.SetPin(CProfileDefaultData::sblbACInstanceAID, Secure("1357"), 0x00, true);
    // The engine talks over the same connection, so the applet is selected explicitly before plain
    // commands are sent to it.
    Command(*m_card, {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01});
    EXPECT_EQ(Command(*m_card, {0x80, 0xE2, 0x00, 0x00}), (scu::Blob{0x01, 3})) << "must be changed";
    WORD status = 0;
    // The PIN is sent padded with FF to 8 bytes; the card compares the padded form.
    Command(*m_card, {0x00, 0x20, 0x00, 0x00, 0x08, '1', '3', '5', '7', 0xFF, 0xFF, 0xFF, 0xFF}, &status);
    EXPECT_EQ(status, 0x9000);

    CGSCPinPolicy policy;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    policy.setPolicyOnCard(false);
    ASSERT_EQ(policy.setMinLength(6), 0);
    ASSERT_EQ(policy.setAllowPinChangeWithPuk(false), 0);
    m_engine.SetPolicyOnCard(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    CGSCPinPolicy read;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, read, 0x00);
    EXPECT_EQ(read.minLength, 6);
    EXPECT_FALSE(read.changeWithPuk);
    try {
        // Four digits against the new minimum of 6. The card refuses although the engine, not the
        // card holder, sets the PIN.
        m_engine.SetPin(CProfileDefaultData::sblbACInstanceAID, Secure("1234"), 0x00, false);
        ADD_FAILURE() << "too short";
    } catch (const iop::CSmartCard::Exception& refusal) {
        EXPECT_EQ(refusal.Status(), 0x6401);
    }
}

TEST_F(PersonalizeTest, ACancelledRunIsRemovedOnceAndWrongAuthOrMacKeysChangeNothing)
{
    m_cancelAt = 6;
    try {
        Personalize();
        ADD_FAILURE() << "not cancelled";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Cause(), ccCancelled);
        EXPECT_EQ(error.Error(), 21u);
    } catch (const scu::Exception& other) {
        ADD_FAILURE() << other.Facility() << " " << other.Error();
    }
    try {
        // True means that something was removed. The second call finds nothing left and returns
        // false instead of throwing.
        EXPECT_TRUE(m_engine.RemoveGSCISInitFromCard());
        EXPECT_FALSE(m_engine.RemoveGSCISInitFromCard());
    } catch (const iop::CSmartCard::Exception& e) {
        ADD_FAILURE() << std::hex << e.Status();
    }

    const std::string before = Image();
    // Cleared so that the check at the end proves that no progress was reported: wrong keys are
    // refused before the first step.
    m_codes.clear();
    m_cancelAt = 0;
    m_engine.SetInitialPinValue(Secure("2468"));
    // The index is the position in SetMasterKeys, which takes the MAC key first and the AUTH key
    // second. The third key is not varied.
    for (int wrong = 0; wrong < 2; ++wrong) { // MAC, AUTH
        scu::SecureBytes keys[3] = {kFactory, kFactory, kFactory};
        keys[wrong] = Key(0x50);
        m_engine.SetMasterKeys(keys[0], keys[1], keys[2]);
        try {
            m_engine.SerializeProfile(m_profile);
            ADD_FAILURE() << wrong;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Cause(), ccWrongMasterKeys) << wrong;
        }
        EXPECT_EQ(Image(), before) << wrong;
    }
    EXPECT_TRUE(m_codes.empty());
}

TEST_F(PersonalizeTest, TheCardLibraryOpensThePersonalisedCard)
{
    Personalize();
    // Gives up the fixture's connection before the library opens the reader itself.
    m_card.reset();
    gscistest::InstallGscProxy();
    {
        cci::CCardHandle card(iop::testing::kReader);
        EXPECT_EQ(card->Label(), "Perso test card");
        cci::CPinHandle pin = card->Pin(0);
        pin->Verify(Secure("2468"));
        EXPECT_EQ(pin->Policy()->MinLength(), 4u);
        EXPECT_EQ(pin->Policy()->MaxTries(), 3u);
        // The list is empty although the capability container names eleven containers.
        EXPECT_TRUE(card->ContainerList().empty());
    }
    cci::UnloadGscProxy();
}

TEST_F(PersonalizeTest, AReadOnlyCardKeepsItsPersonalisation)
{
    Make(true);
    Personalize();
    // On such a card removal reports false, the same answer as for a card with nothing to remove,
    // and does not throw.
    EXPECT_FALSE(m_engine.RemoveGSCISInitFromCard());
}

TEST_F(PersonalizeTest, TheMasterKeysInForceComeFromTheSettings)
{
    // Ordered AUTH, MAC, KEK to match the settings written below, whereas SetMasterKeys takes the
    // MAC key first.
    cardsim::CGscisEdgeCard::Keys keys = {cardsim::Bytes(16, 0x11), cardsim::Bytes(16, 0x22), cardsim::Bytes(16, 0x33)};
    m_card.reset();
    m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(keys, true, false));
    m_card = iop::CIOP::Connect(iop::testing::kReader, false);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\GscInit", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Each key is 32 hexadecimal digits for 16 bytes; the size 33 includes the terminating null
    // that REG_SZ data carries.
    for (const auto& [name, text] : {std::pair{"AuthKey", "11111111111111111111111111111111"},
                                     std::pair{"MacKey", "22222222222222222222222222222222"},
                                     std::pair{"KekKey", "33333333333333333333333333333333"}})
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 33), ERROR_SUCCESS);
    RegCloseKey(key);
    // A fresh engine that gets no SetMasterKeys call, so the run succeeds only with the keys from
    // the settings.
    CKsmGscInit engine(0, 1);
    engine.Init(*m_card);
    engine.SetInitialPinValue(Secure("2468"));
    engine.SerializeProfile(m_profile);
    EXPECT_TRUE(engine.RemoveGSCISInitFromCard());
}

TEST_F(PersonalizeTest, EngineRulesBeforeTheCard)
{
    CKsmGscInit engine(1, 1);
    // Gives the cause of a gscinit exception, or 0 when the action throws nothing. Exceptions of
    // other types pass through and fail the test.
    auto cause = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& error) {
            return static_cast<int>(error.Cause());
        }
        return 0;
    };
    EXPECT_EQ(cause([&] { engine.RemoveGSCISInitFromCard(); }), ccNotBound);
    // One key of 15 bytes among valid ones is enough for a refusal.
    EXPECT_EQ(cause([&] { engine.SetMasterKeys(Key(0), scu::SecureBytes(15), Key(0)); }), ccBadKeyLength);
    EXPECT_EQ(cause([&] { engine.SetXAuthKey(scu::SecureBytes(32)); }), ccBadKeyLength);
    EXPECT_EQ(engine.setProfileFile((videvov::testing::CurrentRoot() / "none.xml").string()), nullptr);
    // The engine keeps the folder name set in Make, so the files are missing when the run starts.
    // The empty m_codes below shows that this is found before the first step.
    std::filesystem::remove_all(videvov::testing::CurrentRoot() / "applets");
    m_engine.Init(*m_card);
    m_engine.SetInitialPinValue(Secure("2468"));
    EXPECT_EQ(cause([&] { m_engine.SerializeProfile(m_profile); }), ccMissingLoadFile);
    EXPECT_TRUE(m_codes.empty());
}

} // namespace
} // namespace gscinit
