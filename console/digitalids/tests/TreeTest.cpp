// The tree: store folders, the card branch after login, the buttons, and the
// operations on the simulated card checked against the card itself.
#include "Fixture.h"

#include "Base64.h"
#include "CertificateDisplay.h"
#include "PkiCard.h"
#include "Registry.h"

#include "certstore/certstore.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "iop/SimulatedReaders.h"
#include "win/root.h"
#include "qttesting/Layout.h"

#include <fstream>
#include <sstream>

using namespace digidstest;
using ksvtest::PutDword;
using ksvtest::PutText;

namespace {

const QString kUser = QString::fromStdString(kSettingsKey);

// CERT_STORE_ADD_ALWAYS adds a certificate even if the store already holds the same one, so the
// number of calls equals the number of entries. The assertion on the handle leaves only this
// helper; the calling test goes on.
void AddToStore(const char* store, const scu::Blob& der)
{
    HCERTSTORE handle = CertOpenSystemStoreA(0, store);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(handle, 0);
}

// The labels of a store in its enumeration order.
QStringList StoreLabels(const char* store)
{
    QStringList labels;
    HCERTSTORE handle = CertOpenSystemStoreA(0, store);
    // Each call frees the context passed to it, and the loop runs until null comes back, so no
    // context is left to free. Names are read inside the loop, while the context is still valid.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(handle, nullptr); c; c = CertEnumCertificatesInStore(handle, c))
        labels << GetCertDisplayName(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE);
    CertCloseStore(handle, 0);
    return labels;
}

// A null parent gives an empty list, so a missing node shows up as a failed comparison and not as
// a crash.
QStringList Labels(QTreeWidgetItem* parent)
{
    QStringList labels;
    for (int i = 0; parent && i < parent->childCount(); ++i)
        labels << parent->child(i)->text(0);
    return labels;
}

bool SamePixmap(const QPixmap* pixmap, const char* name)
{
    // Compares the pictures pixel by pixel, since two pixmaps loaded separately are different
    // objects. A missing pixmap counts as different.
    return pixmap && pixmap->toImage() == PixmapFromCollection(name).toImage();
}

// Fills the stores before the window is made, then compares the tree with what the stores
// themselves enumerate, both in content and in order.
TEST_F(DigitalIds, StoreFoldersListEveryCertificateWithItsFriendlyName)
{
    // Root from Debian's bundle; the other stores get certificates of their own.
    std::ifstream bundle("/etc/ssl/certs/ca-certificates.crt");
    std::stringstream text;
    text << bundle.rdbuf();
    const std::string all = text.str();
    std::size_t seeded = 0;
    // Walks the PEM bundle from one BEGIN line to the next. Starting at + 1 steps past the header
    // just handled; without it the search would find the same one forever.
    for (std::size_t at = all.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = all.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        std::size_t begin = all.find('\n', at) + 1;
        std::size_t end = all.find("-----END", begin);
        // The slice runs from after the header's line end up to the END line and still holds line
        // breaks, which Base64Decode has to cope with.
        std::string der = Base64Decode(all.substr(begin, end - begin));
        AddToStore("Root", scu::Blob(der.begin(), der.end()));
        ++seeded;
    }
    // A bundle that is missing reads as empty text and seeds nothing; this stops the test before
    // it would compare empty lists and pass.
    ASSERT_GT(seeded, 100u);
    AddToStore("CA", Certificate("Issuing CA", true));
    AddToStore("AddressBook", Certificate("Friend"));
    AddToStore("My", Certificate("Me"));
    AddToStore("My", Certificate("Also Me"));

    ImplGscisZephMainWin& window = Start();
    EXPECT_TRUE(m_boxes.empty());
    QTreeWidgetItem* root = Root(window);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "My Computer");
    EXPECT_EQ(window.ZephDigIdsListView->currentItem(), root);
    QTreeWidgetItem* registry = Child(root, "Registry");
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(registry->isExpanded());
    EXPECT_EQ(Labels(registry), QStringList({"ROOT", "CA", "AddressBook", "My"}));
    // The label in the tree and the name the store is opened by differ in case for two of the
    // four, as with "ROOT" and "Root". Certificates carry the store name, not the label.
    const std::pair<const char*, const char*> folders[] = {{"ROOT", "Root"}, {"CA", "Ca"}, {"AddressBook", "AddressBook"},
                                                           {"My", "My"}};
    for (const auto& [label, store] : folders) {
        SCOPED_TRACE(label);
        QTreeWidgetItem* folder = Child(registry, label);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(Node(folder)->GetKind(), Folder);
        EXPECT_TRUE(SamePixmap(Node(folder)->Pixmap(), "CardFile.png"));
        EXPECT_EQ(Labels(folder), StoreLabels(store));
        for (int i = 0; i < folder->childCount(); ++i) {
            CMyQListViewItem* certificate = Node(folder->child(i));
            EXPECT_EQ(certificate->GetKind(), StoreCertificate);
            // 0x2A is 0x02 + 0x08 + 0x20. In the button test below 0x02 belongs to Save As and
            // 0x08 to Delete, so a store certificate offers those two but neither export nor set
            // default.
            EXPECT_EQ(certificate->GetActions(), 0x2A);
            EXPECT_EQ(certificate->Data().m_text, store);
            // Store certificates have no key spec and hold -1, while nodes on the card hold 0 or
            // 1.
            EXPECT_EQ(certificate->Data().m_keySpec, -1);
            EXPECT_FALSE(certificate->flags() & Qt::ItemIsEditable);
            EXPECT_TRUE(SamePixmap(certificate->Pixmap(), "Cert.png"));
        }
    }
    EXPECT_EQ(Child(registry, "ROOT")->childCount(), static_cast<int>(seeded));
    EXPECT_EQ(Labels(Child(registry, "My")), QStringList({"Me", "Also Me"}).size() == 2 ? StoreLabels("My") : QStringList());
    EXPECT_TRUE(Labels(Child(registry, "My")).contains("Also Me"));
}

