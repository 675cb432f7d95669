// The main window's Digital IDs page: the tree of the certificate stores and
// the card's objects, and its buttons.
#include "MainWin.h"

#include "CertificateDisplay.h"
#include "DigIdsForm.h"
#include "DigitalIds.h"
#include "Helpers.h"
#include "MyApp.h"
#include "Pkcs12Import.h"
#include "ViewItems.h"

#include "AboutDlg.h"
#include "certstore/certstore.h"
#include "gscp/GscCard.h"
#include "qtapp/ImageCollection.h"
#include "scu/Exception.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <iterator>
#include <utility>
#include <vector>

namespace {

// How long a closing status message stays, in milliseconds; progress messages pass no time and
// stay until they are replaced or cleared.
constexpr int kStatusMs = 2000;

// The position of a name is also the index of its picture in m_digIdPixmaps, so that array needs a
// slot for each entry here.
const char* const kPixmapNames[] = {"CardFile.png", "Cert.png",   "Instance.png",  "KeyAg.png",
                                    "KeyAu.png",    "MyComp.png", "registry.png", "Card.png"};

// A static inside the function is built on first use, so the hook can be set at any time, even
// during static initialization.
QuestionHook& Question()
{
    static QuestionHook hook;
    return hook;
}

// Container names are shown through Latin1, the names of certificates, keys and data objects
// through Utf8.
QString Latin1(const scu::stringEx& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }
QString Utf8(const scu::stringEx& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Null for a null item as well as for one of another class, so callers can pass currentItem() or
// parent() unchecked and test only the result.
CMyQListViewItem* Node(QTreeWidgetItem* item) { return dynamic_cast<CMyQListViewItem*>(item); }

// A card object's name, or empty when it cannot be read.
template <typename Object>
scu::stringEx NameOf(const Object& object)
{
    try {
        return object.NameEx();
    } catch (...) {
        return {};
    }
}

// Runs the two-call list pattern: the objects, empty when there are none or
// the second call fails.
template <typename Object, typename List>
std::vector<Object> ReadList(pkv::CCard& card, List list, long& count)
{
    count = 0;
    if (!(card.*list)(nullptr, &count) || count <= 0) {
        count = 0;
        return {};
    }
    // The second call writes into existing elements, so the vector is filled with objects bound to
    // the card first.
    std::vector<Object> objects(static_cast<std::size_t>(count), Object(card));
    long read = count;
    if (!(card.*list)(objects.data(), &read))
        return {};
    // The second call may deliver fewer objects than announced. With 5 announced and 3 read, the
    // vector has 3 elements while count stays 5, and count is what the callers add to their
    // totals.
    objects.resize(static_cast<std::size_t>(read));
    return objects;
}

} // namespace

void SetQuestionHook(QuestionHook hook) { Question() = std::move(hook); }

int AskQuestion(QWidget* parent, const QString& caption, const QString& text)
{
    if (Question())
        return Question()(caption, text, QMessageBox::Yes, QMessageBox::No);
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec();
}

void ImplGscisZephMainWin::InitDigIdsPage()
{
    QTreeWidget* tree = ZephDigIdsListView;
    // Both signals are needed: a click on the item that is already current changes no current
    // item, and moving with the arrow keys sends no click.
    connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { onZephDigIdsListViewClicked(item); });
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { onZephDigIdsListViewClicked(item); });
    connect(tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { onZephDigIdsListViewDoubleClicked(item); });
    // The signal also comes when code sets a text or an icon, hence the comparison of the two
    // columns before it is taken for a rename.
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Only an edited label differs from the last accepted name.
        if (column == 0 && item->text(0) != item->text(1) && (item->flags() & Qt::ItemIsEditable))
            onZephDigIdsListViewItemRenamed(item, column, item->text(0));
    });
    // The tree is the filter's parent and deletes it. The current item is looked up when the key
    // is pressed and may be null, which the handler accepts.
    tree->installEventFilter(
        new CSpaceKeyFilter(tree, [this] { onZephDigIdsListViewDoubleClicked(ZephDigIdsListView->currentItem()); }));
    CDigIdsForm* form = DigIdsForm;
    connect(form->MainWin_ExportPushButton, &QPushButton::clicked, this, [this] { onDigIds_ExportClicked(); });
    connect(form->MainWin_ImportP12PushButton, &QPushButton::clicked, this, [this] { onDigIds_ImportP12Clicked(); });
    connect(form->MainWin_SaveAsPushButton, &QPushButton::clicked, this, [this] { onDigIds_SaveAsClicked(); });
    connect(form->MainWin_ScukForm_SetDefaultPushButton, &QPushButton::clicked, this,
            [this] { onDigIds_SetDefaultClicked(); });
    connect(form->MainWin_DelObjPushButton, &QPushButton::clicked, this, [this] { onDigIds_DeleteObjectClicked(); });
    connect(form->MainWin_ClearCardPushButton, &QPushButton::clicked, this, [this] { onDigIds_ClearCardClicked(); });
    connect(form->MainWin_RefreshPushButton, &QPushButton::clicked, this, [this] { onDigIds_RefreshClicked(); });
}

