// The digital-ID tree offscreen: every node of both branches against a table
// in both styles, on the fake and on a personalised applet card holding the
// same objects; the status texts, a second refresh, a disconnection, and the
// card transaction after a failure and after a removal during a yield.
#include "DigitalIdCard.h"
#include "TreeTable.h"

#include "vrlZeph/Zeph.h"

#include "cardobjects/Fake.h"
#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "certstore/certstore.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QTimer>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using cardobjects::testing::FakeCard;
using cardobjects::testing::FakeSystem;
using vrlZeph::CNode;
using vrlZeph::Zeph;
using namespace tree_testing;

constexpr const char* kReader = iop::testing::kReader;

// A self-signed certificate with these name parts, most significant first.
QByteArray MakeCertificate(const std::vector<std::pair<const char*, std::string>>& parts)
{
    // A fresh key pair is made on each call, so two certificates with equal name parts still
    // differ.
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = X509_new();
    // The version field counts from zero, so 2 means an X.509 version 3 certificate.
    X509_set_version(x, 2);
    // The serial falls between 1 and 100000; the added 1 keeps it from being zero.
    ASN1_INTEGER_set(X509_get_serialNumber(x), std::rand() % 100000 + 1);
    // Valid from the present moment for 86400 seconds, one day.
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_NAME* name = X509_get_subject_name(x);
    // Location -1 with set 0 appends each part as a name component of its own, so the order of the
    // vector is the order in the subject.
    for (const auto& [field, value] : parts)
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    // Subject and issuer get the same name, which with the certificate's own key makes it
    // self-signed. Name, dates and key must all be in place before X509_sign, because the
    // signature covers them.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    // A null pointer makes i2d_X509 allocate the buffer itself. The QByteArray takes its copy
    // before OPENSSL_free releases that buffer.
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return bytes;
}

// The ASSERT macros return from this helper only, which is why it is void; after a failure here
// SetUp still goes on to its next line.
void AddToStore(const char* store, const QByteArray& der)
{
    HCERTSTORE handle = CertOpenSystemStoreA(0, store);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.constData()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(handle, 0);
}

// The texts of the store certificates of a store, in tree order, each
// checked against the store position its key names.
QStringList StoreTexts(Zeph& zeph, const QString& store)
{
    QStringList texts;
    CNode& node = zeph.tvwDigIDs->Nodes().Item("store" + store);
    CSILib::StorePtr opened = CSILib::CreateStores()->StoreNamed(store);
    for (CNode* child = node.Child(); child; child = child->Next()) {
        texts << child->Text();
        EXPECT_TRUE(child->Key().startsWith("regcert:" + store + ":")) << child->Key().toStdString();
        // The third part of the key is the position in the opened store, not in the tree:
        // "regcert:My:2" gives 2. The tree is sorted by text, so the two orders can differ.
        const int position = child->Key().section(':', 2).toInt();
        // A node shows only the end of its subject, hence endsWith. An empty text, as the
        // certificate with the trailing break has, is a suffix of whatever subject is found.
        EXPECT_TRUE(opened->ItemAt(position)->Subject().endsWith(child->Text()));
        EXPECT_EQ(child->Tag().toString(), "registry");
        EXPECT_EQ(child->Image(), "cert");
        EXPECT_EQ(child->SelectedImage(), "cert");
        EXPECT_EQ(child->Children(), 0);
    }
    return texts;
}

