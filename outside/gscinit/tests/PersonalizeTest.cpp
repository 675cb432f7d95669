// Personalisation of the blank GSC-IS card in process.
#include "ClientView.h"
#include "Profiles.h"

#include "gscinit/Errors.h"
#include "gscinit/KsmGscInit.h"

#include "GscisCards.h"

#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/GscisProxy.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"

#include "cardsim/Apdu.h"
#include "cardsim/CardImage.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/Marker.h"
#include "iop/SmartCard.h"
#include "iop/testing/SimulatedCard.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace gscinit {
namespace {

// Takes text.size() bytes without the terminating zero, so "2468" gives four bytes.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Sixteen consecutive values: Key(0x40) is 40 to 4F. Starts that lie at least 16 apart, such as
// 0x11, 0x51 and 0x91, give keys without a common byte, so a mixed-up key shows.
scu::SecureBytes Key(unsigned char first)
{
    scu::SecureBytes key(16);
    for (std::size_t i = 0; i < 16; ++i)
        key.data()[i] = static_cast<unsigned char>(first + i);
    return key;
}

// Personalize uses this for all three keys by default, on a card made with FactoryKeys(), so the
// two must agree.
const scu::SecureBytes kFactory = Key(0x40);

// The same bytes as Key in the simulator's type, so that the card and the host can be given one
// key.
cardsim::Bytes Hex16(unsigned char first)
{
    const scu::SecureBytes key = Key(first);
    return cardsim::Bytes(key.data(), key.data() + key.size());
}

// The reply's data of a plain command; the status in *status.
scu::Blob Command(iop::CSmartCard& card, const scu::Blob& apdu, WORD* status = nullptr)
{
    // length goes in as the room in the buffer and comes back as the size of the reply.
    scu::Blob reply(256, 0);
    DWORD length = 256;
    WORD sw = 0;
    try {
        // Byte 4 of the command is its data length and the data start at byte 5. A command of four
        // bytes, such as 80 E2 00 00, is sent with length 0 and no data; fewer than four bytes are
        // not allowed.
        card.SendCardAPDUEx(apdu[0], apdu[1], apdu[2], apdu[3], apdu.size() > 4 ? apdu[4] : 0,
                            apdu.size() > 5 ? apdu.data() + 5 : nullptr, length, reply.data(), 0, sw);
    } catch (const iop::CSmartCard::Exception& e) {
        // A refusal arrives as an exception; its status is kept so that a test can compare it
        // instead of ending there.
        sw = e.Status();
    }
    if (status)
        *status = sw;
    return reply.substr(0, length);
}

// openssl enc -<cipher> -nopad over the bytes (an IV for CBC; "-d" in
// options deciphers).
cardsim::Bytes OpensslEnc(const std::string& cipher, const cardsim::Bytes& key, const cardsim::Bytes& data,
                          const cardsim::Bytes& iv = {}, const std::string& options = {})
{
    // Both file names are fixed, so each call overwrites the files of the one before and calls
    // must not overlap.
    const auto in = videvov::testing::CurrentRoot() / "enc.in";
    const auto out = videvov::testing::CurrentRoot() / "enc.out";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // openssl reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // With -nopad the data must already fill whole blocks of 8 bytes; callers pad them or pass 16
    // bytes.
    std::string command = "openssl enc " + options + " -" + cipher + " -nopad -K " + cardsim::ToHex(key) + " -in " + in.string() +
                          " -out " + out.string();
    // ECB takes no IV, so an empty one leaves the option out.
    if (!iv.empty())
        command += " -iv " + cardsim::ToHex(iv);
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return cardsim::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The first argument is taken by value, so the caller's bytes stay as they were and calls can be
// nested.
cardsim::Bytes Cat(cardsim::Bytes a, const cardsim::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range is not checked: from + count must lie within the bytes, which callers establish by
// their size assertions.
cardsim::Bytes Sub(const cardsim::Bytes& bytes, std::size_t from, std::size_t count)
{
    return cardsim::Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// The last block of openssl's 3DES CBC over the data padded with 80 00..
cardsim::Bytes OpensslMac(const cardsim::Bytes& key, cardsim::Bytes data, const cardsim::Bytes& iv)
{
    // The 80 is added even to data that already fill their blocks. Data of 13 bytes become 16 (80
    // 00 00), and 16 bytes become 24.
    data.push_back(0x80);
    while (data.size() % 8)
        data.push_back(0x00);
    const cardsim::Bytes chained = OpensslEnc("des-ede-cbc", key, data, iv);
    // A failed openssl run may leave fewer than 8 bytes; they are returned as they are, since the
    // subtraction would otherwise wrap around.
    return chained.size() < 8 ? chained : Sub(chained, chained.size() - 8, 8);
}

// Gives each test a new simulated card, a profile, and an engine whose progress is recorded. Make
// inserts the card and prepares the engine, Personalize runs the engine on whatever m_card then
// holds, and Image shows the stored card for comparison. A test that needs other keys or a
// read-only card replaces m_card first and calls Personalize afterwards, which binds the engine to
// the new connection.
class PersonalizeTest : public ::testing::Test {
protected:
    void SetUp() override { Make(false); }

    void Make(bool readOnly)
    {
        // Ends the connection to the previous card before the next card is added and connected.
        m_card.reset();
        const auto factory = cardsim::CGscisEdgeCard::FactoryKeys();
        m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(factory, false, readOnly));
        m_card = iop::CIOP::Connect(iop::testing::kReader, false);
        const auto folder = videvov::testing::CurrentRoot() / "applets";
        std::filesystem::create_directories(folder);
        // The load files hold just a short text each; EngineRulesBeforeTheCard shows that the
        // engine refuses to run when they are gone.
        for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
            std::ofstream(folder / (std::string(package) + ".cap")) << "load file of " << package;
        m_engine.SetAppletSourceDir(folder.string());
        m_engine.setProgressCallback([this](int total, int step, int code) {
            m_codes.push_back(code);
            // Steps count from 1, so the number recorded so far equals the current step. A test
            // that runs the engine twice must clear m_codes in between, or the second run's step 1
            // would meet a larger count.
            EXPECT_EQ(step, static_cast<int>(m_codes.size()));
            EXPECT_LE(step, total);
            // Returning 0 cancels the run. The size is at least 1 here, so an m_cancelAt of 0 lets
            // the run finish, while 6 stops it at the sixth report.
            return m_cancelAt == static_cast<int>(m_codes.size()) ? 0 : 1;
        });
    }

    // The MAC key comes first, as in SetMasterKeys, whereas the simulator's Keys list the AUTH key
    // first.
    void Personalize(const scu::SecureBytes& mac = kFactory, const scu::SecureBytes& auth = kFactory,
                     const scu::SecureBytes& kek = kFactory)
    {
        // Init comes first because it binds the engine to the current m_card, which may have been
        // replaced since the last run.
        m_engine.Init(*m_card);
        m_engine.SetInitialPinValue(Secure("2468"));
        m_engine.SetInitialUnblockPinValue(Secure("13572468"));
        m_engine.SetMasterKeys(mac, auth, kek);
        m_engine.setGeneratePinProtectionRsaOnHost();
        m_engine.SerializeProfile(m_profile);
    }

    // Reads the whole stored card, so two equal results mean that nothing in the image changed
    // between them.
    std::string Image() const
    {
        std::ifstream in(m_image);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Must stay above m_profile, which is built from it; members are initialised in the order of
    // declaration.
    CDataModelSet m_models{GSCINIT_DATAMODEL};
    CGSCCardProfile m_profile = BuiltProfile(m_models);
    std::filesystem::path m_image;
    std::unique_ptr<iop::CSmartCard> m_card;
    // Declared after m_card and so destroyed before it, which keeps the bound connection alive as
    // long as the engine.
    CKsmGscInit m_engine{0, 1};
    std::vector<int> m_codes;
    int m_cancelAt = 0;
};

TEST_F(PersonalizeTest, TheBlankCardIsPersonalisedStepByStep)
{
    Personalize();
    // One code for each progress report, fourteen in all; codes 4, 3 and 5 are reported more than
    // once.
    EXPECT_EQ(m_codes, (std::vector<int>{9, 10, 11, 12, 0, 1, 2, 4, 4, 4, 3, 3, 5, 5}));

    // The capability container: data model, every container with its applet's id.
    Command(*m_card, {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01});
    Command(*m_card, {0x00, 0xA4, 0x02, 0x00, 0x02, 0xDB, 0x00});
    // Asks for 0x30 bytes: a length field of 2 and the 46 bytes that it announces.
    const scu::Blob cc = Command(*m_card, {0x80, 0x52, 0x00, 0x00, 0x02, 0x02, 0x30});
    // The length comes low byte first, 2E 00 for 46. Then follow the data model 1, the count 11,
    // and eleven entries of four bytes, container id before applet id: 2 + 11 * 4 = 46.
    const scu::Blob expected = {0x2E, 0x00, 1, 11, 0xDB, 0x00, 0xDB, 0x00, 0xA0, 0x00, 0xDB, 0x00, 0xA0, 0x01, 0xDB, 0x00,
                                0xA0, 0x02, 0xDB, 0x00, 0xA0, 0x03, 0xDB, 0x00, 0xA0, 0x04, 0xDB, 0x00, 0x01, 0x01, 0xDB,
                                0x00, 0x01, 0x02, 0xDB, 0x00, 0x01, 0x03, 0xDB, 0x00, 0x02, 0x01, 0x02, 0x01,
                                0x02, 0xFE, 0x02, 0x01};
    EXPECT_EQ(cc, expected);
    // A PKI container's record: capacities + 2, rules, key size.
    const scu::Blob record = Command(*m_card, {0x80, 0x5A, 0x00, 0x00, 0x02, 0x01, 0x02});
    // A value capacity of 0x05DC (1500) plus 2 gives 05 DE, and a tag capacity of 10 plus 2 gives
    // 00 0C. The 16 counts units of 64 bits, thus a key of 1024 bits.
    EXPECT_EQ(record, (scu::Blob{0x05, 0xDC + 2, 16, 0, 0, 10 + 2, 0, 6, 6, 6, 6, 0}));
    const scu::Blob generic = Command(*m_card, {0x80, 0x5A, 0x00, 0x00, 0x02, 0x02, 0x01});
    ASSERT_EQ(generic.size(), 12u);
    EXPECT_EQ(generic[3], 1) << "a data model's container is in use";

    CGSCPinPolicy policy;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    // GetPolicy and the profile may differ in this flag, so it is levelled before the policies are
    // compared as a whole.
    policy.policyOnCard = false;
    EXPECT_EQ(policy, *m_profile.getUserPIN());
    // Reference 0x10 selects the PUK's policy, where 0x00 above selected the user PIN's.
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x10);
    policy.policyOnCard = false;
    EXPECT_EQ(policy, *m_profile.getPUK());
}

TEST_F(PersonalizeTest, PinsAndPoliciesChangeUnderTheChannel)
{
    // Other processes learn of the personalisation and of each PIN change:
    // their knowledge of the card and the PINs they keep go.
    const iop::CSharedMarker markers(iop::testing::kReader);
    // Both markers are taken before the run, so that a change can be told from their later values.
    const iop::CMarker content = markers.Marker(iop::mtContent);
    iop::CMarker pin = markers.Marker(iop::mtPin);
    Personalize();
    EXPECT_NE(markers.Marker(iop::mtContent), content);
    EXPECT_NE(markers.Marker(iop::mtPin), pin);
    // Taken again after the run; otherwise the next check would pass on the change made by the
    // personalisation itself.
    pin = markers.Marker(iop::mtPin);
    m_engine.SetPin(CProfileDefaultData::sblbACInstanceAID, Secure("1357"), 0x00, true);
    EXPECT_NE(markers.Marker(iop::mtPin), pin);
    Command(*m_card, {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01});
    // The first reply byte is the state that the true passed to SetPin caused, the second the
    // three tries left.
    EXPECT_EQ(Command(*m_card, {0x80, 0xE2, 0x00, 0x00}), (scu::Blob{0x01, 3})) << "must be changed";
    WORD status = 0;
    // The PIN is filled up with FF to the 8 bytes that the length byte announces.
    Command(*m_card, {0x00, 0x20, 0x00, 0x00, 0x08, '1', '3', '5', '7', 0xFF, 0xFF, 0xFF, 0xFF}, &status);
    EXPECT_EQ(status, 0x9000);

    CGSCPinPolicy policy;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    policy.setPolicyOnCard(false);
    ASSERT_EQ(policy.setMinLength(6), 0);
    ASSERT_EQ(policy.setAllowPinChangeWithPuk(false), 0);
    m_engine.SetPolicyOnCard(CProfileDefaultData::sblbACInstanceAID, policy, 0x00);
    // Read into a fresh object, so the values checked come from the card and not from the policy
    // just edited.
    CGSCPinPolicy read;
    m_engine.GetPolicy(CProfileDefaultData::sblbACInstanceAID, read, 0x00);
    EXPECT_EQ(read.minLength, 6);
    EXPECT_FALSE(read.changeWithPuk);
    try {
        // Four digits fall below the new minimum of six. The refusal is the card's own status,
        // which shows that the policy is in force there and not just in the engine.
        m_engine.SetPin(CProfileDefaultData::sblbACInstanceAID, Secure("1234"), 0x00, false);
        ADD_FAILURE() << "too short";
    } catch (const iop::CSmartCard::Exception& refusal) {
        EXPECT_EQ(refusal.Status(), 0x6401);
    }
}

TEST_F(PersonalizeTest, ACancelledRunIsRemovedOnceAndWrongAuthOrMacKeysChangeNothing)
{
    // The sixth report returns 0, so the run ends with part of its work already on the card.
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
        // The first removal finds what the cancelled run left and returns true; the second finds
        // nothing and returns false without an exception.
        EXPECT_TRUE(m_engine.RemoveGSCISInitFromCard());
        EXPECT_FALSE(m_engine.RemoveGSCISInitFromCard());
    } catch (const iop::CSmartCard::Exception& e) {
        ADD_FAILURE() << std::hex << e.Status();
    }

    // Taken after the removal, so this image is the state that both refused runs below must leave
    // unchanged.
    const std::string before = Image();
    // The recorded steps of the cancelled run must go, both for the step count in the callback and
    // for the final check that no step was reported.
    m_codes.clear();
    m_cancelAt = 0;
    m_engine.SetInitialPinValue(Secure("2468"));
    // The index follows the argument order of SetMasterKeys. Opening the channel rests on these
    // two keys, so a wrong one shows at once; KEK plays no part in the opening.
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
    // Both runs were refused before their first progress report.
    EXPECT_TRUE(m_codes.empty());
}

TEST_F(PersonalizeTest, TheCardLibraryOpensThePersonalisedCard)
{
    Personalize();
    // Gives up the test's own connection before the card library opens the same reader.
    m_card.reset();
    gscistest::InstallGscProxy();
    {
        cci::CCardHandle card(iop::testing::kReader);
        EXPECT_EQ(card->Label(), "Perso test card");
        cci::CPinHandle pin = card->Pin(0);
        pin->Verify(Secure("2468"));
        EXPECT_EQ(pin->Policy()->MinLength(), 4u);
        EXPECT_EQ(pin->Policy()->MaxTries(), 3u);
        // Personalisation creates the PKI containers but puts no keys in them, and the library
        // lists none.
        EXPECT_TRUE(card->ContainerList().empty());
    }
    // Unloaded after the scope above has ended, so the card and PIN handles are gone before the
    // proxy they work through.
    cci::UnloadGscProxy();
}

TEST_F(PersonalizeTest, ThroughTheProxyTheCapabilityContainerAndTheRecordsAreAsProfiled)
{
    // Gives one PKI object another key size, so that the records checked below do not all carry
    // the same key length.
    m_profile.getObject(CGSCCardProfile::getDefaultPkiOid(3))->setKeySize(2048);
    Personalize();
    gscistest::InstallGscProxy();
    {
        cci::CGscProxyCardPtr proxy = cci::MakeGscProxyCard(*m_card);
        gsc::ICard& card = proxy->Card();
        card.SelectApplet(CProfileDefaultData::sblbACInstanceAID);
        card.SelectContainer({0xDB, 0x00});
        const scu::Blob header = card.ReadBuffer(gsc::btValue, 0, 2);
        // The first two bytes hold the length of the rest, low byte first: 2E 00 makes this read
        // 46 bytes from offset 2.
        const scu::Blob cc = card.ReadBuffer(gsc::btValue, 2, static_cast<std::uint16_t>(header[0] | header[1] << 8));
        ASSERT_GE(cc.size(), 2u);
        EXPECT_EQ(cc[0], m_profile.dataModelId);
        // Two leading bytes and four for each entry; this also keeps the loop below within the
        // buffer.
        ASSERT_EQ(cc.size(), 2u + 4u * cc[1]);
        std::map<std::uint16_t, std::uint16_t> listed; // container id, applet id
        // Ids are stored high byte first, unlike the length: 01 01 DB 00 lists container 0x0101
        // under applet 0xDB00.
        for (std::size_t at = 2; at < cc.size(); at += 4)
            listed[static_cast<std::uint16_t>(cc[at] << 8 | cc[at + 1])] =
                static_cast<std::uint16_t>(cc[at + 2] << 8 | cc[at + 3]);
        std::vector<std::uint16_t> ids = card.ListContainers();
        std::vector<std::uint16_t> listedIds;
        for (const auto& entry : listed)
            listedIds.push_back(entry.first);
        // The order in which the card lists its containers is not relied upon. listedIds needs no
        // sorting because a map runs through its keys in ascending order.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(listedIds, ids);

        int objects = 0;
        for (const auto& srv : m_profile.getDefaultACA()->srvApplets)
            for (const auto& object : srv->objects) {
                ++objects;
                SCOPED_TRACE(object->oid);
                // An id missing from the map would be added here with applet 0 and so fail the
                // comparison.
                EXPECT_EQ(listed[object->oid], srv->getAppletId());
                const std::optional<gsc::ContainerProperties> record = card.Properties(object->oid);
                ASSERT_TRUE(record);
                // The card's buffers are 2 bytes larger than the profile's sizes, for values here
                // and for tags below.
                EXPECT_EQ(record->ValueBufferSize, object->getVBufferSize() + 2);
                EXPECT_EQ(record->TagBufferSize, object->getTBufferSize() + 2);
                // The order read, write, sign, load key, generate key must match that of
                // accessRules, as the two are compared as a whole.
                EXPECT_EQ((CAccessRules{record->ReadRule, record->WriteRule, record->SignRule, record->LoadKeyRule,
                                        record->GenerateKeyRule}),
                          object->accessRules);
                // KeyLength counts units of 64 bits: 32 for the 2048-bit key, 16 for 1024 bits,
                // and 0 for a generic container.
                EXPECT_EQ(record->KeyLength * 64, object->isPki() ? object->keySize : 0);
                EXPECT_EQ(record->InUse, object->isGc()) << "the data model's generic containers are in use";
                EXPECT_FALSE(record->PrivateKeyPresent);
            }
        // Guards against loops that ran over too few objects and so checked too little.
        EXPECT_EQ(objects, 5);
        const std::optional<gsc::ContainerProperties> capabilities = card.Properties(0xDB00);
        ASSERT_TRUE(capabilities);
        EXPECT_TRUE(capabilities->InUse);
        // An id that is not on the card gives an empty result instead of an exception.
        EXPECT_FALSE(card.Properties(0x0909));
    }
    cci::UnloadGscProxy();
}

TEST_F(PersonalizeTest, TheHostsChannelOpeningAndCMacsEqualOpensslOnTheSameKeysAndChallenges)
{
    // The order is AUTH, MAC, KEK. Three different keys make a check fail if the host uses one in
    // place of another.
    const cardsim::CGscisEdgeCard::Keys keys = {Hex16(0x11), Hex16(0x51), Hex16(0x91)};
    m_card.reset();
    m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(keys, false, false));
    m_card = iop::CIOP::Connect(iop::testing::kReader, false);
    // Started before the run, so that the commands that open the channel are in the trace.
    cardsim::StartTrace(m_image, true);
    // Personalize takes MAC before AUTH, hence 0x51 ahead of 0x11.
    Personalize(Key(0x51), Key(0x11), Key(0x91));
    const std::vector<std::string> commands = cardsim::ReadTrace(m_image);
    const std::vector<std::string> answers = cardsim::ReadTraceAnswers(m_image);
    // Commands and answers are matched by index below, so there must be one answer for each
    // command.
    ASSERT_EQ(commands.size(), answers.size());

    std::vector<cardsim::CommandApdu> sent;
    for (const std::string& line : commands) {
        const cardsim::Bytes bytes = *cardsim::FromHex(line);
        sent.push_back(*cardsim::CommandApdu::Parse(bytes.data(), bytes.size()));
    }
    std::size_t opening = 0;
    // Looks for the first INITIALIZE UPDATE (80 50), whose data are the host challenge.
    while (opening < sent.size() && !(sent[opening].cla == 0x80 && sent[opening].ins == 0x50))
        ++opening;
    // Holds when an opening was found and at least two commands follow it, so the indexes used
    // below exist.
    ASSERT_LT(opening + 2, sent.size()) << "no channel opening traced";
    const cardsim::Bytes host = sent[opening].data;
    const cardsim::Bytes reply = *cardsim::FromHex(answers[opening]);
    ASSERT_EQ(host.size(), 8u);
    ASSERT_EQ(reply.size(), 28u + 2u);
    // The reply has 28 data bytes and 2 status bytes; the card challenge is at 12 to 19 and the
    // card cryptogram at 20 to 27.
    const cardsim::Bytes card = Sub(reply, 12, 8);

    // With challenge bytes numbered from 0, the order is card 4-7, host 0-3, card 0-3, host 4-7.
    // These 16 bytes are two blocks, so enciphering them in ECB gives a session key of 16 bytes.
    const cardsim::Bytes derivation = Cat(Cat(Sub(card, 4, 4), Sub(host, 0, 4)), Cat(Sub(card, 0, 4), Sub(host, 4, 4)));
    const cardsim::Bytes sessionAuth = OpensslEnc("des-ede", keys.auth, derivation);
    const cardsim::Bytes sessionMac = OpensslEnc("des-ede", keys.mac, derivation);
    const cardsim::Bytes zero(8, 0);
    // The card's cryptogram covers the host challenge before the card challenge; the host's
    // cryptogram below takes them the other way round.
    EXPECT_EQ(Sub(reply, 20, 8), OpensslMac(sessionAuth, Cat(host, card), zero)) << "card cryptogram";

    const cardsim::CommandApdu& authenticate = sent[opening + 1];
    ASSERT_EQ(authenticate.cla, 0x84);
    ASSERT_EQ(authenticate.ins, 0x82);
    ASSERT_EQ(authenticate.data.size(), 16u);
    const cardsim::Bytes hostCryptogram = OpensslMac(sessionAuth, Cat(card, host), zero);
    EXPECT_EQ(Sub(authenticate.data, 0, 8), hostCryptogram);
    // The length byte 0x10 already counts the 8 MAC bytes that follow the 8 of the cryptogram. The
    // MAC thus covers 5 + 8 = 13 bytes, padded to 16, and starts from a zero IV.
    cardsim::Bytes mac = OpensslMac(sessionMac, Cat({0x84, 0x82, 0x00, 0x00, 0x10}, hostCryptogram), zero);
    EXPECT_EQ(Sub(authenticate.data, 8, 8), mac);
    EXPECT_EQ(answers[opening + 1], "9000");

    // Each later command of class 84 carries the MAC chained from the one before.
    int macs = 0;
    for (std::size_t i = opening + 2; i < sent.size() && macs < 3; ++i) {
        const cardsim::CommandApdu& command = sent[i];
        // Commands of another class carry no MAC and leave the chain as it is.
        if (command.cla != 0x84)
            continue;
        ASSERT_GE(command.data.size(), 8u);
        const cardsim::Bytes data = Sub(command.data, 0, command.data.size() - 8);
        // The length byte is that of the command as sent, its MAC included, although the MAC
        // itself is left out of the data.
        const cardsim::Bytes header = {command.cla, command.ins, command.p1, command.p2,
                                       static_cast<std::uint8_t>(command.data.size())};
        // The previous MAC serves as the IV, so one wrong, missing or reordered command would
        // upset the MACs after it.
        mac = OpensslMac(sessionMac, Cat(header, data), mac);
        EXPECT_EQ(Sub(command.data, data.size(), 8), mac) << commands[i];
        ++macs;
    }
    // Fails when the trace held fewer than three such commands, in which case the loop would have
    // checked less than intended.
    EXPECT_EQ(macs, 3);

    // The user PIN travels under KEK (PUT PIN: state, tries, lengthed cryptogram, form).
    const auto putPin = std::find_if(sent.begin(), sent.end(), [](const cardsim::CommandApdu& command) {
        // P2 0x00 is the user PIN's reference, so a command for the PUK (0x10) is not taken.
        return command.cla == 0x84 && command.ins == 0xD8 && command.p2 == 0x00;
    });
    ASSERT_NE(putPin, sent.end());
    // Byte 2 gives the length of the cryptogram that starts at byte 3; at least one more byte must
    // follow it.
    ASSERT_GT(putPin->data.size(), 3u + putPin->data[2]);
    // Deciphered with the static KEK in ECB, not with a session key.
    const cardsim::Bytes pin = OpensslEnc("des-ede", keys.kek, Sub(putPin->data, 3, putPin->data[2]), {}, "-d");
    // The four digits are compared without the padding that fills their block.
    EXPECT_EQ(Sub(pin, 0, 4), (cardsim::Bytes{'2', '4', '6', '8'})) << cardsim::ToHex(pin);
}

TEST_F(PersonalizeTest, OutsideClientsShowTheCardLabel)
{
    Personalize();
    // The clients open the reader themselves, so the test's connection is closed first.
    m_card.reset();
    gscistest::InstallGscProxy();
    // The embedded reader only: no PC/SC reader of the machine takes part.
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    const ClientView view = ViewOf(iop::testing::kReader);
    // Removed again at once, so that later tests in this process do not inherit the setting.
    unsetenv("PCSCLITE_CSOCK_NAME");
    EXPECT_EQ(view.tokenLine.rfind("token " + view.slot + " [Perso test card] [Vorlent] [Videvov GSC Edge] [", 0), 0u)
        << view.tokenLine;
    cci::UnloadGscProxy();
}

TEST_F(PersonalizeTest, AReadOnlyCardKeepsItsPersonalisation)
{
    // Replaces the card that SetUp inserted; the engine is bound to the new one in Personalize.
    Make(true);
    Personalize();
    // Personalisation itself succeeds on such a card; the removal then reports false and does not
    // throw.
    EXPECT_FALSE(m_engine.RemoveGSCISInitFromCard());
}

TEST_F(PersonalizeTest, TheMasterKeysInForceComeFromTheSettings)
{
    // Each key repeats one byte, so the hexadecimal texts written to the settings below are easily
    // matched to it.
    cardsim::CGscisEdgeCard::Keys keys = {cardsim::Bytes(16, 0x11), cardsim::Bytes(16, 0x22), cardsim::Bytes(16, 0x33)};
    m_card.reset();
    m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(keys, true, false));
    m_card = iop::CIOP::Connect(iop::testing::kReader, false);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\GscInit", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, text] : {std::pair{"AuthKey", "11111111111111111111111111111111"},
                                     std::pair{"MacKey", "22222222222222222222222222222222"},
                                     std::pair{"KekKey", "33333333333333333333333333333333"}})
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 33), ERROR_SUCCESS);
    RegCloseKey(key);
    // A new engine that gets no SetMasterKeys call, so a successful run shows that the keys were
    // taken from the settings.
    CKsmGscInit engine(0, 1);
    engine.Init(*m_card);
    engine.SetInitialPinValue(Secure("2468"));
    engine.SerializeProfile(m_profile);
    // The removal must also find the right keys, again without being given them.
    EXPECT_TRUE(engine.RemoveGSCISInitFromCard());
}