bool CSpaceKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    auto* tree = qobject_cast<QTreeWidget*>(watched);
    // An open editor takes the keys itself, so a Space here is not typed into a name.
    if (!tree || event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Space)
        return QObject::eventFilter(watched, event);
    // Returning true keeps the key from the tree, which would otherwise handle Space itself after
    // the action has run.
    m_action();
    return true;
}

// The force flag frees the contexts that came from a store even if duplicates are still held, so
// tree items with such a context must not be used after this call. Null entries come from stores
// that failed to open.
void ImplGscisZephMainWin::CloseCertStores()
{
    for (HCERTSTORE store : std::as_const(m_certStores))
        if (store)
            CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    m_certStores.clear();
}

// The pointer leads into the window's own array and stays valid as long as the window; an unknown
// name gives null.
const QPixmap* ImplGscisZephMainWin::DigIdsPixmap(const char* name) const
{
    for (std::size_t i = 0; i < std::size(kPixmapNames); ++i)
        if (qstrcmp(kPixmapNames[i], name) == 0)
            return &m_digIdPixmaps[i];
    return nullptr;
}

// Has to run before the tree is filled, since items are given pointers to these slots.
void ImplGscisZephMainWin::InitPixmap()
{
    for (std::size_t i = 0; i < std::size(kPixmapNames); ++i)
        m_digIdPixmaps[i] = PixmapFromCollection(kPixmapNames[i]);
}

// Works out which actions card items may offer. A setting of 0 hides the button and clears its
// bit, 2 leaves the button visible but clears the bit, and other values leave both alone. With
// DeleteObject at 2, the button is seen on the page, yet card items no longer carry that action.
void ImplGscisZephMainWin::setButFlagsFromReg()
{
    m_actionMask = 0x7F;
    CDigIdsForm* form = DigIdsForm;
    const struct {
        const char* value;
        int bit;
        QPushButton* button;
    } settings[] = {
        {"ExportToRegistry", ExportToRegistry, form->MainWin_ExportPushButton},
        {"SaveAs", SaveAs, form->MainWin_SaveAsPushButton},
        {"SetDefault", SetDefault, form->MainWin_ScukForm_SetDefaultPushButton},
        {"DeleteObject", DeleteObject, form->MainWin_DelObjPushButton},
        {"ClearCard", ClearCard, form->MainWin_ClearCardPushButton},
    };
    const int style = ReadInterfaceStyle(m_settingsKey);
    for (const auto& setting : settings) {
        DWORD v = GetDigitalIdTabSetting(m_settingsKey, setting.value, style);
        if (v == 0) {
            setting.button->hide();
            m_actionMask &= ~setting.bit;
        } else if (v == 2) {
            m_actionMask &= ~setting.bit;
        }
    }
    // Handled apart from the table because a second condition applies: without the PKCS #12
    // library the button stays visible, but its action is taken away.
    DWORD v = GetDigitalIdTabSetting(m_settingsKey, "ImportP12", style);
    if (v == 0)
        form->MainWin_ImportP12PushButton->hide();
    if (v == 0 || v == 2 || !IsPKCS12LibraryAvailable())
        m_actionMask &= ~ImportP12;
    // No setting can switch Refresh off.
    m_actionMask |= Refresh;
}

// Must run before the card is listed again: ListCardObjects adds to the certificate and key
// counters, so they would otherwise grow with each refresh.
int ImplGscisZephMainWin::ResetObjectCounts()
{
    m_containers = m_dataObjects = m_certificates = m_privateKeys = m_publicKeys = 0;
    return 0;
}

// The other methods find this item as topLevelItem(0), so it has to remain the tree's first
// top-level item.
CMyQListViewItem* ImplGscisZephMainWin::MakeRoot()
{
    return new CMyQListViewItem(ZephDigIdsListView, {0, -1, Folder, {}}, tr("My Computer"), Refresh,
                                DigIdsPixmap("MyComp.png"));
}