TEST_F(DigitalIds, AStoreThatCannotBeOpenedShowsItsBoxOnEveryListingAndIsOpenedOnce)
{
    // A user's store folder that is a link does not count: the store does not open.
    const auto users = videvov::RootDir() / "certstore" / "users" / std::to_string(getuid());
    std::filesystem::create_directories(users);
    // The link gets an existing folder as its target, so the store is refused for being a link and
    // not because the link leads nowhere.
    std::filesystem::create_directories(videvov::RootDir() / "elsewhere");
    std::filesystem::create_directory_symlink(videvov::RootDir() / "elsewhere", users / "CA");
    ImplGscisZephMainWin& window = Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Failed to open the certificate store: Ca.");
    EXPECT_EQ(m_boxes[0].kind, mkCritical);
    // Mended afterwards, the store stays as it was first found.
    std::filesystem::remove(users / "CA");
    AddToStore("CA", Certificate("Late CA", true));
    // The refresh lists the stores again. The folder is a plain one by now and holds a
    // certificate, but the box comes back and the branch stays empty, because the first result is
    // kept.
    Widget(window, "MainWin_RefreshPushButton")->click();
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, "Failed to open the certificate store: Ca.");
    EXPECT_EQ(Child(Child(Root(window), "Registry"), "CA")->childCount(), 0);
    // value() returns null for an absent key too, so the contains() check after it is needed: a
    // store that failed to open is remembered as an entry with a null handle, which is what keeps
    // it from being opened again.
    EXPECT_EQ(window.CertStores().value("Ca"), nullptr);
    EXPECT_TRUE(window.CertStores().contains("Ca"));
}

