// The profile wizard's summary page: the profile as a tree with sizes.
#include "PersoWizard.h"

#include "HelpDesk.h"
#include "Helpers.h"
#include "ObjectDetail.h"
#include "ProfileGuard.h"

#include "gscinit/CardProfile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidgetItemIterator>

#include <memory>

using gscinit::CGSCACApplet;
using gscinit::CGSCCardProfile;
using gscinit::CGSCDataElement;
using gscinit::CGSCObject;
using gscinit::CGSCSrvApplet;
using gscinit::CProfileItem;

namespace {

// Shows the card profile as a tree of applets, objects and data elements with their sizes, and
// adds, edits and removes containers in it. Rows borrow pointers into the profile, so adding or
// removing an item is followed by FillSummaryTree, which builds the rows anew. Sizes flow from the
// profile into the rows' text through UpdateTexts, and UpdateTotalSize sums that text, so rows
// must be refreshed before the total. MasterListClicked fills the type box that AddContainer reads
// back. The slots that change the profile run inside perso::Guarded, so an exception ends in a
// message box.
QString ListItemTr(const char* text) { return QCoreApplication::translate("CProfileListItem", text); }

// Bytes a PKI object takes on top of its buffers. The four values follow bits / 4 + 41: 1024 bits
// give 256 + 41 = 297. Any other key size adds 0, so the row then shows the buffers alone.
int KeyOverhead(int bits)
{
    switch (bits) {
    case 512: return 169;
    case 768: return 233;
    case 1024: return 297;
    case 2048: return 553;
    default: return 0;
    }
}

} // namespace

CProfileListItem::CProfileListItem(QTreeWidget* view, CProfileItem* item, const QString& name)
    : QTreeWidgetItem(view), m_item(item)
{
    setText(0, name);
    // The base constructor has already put the row into the tree, which UpdateTexts needs to find
    // the wizard through treeWidget().
    UpdateTexts();
}

CProfileListItem::CProfileListItem(QTreeWidgetItem* parent, CProfileItem* item, const QString& name)
    : QTreeWidgetItem(parent), m_item(item)
{
    setText(0, name);
    UpdateTexts();
}

// Can be called again after an edit: it overwrites the columns in place. An object that is neither
// generic nor PKI falls through to the applet and element tests.
void CProfileListItem::UpdateTexts()
{
    if (!m_item)
        return;
    if (m_item->isObject()) {
        const auto* object = static_cast<const CGSCObject*>(m_item);
        const int buffers = object->getTBufferSize() + object->getVBufferSize();
        if (object->isGc()) {
            setText(1, ListItemTr("Generic"));
            setText(2, QString::number(buffers));
            return;
        }
        if (object->isPki()) {
            setText(1, ListItemTr("PKI"));
            setText(2, QString::number(KeyOverhead(object->keySize) + buffers));
            return;
        }
    }
    if (m_item->isACA()) {
        const auto* applet = static_cast<const CGSCACApplet*>(m_item);
        // Applet sizes are computed by the profile, which a row reaches only through the window
        // its tree sits in. Without a PersoWizard there, the size column is not written.
        auto* wizard = treeWidget() ? qobject_cast<PersoWizard*>(treeWidget()->window()) : nullptr;
        setText(1, ListItemTr("Authentication"));
        if (wizard && wizard->Profile())
            setText(2, QString::number(wizard->Profile()->getInstanceSizeForACA(*applet)));
    } else if (m_item->isDataElement()) {
        setText(1, ListItemTr("Data"));
        setText(2, QString::number(static_cast<const CGSCDataElement*>(m_item)->length));
    } else if (m_item->isSrv()) {
        const auto* applet = static_cast<const CGSCSrvApplet*>(m_item);
        auto* wizard = treeWidget() ? qobject_cast<PersoWizard*>(treeWidget()->window()) : nullptr;
        setText(1, ListItemTr("SRV"));
        if (wizard && wizard->Profile())
            setText(2, QString::number(wizard->Profile()->getInstanceSizeForSrv(*applet)));
    }
}

void PersoWizard::FillSummaryTree()
{
    // Deletes the rows, so a row pointer a caller still holds is dangling from here on.
    MasterList->clear();
    // Keeps the rows in the profile's own order.
    MasterList->setSortingEnabled(false);
    if (!m_profile)
        return;
    CProfileListItem* last = nullptr;
    for (const auto& aca : m_profile->acas) {
        last = new CProfileListItem(MasterList, aca.get(), StdStringToQString(aca->getName()));
        for (const auto& srv : aca->srvApplets) {
            auto* srvItem = new CProfileListItem(last, srv.get(), StdStringToQString(srv->getName()));
            for (const auto& object : srv->objects) {
                // A hidden object is left out together with its data elements.
                if (object->hidden)
                    continue;
                auto* objectItem = new CProfileListItem(srvItem, object.get(), StdStringToQString(object->getName()));
                for (const auto& element : object->elements)
                    new CProfileListItem(objectItem, element.get(), StdStringToQString(element->getName()));
            }
        }
    }
    // Only the last ACA is opened, and only once its children exist.
    if (last)
        last->setExpanded(true);
    MasterList->resizeColumnToContents(0);
    UpdateTotalSize();
}