// Rebuilds the tree from the root down, which drops a card branch too; the caller lists the card
// again afterwards.
void ImplGscisZephMainWin::ListRegistryObjects()
{
    QTreeWidget* tree = ZephDigIdsListView;
    // Deleting the root deletes its whole subtree. On the first run topLevelItem(0) is null and
    // the delete does nothing.
    delete tree->topLevelItem(0);
    statusBar()->showMessage(tr("Reading information from windows registry."));
    CMyQListViewItem* root = MakeRoot();
    auto* registry = new CMyQListViewItem(root, {0, -1, Folder, {}}, tr("Registry"), Refresh, DigIdsPixmap("registry.png"));
    const struct {
        const char* label;
        const char* store;
    } stores[] = {{"ROOT", "Root"}, {"CA", "Ca"}, {"AddressBook", "AddressBook"}, {"My", "My"}};
    for (const auto& store : stores) {
        auto* folder = new CMyQListViewItem(registry, {0, -1, Folder, {}}, tr(store.label), Refresh,
                                            DigIdsPixmap("CardFile.png"));
        ListRegistryObjectsFromStore(folder, store.store);
        // Scrolling to an item also expands its parents, which opens "Registry". "My" comes last,
        // so it is the folder left in view.
        if (qstrcmp(store.label, "ROOT") == 0 || qstrcmp(store.label, "My") == 0)
            tree->scrollToItem(folder);
    }
    statusBar()->showMessage(tr("Reading registry done."), kStatusMs);
    tree->setCurrentItem(root);
    tree->viewport()->update();
}

// Store handles are kept by name and reused on each refresh until CloseCertStores. A failed open
// is kept as null, so later listings report it again without another attempt to open the store.
void ImplGscisZephMainWin::ListRegistryObjectsFromStore(CMyQListViewItem* parent, const QString& storeName)
{
    auto it = m_certStores.find(storeName);
    if (it == m_certStores.end())
        it = m_certStores.insert(storeName, CertOpenSystemStoreA(0, storeName.toLatin1().constData()));
    HCERTSTORE store = it.value();
    if (!store) {
        ShowErrMsgBox(tr("Failed to open the certificate store: %1.").arg(storeName), mkCritical, this);
        return;
    }
    // Each call frees the context passed in and returns the next one, so nothing is left to free
    // when the loop ends with null. The continue below goes through the same step.
    for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr); context;
         context = CertEnumCertificatesInStore(store, context)) {
        QString label = GetCertDisplayName(context, CERT_NAME_FRIENDLY_DISPLAY_TYPE);
        if (label.isNull())
            continue;
        // The item needs a reference of its own, because the enumeration frees this context on its
        // next step.
        new CCertificateViewItem(parent, {0, -1, StoreCertificate, storeName}, label, 0x2A,
                                 CertDuplicateCertificateContext(context), DigIdsPixmap("Cert.png"));
    }
}