// Compares the card branch row by row with two tables, one for the nodes directly under the card
// and one for those in its container. The order of the rows counts, as do label, kind, index, key
// spec, actions and picture.
TEST_F(DigitalIds, TheCardBranchAfterLoginFollowsTheNodeTable)
{
    MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    ASSERT_TRUE(m_boxes.empty()) << m_boxes[0].text.toStdString();
    QTreeWidgetItem* root = Root(window);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(0), "Registry");
    CMyQListViewItem* card = Node(root->child(1));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->GetKind(), Card);
    // 0x30 is 0x10 + 0x20, where 0x10 enables Clear Card. Import would add 0x40.
    EXPECT_EQ(card->GetActions(), 0x30); // Import stays off: no import library is registered
    EXPECT_TRUE(SamePixmap(card->Pixmap(), "Card.png"));
    EXPECT_FALSE(card->text(0).isEmpty());

    struct Row {
        QString label;
        int kind, index, keySpec, actions;
        const char* pixmap;
    };
    // Objects that belong to no container hang directly under the card, after the container. Their
    // private key has the picture of a public key, unlike the private keys in the container.
    const std::vector<Row> cardRows = {
        {"alpha (Default)", Container, 0, 0, 0x3C, "CardFile.png"},
        {"Stray", CardCertificate, 0, 0, 0x3F, "Cert.png"},
        {"stray public", PublicKey, 0, 0, 0x38, "KeyAu.png"},
        {"stray private", PrivateKey, 0, 0, 0x38, "KeyAu.png"},
        {"notes", DataObject, 0, 0, 0x38, "Instance.png"},
    };
    // Certificate and public key of the signature pair have key spec 1, but its private key is
    // expected with 0, the same as the exchange key.
    const std::vector<Row> containerRows = {
        {"Exchange", CardCertificate, 0, 0, 0x3F, "Cert.png"},   {"Exchange public", PublicKey, 0, 0, 0x38, "KeyAu.png"},
        {"Exchange key", PrivateKey, 0, 0, 0x38, "KeyAg.png"},   {"Signature", CardCertificate, 0, 1, 0x3F, "Cert.png"},
        {"Signature public", PublicKey, 0, 1, 0x38, "KeyAu.png"}, {"Signature key", PrivateKey, 0, 0, 0x38, "KeyAg.png"},
    };
    // The assertion on the row count leaves only the lambda, yet it must come first: with fewer
    // children than rows, child(i) would be null and the loop would read through it.
    auto check = [](QTreeWidgetItem* parent, const std::vector<Row>& rows) {
        ASSERT_EQ(parent->childCount(), static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].label.toStdString());
            CMyQListViewItem* node = Node(parent->child(static_cast<int>(i)));
            EXPECT_EQ(node->text(0), rows[i].label);
            // Column 1 keeps a second copy of the label. The rename test below shows its use:
            // column 0 goes back to it when a rename does not happen.
            EXPECT_EQ(node->text(1), rows[i].label);
            EXPECT_EQ(node->GetKind(), rows[i].kind);
            EXPECT_EQ(node->Data().m_index, rows[i].index);
            EXPECT_EQ(node->Data().m_keySpec, rows[i].keySpec);
            EXPECT_EQ(node->GetActions(), rows[i].actions);
            EXPECT_TRUE(node->flags() & Qt::ItemIsEditable);
            EXPECT_TRUE(SamePixmap(node->Pixmap(), rows[i].pixmap));
        }
    };
    // Both tables together explain the totals checked below: the certificates are Stray, Exchange
    // and Signature, which makes 3, and the private and public keys add up to 3 in the same way,
    // two from the container and one outside it.
    check(card, cardRows);
    check(card->child(0), containerRows);
    // Containers, data objects, certificates, private keys, public keys.
    EXPECT_EQ(window.ObjectCounts(), (std::array<int, 5>{1, 1, 3, 3, 3}));
    // Opened out and at a fixed size, so that the layout check sees the rows of every branch and
    // does not depend on a default window size.
    window.ZephDigIdsListView->expandAll();
    window.resize(760, 560);
    EXPECT_EQ(qttesting::LayoutFaults(window), std::vector<std::string>());
    window.grab().save("ksv-digital-ids-logged-in.png");
}

