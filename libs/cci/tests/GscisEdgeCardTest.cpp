// The native format over the GSC-IS edge on the simulated GSC-IS card-edge
// card, in process.
#include "GscisCards.h"
#include "GscisRoad.h"
#include "Processes.h"

#include "cci/GscisProxy.h"

#include "cardsim/SimulatedCard.h"

#include "iop/IOP.h"
#include "iop/Marker.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"
#include "win/errors.h"

namespace {

// Each test starts with a newly added card in the simulated reader and the proxy library in its
// test root. `m_image` names the card's image, which tests use to look at containers and traces
// from outside the library. The proxy is unloaded afterwards, because a loaded library would
// outlive the test and could serve the next one.
class GscisEdgeCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gscistest::InstallGscProxy();
        m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    }
    void TearDown() override { cci::UnloadGscProxy(); }

    std::filesystem::path m_image;
};

TEST_F(GscisEdgeCardTest, KeysAndCertificates) { gscisroad::Keys(iop::testing::kReader, m_image); }

TEST_F(GscisEdgeCardTest, Pins) { gscisroad::Pins(iop::testing::kReader); }

TEST_F(GscisEdgeCardTest, ACertificateWithoutItsKeyTakesAFreeContainerAndOneOfNoKeySizeNone)
{
    const scu::Blob& der = gscistest::TestIdentity(0).certificate;
    // A 1536-bit key matches none of the card's containers, so its certificate has nowhere to go;
    // the first one, for a 1024-bit key, takes 0101.
    const auto big = openssl::File("big.der");
    ASSERT_EQ(0, openssl::Run("openssl req -x509 -newkey rsa:1536 -nodes -keyout " +
                              openssl::File("big.pem").string() + " -subj /CN=Big -days 1 -outform DER -out " +
                              big.string()));
    {
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(gscisroad::kUserPin);
        cci::CCertificateHandle certificate(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
        EXPECT_TRUE(gscisroad::HasCertificate(m_image, 0x0101));

        cci::CCertificateHandle unsized(card, 1);
        EXPECT_EQ(CauseOf([&] { dynamic_cast<cci::CCompressedValue&>(*unsized).SetValue(openssl::Read(big)); }),
                  cci::ccBadValue);
        for (std::uint16_t container : {0x0102, 0x0103, 0x0104, 0x0201})
            EXPECT_FALSE(gscisroad::HasCertificate(m_image, container)) << std::hex << container;
        // The object exists although its value was refused; it is deleted before the new
        // connection below, which expects exactly one certificate.
        unsized->Delete();
    }
    cci::CCardHandle again(iop::testing::kReader);
    std::vector<cci::CCertificateHandle> certificates = again->Certificates(1);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(dynamic_cast<cci::CCompressedValue&>(*certificates[0]).Value(), der);
    // The PIN was verified on the earlier connection; this one verifies it anew before deleting,
    // and the deletion must empty the container too.
    again->Pin(0)->Verify(gscisroad::kUserPin);
    certificates[0]->Delete();
    EXPECT_FALSE(gscisroad::HasCertificate(m_image, 0x0101));
}

TEST_F(GscisEdgeCardTest, PinsArePaddedAndARefusedChangeStillSelectsTheEdgesAppletAgain)
{
    cci::CCardHandle card(iop::testing::kReader);
    cci::CPinHandle pin = card->Pin(0);
    // Called ahead of the trace so that commands it sends do not appear in the expected list.
    pin->Policy();
    cardsim::StartTrace(m_image);
    EXPECT_THROW(pin->Verify(gscisroad::Pin("1234")), iop::CSmartCard::Exception);
    EXPECT_THROW(pin->Change(gscisroad::Pin("1111"), gscisroad::Pin("2222")), iop::CSmartCard::Exception);
    const std::string edgeApplet = "00A4040007A000000116DB0000";
    // PINs are filled up to eight bytes with FF: `1234` becomes 31323334FFFFFFFF. The change sends
    // both, each behind a length byte 08, which makes 2 x 9 = 18 bytes (hex 12), and goes to a
    // different applet. The last entry is the point of the test: without that selection after the
    // refusal, the next edge command would reach the wrong applet.
    EXPECT_EQ(cardsim::ReadTrace(m_image),
              (std::vector<std::string>{edgeApplet, "002000000831323334FFFFFFFF", "00A4040008A00000011641430100",
                                        "00240000120831313131FFFFFFFF0832323232FFFFFFFF", edgeApplet}));
}

// A warm signature selects the key's container and computes; the list of
// containers and their key lengths is asked for again once the card's
// content marker moves (or the card is reset, removed or replaced).
TEST_F(GscisEdgeCardTest, AWarmSignatureSelectsTheKeysContainerAndComputes)
{
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(gscisroad::kUserPin);
    cci::CPrivateKeyHandle key = road::NewKey(card);
    key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
    // A DigestInfo for SHA-1: the 15-byte header ends in 0414, announcing the 20 digest bytes that
    // follow.
    const scu::Blob block = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 1);
    auto commands = [&] {
        std::vector<std::string> instructions;
        for (const std::string& line : cardsim::ReadTrace(m_image))
            instructions.push_back(line.substr(0, 4));
        return instructions;
    };

    key->DoSign(block);
    cardsim::StartTrace(m_image);
    key->DoSign(block);
    EXPECT_EQ(commands(), (std::vector<std::string>{"00A4", "8042"}));

    // Moves the marker as another process's write would, though no key or container is changed
    // here.
    iop::CIOP::Connect(iop::testing::kReader)->UpdateMarker(iop::mtContent);
    cardsim::StartTrace(m_image);
    key->DoSign(block);
    const std::vector<std::string> cold = commands();
    // Listing, at least one property query, selection and computation make four; the check also
    // guards front() and back(), which need a non-empty vector.
    ASSERT_GE(cold.size(), 4u);
    EXPECT_EQ(cold.front(), "805C") << "the containers are listed again";
    EXPECT_EQ(cold.back(), "8042");
}