// Adds the card's branch in a fixed order: containers with their certificates and keys, then
// certificates and keys outside a container, then data objects. True means the listing ran to its
// end. The card's presence is checked again before each item, because it can be pulled out while
// the reading goes on.
bool ImplGscisZephMainWin::ListCardObjects()
{
    if (!CheckCardPresent())
        return false;
    CMyApp* app = CMyApp::Instance();
    iop::CSmartCard* smartCard = app ? app->GetSmartCard() : nullptr;
    if (!smartCard)
        return false;
    QTreeWidget* tree = ZephDigIdsListView;
    // An existing root has "Registry" as its first child, which later serves as the anchor for the
    // card branch; a root made here has no children.
    auto* root = Node(tree->topLevelItem(0));
    QTreeWidgetItem* firstChild = nullptr;
    if (root)
        firstChild = root->child(0);
    else if (!(root = MakeRoot()))
        return false;
    // RemoveTokenFromList finds the branch by this label, so the member and the item's text must
    // be the same.
    m_tokenItemName = QString::fromStdString(smartCard->getCardName());
    // Each kind of card item asks for a fixed set of action bits, cut down by the settings: with a
    // mask of 0x5F, 0x70 becomes 0x50.
    auto* cardNode = new CMyQListViewItem(root, {0, -1, Card, {}}, m_tokenItemName, m_actionMask & 0x70,
                                          DigIdsPixmap("Card.png"));
    statusBar()->showMessage(tr("Reading objects from card."));
    if (!CheckCardPresent())
        return false;
    pkv::CCard* card = m_pkiCard ? m_pkiCard->Card() : nullptr;
    MainWinProgress->setValue(30);
    // The total is not known in advance, so the bar moves a fixed step per top-level object: after
    // three containers it stands at 30 + 3 * 7 = 51. QProgressBar ignores values beyond its range,
    // so a full card does no harm.
    auto advance = [this] { MainWinProgress->setValue(MainWinProgress->value() + 7); };
    auto added = [tree](CMyQListViewItem* node) {
        node->SetRenameable(true);
        tree->scrollToItem(node);
    };
    try {
        if (card) {
            long n = 0;
            std::vector<pkv::CContainer> containers = ReadList<pkv::CContainer>(*card, &pkv::CCard::getContainers, n);
            if (n > 0)
                m_containers = static_cast<int>(n);
            for (std::size_t i = 0; i < containers.size(); ++i) {
                if (!CheckCardPresent())
                    return false;
                // The vector ends with this block, so the item receives a heap copy. The same
                // holds for the lists below.
                AddContainerItem(cardNode, new pkv::CContainer(containers[i]), static_cast<int>(i));
                advance();
            }
            std::vector<pkv::CCertificate> certificates =
                ReadList<pkv::CCertificate>(*card, &pkv::CCard::getHomelessCerts, n);
            // Adds to the count, because AddContainerItem has already counted the certificates
            // inside containers. The key counters work the same way, while data objects are
            // counted only here and are assigned.
            m_certificates += static_cast<int>(n);
            for (std::size_t p = 0; p < certificates.size(); ++p) {
                if (!CheckCardPresent())
                    return false;
                added(new CCertificateViewItem(cardNode, {static_cast<int>(p), 0, CardCertificate, {}},
                                               Utf8(certificates[p].NameEx()), m_actionMask & 0x3F,
                                               new pkv::CCertificate(certificates[p]), DigIdsPixmap("Cert.png")));
                advance();
            }
            std::vector<pkv::CPublicKey> publicKeys = ReadList<pkv::CPublicKey>(*card, &pkv::CCard::getHomelessPubKeys, n);
            m_publicKeys += static_cast<int>(n);
            for (std::size_t p = 0; p < publicKeys.size(); ++p) {
                if (!CheckCardPresent())
                    return false;
                added(new CPublicKeyViewItem(cardNode, {static_cast<int>(p), 0, PublicKey, {}},
                                             Utf8(publicKeys[p].NameEx()), m_actionMask & 0x38,
                                             new pkv::CPublicKey(publicKeys[p]), DigIdsPixmap("KeyAu.png")));
                advance();
            }
            std::vector<pkv::CPrivateKey> privateKeys =
                ReadList<pkv::CPrivateKey>(*card, &pkv::CCard::getHomelessPriKeys, n);
            m_privateKeys += static_cast<int>(n);
            for (std::size_t p = 0; p < privateKeys.size(); ++p) {
                if (!CheckCardPresent())
                    return false;
                added(new CPrivateKeyViewItem(cardNode, {static_cast<int>(p), 0, PrivateKey, {}},
                                              Utf8(privateKeys[p].NameEx()), m_actionMask & 0x38,
                                              new pkv::CPrivateKey(privateKeys[p]), DigIdsPixmap("KeyAu.png")));
                advance();
            }
            std::vector<pkv::CDataObject> dataObjects = ReadList<pkv::CDataObject>(*card, &pkv::CCard::getDataObjects, n);
            m_dataObjects = static_cast<int>(n);
            for (std::size_t p = 0; p < dataObjects.size(); ++p) {
                if (!CheckCardPresent())
                    return false;
                added(new CDataObjectViewItem(cardNode, {static_cast<int>(p), 0, DataObject, {}},
                                              Utf8(dataObjects[p].NameEx()), m_actionMask & 0x38,
                                              new pkv::CDataObject(dataObjects[p]), DigIdsPixmap("Instance.png")));
                advance();
            }
        }
    } catch (const scu::Exception& error) {
        // A partly filled branch is removed before the message appears. When the card is gone no
        // message is shown, since its removal explains the failure.
        RemoveTokenFromList();
        if (CheckCardPresent())
            ShowErrMsgBox(tr("Unable to retrieve objects from the card: ") + AnsiToQString(error.DescriptionA()),
                          mkCritical, this);
        return false;
    } catch (...) {
        RemoveTokenFromList();
        if (CheckCardPresent())
            ShowErrMsgBox(tr("Unable to retrieve objects from the card: Unknown Error. "), mkCritical, this);
        return false;
    }
    if (firstChild) {
        // The card branch stands below "Registry".
        root->removeChild(cardNode);
        // The new branch was appended as the last child; here it moves to the place right after
        // the first one, index 0 + 1 = 1.
        root->insertChild(root->indexOfChild(firstChild) + 1, cardNode);
    }
    tree->viewport()->update();
    return true;
}