// The test parameter: fake picks the branch in SetUp, name becomes the suffix of the test's name.
struct Kind {
    const char* name;
    bool fake;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// Runs each test against a Zeph whose card comes from one of two set-ups. SetUp replaces the card
// and system factories and the dialog hook, which live outside the fixture, so TearDown has to put
// them back. A test calls Connect before it uses iop, and m_fake is null on the applet card.
class Tree : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        // Errors that would open a dialog are recorded by number instead, so a test can state
        // exactly which ones it expects.
        m_previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        IOPLib::SetSystemFactory([] { return std::make_shared<FakeSystem>(); });
        if (GetParam().fake) {
            m_fake = std::make_shared<FakeCard>();
            m_fake->readers << kReader;
            digitalid_testing::PutObjects(*m_fake);
            // The pointer is captured by value, so the card the Zeph works on is the same object
            // the test inspects through m_fake.
            RUDEdi::SetCardFactory([fake = m_fake] { return fake; });
        } else {
            m_image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
            cci::CCardHandle card(kReader);
            card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
            digitalid_testing::WriteObjects(card);
            // No replacement factory in this branch: the objects are read from the simulated card
            // written just above.
            RUDEdi::SetCardFactory({});
        }
        // The stores are filled before the Zeph is constructed, because its constructor already
        // creates store nodes. The tests rely on exactly three certificates in My and one in CA.
        AddToStore("My", MakeCertificate({{"C", "DE"}, {"O", "Videvov"}, {"CN", "Several Lines"}}));
        AddToStore("My", MakeCertificate({{"CN", "One Line"}}));
        AddToStore("My", MakeCertificate({{"CN", "Trailing\r\n"}}));
        AddToStore("CA", digitalid_testing::IssuerDer());
        zeph = std::make_unique<Zeph>();
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& text) { statuses << text; });
    }

    void TearDown() override
    {
        // The Zeph is destroyed first, while the factories and the hook it ran with are still
        // installed.
        zeph.reset();
        RUDEdi::SetCardFactory({});
        IOPLib::SetSystemFactory({});
        errortrap::SetDialogHook(m_previousHook);
    }

    // Connects the card object directly, so the Zeph's own connected flag has to be set by hand. A
    // failed connection returns early and leaves the flag unset and iop null.
    void Connect()
    {
        ASSERT_TRUE(zeph->m_cciCard->Connect(kReader));
        zeph->m_bConnected = true;
        iop = zeph->m_cciCard->GetIOPCard();
    }

    QString CardName() { return iop->CardName(); }

    // Every level of the card transaction is closed: the fake counts its
    // levels; the real I/O object answers False to an end without its begin.
    bool TransactionsBalanced()
    {
        if (m_fake)
            return m_fake->iop->transactionDepth == 0;
        // On the applet card the check itself ends a level if one is open, so it changes what it
        // measures; ask once, after the work under test.
        return !iop->EndTransaction();
    }

    std::unique_ptr<Zeph> zeph;
    // Null until Connect has run; CardName and TransactionsBalanced depend on it.
    IOPLib::CardPtr iop;
    QStringList statuses;
    std::vector<long> trapped;
    std::shared_ptr<FakeCard> m_fake;
    std::filesystem::path m_image;
    errortrap::DialogHook m_previousHook;
};

TEST_P(Tree, AdminStyleShowsEveryObjectAndEveryStore)
{
    Connect();
    zeph->RefreshDigIDPane();
    const QStringList tree = Branch(*zeph, "MyComputer");
    ASSERT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree[0], "MyComputer | My Computer | mycomputer | -");
    EXPECT_EQ(tree[1], "  registryRoot | Registry | registry | -");
    QStringList stores;
    // Indentation is two blanks a level, so four blanks before "store" select the nodes directly
    // under registryRoot.
    for (const QString& line : tree)
        if (line.startsWith("    store"))
            stores << line.trimmed();
    EXPECT_EQ(stores, (QStringList{"storeAddressBook | AddressBook | Container | -", "storeCA | CA | Container | -",
                                   "storeDisallowed | Disallowed | Container | -", "storeMy | My | Container | -",
                                   "storeRoot | Root | Container | -", "storeTrust | Trust | Container | -",
                                   "storeTrustedPeople | TrustedPeople | Container | -",
                                   "storeTrustedPublisher | TrustedPublisher | Container | -"}));
    // Sorted by text; the last line of the subject; a trailing break leaves nothing.
    EXPECT_EQ(StoreTexts(*zeph, "My"), (QStringList{"", "CN=One Line", "CN=Several Lines"}));
    EXPECT_EQ(StoreTexts(*zeph, "CA"), QStringList{"CN=Issuer"});
    // One table serves both kinds of card; just the card's name is taken from the connected card.
    EXPECT_EQ(Branch(*zeph, "Card"), WithCardName(kAdminCard, CardName()));
    QTreeWidgetItem* root = zeph->tvwDigIDs->Nodes().Item("MyComputer").Item();
    // Asserted rather than expected, since the next line dereferences the second child.
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().NodeOf(root->child(1))->Key(), "Card");
    // The empty text comes last and marks a refresh that ran to its end; the failure and removal
    // tests look for its absence.
    EXPECT_EQ(statuses, (QStringList{"Adding Containers", "Adding Certificates", "Adding Public Keys",
                                     "Adding Private Keys", "Adding Data Objects", ""}));
    // A node is visible only if its parent is expanded, so the parent is what gets checked here.
    EXPECT_TRUE(zeph->tvwDigIDs->Nodes().Item("prikey1HL").Item()->parent()->isExpanded());
    EXPECT_TRUE(zeph->tvwDigIDs->Nodes().Item("registryRoot").Item()->parent()->isExpanded());
    EXPECT_FALSE(zeph->tvwDigIDs->Nodes().Item("storeMy").Item()->isExpanded());
    EXPECT_TRUE(TransactionsBalanced());
    EXPECT_TRUE(trapped.empty());
}