// Every write through the edge moves the marker other processes keep their
// knowledge of the card by: the content marker for the label, keys and
// certificates, the PIN marker for the PINs and their policy.
TEST_F(GscisEdgeCardTest, EveryWriteTellsOtherProcessesWhatChanged)
{
    cci::CCardHandle card(iop::testing::kReader);
    cci::CPinHandle pin = card->Pin(0);
    pin->Verify(gscisroad::kUserPin);
    // Declared outside the table because the key generation entry fills it and the key deletion
    // entry uses it, so those two must stay in that order.
    cci::CPrivateKeyHandle key;
    const struct {
        const char* write;
        iop::MarkerType type;
        std::function<void()> run;
    } writes[] = {
        {"label", iop::mtContent, [&] { card->SetLabel("Renamed"); }},
        {"key generation", iop::mtContent,
         [&] {
             key = road::NewKey(card);
             key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
         }},
        {"key value", iop::mtContent, [&] { road::NewKey(card)->SetKeyValue(openssl::GenerateKey(1024)); }},
        {"certificate", iop::mtContent,
         [&] {
             cci::CCertificateHandle certificate(card, 1);
             dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(gscistest::TestIdentity(0).certificate);
         }},
        {"key deletion", iop::mtContent, [&] { key->Delete(); }},
        {"PIN change", iop::mtPin, [&] { pin->Change(gscisroad::kUserPin, gscisroad::Pin("2468")); }},
        {"PIN policy", iop::mtPin,
         [&] {
             // Comes after the change to `2468`, whose four digits would fall short of the new
             // minimum of five; the unblock that follows sets the five-digit `13579`.
             cci::CPinPolicyHandle policy = pin->Policy();
             policy->SetMinLength(5);
             policy->Write();
         }},
        {"unblock", iop::mtPin, [&] { pin->Unblock(gscisroad::kUnblockPin, gscisroad::Pin("13579")); }},
    };
    const iop::CSharedMarker markers(iop::testing::kReader);
    for (const auto& w : writes) {
        // Taken anew for each write, so each must move the marker itself. Only a difference is
        // required, not a particular step.
        const iop::CMarker before = markers.Marker(w.type);
        ASSERT_NO_THROW(w.run()) << w.write;
        EXPECT_NE(markers.Marker(w.type), before) << w.write;
    }
}