// Takes over the heap object and passes it to the new item. The two reads before that catch their
// own exceptions, so a container with an unreadable name still gets an item, with an empty label.
void ImplGscisZephMainWin::AddContainerItem(CMyQListViewItem* cardNode, pkv::CContainer* container, int index)
{
    QString label = Latin1(NameOf(*container));
    bool isDefault = false;
    try {
        isDefault = container->IsDefault();
    } catch (...) {
    }
    // The mark belongs to the label only; the rename handler cuts it off again before the name
    // goes to the card.
    if (isDefault)
        label += tr(" (Default)");
    auto* node = new CContainerViewItem(cardNode, {index, 0, Container, {}}, label, m_actionMask & 0x3C, container,
                                        DigIdsPixmap("CardFile.png"));
    node->SetRenameable(true);
    // A container can hold one key pair per spec. A failing check counts as no pair, and the three
    // reads below have a try block each, so one unreadable object does not hide the others.
    for (int spec : {pkv::kExchangeKeySpec, pkv::kSignatureKeySpec}) {
        bool exists = false;
        try {
            exists = container->KeyPairExists(spec);
        } catch (...) {
        }
        if (!exists)
            continue;
        if (!CheckCardPresent())
            return;
        try {
            auto certificate = std::make_unique<pkv::CCertificate>(container->getCertificate(spec));
            // Read before release(): if the name cannot be read, the unique_ptr still owns the
            // certificate and frees it, and no item has been created.
            QString name = Utf8(certificate->NameEx());
            auto* item = new CCertificateViewItem(node, {index, spec, CardCertificate, {}}, name, m_actionMask & 0x3F,
                                                  certificate.release(), DigIdsPixmap("Cert.png"));
            item->SetRenameable(true);
            ZephDigIdsListView->scrollToItem(item);
            // Reached only when the item exists, so failed reads are not counted.
            ++m_certificates;
        } catch (...) {
        }
        if (!CheckCardPresent())
            return;
        try {
            auto key = std::make_unique<pkv::CPublicKey>(container->getPublicKey(spec));
            QString name = Utf8(key->NameEx());
            auto* item = new CPublicKeyViewItem(node, {index, spec, PublicKey, {}}, name, m_actionMask & 0x38,
                                                key.release(), DigIdsPixmap("KeyAu.png"));
            item->SetRenameable(true);
            ++m_publicKeys;
        } catch (...) {
        }
        if (!CheckCardPresent())
            return;
        try {
            auto key = std::make_unique<pkv::CPrivateKey>(container->getPrivateKey(spec));
            QString name = Utf8(key->NameEx());
            auto* item = new CPrivateKeyViewItem(node, {index, 0, PrivateKey, {}}, name, m_actionMask & 0x38,
                                                 key.release(), DigIdsPixmap("KeyAg.png"));
            item->SetRenameable(true);
            ++m_privateKeys;
        } catch (...) {
        }
    }
}

// Looks at direct children only, compares the visible label and returns the first match.
QTreeWidgetItem* ImplGscisZephMainWin::FindItemInChildren(QTreeWidgetItem* parent, QString& text)
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

// Does nothing when no card is listed, so error paths can call it without checking first.
void ImplGscisZephMainWin::RemoveTokenFromList()
{
    QTreeWidgetItem* root = ZephDigIdsListView->topLevelItem(0);
    if (!root)
        return;
    QTreeWidgetItem* node = FindItemInChildren(root, m_tokenItemName);
    m_tokenItemName = "";
    if (!node)
        return;
    // Out of the tree now; a command may still hold its items across a nested loop.
    if (QTreeWidgetItem* parent = node->parent())
        parent->removeChild(node);
    // removeChild does not free the item, so the deletion is handed to m_digIdsCommands, where
    // running commands are registered as CCommand objects.
    m_digIdsCommands.Retire([node] { delete node; });
}

// Enables exactly the buttons whose bit is among the item's actions. The current item can become
// null while the tree is rebuilt; the buttons then keep their state until the next selection.
void ImplGscisZephMainWin::onZephDigIdsListViewClicked(QTreeWidgetItem* item)
{
    CMyQListViewItem* node = Node(item);
    if (!node)
        return;
    const int actions = node->GetActions();
    CDigIdsForm* form = DigIdsForm;
    const std::pair<QPushButton*, int> buttons[] = {
        {form->MainWin_ExportPushButton, ExportToRegistry},
        {form->MainWin_SaveAsPushButton, SaveAs},
        {form->MainWin_ScukForm_SetDefaultPushButton, SetDefault},
        {form->MainWin_DelObjPushButton, DeleteObject},
        {form->MainWin_ClearCardPushButton, ClearCard},
        {form->MainWin_RefreshPushButton, Refresh},
        {form->MainWin_ImportP12PushButton, ImportP12},
    };
    for (const auto& [button, bit] : buttons)
        button->setEnabled((actions & bit) != 0);
}