TEST_P(Tree, UserStyleShowsCertificatesAndThePersonalStoreOnly)
{
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    Connect();
    zeph->RefreshDigIDPane();
    QStringList registry = Branch(*zeph, "registryRoot");
    // Five lines: registryRoot itself, storeMy and the three certificates in it.
    ASSERT_EQ(registry.size(), 5);
    EXPECT_EQ(registry[1], "    storeMy | My | Container | -");
    EXPECT_EQ(Branch(*zeph, "Card"), WithCardName(kUserCard, CardName()));
    // The key and data object phases are not announced in this style.
    EXPECT_EQ(statuses, (QStringList{"Adding Containers", "Adding Certificates", ""}));
    EXPECT_TRUE(TransactionsBalanced());
}

TEST_P(Tree, ASecondRefreshGivesTheSameNodesAndADisconnectionKeepsTheComputer)
{
    Connect();
    zeph->RefreshDigIDPane();
    const QStringList first = Branch(*zeph, "MyComputer");
    statuses.clear();
    zeph->RefreshDigIDPane();
    EXPECT_EQ(Branch(*zeph, "MyComputer"), first);
    // The list was cleared before the second refresh, so six means five phase texts and the
    // closing empty one, all sent again.
    EXPECT_EQ(statuses.size(), 6);

    // The tree's part of the disconnection.
    const QStringList computer = Branch(*zeph, "registryRoot");
    // Emptying the node and removing it are two steps; the check between them shows that the first
    // leaves the card node itself in place.
    zeph->DeleteNodesChildren(zeph->tvwDigIDs->Nodes().Item("Card"));
    EXPECT_EQ(zeph->tvwDigIDs->Nodes().Item("Card").Children(), 0);
    zeph->tvwDigIDs->Nodes().Remove(QString("Card"));
    EXPECT_EQ(Branch(*zeph, "registryRoot"), computer);
    EXPECT_FALSE(zeph->NodeExists("cont1"));
    EXPECT_FALSE(zeph->NodeExists("Card"));
    EXPECT_TRUE(trapped.empty());
}

TEST_P(Tree, AFailureLeavesTheRefreshWithItsTransactionClosed)
{
    Connect();
    // The code does not fit a positive 32-bit integer, so the cast makes it negative
    // (-2146434969). The expectation below uses the same cast, so the sign matches when it widens
    // to long.
    zeph->m_cciCard->RaiseOn("HomelessCertificates", static_cast<std::int32_t>(0x80100067U));
    zeph->RefreshDigIDPane();
    EXPECT_EQ(trapped, std::vector<long>{static_cast<std::int32_t>(0x80100067U)});
    // The failure comes in the certificate phase: no later phase is announced and the closing
    // empty text is missing.
    EXPECT_EQ(statuses, (QStringList{"Adding Containers", "Adding Certificates"}));
    // The nodes made so far stay.
    EXPECT_EQ(Branch(*zeph, "Card"), WithCardName(kAdminCard, CardName()).mid(0, 9));
    EXPECT_TRUE(TransactionsBalanced());
}