// An empty card is no error: the card node appears without children, all totals are zero and no
// box is shown.
TEST_F(DigitalIds, ACardWithNoObjectsShowsTheCardNodeAlone)
{
    MakeCard(false);
    ImplGscisZephMainWin& window = Login();
    QTreeWidgetItem* card = CardNode(window);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->childCount(), 0);
    EXPECT_EQ(window.ObjectCounts(), (std::array<int, 5>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(m_boxes.empty());
}

// Uses Start and a click instead of Login, because the handler on the progress bar has to be
// connected before the listing begins.
TEST_F(DigitalIds, RemovingTheCardDuringTheListingShowsNoRetrievalBox)
{
    MakeCard();
    ImplGscisZephMainWin& window = Start();
    // After the first container the card leaves.
    QObject::connect(window.MainWinProgress, &QProgressBar::valueChanged, &window, [this](int value) {
        // The handler runs within the progress bar's setValue call, so the card goes away in the
        // middle of the listing. The value must match a step the listing really reports: if the
        // steps change and 37 no longer occurs, the card stays and the checks at the end fail.
        if (value == 37) {
            // The card leaves the simulated reader and the application is told as well, so both
            // agree that it is gone.
            iop::CSimulatedReaders::RemoveCard(kReader);
            m_app->SetCardPresent(false);
        }
    });
    m_pins = {"1234"};
    window.MainWin_CnxnPushBtn->click();
    // Other boxes are allowed here; only the one about objects that could not be retrieved must
    // not appear.
    for (const Box& box : m_boxes)
        EXPECT_FALSE(box.text.startsWith("Unable to retrieve objects")) << box.text.toStdString();
    EXPECT_FALSE(window.IsLoggedIn());
    EXPECT_EQ(CardNode(window), nullptr);
}

// Every node kind, with the settings 0, 2 and missing, in both styles.
TEST_F(DigitalIds, ButtonStatesFollowTheNodeAndTheSettings)
{
    MakeCard();
    AddToStore("My", Certificate("Mine"));
    const char* values[] = {"ExportToRegistry", "SaveAs", "SetDefault", "DeleteObject", "ClearCard", "ImportP12"};
    const char* buttons[] = {"MainWin_ExportPushButton", "MainWin_SaveAsPushButton",
                             "MainWin_ScukForm_SetDefaultPushButton", "MainWin_DelObjPushButton",
                             "MainWin_ClearCardPushButton", "MainWin_ImportP12PushButton"};
    // The three arrays run in parallel: the same index gives the setting, its button and its
    // action bit. 0x20 is in every mask below but has no entry, since none of these buttons
    // depends on it.
    const int bits[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x40};
    for (int style : {0, 1}) {
        for (int setting : {0, 2, -1}) {
            SCOPED_TRACE("style " + std::to_string(style) + " setting " + std::to_string(setting));
            // A settings key of its own for each combination.
            const std::string text = "s" + std::to_string(style) + std::to_string(setting + 1);
            // The text is "s", the style and the setting plus one, so style 1 with the settings
            // missing gives "s10" and style 0 with setting 2 gives "s03". It has to be set before
            // Login, which makes the window that reads the key.
            SetCommandLineText(QString::fromStdString(text));
            PutDword(kSettingsKey + text, "InterfaceStyle", static_cast<DWORD>(style));
            for (const char* value : values)
                if (setting >= 0)
                    PutDword(kSettingsKey + text + "\\DigitalIdTab", value, static_cast<DWORD>(setting));
            ImplGscisZephMainWin& window = Login();
            const bool allowed = setting < 0 && style == 1; // missing: 1 in Admin, 0 in User
            // Setting 0 hides the buttons, and so does a missing setting in User style. Setting 2
            // is the case in between: the buttons are shown, but the window's mask stays at 0x20,
            // which leaves them disabled on nodes of the card.
            const bool hidden = setting == 0 || (setting < 0 && style == 0);
            EXPECT_EQ(window.DigIdActions(), allowed ? 0x3F : 0x20);
            QTreeWidgetItem* registry = Child(Root(window), "Registry");
            QTreeWidgetItem* card = CardNode(window);
            QTreeWidgetItem* container = card->child(0);
            // The masks are what each node allows by itself, before the window's settings cut them
            // down. The card's 0x70 and 0x3F leave 0x30, so only Clear Card is enabled; with 0x20
            // as the window's mask nothing is left for any of the six buttons.
            const std::pair<QTreeWidgetItem*, int> nodes[] = {
                {Root(window), 0x20},        {registry, 0x20},           {Child(registry, "My"), 0x20},
                {Child(registry, "My")->child(0), 0x2A}, {card, 0x70},   {container, 0x3C},
                {container->child(0), 0x3F}, {container->child(1), 0x38}, {container->child(2), 0x38},
                {card->child(4), 0x38}};
            for (const auto& [item, mask] : nodes) {
                SCOPED_TRACE(item->text(0).toStdString());
                Select(window, item);
                // Store certificates are exempt from the settings: their Save As and Delete stay
                // enabled even where the buttons are hidden.
                const int expected = Node(item)->GetKind() == StoreCertificate ? 0x2A : mask & window.DigIdActions();
                for (int i = 0; i < 6; ++i) {
                    QPushButton* button = Widget(window, buttons[i]);
                    EXPECT_EQ(button->isEnabled(), (expected & bits[i]) != 0) << buttons[i];
                    // Hidden and enabled are checked apart, since a button can be hidden and
                    // enabled at once. isHidden reports the button's own state and does not depend
                    // on whether its tab is showing.
                    EXPECT_EQ(button->isHidden(), hidden) << buttons[i];
                }
                EXPECT_TRUE(Widget(window, "MainWin_RefreshPushButton")->isEnabled());
                EXPECT_FALSE(Widget(window, "MainWin_RefreshPushButton")->isHidden());
            }
            // Ends the application together with its window, so that the next round starts from
            // its own settings key. The window reference and the items are invalid from here on.
            m_app.reset();
        }
    }
}

// Goes through both ways to choose a default, the container itself and a certificate in it, then
// through a certificate that has no container.
TEST_F(DigitalIds, SetDefaultFromAContainerAndFromItsCertificate)
{
    MakeCard();
    {
        // The second container is written directly to the card before the window exists. Writing
        // needs the verified PIN, and the logout at the end means Login starts from a card that is
        // not verified.
        cci::CCardHandle card(kReader);
        card->Pin(0)->Verify(Secure("1234"));
        cci::CContainerHandle beta(card, 1);
        beta->SetName("beta");
        cci::CPublicKeyHandle key(card, 1);
        key->SetKeyValue(PublicOf(openssl::GenerateKey(1024)));
        beta->ExchangeKeyPair()->SetPublicKey(key);
        beta->ExchangeKeyPair()->SetCertificate(PutCertificate(card, Certificate("Beta"), "Beta"));
        card->Logout();
    }
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    // Asks the card through a handle opened for each call, so the answer does not come from labels
    // in the tree.
    auto defaultName = [] { return cci::CCardHandle(kReader)->DefaultContainer()->Name(); };
    Select(window, Child(CardNode(window), "beta"));
    Widget(window, "MainWin_ScukForm_SetDefaultPushButton")->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Current container set to default successfully");
    EXPECT_EQ(m_boxes[0].kind, mkNone);
    EXPECT_EQ(defaultName(), "beta");
    // The operation refreshed the tree: the mark moved from one label to the other and the root
    // became current. Items found before the click are no longer valid, so each step looks its
    // node up again.
    EXPECT_NE(Child(CardNode(window), "beta (Default)"), nullptr);
    EXPECT_NE(Child(CardNode(window), "alpha"), nullptr);
    EXPECT_EQ(window.ZephDigIdsListView->currentItem(), Root(window));

    Select(window, Child(CardNode(window), "alpha")->child(0)); // its exchange certificate
    Widget(window, "MainWin_ScukForm_SetDefaultPushButton")->click();
    EXPECT_EQ(defaultName(), "alpha");
    EXPECT_NE(Child(CardNode(window), "alpha (Default)"), nullptr);

    // A certificate outside any container: the refusal, no refresh.
    m_boxes.clear();
    Select(window, Child(CardNode(window), "Stray"));
    Widget(window, "MainWin_ScukForm_SetDefaultPushButton")->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Unable to set the current container to the default one");
    // A refresh would have made the root current, so the selection still being on Stray shows that
    // none took place.
    EXPECT_EQ(window.ZephDigIdsListView->currentItem()->text(0), "Stray");
}

TEST_F(DigitalIds, DeletingAContainerTakesItsObjectsInOneCardCall)
{
    MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    // Tracing starts after the login, so that the trace holds only what the deletion and the
    // refresh after it send to the card.
    cardsim::StartTrace(m_image);
    Select(window, Child(CardNode(window), "alpha (Default)"));
    Widget(window, "MainWin_DelObjPushButton")->click();
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].text, "Do You want to delete alpha (Default)");
    EXPECT_EQ(m_questions[0].caption, GetAppFileDescription());
    // Enter confirms the deletion and Escape declines it.
    EXPECT_EQ(m_questions[0].defaultButton, QMessageBox::Yes);
    EXPECT_EQ(m_questions[0].escapeButton, QMessageBox::No);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(cardsim::ReadTrace(m_image).empty());
    // Looks at the card through a handle of its own, so the result does not rest on the tree
    // alone.
    cci::CCardHandle fresh(kReader);
    EXPECT_TRUE(fresh->ContainerList().empty());
    // The homeless objects stay; the pair's objects went with the container.
    EXPECT_EQ(Labels(CardNode(window)), QStringList({"Stray", "stray public", "stray private", "notes"}));
    // Compared with the full card's 1, 1, 3, 3, 3, the container is gone along with two
    // certificates, two private keys and two public keys, while the data object and the objects
    // outside the container remain.
    EXPECT_EQ(window.ObjectCounts(), (std::array<int, 5>{0, 1, 1, 1, 1}));
}

