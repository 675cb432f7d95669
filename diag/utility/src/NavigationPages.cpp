/*
 * Gives the six list pages their row icons and turns the activation of a row into a move of the
 * main window's tree. Each constructor body runs after its base form has filled the list, and
 * sorted it where the form sorts, so icons go to rows by displayed position. Later the base form's
 * activation handler calls the virtual slot, which lands here.
 */
#include "NavigationPages.h"

#include "Icons.h"
#include "ImplDiagMain.h"

#include <QTreeWidget>

namespace {

// The rows' icons, in row order.
void SetIcons(QTreeWidget* list, std::initializer_list<const char*> icons)
{
    // topLevelItem returns null past the last row, so a page may pass no more icons than it has
    // rows.
    int row = 0;
    for (const char* icon : icons)
        diag::SetCollectionIcon(list->topLevelItem(row++), icon);
    // The base form sized this column for its texts alone, before the rows had icons.
    list->resizeColumnToContents(0);
}

// Moves the tree to the child that the list's current row names (by key).
void Navigate(QTreeWidget* list)
{
    // With no current row or no main window the tree stays where it is. The key is untranslated,
    // so the "Tests" row sends "Tests" in every language.
    const QTreeWidgetItem* row = list->currentItem();
    if (row && diag::MainWindow())
        diag::MainWindow()->SelectChildItem(row->data(0, diag::kNodeKeyRole).toString());
}

} // namespace

ImplVorlentIncForm::ImplVorlentIncForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : VorlentIncForm(parent, name, modal, flags)
{
    SetIcons(lstVorlentIncForm, {"Diagnostic.png"});
}

// QDialog::reject would hide the page.
void ImplVorlentIncForm::reject() {}
void ImplVorlentIncForm::onItemSelection() { Navigate(lstVorlentIncForm); }

ImplDiagnosticForm::ImplDiagnosticForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : DiagnosticForm(parent, name, modal, flags)
{
    SetIcons(lstDgnsticFrm, {"Quickchecks.png", "closedfolder.png"});
}

// Also replaces the base version, which would log a warning.
void ImplDiagnosticForm::reject() {}
void ImplDiagnosticForm::OnClick() { Navigate(lstDgnsticFrm); }

ImplQuickCheckForm::ImplQuickCheckForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QuickCheckForm(parent, name, modal, flags)
{
    SetIcons(lstQuickChkFrm, {"closedfolder.png", "closedfolder.png", "closedfolder.png"});
}

void ImplQuickCheckForm::reject() {}
void ImplQuickCheckForm::onItemSelect() { Navigate(lstQuickChkFrm); }

ImplMdlwareForm::ImplMdlwareForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : MdlwareForm(parent, name, modal, flags)
{
    SetIcons(lstMdlwareForm, {"closedfolder.png", "closedfolder.png"});
}

void ImplMdlwareForm::reject() {}
void ImplMdlwareForm::onItemSelection() { Navigate(lstMdlwareForm); }

ImplPCSCEnvrmtForm::ImplPCSCEnvrmtForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : PCSCEnvrmtForm(parent, name, modal, flags)
{
    SetIcons(lstPCSCEnrmtFrm, {"closedfolder.png", "closedfolder.png"});
}

void ImplPCSCEnvrmtForm::reject() {}
void ImplPCSCEnvrmtForm::onItemSelect() { Navigate(lstPCSCEnrmtFrm); }

ImplSmartCardReader::ImplSmartCardReader(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : SmartCardReader(parent, name, modal, flags)
{
    SetIcons(lstSmartCardReader, {"closedfolder.png"});
}

void ImplSmartCardReader::reject() {}
void ImplSmartCardReader::onItemSelection() { Navigate(lstSmartCardReader); }
