// The profile wizard's summary page: the profile as a tree with sizes.
#include "PersoWizard.h"

#include "Helpers.h"

#include "gscinit/CardProfile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidgetItemIterator>

using gscinit::CGSCACApplet;
using gscinit::CGSCDataElement;
using gscinit::CGSCObject;
using gscinit::CGSCSrvApplet;
using gscinit::CProfileItem;

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("CProfileListItem", text); }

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
    UpdateTexts();
}

CProfileListItem::CProfileListItem(QTreeWidgetItem* parent, CProfileItem* item, const QString& name)
    : QTreeWidgetItem(parent), m_item(item)
{
    setText(0, name);
    UpdateTexts();
}

void CProfileListItem::UpdateTexts()
{
    if (!m_item)
        return;
    if (m_item->isObject()) {
        const auto* object = static_cast<const CGSCObject*>(m_item);
        const int buffers = object->getTBufferSize() + object->getVBufferSize();
        if (object->isGc()) {
            setText(1, Tr("Generic"));
            setText(2, QString::number(buffers));
            return;
        }
        if (object->isPki()) {
            setText(1, Tr("PKI"));
            setText(2, QString::number(KeyOverhead(object->keySize) + buffers));
            return;
        }
    }
    if (m_item->isACA()) {
        const auto* applet = static_cast<const CGSCACApplet*>(m_item);
        auto* wizard = treeWidget() ? qobject_cast<PersoWizard*>(treeWidget()->window()) : nullptr;
        setText(1, Tr("Authentication"));
        if (wizard && wizard->Profile())
            setText(2, QString::number(wizard->Profile()->getInstanceSizeForACA(*applet)));
    } else if (m_item->isDataElement()) {
        setText(1, Tr("Data"));
        setText(2, QString::number(static_cast<const CGSCDataElement*>(m_item)->length));
    } else if (m_item->isSrv()) {
        const auto* applet = static_cast<const CGSCSrvApplet*>(m_item);
        auto* wizard = treeWidget() ? qobject_cast<PersoWizard*>(treeWidget()->window()) : nullptr;
        setText(1, Tr("SRV"));
        if (wizard && wizard->Profile())
            setText(2, QString::number(wizard->Profile()->getInstanceSizeForSrv(*applet)));
    }
}

void PersoWizard::FillSummaryTree()
{
    MasterList->clear();
    MasterList->setSortingEnabled(false);
    if (!m_profile)
        return;
    CProfileListItem* last = nullptr;
    for (const auto& aca : m_profile->acas) {
        last = new CProfileListItem(MasterList, aca.get(), StdStringToQString(aca->getName()));
        for (const auto& srv : aca->srvApplets) {
            auto* srvItem = new CProfileListItem(last, srv.get(), StdStringToQString(srv->getName()));
            for (const auto& object : srv->objects) {
                if (object->hidden)
                    continue;
                auto* objectItem = new CProfileListItem(srvItem, object.get(), StdStringToQString(object->getName()));
                for (const auto& element : object->elements)
                    new CProfileListItem(objectItem, element.get(), StdStringToQString(element->getName()));
            }
        }
    }
    if (last)
        last->setExpanded(true);
    UpdateTotalSize();
}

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
        if (!item || !(item->isACA() || item->isSrv() || item->isNonGsc()) || row->text(2).isEmpty())
            continue;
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
        comboBoxItemType->addItem("Generic Object");
        comboBoxItemType->addItem("PKI Object");
    } else if (item && item->isObject()) {
        EditButton->setEnabled(true);
    } else {
        AddButton->setEnabled(false);
        EditButton->setEnabled(false);
    }
}
