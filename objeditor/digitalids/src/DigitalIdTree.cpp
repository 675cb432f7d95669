// The digital-ID tree: the computer's certificate stores under "Registry" and
// the connected card's objects under "Card", both below "My Computer".
#include "CardTransaction.h"
#include "Procedure.h"

#include "vrlZeph/Zeph.h"

#include "ax/Error.h"
#include "ax/Runtime.h"
#include "cardobjects/CSILib.h"

namespace vrlZeph {
namespace {

// The node with this key also serves as the sign that a card is present: RefreshDigIDPane stops
// once it is gone.
constexpr const char* kCardKey = "Card";

// The eight counters of one card refresh.
enum Counter { cntContainer, cntCert, cntPubKey, cntPriKey, cntDataObj, cntCertHL, cntPubKeyHL, cntPriKeyHL };

// The suffix keeps two series of counters apart: the second certificate in a container is "cert2",
// the second outside any container "cert2HL".
QString Numbered(const char* prefix, std::int16_t number, bool homeless = false)
{
    return QString::fromLatin1(prefix) + QString::number(number) + (homeless ? "HL" : "");
}

} // namespace

// The root must be added before RefreshRegistryCerts, which hangs its branch under "MyComputer".
void Zeph::ResetDigIDTree()
{
    Procedure("ResetDigIDTree", [&] {
        tvwDigIDs->Nodes().Clear();
        tvwDigIDs->Nodes().Add({}, "MyComputer", "My Computer", "mycomputer", "mycomputer");
        RefreshRegistryCerts();
    });
}

bool Zeph::NodeExists(const QString& key) const
{
    try {
        tvwDigIDs->Nodes().Item(key); // error 35601 when there is none
        return true;
    } catch (...) {
        return false;
    }
}

void Zeph::DeleteNodesChildren(CNode& ndParent)
{
    Procedure("DeleteNodesChildren", [&] {
        CNode* child = ndParent.Child();
        while (child) {
            // The index is asked of each child when its turn comes, since removing one can
            // renumber the rest, and Next() is read before Remove deletes the node.
            const int index = child->Index();
            child = child->Next();
            tvwDigIDs->Nodes().Remove(index);
        }
    });
}

// Rebuilds everything under the "Card" node. Events run between the steps, and a card removal
// among them deletes nodes, so parents are looked up by key each time instead of being held, and
// every wait is followed by a check that the card node is still there.
void Zeph::RefreshDigIDPane()
{
    Procedure("RefreshDigIDPane", [&] {
        CCardTransaction transaction(*this); // ended on every way out
        auto status = [&](const char* text) {
            QString message = text;
            emit StatusMsg(message);
        };
        // The card may be removed while events run; its disconnection takes
        // the card node, and the refresh ends with it.
        auto cardGone = [&] { return !NodeExists(kCardKey); };
        // Returns true while the card node survives. After the Add...ToTree calls cardGone() alone
        // is enough, because AddObjectNode has already run the events.
        auto yield = [&] {
            ax::DoEvents();
            return !cardGone();
        };

        if (!m_cciCard)
            throw ax::RuntimeError(91, kModuleName, "Object variable not set");
        // An existing card node is kept and only emptied; otherwise a new one is made under
        // "MyComputer".
        if (NodeExists(kCardKey))
            DeleteNodesChildren(tvwDigIDs->Nodes().Item(kCardKey));
        else
            tvwDigIDs->Nodes().Add("MyComputer", kCardKey, m_cciCard->GetIOPCard()->CardName(), "card", "card");
        if (!yield())
            return;
        // Numbering starts at 1 for each kind of object on every refresh, so keys can be reused
        // once the old nodes are gone.
        std::int16_t counter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        const bool admin = m_interfaceStyle == AdminStyle;

        status("Adding Containers");
        RUDEdi::CollectionPtr containers = m_cciCard->CollectionOf("Containers");
        for (const RUDEdi::ContainerPtr& container : containers->As<RUDEdi::Container>()) {
            // Outside the admin style no container nodes are made, and the certificates of all
            // containers hang directly under the card.
            QString parentKey = kCardKey;
            if (admin) {
                const bool isDefault = container->IsDefault();
                QString text = container->Label();
                if (isDefault)
                    text += " (default)";
                if (!yield())
                    return;
                CNode& node = tvwDigIDs->Nodes().Add(kCardKey, Numbered("cont", counter[cntContainer]), text,
                                                      "Container", "Container");
                if (node.Text().isEmpty())
                    node.SetText("<container>");
                // CardContainer later uses this number as the position in "Containers", so it must
                // follow the order of that collection.
                node.SetTag(QVariant::fromValue(counter[cntContainer]));
                // The key is copied as text because the node reference may be dead after the next
                // yield().
                parentKey = node.Key();
                if (!yield())
                    return;
            }
            for (int pair : {RUDEdi::kExchangePair, RUDEdi::kSignaturePair}) {
                if (!container->HasKeyPair(pair))
                    continue;
                if (RUDEdi::CertPtr cert = container->CertificateOf(pair)) {
                    AddCertToTree(tvwDigIDs->Nodes().Item(parentKey), cert, counter[cntCert], false);
                    if (cardGone())
                        return;
                }
                if (!admin)
                    continue;
                if (RUDEdi::PublicKeyPtr key = container->PublicKeyOf(pair)) {
                    AddPublicKeyToTree(tvwDigIDs->Nodes().Item(parentKey), key, counter[cntPubKey], false);
                    if (cardGone())
                        return;
                }
                if (RUDEdi::PrivateKeyPtr key = container->PrivateKeyOf(pair)) {
                    AddPrivateKeyToTree(tvwDigIDs->Nodes().Item(parentKey), key, counter[cntPriKey], false);
                    if (cardGone())
                        return;
                }
            }
            // Raised for each container, even one without key pairs, so that the number stays
            // equal to its place in the collection.
            ++counter[cntContainer];
            if (!yield())
                return;
        }

        status("Adding Certificates");
        // These belong to no container, so they go under the card itself, with their own counter
        // and "HL" keys.
        for (const RUDEdi::CertPtr& cert : m_cciCard->CollectionOf("HomelessCertificates")->As<RUDEdi::Cert>()) {
            AddCertToTree(tvwDigIDs->Nodes().Item(kCardKey), cert, counter[cntCertHL], true);
            if (cardGone())
                return;
        }

        if (admin) {
            status("Adding Public Keys");
            for (const auto& key : m_cciCard->CollectionOf("HomelessPublicKeys")->As<RUDEdi::PublicKey>()) {
                AddPublicKeyToTree(tvwDigIDs->Nodes().Item(kCardKey), key, counter[cntPubKeyHL], true);
                if (cardGone())
                    return;
            }
            status("Adding Private Keys");
            m_cciCard->CollectionOf("PrivateKeys")->Refresh();
            for (const auto& key : m_cciCard->CollectionOf("HomelessPrivateKeys")->As<RUDEdi::PrivateKey>()) {
                AddPrivateKeyToTree(tvwDigIDs->Nodes().Item(kCardKey), key, counter[cntPriKeyHL], true);
                if (cardGone())
                    return;
            }
            status("Adding Data Objects");
            for (const auto& object : m_cciCard->CollectionOf("DataObjects")->As<RUDEdi::DataObj>()) {
                AddDataObjectToTree(tvwDigIDs->Nodes().Item(kCardKey), object, counter[cntDataObj]);
                if (cardGone())
                    return;
            }
        }
        status("");
    });
}

namespace {

// The steps the four add procedures share; tag is what the node holds.
void AddObjectNode(CTreeView& tree, CNode& ndParent, RUDEdi::CardObject& object, const char* prefix,
                   std::int16_t& iCount, bool fHomeless, const char* picture, const char* placeholder,
                   const QVariant& tag)
{
    const QString label = object.Label();
    CNode& node = tree.Nodes().Add(ndParent.Key(), Numbered(prefix, iCount, fHomeless), label, picture, picture);
    if (node.Text().isEmpty())
        node.SetText(placeholder);
    // Certificates and keys pass their shared pointer, which the tag then keeps alive. Data
    // objects pass an invalid QVariant and get their number instead, to be looked up by
    // CardDataObject.
    node.SetTag(tag.isValid() ? tag : QVariant::fromValue(iCount));
    node.EnsureVisible();
    ++iCount;
    // Runs last, with the counter already raised: the events can remove the card's nodes, so
    // neither node nor ndParent may be used after it.
    ax::DoEvents();
}

} // namespace

void Zeph::AddCertToTree(CNode& ndParent, const RUDEdi::CertPtr& cert, std::int16_t& iCount, bool fHomeless)
{
    Procedure("AddCertToTree", [&] {
        AddObjectNode(*tvwDigIDs, ndParent, *cert, "cert", iCount, fHomeless, "cert", "<certificate>",
                      QVariant::fromValue(cert));
    });
}

void Zeph::AddPublicKeyToTree(CNode& ndParent, const RUDEdi::PublicKeyPtr& pubkey, std::int16_t& iCount,
                              bool fHomeless)
{
    Procedure("AddPublicKeyToTree", [&] {
        AddObjectNode(*tvwDigIDs, ndParent, *pubkey, "pubkey", iCount, fHomeless, "PubKey", "<public key>",
                      QVariant::fromValue(pubkey));
    });
}

void Zeph::AddPrivateKeyToTree(CNode& ndParent, const RUDEdi::PrivateKeyPtr& prikey, std::int16_t& iCount,
                               bool fHomeless)
{
    Procedure("AddPrivateKeyToTree", [&] {
        AddObjectNode(*tvwDigIDs, ndParent, *prikey, "prikey", iCount, fHomeless, "PriKey", "<private key>",
                      QVariant::fromValue(prikey));
    });
}

void Zeph::AddDataObjectToTree(CNode& ndParent, const RUDEdi::DataObjPtr& dataobj, std::int16_t& iCount)
{
    Procedure("AddDataObjectToTree", [&] {
        // The empty braces make the invalid QVariant that has AddObjectNode store the number.
        AddObjectNode(*tvwDigIDs, ndParent, *dataobj, "dataobj", iCount, false, "DataObj", "<data object>", {});
    });
}

// Lists the stores under a new "Registry" branch. ResetDigIDTree and Refresh first clear the tree
// and add "MyComputer", which the first Add needs as its parent.
void Zeph::RefreshRegistryCerts()
{
    Procedure("RefreshRegistryCerts", [&] {
        CNode& root = tvwDigIDs->Nodes().Add("MyComputer", "registryRoot", "Registry", "registry", "registry");
        root.SetSorted(true);
        root.EnsureVisible();
        CSILib::StoresPtr stores = CSILib::CreateStores();
        for (const QString& name : stores->StoreNames()) {
            // The user style shows only the personal store, whatever the case of its name.
            if (m_interfaceStyle == UserStyle && name.toLower() != "my")
                continue;
            // DeleteObject and ExportCertToRegistry find a store again by this key, for example
            // "storeMy".
            CNode& store = tvwDigIDs->Nodes().Add("registryRoot", "store" + name, name, "Container", "Container");
            store.SetSorted(true);
            RefreshRegistryStore(&store, stores.get());
        }
    });
}

void Zeph::RefreshRegistryStore(CNode* ndStore, CSILib::Stores* csiTemp)
{
    Procedure("RefreshRegistryStore", [&] {
        if (!csiTemp || !ndStore)
            return;
        // Opened once: the store that was found is the one listed.
        CSILib::StorePtr store = csiTemp->StoreNamed(ndStore->Text());
        // A store that does not open leaves the old list standing, because the children are
        // deleted only after this test.
        if (!store)
            return;
        DeleteNodesChildren(*ndStore);
        // Sorting can separate a node's place in the tree from its place in the store, so the
        // store position is written into the key, and ParseStoreCertKey reads it back from there.
        ndStore->SetSorted(true);
        const std::int16_t count = store->Count();
        // Store positions run from 1 to count, both included.
        for (std::int16_t i = 1; i <= count; ++i) {
            const QString subject = store->ItemAt(i)->Subject();
            CNode& node = tvwDigIDs->Nodes().Add(ndStore->Key(), "regcert:" + ndStore->Text() + ":" + QString::number(i),
                                                  subject, "cert", "cert");
            // A plain text marks the node as a store certificate; it holds no card object, so
            // TagCert would throw error 13 on it.
            node.SetTag(QString("registry"));
            QString text = node.Text();
            // Cuts after each line break until none is left, which keeps the last line:
            // "A\r\nB\r\nC" becomes "C".
            for (qsizetype at; (at = text.indexOf("\r\n")) >= 0;)
                text = text.mid(at + 2);
            if (text != node.Text())
                node.SetText(text);
        }
    });
}

} // namespace vrlZeph