TEST_F(PersonalizeTest, EngineRulesBeforeTheCard)
{
    CKsmGscInit engine(1, 1);
    // Returns the cause as an int, or 0 when nothing is thrown. Exceptions of another type pass
    // through and fail the test.
    auto cause = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& error) {
            return static_cast<int>(error.Cause());
        }
        return 0;
    };
    // This engine has had no Init, so there is no card to work on.
    EXPECT_EQ(cause([&] { engine.RemoveGSCISInitFromCard(); }), ccNotBound);
    // One key of 15 bytes among two good ones is enough for a refusal.
    EXPECT_EQ(cause([&] { engine.SetMasterKeys(Key(0), scu::SecureBytes(15), Key(0)); }), ccBadKeyLength);
    EXPECT_EQ(cause([&] { engine.SetXAuthKey(scu::SecureBytes(32)); }), ccBadKeyLength);
    // A file that does not exist is reported by a null result, not by an exception.
    EXPECT_EQ(engine.setProfileFile((videvov::testing::CurrentRoot() / "none.xml").string()), nullptr);
    // Undoes what SetUp prepared; m_engine still points to this folder.
    std::filesystem::remove_all(videvov::testing::CurrentRoot() / "applets");
    m_engine.Init(*m_card);
    m_engine.SetInitialPinValue(Secure("2468"));
    EXPECT_EQ(cause([&] { m_engine.SerializeProfile(m_profile); }), ccMissingLoadFile);
    // The missing load files are noticed before the first progress report.
    EXPECT_TRUE(m_codes.empty());
}

} // namespace
} // namespace gscinit