TEST_F(DigitalIds, DeletingTheLastObjectLeavesTheCardNode)
{
    MakeCard(false);
    {
        // Puts a single data object on the empty card, with the PIN verified for writing and the
        // card logged out again before the window logs in.
        cci::CCardHandle card(kReader);
        card->Pin(0)->Verify(Secure("1234"));
        cci::CDataObjectHandle data(card, 1);
        data->SetLabel("only");
        data->SetApplication("test");
        card->Logout();
    }
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    Select(window, Child(CardNode(window), "only"));
    // One scripted No. When no answer is left the question counts as answered with Yes, so the
    // second click deletes.
    m_yes = {false};
    Widget(window, "MainWin_DelObjPushButton")->click(); // No: nothing happens
    EXPECT_NE(Child(CardNode(window), "only"), nullptr);
    Select(window, Child(CardNode(window), "only"));
    Widget(window, "MainWin_DelObjPushButton")->click();
    ASSERT_NE(CardNode(window), nullptr);
    EXPECT_EQ(CardNode(window)->childCount(), 0);
    EXPECT_EQ(window.statusBar()->currentMessage(), "KSV refreshed.");
}

// Checks the card itself as well as the tree, because an empty branch alone could also come from a
// listing that found nothing.
TEST_F(DigitalIds, ClearCardEmptiesTheCard)
{
    MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    Select(window, CardNode(window));
    Widget(window, "MainWin_ClearCardPushButton")->click();
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(m_questions[0].text, "Do you want to clear card data?");
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(CardNode(window)->childCount(), 0);
    cci::CCardHandle fresh(kReader);
    EXPECT_TRUE(fresh->ContainerList().empty());
    // DataObjects answers for one zone at a time, so each zone has to be asked.
    for (int zone = 1; zone <= 4; ++zone)
        EXPECT_TRUE(fresh->DataObjects(zone).empty());
}