void ImplGscisZephMainWin::onZephDigIdsListViewDoubleClicked(QTreeWidgetItem* item)
{
    // Declared before the item is used and alive until the method returns, so it covers a dialog
    // that Display() may run.
    const CCommand command(m_digIdsCommands);
    if (CMyQListViewItem* node = Node(item))
        node->Display();
}

// Whether an item a command holds is still the card's (the card was not
// taken out while the command ran a nested loop).
bool ImplGscisZephMainWin::StillShown(const QTreeWidgetItem* item) const
{
    // An item taken out of the tree by RemoveTokenFromList has a null treeWidget(). Reading it is
    // allowed only while a CCommand keeps the item from being deleted.
    return item && item->treeWidget() == ZephDigIdsListView;
}

// Runs after the edit: column 0 already shows the new text, while column 1 still has the accepted
// name. The method ends with both columns equal, whether the rename is confirmed, refused or
// fails; only a branch that has left the tree is not touched.
void ImplGscisZephMainWin::onZephDigIdsListViewItemRenamed(QTreeWidgetItem* item, int, const QString& text)
{
    CMyQListViewItem* node = Node(item);
    if (!node)
        return;
    const CCommand command(m_digIdsCommands);
    const QString old = item->text(1);
    // The setText calls below would send itemChanged again and re-enter this handler.
    QSignalBlocker block(ZephDigIdsListView);
    const int answer = AskQuestion(this, GetAppFileDescription(),
                                   tr("Are you sure you want to change this object's name? Doing this may affect "
                                      "other programs that depend on this name"));
    // The question runs a nested event loop in which the card can be removed; the answer then has
    // no object to apply to.
    if (!StillShown(item))
        return;
    if (answer != QMessageBox::Yes) {
        item->setText(0, old);
        return;
    }
    QString name = text;
    const QString suffix = tr(" (Default)");
    bool isDefault = false;
    if (auto* container = dynamic_cast<CContainerViewItem*>(node)) {
        try {
            isDefault = container->Object() && container->Object()->IsDefault();
        } catch (...) {
        }
    }
    // For a default container, "Mail2 (Default)" is sent to the card as "Mail2", while the label
    // keeps the mark. If the user deleted the mark while editing, the text is used as it is.
    if (isDefault && name.endsWith(suffix))
        name.chop(suffix.size()); // the label's mark is not part of the name
    if (node->Rename(name)) {
        // Takes the full label, mark included, so that the columns match and later change signals
        // are ignored.
        item->setText(1, text);
    } else {
        ShowErrMsgBox(tr("Unable to rename the object on the card! "), mkCritical, this);
        item->setText(0, old);
    }
}

// Rebuilds the registry part, then reconnects, logs in and lists the card if there was a login.
// Several handlers end with this call; item pointers they held must not be used afterwards.
void ImplGscisZephMainWin::onDigIds_RefreshClicked()
{
    CWaitCursor wait;
    statusBar()->showMessage(tr("Refreshing list view."));
    ResetObjectCounts();
    // Comes before ListRegistryObjects, which deletes the root with all that hangs on it. Taken
    // out first, the card's items go through Retire and a running command can still hold them.
    if (IsLoggedIn())
        RemoveTokenFromList();
    ListRegistryObjects();
    if (IsLoggedIn()) {
        bool reconnected = false;
        try {
            if (m_pkiCard) {
                m_pkiCard->Disconnect();
                m_pkiCard->Connect(QStringToStdString(m_currentReader));
            }
            if (m_gscCard)
                m_gscCard->Refresh();
            // Set only when no step above has thrown; otherwise no login is tried and the page
            // goes to the disconnected state.
            reconnected = true;
        } catch (const scu::Exception& error) {
            ShowErrMsgBox(AnsiToQString(error.DescriptionA()), mkCritical, this);
        } catch (...) {
            ShowErrMsgBox(tr("Unknown Error"), mkCritical, this);
        }
        if (!reconnected || !LoginToCard()) {
            DigIdsDisconnect();
            return;
        }
        ListCardObjects();
        statusBar()->showMessage(tr("Creating card space chart."));
        try {
            updateConnectionDisp(IsConnected(), IsLoggedIn());
        } catch (const iop::CSmartCard::Exception& error) {
            // With the card gone the error is not reported here, and the refresh goes on to its
            // end.
            if (CheckCardPresent()) {
                ShowErrMsgBox(CardStatusText(error), mkCritical, this);
                DigIdsDisconnect();
                return;
            }
        } catch (...) {
            if (CheckCardPresent()) {
                ShowErrMsgBox(tr("Unknown Error."), mkCritical, this);
                DigIdsDisconnect();
                return;
            }
        }
        statusBar()->showMessage(tr("Done"), kStatusMs);
        statusBar()->showMessage(tr("KSV refreshed."), kStatusMs);
        MainWinProgress->reset();
    }
    if (QTreeWidgetItem* root = ZephDigIdsListView->topLevelItem(0)) {
        ZephDigIdsListView->setCurrentItem(root);
        // Called directly as well, because setCurrentItem sends no signal when the root is already
        // current and the buttons would keep their old state.
        onZephDigIdsListViewClicked(root);
    }
    WipePin();
}