// Starts from a fixed 219 bytes. A space that is not 0 costs its value plus 23, one set to 0 costs
// nothing: a public space of 100 and no others give 219 + 123 = 342 before the key tables.
int PersoWizard::ApiSpaceSize() const
{
    int size = 219;
    for (const QSpinBox* space : {spinBoxPublicSpace, spinBoxPrivateSpace, spinBoxPublicROSpace, spinBoxPrivateROSpace})
        if (space->value() != 0)
            size += space->value() + 23;
    if (m_profile)
        for (int bits : {2048, 1024, 768, 512})
            size += (m_profile->getNumKeys(bits) + 7) / 8;
    return size;
}

void PersoWizard::UpdateTotalSize()
{
    unsigned total = 17187;
    for (QTreeWidgetItemIterator it(MasterList); *it; ++it) {
        const auto* row = dynamic_cast<const CProfileListItem*>(*it);
        const CProfileItem* item = row ? row->ProfileItem() : nullptr;
        // Object and data element rows do not count towards the total; applet rows without a size
        // are skipped.
        if (!item || !(item->isACA() || item->isSrv() || item->isNonGsc()) || row->text(2).isEmpty())
            continue;
        // Reads the number back from the column, so UpdateTexts must write plain digits: toUInt
        // gives 0 for text with a unit or a group separator.
        total += row->text(2).toUInt();
    }
    total += static_cast<unsigned>(ApiSpaceSize());
    TotalSizeText->setText(QString::number(total));
}

void PersoWizard::MasterListClicked(QTreeWidgetItem* treeItem)
{
    if (!treeItem)
        return;
    comboBoxItemType->clear();
    const auto* row = dynamic_cast<const CProfileListItem*>(treeItem);
    const CProfileItem* item = row ? row->ProfileItem() : nullptr;
    if (item && (item->isACA() || item->isSrv())) {
        EditButton->setEnabled(false);
        AddButton->setEnabled(true);
        // These texts stay untranslated because AddContainer compares against the same literals.
        comboBoxItemType->addItem("Generic Object");
        comboBoxItemType->addItem("PKI Object");
    } else if (item && item->isObject()) {
        EditButton->setEnabled(true);
    } else {
        AddButton->setEnabled(false);
        EditButton->setEnabled(false);
    }
}

QString PersoWizard::RidText() const { return m_profile ? BlobToHexString(m_profile->getRid()) : QString(); }

void PersoWizard::Warn(const QString& caption, const QString& text)
{
    ShowHelpDeskBox({caption, text, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, this});
}

void PersoWizard::addSelected()
{
    perso::Guarded(this, [this] { AddContainer(); });
}

