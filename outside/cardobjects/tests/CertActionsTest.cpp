// What a certificate does beyond its fields: Validate against the openssl
// command line's verdict, ExportToRegistry into the user's stores from an
// applet card, SaveToFile, and Delete from a store folder that is not the
// user's.
#include "DigitalIdCard.h"
#include "TestRoot.h"

#include "cardobjects/CSILib.h"
#include "cardobjects/Fake.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Dispatch.h"
#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Pin.h"
#include "certstore/certstore.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::Root;

// The command's output and exit status.
int Shell(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(("cd '" + Root() + "' && " + command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[4096];
    // Reads to the end of the output before pclose, so that the command is never cut off while
    // writing. If popen failed, the loop does not run and the text stays empty.
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    if (output)
        *output = text;
    // This is the wait status, not the bare exit code: a command that exits with 1 gives 256 on
    // Linux. Compare it with 0 and nothing else; -1 means that no shell was started.
    return pipe ? pclose(pipe) : -1;
}

// A file that cannot be opened fails the test but still returns an empty array, because the ASSERT
// macros cannot be used in a function that returns a value.
QByteArray Read(const std::string& file)
{
    QFile in(QString::fromStdString(Root() + "/" + file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    return in.readAll();
}

// The location chooses between the user's and the machine's store. CERT_STORE_ADD_NEW refuses a
// certificate the store already has, so adding the same one twice to a store fails the test.
void AddToStore(DWORD location, const char* name, const QByteArray& der)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0, location, name);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.constData()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(store, 0);
}

// Makes a fresh set of certificates for each test. The commands depend on their order: the root
// signs the intermediate, whose key then signs the leaves, and the PEM copies come last.
class CertActions : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // A root, an intermediate, and leaves: signed by the intermediate,
        // expired, and signed by a root nobody trusts.
        auto make = [](const std::string& command) { ASSERT_EQ(Shell(command), 0) << command; };
        make("openssl req -x509 -newkey rsa:1024 -nodes -keyout root.key -days 30 -subj /CN=Test_Root"
             " -outform DER -out root.der");
        make("openssl req -x509 -newkey rsa:1024 -nodes -keyout stranger.key -days 30 -subj /CN=Stranger"
             " -outform DER -out stranger.der");
        make("openssl req -new -newkey rsa:1024 -nodes -keyout mid.key -subj /CN=Test_Mid -out mid.csr");
        // openssl x509 -req adds no extensions by itself. Without CA:TRUE the intermediate would
        // not be accepted as an issuer, and the leaf would fail for the wrong reason.
        make("printf 'basicConstraints=critical,CA:TRUE\\n' > ca.ext");
        make("openssl x509 -req -in mid.csr -CA root.der -CAkey root.key -set_serial 2 -days 30 -extfile ca.ext"
             " -outform DER -out mid.der");
        make("openssl req -new -newkey rsa:1024 -nodes -keyout leaf.key -subj /CN=Leaf -out leaf.csr");
        make("openssl x509 -req -in leaf.csr -CA mid.der -CAkey mid.key -set_serial 3 -days 30 -outform DER"
             " -out leaf.der");
        // Made from the leaf's own request and issuer, with an end date one day in the past, so
        // that apart from the serial number the dates alone set it apart from the valid leaf.
        make("openssl x509 -req -in leaf.csr -CA mid.der -CAkey mid.key -set_serial 4 -days -1 -outform DER"
             " -out expired.der");
        // The leaf's request again, now signed by a root that no test puts into a store or hands
        // to openssl verify.
        make("openssl x509 -req -in leaf.csr -CA stranger.der -CAkey stranger.key -set_serial 5 -days 30"
             " -outform DER -out orphan.der");
        // The verify command below reads these PEM copies, while the stores take the DER files.
        // The stranger gets no copy because it is never passed to verify.
        for (const char* name : {"root", "mid", "leaf", "expired", "orphan"})
            make(std::string("openssl x509 -inform DER -in ") + name + ".der -out " + name + ".pem");
    }

    // What openssl verify says with the root as the anchor and the intermediate untrusted.
    bool OpensslVerifies(const char* name)
    {
        return Shell(std::string("openssl verify -CAfile root.pem -untrusted mid.pem ") + name + ".pem") == 0;
    }
};

TEST_F(CertActions, ValidateAgreesWithOpensslVerify)
{
    // The anchor lies in the user's store and the intermediate in the machine's, so Validate has
    // to build one chain from both locations.
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, "Root", Read("root.der"));
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, "CA", Read("mid.der"));
    FakeCard card;
    card.readers << "R";
    // The expected verdict is written out and held against openssl and Validate separately, so
    // that the two cannot pass by being wrong together.
    struct Row {
        const char* name;
        bool valid;
    };
    for (const Row& row : {Row{"leaf", true}, Row{"mid", true}, Row{"root", true}, Row{"expired", false},
                           Row{"orphan", false}}) {
        SCOPED_TRACE(row.name);
        auto cert = card.AddCert(row.name, Read(std::string(row.name) + ".der"));
        EXPECT_EQ(OpensslVerifies(row.name), row.valid);
        EXPECT_EQ(ax::CallMethod(*cert, "Validate").toBool(), row.valid);
    }
    // Bytes that are no certificate give False, not an error.
    EXPECT_FALSE(card.AddCert("bad", digitalid_testing::kNotDer)->Validate());
}

TEST_F(CertActions, ValidateNeedsTheAnchorInARootStore)
{
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, "CA", Read("root.der")); // a CA store trusts nobody
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, "CA", Read("mid.der"));
    FakeCard card;
    EXPECT_FALSE(card.AddCert("leaf", Read("leaf.der"))->Validate());
    // The same leaf now validates: the root has moved from being merely known to being an anchor,
    // and the intermediate still comes from the user's CA store.
    AddToStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root", Read("root.der"));
    EXPECT_TRUE(card.AddCert("leaf", Read("leaf.der"))->Validate());
}