// Takes the card branch out of the tree before the card connections are released, since its items
// hold objects read through them. The application's smart card is released last.
void ImplGscisZephMainWin::DigIdsDisconnect()
{
    m_connection.On(CConnectionState::Event::Closed);
    updateConnectionDisp(false, false);
    RemoveTokenFromList();
    clearStatusBar();
    MainWin_RdrComboBox->setEnabled(true);
    MainWinProgress->reset();
    ReleaseGscCard();
    PkiDisconnect();
    if (CMyApp* app = CMyApp::Instance())
        app->ReleaseSmartCard();
}

// A certificate stands for the container it lies in. Certificates outside a container, keys, data
// objects and folders end with the failure message.
void ImplGscisZephMainWin::onDigIds_SetDefaultClicked()
{
    CMyQListViewItem* node = Node(ZephDigIdsListView->currentItem());
    if (node && node->GetKind() == CardCertificate) {
        CMyQListViewItem* parent = Node(node->parent());
        node = parent && parent->GetKind() == Container ? parent : nullptr;
    } else if (node && node->GetKind() != Container) {
        node = nullptr;
    }
    if (node && node->SetDefault()) {
        ShowErrMsgBox(tr("Current container set to default successfully"), mkNone, this);
        // Listing again moves the "(Default)" mark to the new container; node is no longer valid
        // after this.
        onDigIds_RefreshClicked();
        return;
    }
    ShowErrMsgBox(tr("Unable to set the current container to the default one"), mkNone, this);
}

// Deletes from the bottom up. A container is deleted with a single call and its children are not
// visited; other items lose their children first. The tree item passed in is left for the caller
// to free.
bool ImplGscisZephMainWin::DeleteZephObject(CMyQListViewItem* item)
{
    if (!item)
        return true;
    if (item->childCount() == 0 || item->GetKind() == Container)
        return item->Delete();
    // Takes child 0 each time, as deleting the item moves the next one up; without that delete the
    // loop would not end. The first failure stops it, and children deleted before it stay deleted.
    while (item->childCount() > 0) {
        CMyQListViewItem* child = Node(item->child(0));
        if (!child || !DeleteZephObject(child))
            return false;
        delete child;
        ZephDigIdsListView->viewport()->update();
    }
    return item->Delete();
}

void ImplGscisZephMainWin::onDigIds_DeleteObjectClicked()
{
    CMyQListViewItem* node = Node(ZephDigIdsListView->currentItem());
    if (!node)
        return;
    const CCommand command(m_digIdsCommands);
    // StillShown is tested after the answer, because the card may have been removed while the
    // question was open.
    if (AskQuestion(this, GetAppFileDescription(), tr("Do You want to delete %1").arg(node->text(0))) !=
            QMessageBox::Yes ||
        !StillShown(node))
        return;
    CWaitCursor wait;
    statusBar()->showMessage(tr("Deleting object from card."));
    if (DeleteZephObject(node)) {
        // The selection moves to the parent while node still exists.
        if (QTreeWidgetItem* parent = node->parent())
            ZephDigIdsListView->setCurrentItem(parent);
        // Folders and the card's own item stay, only emptied; other items go together with their
        // children.
        if (node->GetKind() != Folder && node->GetKind() != Card)
            delete node;
        statusBar()->showMessage(tr("Object deleted successfully."), kStatusMs);
    } else {
        statusBar()->showMessage(tr("Unable to delete objects on card."), kStatusMs);
    }
    // Needed after a failure too, since some of the children may already be deleted.
    onDigIds_RefreshClicked();
}