void PersoWizard::AddContainer()
{
    QTreeWidgetItem* selected = MasterList->currentItem();
    // The current item can be unselected, so both states are checked.
    if (!selected || !selected->isSelected() || !m_profile) {
        Warn(tr("Container Add Error"), tr("Select a parent for the container you want to create."));
        return;
    }
    auto* row = dynamic_cast<CProfileListItem*>(selected);
    CProfileItem* parent = row ? row->ProfileItem() : nullptr;
    const QString type = comboBoxItemType->currentText();
    // The type box is filled only by a click on an ACA or Srv row, and the cast to a Srv applet
    // below rests on that.
    if (!parent || (type != "Generic Object" && type != "PKI Object")) {
        Warn(tr("Container Add Error"),
             tr("You can select an ACA or an Srv as parent, selecting others as parent is not supported."));
        return;
    }
    auto* aca = parent->isACA() ? static_cast<CGSCACApplet*>(parent) : nullptr;
    // Under an ACA the object gets a new Srv applet of its own; under a Srv it joins that applet.
    // Until it is released, newApplet owns the new one, so cancelling frees it, while applet
    // merely points at whichever is used.
    std::unique_ptr<CGSCSrvApplet> newApplet(aca ? new CGSCSrvApplet : nullptr);
    CGSCSrvApplet* applet = aca ? newApplet.get() : static_cast<CGSCSrvApplet*>(parent);
    const scu::BlobEx aidBefore = applet->getInstanceAid();
    auto object = std::make_unique<CGSCObject>();
    object->accessRules = CGSCCardProfile::getDefaultPkiAcrs();
    if (type == "PKI Object") {
        object->type = gscinit::otPki;
        object->setName(QStringToStdString(tr("Pki Object")));
    } else {
        object->setName(QStringToStdString(tr("Generic Object")));
    }

    ObjectDetail dialog(this, RidText(), applet, object.get(), true, true, true, true);
    // The same dialog is shown again after each refusal, until both identifiers are unique or the
    // user cancels.
    for (;;) {
        if (dialog.exec() == 0) {
            applet->instanceAid = aidBefore; // the dialog may have written it before a refused try
            return;
        }
        // Any other applet with that AID: for a new applet, every applet.
        bool taken = false;
        if (aca)
            taken = m_profile->isSrvAppletPresent(applet->getInstanceAid());
        else if (applet->getInstanceAid() != aidBefore)
            for (const auto& acaApplet : m_profile->acas)
                for (const auto& srv : acaApplet->srvApplets)
                    taken = taken || (srv.get() != applet && srv->getInstanceAid() == applet->getInstanceAid());
        if (taken) {
            Warn(tr("Applet Add Error"), tr("The AID already exists, the AID must be unique in the profile."));
            continue;
        }
        if (m_profile->isObjectPresent(object->oid)) {
            Warn(tr("Object Add Error"), tr("The OID already exists, the OID must be unique in the profile."));
            continue;
        }
        break;
    }
    // Ownership passes on here, after the last check. The applet pointer stays valid after
    // newApplet is released.
    applet->addObject(object.release());
    if (aca) {
        newApplet->setName(QStringToStdString(tr("Service Applet")));
        aca->addSrvApplet(newApplet.release());
    }
    FillSummaryTree();
}

void PersoWizard::removeSelected()
{
    perso::Guarded(this, [this] {
        QTreeWidgetItem* selected = MasterList->currentItem();
        if (!selected || !selected->isSelected() || !m_profile) {
            Warn(tr("Container Delete Error"), tr("Select the container you wish to delete."));
            return;
        }
        auto* row = dynamic_cast<CProfileListItem*>(selected);
        CProfileItem* item = row ? row->ProfileItem() : nullptr;
        if (!item)
            return;
        if (item->isObject()) {
            m_profile->RemoveObject(static_cast<CGSCObject*>(item)->oid);
        } else if (item->isDataElement()) {
            auto* parentRow = dynamic_cast<CProfileListItem*>(selected->parent());
            if (!parentRow || !parentRow->ProfileItem() || !parentRow->ProfileItem()->isObject())
                return;
            // The tag is looked up within one object, hence the OID from the parent row.
            m_profile->RemoveDataElement(static_cast<CGSCObject*>(parentRow->ProfileItem())->oid,
                                         static_cast<CGSCDataElement*>(item)->tag);
        } else if (item->isSrv() || item->isNonGsc()) {
            m_profile->RemoveApplet(static_cast<gscinit::CSCApplet*>(item)->getInstanceAid());
        } else if (item->isACA()) {
            Warn(tr("Container Delete Error"), tr("You can't delete the access control applet -- it is required."));
            return;
        } else {
            return;
        }
        // Must follow each removal, since the old rows still point at the removed items.
        FillSummaryTree();
    });
}

void PersoWizard::editSelected()
{
    perso::Guarded(this, [this] {
        if (QTreeWidgetItem* item = MasterList->currentItem())
            EditProfileObject(item, this, RidText());
        UpdateTotalSize();
    });
}

void PersoWizard::aidDetailEdit(QTreeWidgetItem* item)
{
    perso::Guarded(this, [this, item] {
        EditProfileObject(item, this, RidText());
        UpdateTotalSize();
    });
}

void EditProfileObject(QTreeWidgetItem* item, PersoWizard* wizard, const QString& ridText)
{
    auto* row = dynamic_cast<CProfileListItem*>(item);
    if (!row || !row->ProfileItem() || !row->ProfileItem()->isObject())
        return;
    auto* parent = dynamic_cast<CProfileListItem*>(item->parent());
    if (!parent || !parent->ProfileItem() || !parent->ProfileItem()->isSrv())
        return;
    auto* dialog = new ObjectDetail(wizard, ridText, static_cast<CGSCSrvApplet*>(parent->ProfileItem()),
                                    static_cast<CGSCObject*>(row->ProfileItem()), false, false, true, true);
    dialog->exec();
    row->UpdateTexts();
    // The applet's size is computed anew because its object may have changed. The total is left to
    // the callers, which update it afterwards.
    parent->UpdateTexts();
    delete dialog;
}