// The user's store folder of a name.
std::filesystem::path UserStore(const char* folder)
{
    // One folder per effective user id. The callers spell the store in capitals, as it is on disk,
    // although they open it as "My".
    return videvov::testing::CurrentRoot() / "certstore" / "users" / std::to_string(::geteuid()) / folder;
}

std::string Sha1Name(const char* derFile)
{
    std::string output;
    EXPECT_EQ(Shell(std::string("openssl x509 -inform DER -in ") + derFile + " -noout -fingerprint -sha1", &output),
              0);
    // Cuts at the equals sign first, because the word Fingerprint before it holds letters that are
    // hex digits too. From "SHA1 Fingerprint=AB:CD:..." the loop then drops the colons and the
    // line end, which leaves "ABCD...".
    std::string hex = output.substr(output.find('=') + 1);
    std::string name;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            name += c;
    return name + ".cer";
}

TEST_F(CertActions, ExportPlacesCardCertificatesIntoTheUsersStores)
{
    const auto image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
    {
        // The PIN is verified before the objects are written, and the block ends so that this
        // handle is gone before the card object under test connects.
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
        digitalid_testing::WriteObjects(card);
        const QByteArray leaf = Read("leaf.der");
        // A certificate object holding the leaf but belonging to no container, for the refusal
        // checked further down.
        cci::CCertificateHandle stray(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*stray).SetValue(
            scu::Blob(reinterpret_cast<const unsigned char*>(leaf.constData()),
                      reinterpret_cast<const unsigned char*>(leaf.constData()) + leaf.size()));
        stray->SetLabel("stray leaf");
    }
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(iop::testing::kReader));
    ASSERT_TRUE(card->VerifyPin("1234"));
    auto certs = card->CollectionOf("Certificates")->As<RUDEdi::Cert>();
    ASSERT_EQ(certs.size(), 4u); // Alpha, Issuer, not der, stray leaf
    {
        // openssl needs the two card certificates as files to compute their fingerprints. Both are
        // closed by the end of this block, so their content is complete when Sha1Name reads them.
        QFile out(QString::fromStdString(Root() + "/alpha.der"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(digitalid_testing::AlphaDer());
        out.close();
        QFile ca(QString::fromStdString(Root() + "/issuer.der"));
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(digitalid_testing::IssuerDer());
    }

    EXPECT_TRUE(ax::CallMethod(*certs[0], "ExportToRegistry").toBool());
    EXPECT_TRUE(std::filesystem::exists(UserStore("MY") / Sha1Name("alpha.der")));
    // A CA certificate goes to "CA", never to "Root".
    EXPECT_TRUE(certs[1]->ExportToRegistry());
    EXPECT_TRUE(std::filesystem::exists(UserStore("CA") / Sha1Name("issuer.der")));
    EXPECT_FALSE(std::filesystem::exists(UserStore("ROOT")));
    // Not a certificate; an end entity's of no container.
    EXPECT_FALSE(certs[2]->ExportToRegistry());
    EXPECT_FALSE(certs[3]->ExportToRegistry());
    EXPECT_FALSE(std::filesystem::exists(UserStore("MY") / Sha1Name("leaf.der")));

    // The exported certificate is bound to its container and the card's provider.
    CSILib::StorePtr my = CSILib::CreateStores()->StoreNamed("My");
    // The count shows that neither the issuer nor the stray leaf ended up here. Items are counted
    // from 1.
    ASSERT_EQ(my->Count(), 1);
    EXPECT_EQ(my->ItemAt(1)->Der(), digitalid_testing::AlphaDer());
}

TEST_F(CertActions, SaveToFileAndDeleteFromAFolderOfAnotherUser)
{
    AddToStore(CERT_SYSTEM_STORE_CURRENT_USER, "My", Read("leaf.der"));
    CSILib::CertPtr cert = CSILib::CreateStores()->StoreNamed("My")->ItemAt(1);
    const QString saved = QString::fromStdString(Root() + "/saved.crt");
    // Puts a file in the way, so that SaveToFile has to replace its content; openssl could not
    // parse the old text.
    QFile old(saved);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    EXPECT_TRUE(cert->SaveToFile(saved));
    std::string output;
    EXPECT_EQ(Shell("openssl x509 -inform DER -in saved.crt -noout -subject", &output), 0) << output;
    EXPECT_NE(output.find("CN = Leaf"), std::string::npos) << output;
    EXPECT_FALSE(cert->SaveToFile(QString::fromStdString(Root() + "/missing/saved.crt")));
    // Neither the successful save nor the failed one may leave a temporary file behind.
    // QDir::Hidden is needed because names that begin with a dot are otherwise left out of the
    // list.
    EXPECT_EQ(QDir(QString::fromStdString(Root())).entryList({"*.tmp", ".*saved*"}, QDir::Files | QDir::Hidden),
              QStringList());

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    // The test runs as root here, which file permissions do not stop, so the foreign owner of the
    // folder is what must make Delete fail. The owner is put back before the second attempt, which
    // then succeeds on the same object.
    ASSERT_EQ(::chown(UserStore("MY").c_str(), 54321, 54321), 0);
    EXPECT_FALSE(ax::CallMethod(*cert, "Delete").toBool());
    ASSERT_EQ(::chown(UserStore("MY").c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(cert->Delete());
    EXPECT_EQ(CSILib::CreateStores()->StoreNamed("My")->Count(), 0);
}

} // namespace