// The commands of a trace by role: "select <container>", "list",
// "properties <container>", "read" and "compute".
std::vector<std::string> Roles(const std::vector<std::string>& trace)
{
    std::vector<std::string> roles;
    for (const std::string& line : trace) {
        // The trace is hex text: digits 0 to 3 are class and instruction, 4 and 5 are P1, and the
        // data starts at 10, after P2 and the length byte. So `00A40200020101` becomes `select
        // 0101`, while selecting an applet (P1 04) stays as the raw line and shows up as a
        // difference.
        const std::string command = line.substr(0, 4);
        if (command == "00A4" && line.substr(4, 2) == "02")
            roles.push_back("select " + line.substr(10, 4));
        else if (command == "805A")
            roles.push_back("properties " + line.substr(10, 4));
        else if (command == "805C")
            roles.push_back("list");
        else if (command == "8052")
            roles.push_back("read");
        else if (command == "8042")
            roles.push_back("compute");
        else
            roles.push_back(line);
    }
    return roles;
}

// The first signature of a new connection reads the key's record (each read
// selects the private zone's container A002 first), then selects the key's
// container and computes. The containers and their key lengths are asked for
// only when the card changed since this process last learnt them, and then
// no further than the key's container (the sixth in the list).
TEST_F(GscisEdgeCardTest, TheFirstSignatureOfANewConnectionSendsOnlyWhatFindsAndUsesTheKey)
{
    {
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(gscisroad::kUserPin);
        cci::CContainerHandle container(card, 1);
        container->SetName("cold");
        cci::CPrivateKeyHandle key = road::NewKey(card);
        key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
        container->SignatureKeyPair()->SetPrivateKey(key);
    }
    const scu::Blob block = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 1);
    // Opens a new connection for each signature but traces only DoSign: finding the key and
    // verifying the PIN happen before StartTrace.
    auto signAnew = [&] {
        cci::CCardHandle card(iop::testing::kReader);
        std::vector<cci::CContainerHandle> containers = card->ContainerList();
        EXPECT_EQ(containers.size(), 1u);
        cci::CPrivateKeyHandle key = containers.at(0)->SignatureKeyPair()->PrivateKey();
        card->Pin(0)->Verify(gscisroad::kUserPin);
        cardsim::StartTrace(m_image);
        key->DoSign(block);
        return Roles(cardsim::ReadTrace(m_image));
    };

    const std::string zone = "select A002";
    const std::vector<std::string> record = {zone, zone, "read", zone, zone, zone, "read",
                                             zone, zone, "read", zone, zone, "read"};
    // The search stops at 0101, the container that holds the key; no query for a later one is
    // expected.
    const std::vector<std::string> lookup = {"list",           "properties A000", "properties A001",
                                             "properties A002", "properties A003", "properties A004",
                                             "properties 0101"};
    const std::vector<std::string> use = {"select 0101", "compute"};
    auto joined = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* change;
        std::function<void()> make;
        std::vector<std::string> expected;
    } cases[] = {
        {"none", [] {}, joined({record, use})},
        {"another process wrote the card",
         [] {
             // The write has to come from a real second process, as one made here would not show
             // that the change is noticed across processes.
             iop::testing::CChild writer([](const auto&) {
                 cci::CCardHandle card(iop::testing::kReader);
                 card->Pin(0)->Verify(gscisroad::kUserPin);
                 card->SetLabel("written elsewhere");
                 return 0;
             });
             ASSERT_EQ(writer.Wait(), 0);
         },
         joined({record, lookup, use})},
        {"the card was taken out and put back",
         [] {
             iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
             iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
         },
         joined({record, lookup, use})},
    };
    for (const auto& c : cases) {
        // Brings this process up to date with the card first, so the second signature reflects
        // only the change made by this case and not the one before.
        signAnew();
        c.make();
        EXPECT_EQ(signAnew(), c.expected) << c.change;
    }
}

// Uses no fixture, because GscisEdgeCardTest::SetUp would install the proxy. The unload matters
// too: a library still loaded from an earlier test could let the card open.
TEST(GscisEdgeCardLoad, WithoutTheProxyLibraryTheCardIsNotOpened)
{
    cci::UnloadGscProxy();
    iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
    try {
        cci::CCardHandle card(iop::testing::kReader);
        ADD_FAILURE() << "opened without the proxy library";
    } catch (const scu::OsException& error) {
        // The loader's own error code has to reach the caller, which tells a missing library from
        // an unrecognised card.
        EXPECT_EQ(error.Cause(), static_cast<unsigned long>(ERROR_MOD_NOT_FOUND));
    }
}

} // namespace