// Runs through a rename that is accepted, one that is declined, one of the default container and
// one that fails on the card. In the last three steps the label must end up matching what the card
// holds.
TEST_F(DigitalIds, RenamesAskFirstAndRestoreTheLabelOnNoOrFailure)
{
    MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    QTreeWidgetItem* key = Child(CardNode(window), "stray public");
    // Changing column 0 from code starts the same rename as editing in the tree, question
    // included.
    key->setText(0, "renamed public");
    EXPECT_EQ(m_questions.size(), 1u);
    // After success column 1 takes over the new label. The declined rename below therefore falls
    // back to "renamed public" and not to the label read at login.
    EXPECT_EQ(key->text(1), "renamed public");
    EXPECT_TRUE(m_boxes.empty());

    m_yes = {false};
    key->setText(0, "refused");
    EXPECT_EQ(key->text(0), "renamed public");

    // The edited default container: its label's mark does not reach the card.
    QTreeWidgetItem* alpha = Child(CardNode(window), "alpha (Default)");
    // The mark belongs to the label only: the tree keeps "gamma (Default)" while the card gets
    // "gamma". If the mark were stored, the next refresh would show it twice.
    alpha->setText(0, "gamma (Default)");
    EXPECT_EQ(alpha->text(1), "gamma (Default)");
    {
        cci::CCardHandle fresh(kReader);
        EXPECT_EQ(fresh->DefaultContainer()->Name(), "gamma");
    }
    // Reads the labels from the card again, which proves that both renames were stored. It also
    // replaces the items, so "notes" is looked up afterwards.
    Widget(window, "MainWin_RefreshPushButton")->click();
    EXPECT_NE(Child(CardNode(window), "gamma (Default)"), nullptr);
    EXPECT_NE(Child(CardNode(window), "renamed public"), nullptr);

    // A rename the card cannot take (the card is gone).
    QTreeWidgetItem* data = Child(CardNode(window), "notes");
    // Only the reader loses the card and the application is not told, so the node is still in the
    // tree when the rename reaches for the card.
    iop::CSimulatedReaders::RemoveCard(kReader);
    data->setText(0, "lost");
    // The list has not been cleared during this test, so a count of one also says that the earlier
    // renames showed no box.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Unable to rename the object on the card! ");
    EXPECT_EQ(data->text(0), "notes");
}