void ImplGscisZephMainWin::onDigIds_ClearCardClicked()
{
    pkv::CCard* card = m_pkiCard ? m_pkiCard->Card() : nullptr;
    if (!IsLoggedIn() || !card)
        return;
    // Login is tested a second time because the card can be removed while the question is open,
    // and the card pointer was read before it.
    if (AskQuestion(this, GetAppFileDescription(), tr("Do you want to clear card data?")) != QMessageBox::Yes ||
        !IsLoggedIn())
        return;
    CWaitCursor wait;
    statusBar()->showMessage(tr("Deleting all objects on card."));
    try {
        card->ClearCardData();
        statusBar()->showMessage(tr("Card cleared, all objects deleted."), kStatusMs);
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(tr("Unable to clear the card, ") + AnsiToQString(error.DescriptionA()), mkCritical, this);
        statusBar()->showMessage(tr("Failed to clear card."), kStatusMs);
    } catch (...) {
        ShowErrMsgBox(tr("Unknown Error"), mkCritical, this);
        statusBar()->showMessage(tr("Failed to clear card."), kStatusMs);
    }
    // Runs after a failure as well, so that the tree shows what is really left on the card.
    onDigIds_RefreshClicked();
}

void ImplGscisZephMainWin::onDigIds_SaveAsClicked()
{
    // Keeps the item from being deleted if the card is removed while SaveAs() has a dialog open.
    const CCommand command(m_digIdsCommands);
    statusBar()->showMessage(tr("Saving certificate."));
    if (CMyQListViewItem* node = Node(ZephDigIdsListView->currentItem()))
        node->SaveAs();
    clearStatusBar();
}

void ImplGscisZephMainWin::onDigIds_ExportClicked()
{
    statusBar()->showMessage(tr("Exporting certificate to registry."));
    CMyQListViewItem* node = Node(ZephDigIdsListView->currentItem());
    // Other kinds of item are passed over without a message. A false result and an exception both
    // end in an error box, but only the exception adds a reason.
    if (node && node->GetKind() == CardCertificate) {
        try {
            if (node->ExportToRegistry())
                ShowErrMsgBox(tr("Certificate exported to registry successfully."), mkNone, this);
            else
                ShowErrMsgBox(tr("Unable to export the certificate to registry."), mkCritical, this);
        } catch (const scu::Exception& error) {
            ShowErrMsgBox(tr("Unable to export the certificate, ") + AnsiToQString(error.DescriptionA()), mkCritical,
                          this);
        } catch (...) {
            ShowErrMsgBox(tr("Unable to export the certificate, ") + tr("Unknown Error"), mkCritical, this);
        }
    }
    clearStatusBar();
}

void ImplGscisZephMainWin::onDigIds_ImportP12Clicked()
{
    if (!IsLoggedIn() || !m_pkiCard || !m_pkiCard->Card())
        return;
    QString chosenFilter;
    // The application's data folder is suggested only until a file has been chosen once. A null
    // result means the dialog was cancelled, which does not count as a choice.
    QString file = RunFileDialog(this, QFileDialog::AcceptOpen, tr("Select a file"),
                                 ImportFileChosen() ? QString() : GetAppDataFolder(),
                                 tr("PKCS#12 (*.p12 *.pfx)") + ";;" + tr("X.509 Cert (*.cer *.crt)"), chosenFilter);
    if (file.isNull())
        return;
    // Only the part after the last dot decides, in any case: "my.key.P12" gives "p12".
    const QString suffix = QFileInfo(file).suffix().toLower();
    const bool certificate = suffix == "cer" || suffix == "crt";
    const bool pkcs12 = suffix == "pfx" || suffix == "p12";
    if (!certificate && !pkcs12) {
        ShowErrMsgBox(tr("This file type is not supported, import is supported only for PKCS#12 and X509 certificate "
                         "files."),
                      mkCritical, this);
    } else {
        statusBar()->showMessage(tr("Importing credentials from file %1 to smart card ...").arg(file), kStatusMs);
        QString message;
        bool refresh = false;
        // Both imports report through message and refresh. These are independent of the result, so
        // a failed import can still ask for the tree to be read again, and a failure with a null
        // message shows no box.
        bool ok = pkcs12 ? ImportPKCS12File(file, m_currentReader, message, this, refresh)
                         : ImportRawCertificateFile(file, m_currentReader, message, refresh);
        if (ok)
            statusBar()->showMessage(message, kStatusMs);
        else if (!message.isNull())
            ShowErrMsgBox(message, mkCritical, this);
        if (refresh)
            onDigIds_RefreshClicked();
    }
    // Also set when the file type was refused or the import failed, since a file was chosen all
    // the same.
    ImportFileChosen() = true;
}
