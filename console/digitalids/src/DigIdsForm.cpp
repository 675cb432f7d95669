/*
 * Builds the page's tree and its column of seven buttons in the constructor, which then calls
 * languageChange() for the texts, as that needs the widgets to exist. The texts can be set again
 * for another language without rebuilding a widget. No signals are connected here: the main window
 * does that through the public pointers.
 */
#include "DigIdsForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CDigIdsForm::CDigIdsForm(QWidget* page) : QObject(page)
{
    auto* grid = new QGridLayout(page);
    grid->setObjectName("MainWin_PageDigIdsLayout");
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    ZephDigIdsListView = new QTreeWidget(page);
    ZephDigIdsListView->setObjectName("ZephDigIdsListView");
    ZephDigIdsListView->setColumnCount(2);
    // The hidden column keeps an item's last accepted name; the main window compares it with
    // column 0 to tell an edit from other changes.
    ZephDigIdsListView->setColumnHidden(1, true);
    ZephDigIdsListView->header()->setSectionsClickable(false);
    ZephDigIdsListView->header()->setSectionResizeMode(QHeaderView::Fixed);
    ZephDigIdsListView->header()->setStretchLastSection(true);
    // A double click is left out, so it activates the item instead of opening the editor.
    ZephDigIdsListView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    grid->addWidget(ZephDigIdsListView, 0, 0);

    ScukForm_ButtonGroup = new QGroupBox(page);
    ScukForm_ButtonGroup->setObjectName("ScukForm_ButtonGroup");
    ScukForm_ButtonGroup->setFlat(true);
    auto* column = new QVBoxLayout(ScukForm_ButtonGroup);
    column->setContentsMargins(7, 7, 7, 7);
    column->setSpacing(5);
    auto button = [&](const char* name, bool enabled) {
        auto* b = new QPushButton(ScukForm_ButtonGroup);
        b->setObjectName(name);
        b->setMinimumSize(90, 35);
        b->setEnabled(enabled);
        column->addWidget(b);
        return b;
    };
    // The order of these calls is the order on screen. Only Refresh starts enabled; the others
    // wait for a selected item whose actions allow them.
    MainWin_ExportPushButton = button("MainWin_ExportPushButton", false);
    MainWin_ImportP12PushButton = button("MainWin_ImportP12PushButton", false);
    MainWin_SaveAsPushButton = button("MainWin_SaveAsPushButton", false);
    MainWin_ScukForm_SetDefaultPushButton = button("MainWin_ScukForm_SetDefaultPushButton", false);
    MainWin_DelObjPushButton = button("MainWin_DelObjPushButton", false);
    MainWin_ClearCardPushButton = button("MainWin_ClearCardPushButton", false);
    MainWin_RefreshPushButton = button("MainWin_RefreshPushButton", true);
    column->addStretch(1);
    grid->addWidget(ScukForm_ButtonGroup, 0, 1);
    languageChange();
}

void CDigIdsForm::languageChange()
{
    ZephDigIdsListView->setHeaderLabels({tr("Details"), QString()});
    auto texts = [](QPushButton* b, const QString& text, const QString& key, const QString& tip) {
        b->setText(text);
        // Must follow setText, which replaces the shortcut with the text's own mnemonic:
        // "Import..." has none, so the reverse order would leave that button without Alt+I.
        b->setShortcut(QKeySequence(key));
        b->setToolTip(tip);
    };
    texts(MainWin_ExportPushButton, tr("E&xport to Registry"), tr("Alt+X"), tr("Export Certificate to Windows Registry."));
    texts(MainWin_ImportP12PushButton, tr("Import..."), tr("Alt+I"), tr("Import PKCS #12 Certificate to card."));
    texts(MainWin_SaveAsPushButton, tr("&Save As ..."), tr("Alt+S"), tr("Save Certificate in a File"));
    texts(MainWin_ScukForm_SetDefaultPushButton, tr("Se&t Default"), tr("Alt+T"), tr("Set Default Container for CSP"));
    texts(MainWin_DelObjPushButton, tr("Delete &Object"), tr("Alt+O"), tr("Delete Selected Object"));
    texts(MainWin_ClearCardPushButton, tr("&Clear Card"), tr("Alt+C"), tr("Delete all Objects on the Card"));
    texts(MainWin_RefreshPushButton, tr("&Refresh"), tr("Alt+R"), tr("Refresh View"));
}