// A removal while the refresh lets events run: the disconnection ends the
// transactions, drops the connection and takes the card node.
TEST_P(Tree, ARemovalDuringAYieldEndsTheRefresh)
{
    // Both yields are tried on the same Zeph. Connect runs again in each round because the removal
    // in the round before dropped the connection.
    for (const char* at : {"Adding Containers", "Adding Certificates"}) {
        SCOPED_TRACE(at);
        statuses.clear();
        Connect();
        bool removed = false;
        auto connection = QObject::connect(zeph.get(), &Zeph::StatusMsg, [&](QString& text) {
            if (text != at)
                return;
            // A zero timer fires only when events are next processed, so the removal happens while
            // the refresh yields and not inside the signal handler.
            QTimer::singleShot(0, [&] {
                // Ends every open level, however deep the refresh had nested them, until the card
                // answers that none is left.
                while (iop->EndTransaction()) {
                }
                zeph->m_bConnected = false;
                zeph->m_cciCard->Disconnect();
                zeph->DeleteNodesChildren(zeph->tvwDigIDs->Nodes().Item("Card"));
                zeph->tvwDigIDs->Nodes().Remove(QString("Card"));
                removed = true;
            });
        });
        zeph->RefreshDigIDPane();
        // The handler holds references to this round's locals, so it must be gone before the next
        // round starts.
        QObject::disconnect(connection);
        // Proves that the timer fired during the refresh; without it the checks below could pass
        // with no removal at all.
        EXPECT_TRUE(removed);
        EXPECT_FALSE(zeph->NodeExists("Card"));
        for (const char* key : {"cont1", "cert1", "cert1HL", "cert2HL", "dataobj1"})
            EXPECT_FALSE(zeph->NodeExists(key)) << key;
        EXPECT_FALSE(statuses.contains(""));
        EXPECT_TRUE(TransactionsBalanced());
        // The registry branch does not depend on the card and has to survive its removal.
        EXPECT_TRUE(zeph->NodeExists("storeMy"));
    }
    EXPECT_TRUE(trapped.empty());
}

// Each TEST_P runs twice, with the names ending in /fake and /applet.
INSTANTIATE_TEST_SUITE_P(Cards, Tree, testing::Values(Kind{"fake", true}, Kind{"applet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeHelpers, NodeExistsNeverFailsAndAStoreThatDoesNotOpenStaysEmpty)
{
    qttesting::Application();
    // The factories are needed only while the Zeph is constructed and are cleared straight after,
    // so they cannot reach other tests.
    IOPLib::SetSystemFactory([] { return std::make_shared<FakeSystem>(); });
    RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
    Zeph zeph;
    IOPLib::SetSystemFactory({});
    RUDEdi::SetCardFactory({});
    // Nothing is connected, so "Card" is as unknown as the made-up keys; the lookup must answer
    // false without raising an error.
    for (const char* key : {"", "nothing", "Card", "1"})
        EXPECT_FALSE(zeph.NodeExists(key)) << key;
    EXPECT_TRUE(zeph.NodeExists("storeMy"));
    CNode& odd = zeph.tvwDigIDs->Nodes().Add(QString("registryRoot"), "storeNoSuch", "NoSuch", "Container");
    // This child is a marker: if the refresh emptied the node before trying to open the store, it
    // would be lost.
    zeph.tvwDigIDs->Nodes().Add(QString("storeNoSuch"), "regcert:NoSuch:1", "kept", "cert");
    CSILib::StoresPtr stores = CSILib::CreateStores();
    zeph.RefreshRegistryStore(&odd, stores.get());
    EXPECT_EQ(odd.Children(), 1); // the store does not open: the node keeps its children
    // A null node or null stores must simply return; reaching the next lines is the check.
    zeph.RefreshRegistryStore(nullptr, stores.get());
    zeph.RefreshRegistryStore(&odd, nullptr);
    zeph.DeleteNodesChildren(zeph.tvwDigIDs->Nodes().Item("storeMy"));
    EXPECT_TRUE(zeph.NodeExists("storeMy"));

    // Without a card object (the system's status failed) the refresh reports error 91.
    std::vector<long> trapped;
    auto previous = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    // With the flag set but the card object gone, the refresh gets as far as using the card and
    // fails there.
    zeph.m_cciCard.reset();
    zeph.m_bConnected = true;
    zeph.RefreshDigIDPane();
    zeph.m_bConnected = false;
    // The hook refers to the local vector, which is destroyed before zeph because it was declared
    // later, so the old hook must be back by then.
    errortrap::SetDialogHook(previous);
    EXPECT_EQ(trapped, std::vector<long>{91});
    EXPECT_FALSE(zeph.NodeExists("Card"));
}

} // namespace