// A PKI card that still counts the PIN as verified (the simulated card is
// reset by every reconnection, so it never is after one).
class VerifiedPkiCard : public CPkiCard {
public:
    // The counter belongs to the test and is held by reference, so it must outlive the card
    // object. Cards made one after the other all add to the same number.
    explicit VerifiedPkiCard(int& connects) : m_connects(connects) {}
    // Does nothing but count, so a connection always succeeds.
    void Connect(const scu::stringEx&) override { ++m_connects; }
    void Disconnect() override {}
    int getPinState(int) override { return 0; }
    int getVerification() override { return 1; }
    void VerifyCHV(const scu::SecureBytes&) override {}
    void ChangeCHV(const scu::SecureBytes&, const scu::SecureBytes&) override {}
    void ClearPINCache() override {}
    void setCardLabel(const scu::stringEx&) override {}
    // Without a card object behind it the listing has nothing to read, which is why the card node
    // appears without children.
    pkv::CCard* Card() override { return nullptr; }

private:
    int& m_connects;
};

TEST_F(DigitalIds, ARefreshWhileThePinIsVerifiedAsksNothing)
{
    MakeCard();
    int connects = 0;
    // Set before Start, so that every PKI card the window asks for comes from here.
    SetPkiCardFactory([&connects] { return std::make_unique<VerifiedPkiCard>(connects); });
    ImplGscisZephMainWin& window = Start();
    window.MainWin_CnxnPushBtn->click();
    ASSERT_TRUE(window.IsLoggedIn());
    Widget(window, "MainWin_RefreshPushButton")->click();
    // The factory refers to the local counter and must not stay in place after the test has ended.
    SetPkiCardFactory({});
    EXPECT_TRUE(m_prompts.empty());
    // One connection from the click on the connect button and one from the refresh. The empty list
    // of prompts shows that neither asked for a PIN.
    EXPECT_EQ(connects, 2); // the refresh reconnected
    EXPECT_TRUE(window.IsLoggedIn());
    ASSERT_NE(CardNode(window), nullptr); // no objects from a scripted card
    EXPECT_EQ(window.ZephDigIdsListView->currentItem(), Root(window));
    EXPECT_EQ(window.statusBar()->currentMessage(), "KSV refreshed.");
}

// The counterpart to the test above: reconnecting resets the simulated card, so the refresh has to
// ask again, once, which takes the prompts from 1 to 2.
TEST_F(DigitalIds, ARefreshOfTheSimulatedCardAsksThePinOnceAndRereadsIt)
{
    MakeCard();
    ImplGscisZephMainWin& window = Login();
    ASSERT_EQ(m_prompts.size(), 1u);
    Widget(window, "MainWin_RefreshPushButton")->click();
    EXPECT_EQ(m_prompts.size(), 2u);
    EXPECT_TRUE(window.IsLoggedIn());
    ASSERT_NE(CardNode(window), nullptr);
    // The same five nodes as after the first login; the reread neither loses nor doubles any.
    EXPECT_EQ(CardNode(window)->childCount(), 5);
    EXPECT_TRUE(window.PinText().isEmpty());
    // Cancelled, the refresh disconnects without a box.
    m_cardPin.clear();
    Widget(window, "MainWin_RefreshPushButton")->click();
    EXPECT_FALSE(window.IsConnected());
    EXPECT_EQ(CardNode(window), nullptr);
    EXPECT_TRUE(m_boxes.empty());
}

} // namespace
