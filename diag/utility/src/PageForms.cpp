/*
 * Builds the page dialogs and fills the fixed lists with their rows. A list page's constructor
 * names the dialog, places the list, sets the texts and then, on most pages, turns sorting on.
 * Navigation pages also attach an Activation object, which calls the page's virtual slot on a
 * double click, Return or Enter, so a derived class supplies the behaviour. Each row carries an
 * untranslated key beside its translated name, and that key is what the navigation code reads.
 * Pages without fixed rows set only their headings here.
 */
#include "PageForms.h"

#include "Icons.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

// Must come first in a constructor, because PageLayout derives the layout's name from the object
// name set here.
void Prepare(QDialog* page, const char* name, const char* className, bool modal)
{
    // A null name falls back to the class name, so a page made with default arguments can still be
    // found by object name.
    page->setObjectName(name ? name : className);
    page->setModal(modal);
}

// Reached only where a derived class leaves the base version in place; the call then logs a
// warning and otherwise has no effect.
void NotImplemented(const char* className, const char* operation)
{
    qWarning("%s::%s(): Not implemented yet", className, operation);
}

// The grid is installed on the page by its constructor, so the page owns it and may have no other
// layout. For an object named "SummaryInfo" the layout is called "SummaryInfoLayout".
QGridLayout* PageLayout(QDialog* page, int margin = 0)
{
    auto* layout = new QGridLayout(page);
    layout->setObjectName(page->objectName() + "Layout");
    // With the default of 0 the content reaches the page's edges, in place of the style's usual
    // margins.
    layout->setContentsMargins(margin, margin, margin, margin);
    return layout;
}

// The parent owns the new list, and the caller only keeps a pointer. The list goes into the grid's
// first cell; with a null layout it is created but not placed.
QTreeWidget* PlaceList(QWidget* parent, QGridLayout* layout, const char* name)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    // The focus mark spans the whole row and not just one cell, as a row is chosen as a unit.
    list->setAllColumnsShowFocus(true);
    if (layout)
        layout->addWidget(list, 0, 0);
    return list;
}

// A row's name is translated in the form's context; its key stays untranslated.
struct Row {
    // Read back by the navigation pages to find the child node, so it must match the tree's key
    // and must not go through tr.
    const char* key;
    QString name;
    QString description;
};

// The headings must be set first: they raise the list's column count from one to two, and the
// sizing loop below covers only existing columns.
void SetRows(QTreeWidget* list, std::initializer_list<Row> rows)
{
    // Deletes the old rows, so a repeated languageChange does not double them. Whatever was set on
    // those rows from outside, such as icons, goes with them.
    list->clear();
    // Constructing an item with the list as parent adds it to the list, which then owns it. The
    // key sits in column 0, where Navigate looks for it.
    for (const Row& row : rows)
        (new QTreeWidgetItem(list, {row.name, row.description}))->setData(0, diag::kNodeKeyRole, QString(row.key));
    // Each column as wide as its widest text.
    for (int column = 0; column < list->columnCount(); ++column)
        list->resizeColumnToContents(column);
}

// The toolkit's default order of a list: by its first column, ascending.
void SortByDefault(QTreeWidget* list)
{
    // Turning sorting on sorts at once by the header's current indicator; the explicit call after
    // it settles on column 0, ascending. Sorting stays on, so rows added later also fall into
    // place.
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
}

// A double click, or Return or Enter on the list, runs the page operation.
class Activation : public QObject {
public:
    // The list becomes the parent and deletes this object with itself, which is why callers can
    // drop the pointer that new returns.
    Activation(QTreeWidget* list, std::function<void()> operation) : QObject(list), m_operation(std::move(operation))
    {
        // The filter sees the list's events before the list does.
        list->installEventFilter(this);
        // Passing this object as context ends the connection when it is destroyed.
        QObject::connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { m_operation(); });
    }

protected:
    // Returning false lets the list handle the event as usual, so the arrow keys still move the
    // current row.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // The cast is valid only after the type test above. Return is the main key and Enter the
        // one on the keypad, hence two codes.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        // Runs even when no row is current, so the operation has to check for that itself.
        m_operation();
        // Consumes the key, so that neither the list nor the dialog around it acts on it as well.
        return true;
    }

private:
    // Captures the form by pointer. The list is the form's child and owns this object, so the
    // pointer is not kept beyond the form's destruction.
    std::function<void()> m_operation;
};

} // namespace

// --- VorlentIncForm

VorlentIncForm::VorlentIncForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "VorlentIncForm", modal);
    lstVorlentIncForm = PlaceList(this, PageLayout(this), "lstVorlentIncForm");
    // Called during construction, this runs VorlentIncForm's own version even if a derived class
    // overrides it. The same holds for the other forms.
    languageChange();
    SortByDefault(lstVorlentIncForm);
    // The lambda makes its virtual call when the event arrives, after construction is complete, so
    // it reaches the derived class's override.
    new Activation(lstVorlentIncForm, [this] { onItemSelection(); });
}

void VorlentIncForm::reject() {}
void VorlentIncForm::onItemSelection() {}

void VorlentIncForm::languageChange()
{
    setWindowTitle(tr("Vorlent Inc"));
    // The padding stays outside tr, so a translation covers the bare word only. It counts towards
    // the column width, since resizing to contents also measures the heading.
    lstVorlentIncForm->setHeaderLabels({QString(22, ' ') + tr("Name"), QString(21, ' ') + tr("Description")});
    SetRows(lstVorlentIncForm,
            {{"Diagnostics", tr("Diagnostics"),
              tr("Diagnostic Utilities for Vorlent Inc. Videvov Client Software and smart cards")}});
}

// --- DiagnosticForm

DiagnosticForm::DiagnosticForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "DiagnosticForm", modal);
    lstDgnsticFrm = PlaceList(this, PageLayout(this), "lstDgnsticFrm");
    languageChange();
    SortByDefault(lstDgnsticFrm);
    new Activation(lstDgnsticFrm, [this] { OnClick(); });
}

void DiagnosticForm::reject() { NotImplemented("DiagnosticForm", "reject"); }
void DiagnosticForm::OnClick() { NotImplemented("DiagnosticForm", "OnClick"); }

void DiagnosticForm::languageChange()
{
    setWindowTitle(tr("DiagnosticForm"));
    lstDgnsticFrm->setHeaderLabels({tr("Name"), tr("Description")});
    // The two leading spaces set the description off from the name column and are kept out of the
    // translated text.
    SetRows(lstDgnsticFrm,
            {{"Quick Checks", tr("Quick Checks"), "  " + tr("Diagnostic utility for performing some basic system checks")},
             {"Summary Information", tr("Summary Information"), "  " + tr("Summary Information of the System")}});
}

// --- QuickCheckForm: unsorted, its rows in the order given.

QuickCheckForm::QuickCheckForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "QuickCheckForm", modal);
    lstQuickChkFrm = PlaceList(this, PageLayout(this), "lstQuickChkFrm");
    // A click on a heading has no effect. The given order differs from a sorted one: by name,
    // "Smart Card Readers" would come before "Videvov Client Software".
    lstQuickChkFrm->header()->setSectionsClickable(false);
    languageChange();
    new Activation(lstQuickChkFrm, [this] { onItemSelect(); });
}

void QuickCheckForm::reject() { NotImplemented("QuickCheckForm", "reject"); }
void QuickCheckForm::onItemSelect() { NotImplemented("QuickCheckForm", "onItemSelect"); }

void QuickCheckForm::languageChange()
{
    setWindowTitle(tr("QuickCheckForm"));
    lstQuickChkFrm->setHeaderLabels({tr("Name"), tr("Description")});
    SetRows(lstQuickChkFrm,
            {{"PC/SC Environment", tr("PC/SC Environment"), tr("Diagnostic Utility for PC/SC Resources")},
             {"Videvov Client Software", tr("Videvov Client Software"),
              tr("Diagnostic Utility for Videvov Client Software")},
             {"Smart Card Readers", tr("Smart Card Readers"), tr("Diagnostic Utility for Smart Card Readers")}});
}

// --- MdlwareForm

MdlwareForm::MdlwareForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    Prepare(this, name, "MdlwareForm", modal);
    lstMdlwareForm = PlaceList(this, PageLayout(this), "lstMdlwareForm");
    // No row here has children, so the space for expand arrows is dropped and the names start at
    // the left edge.
    lstMdlwareForm->setRootIsDecorated(false);
    languageChange();
    SortByDefault(lstMdlwareForm);
    new Activation(lstMdlwareForm, [this] { onItemSelection(); });
}

void MdlwareForm::reject() { NotImplemented("MdlwareForm", "reject"); }
void MdlwareForm::onItemSelection() { NotImplemented("MdlwareForm", "onItemSelection"); }

void MdlwareForm::languageChange()
{
    setWindowTitle(tr("MIDDLWARE FORM"));
    lstMdlwareForm->setHeaderLabels({tr("Name"), tr("Description")});
    // The PC/SC page uses the same two keys, "File Checks" and "Tests", so a key identifies a node
    // only among the children of one page.
    SetRows(lstMdlwareForm,
            {{"File Checks", tr("File Checks"), tr("Diagnostic File Checks for Videvov Client Software")},
             {"Tests", tr("Tests"), tr("Diagnostic Tests for Videvov Client Software")}});
}

// --- PCSCEnvrmtForm

PCSCEnvrmtForm::PCSCEnvrmtForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "PCSCEnvrmtForm", modal);
    lstPCSCEnrmtFrm = PlaceList(this, PageLayout(this), "lstPCSCEnrmtFrm");
    lstPCSCEnrmtFrm->setRootIsDecorated(false);
    languageChange();
    SortByDefault(lstPCSCEnrmtFrm);
    new Activation(lstPCSCEnrmtFrm, [this] { onItemSelect(); });
}

void PCSCEnvrmtForm::reject() { NotImplemented("PCSCEnvrmtForm", "reject"); }
void PCSCEnvrmtForm::onItemSelect() { NotImplemented("PCSCEnvrmtForm", "onItemSelect"); }

void PCSCEnvrmtForm::languageChange()
{
    setWindowTitle(tr("PCSC Environment"));
    lstPCSCEnrmtFrm->setHeaderLabels({tr("Name"), tr("Description")});
    SetRows(lstPCSCEnrmtFrm, {{"File Checks", tr("File Checks"), tr("Diagnostic File Checks for PC/SC Resources")},
                              {"Tests", tr("Tests"), tr("Diagnostic Tests for PC/SC Resources")}});
}

// --- SmartCardReader

SmartCardReader::SmartCardReader(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "SmartCardReader", modal);
    lstSmartCardReader = PlaceList(this, PageLayout(this), "lstSmartCardReader");
    languageChange();
    SortByDefault(lstSmartCardReader);
    new Activation(lstSmartCardReader, [this] { onItemSelection(); });
}

void SmartCardReader::reject() { NotImplemented("SmartCardReader", "reject"); }
void SmartCardReader::onItemSelection() { NotImplemented("SmartCardReader", "onItemSelection"); }

void SmartCardReader::languageChange()
{
    setWindowTitle(tr("SmartCardReader"));
    lstSmartCardReader->setHeaderLabels({tr("Name"), QString(6, ' ') + tr("Description")});
    SetRows(lstSmartCardReader,
            {{"PC/SC Drivers", tr("PC/SC Drivers"), "   " + tr("Diagnostic Information for PC/SC Smart Card Readers")}});
}

// --- SummaryInfo

SummaryInfo::SummaryInfo(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    Prepare(this, name, "SummaryInfo", modal);
    // No Activation is attached: the rows of this page lead nowhere, and a double click runs no
    // operation.
    lstSummaryInfo = PlaceList(this, PageLayout(this), "lstSummaryInfo");
    languageChange();
    SortByDefault(lstSummaryInfo);
}

void SummaryInfo::reject() { NotImplemented("SummaryInfo", "reject"); }
void SummaryInfo::SummaryDisplay() { NotImplemented("SummaryInfo", "SummaryDisplay"); }

void SummaryInfo::languageChange()
{
    setWindowTitle(tr("SummaryInformation"));
    // Only the headings change, so rows already in the list survive a language change, unlike on
    // the pages that call SetRows.
    lstSummaryInfo->setHeaderLabels({tr("Name"), tr("Data")});
}

// --- FileChkMdlware

FileChkMdlware::FileChkMdlware(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "FileChkMdlware", modal);
    lstFileChkMdlware = PlaceList(this, PageLayout(this), "lstFileChkMdlware");
    languageChange();
    SortByDefault(lstFileChkMdlware);
}

void FileChkMdlware::reject() { NotImplemented("FileChkMdlware", "reject"); }
void FileChkMdlware::FileChkMiddleware() { NotImplemented("FileChkMdlware", "FileChkMiddleware"); }

void FileChkMdlware::languageChange()
{
    // Sets five columns. The trailing spaces make a heading ask for more width than its word
    // alone, for example three extra characters after "Current Version".
    setWindowTitle(tr("FileChkMdlware"));
    lstFileChkMdlware->setHeaderLabels({tr("Name"), tr("Current Version") + QString(3, ' '),
                                        tr("OS") + QString(16, ' '), tr("Type") + QString(13, ' '),
                                        tr("SubType") + QString(2, ' ')});
}

// --- FileChkPCSCEnvrmt

FileChkPCSCEnvrmt::FileChkPCSCEnvrmt(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "FileChkPCSCEnvrmt", modal);
    lstPCSCFilechk = PlaceList(this, PageLayout(this), "lstPCSCFilechk");
    languageChange();
    // Sorting is on before any row exists, so rows added later appear in order of their first
    // column.
    SortByDefault(lstPCSCFilechk);
}

// Silent, unlike most of the base versions: Escape neither hides the page nor logs a warning.
void FileChkPCSCEnvrmt::reject() {}

void FileChkPCSCEnvrmt::languageChange()
{
    setWindowTitle(tr("FileChkPCSCEnvrmt"));
    lstPCSCFilechk->setHeaderLabels({QString(6, ' ') + tr("Name"),
                                     QString(3, ' ') + tr("Current Version") + QString(5, ' '),
                                     QString(4, ' ') + tr("OS") + QString(16, ' '), QString(11, ' ') + tr("Type"),
                                     QString(9, ' ') + tr("SubType")});
}

// --- PCSCDrivers

PCSCDrivers::PCSCDrivers(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    Prepare(this, name, "PCSCDrivers", modal);
    setSizeGripEnabled(true);
    auto* layout = PageLayout(this);
    // A widget created with the splitter as parent is added to it automatically, so creation order
    // decides the pane index: layout2 becomes 0 and layout3 becomes 1.
    splitter2 = new QSplitter(Qt::Horizontal, this);
    splitter2->setObjectName("splitter2");
    layout->addWidget(splitter2, 0, 0);

    layout2 = new QWidget(splitter2);
    layout2->setObjectName("layout2");
    auto* left = new QVBoxLayout(layout2);
    left->setContentsMargins(0, 0, 0, 0);
    txtPCSCDrivers = new QLabel(layout2);
    txtPCSCDrivers->setObjectName("txtPCSCDrivers");
    // Needed for the centred paragraph that languageChange sets as HTML.
    txtPCSCDrivers->setTextFormat(Qt::RichText);
    left->addWidget(txtPCSCDrivers);
    lbxPCSCDrivers = new QListWidget(layout2);
    lbxPCSCDrivers->setObjectName("lbxPCSCDrivers");
    left->addWidget(lbxPCSCDrivers);

    layout3 = new QWidget(splitter2);
    layout3->setObjectName("layout3");
    auto* right = new QVBoxLayout(layout3);
    right->setContentsMargins(0, 0, 0, 0);
    tabWdgtPCSCDrivers = new QTabWidget(layout3);
    tabWdgtPCSCDrivers->setObjectName("tabWdgtPCSCDrivers");
    // The factor 1 against the spacer's 0 gives the tab widget the spare height, and the stretch
    // below it takes none.
    right->addWidget(tabWdgtPCSCDrivers, 1);
    right->addStretch();
    Widget2 = new QWidget(tabWdgtPCSCDrivers);
    Widget2->setObjectName("Widget2");
    // This grid is built directly and not by PageLayout, because it belongs to the tab page and
    // not to the dialog.
    lstDeviceInfo = PlaceList(Widget2, new QGridLayout(Widget2), "lstDeviceInfo");
    // The title is left empty until languageChange sets it by index, so the device tab must be
    // added first and the driver tab second.
    tabWdgtPCSCDrivers->addTab(Widget2, QString());
    Widget3 = new QWidget(tabWdgtPCSCDrivers);
    Widget3->setObjectName("Widget3");
    lstDriverInfo = PlaceList(Widget3, new QGridLayout(Widget3), "lstDriverInfo");
    tabWdgtPCSCDrivers->addTab(Widget3, QString());
    // The right pane gets the larger factor and so more weight when the splitter grows. QSplitter
    // also counts the panes' initial sizes, so the split need not be exactly one to two.
    splitter2->setStretchFactor(0, 1);
    splitter2->setStretchFactor(1, 2);

    // Has to wait until here, as it touches the label, both tabs and both lists.
    languageChange();
    SortByDefault(lstDeviceInfo);
    SortByDefault(lstDriverInfo);
    // The row number is dropped, so the slot must ask the list box for it. The signal also comes
    // with -1 when no row is current any more, and the slot has to cope with that.
    connect(lbxPCSCDrivers, &QListWidget::currentRowChanged, this, [this] { onReaderselect(); });
}

void PCSCDrivers::reject() { NotImplemented("PCSCDrivers", "reject"); }
void PCSCDrivers::onReaderselect() { NotImplemented("PCSCDrivers", "onReaderselect"); }

void PCSCDrivers::languageChange()
{
    setWindowTitle(tr("PCSCDrivers"));
    txtPCSCDrivers->setText("<p align=\"center\">" + QString(45, ' ') + tr("Select Reader") + "</p>");
    // The indexes follow the order of the addTab calls in the constructor.
    tabWdgtPCSCDrivers->setTabText(0, tr("Device Information"));
    tabWdgtPCSCDrivers->setTabText(1, tr("Driver Information"));
    lstDeviceInfo->setHeaderLabels({tr("Name"), tr("Data")});
    lstDriverInfo->setHeaderLabels({tr("Name"), tr("Data")});
}

// --- The result forms

namespace {

// Makes a read-only text box that fills the page inside the given margin. Prepare must have run
// before, since the layout's name comes from the page's object name.
QTextEdit* PlaceText(QDialog* page, const char* name, QColor background, int margin)
{
    auto* text = new QTextEdit(page);
    text->setObjectName(name);
    text->setReadOnly(true);
    // The palette is a copy, so the change takes effect only when it is set back. Base is the
    // colour role behind the text.
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, background);
    text->setPalette(palette);
    PageLayout(page, margin)->addWidget(text, 0, 0);
    return text;
}

} // namespace

CAMStateForm::CAMStateForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "CAMStateForm", modal);
    txtCAMStateForm = PlaceText(this, "txtCAMStateForm", QColor(240, 238, 220), 0);
    languageChange();
}

void CAMStateForm::reject() { NotImplemented("CAMStateForm", "reject"); }
void CAMStateForm::languageChange() { setWindowTitle(tr("CAMStateForm")); }

DiagCommonForm::DiagCommonForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "DiagCommonForm", modal);
    // The 11-pixel margin leaves a strip of the dialog's own background around the text;
    // CAMStateForm passes 0 and has none.
    txtDgCmnForm = PlaceText(this, "txtDgCmnForm", QColor(236, 233, 216), 11);
    languageChange();
}

void DiagCommonForm::reject() { NotImplemented("DiagCommonForm", "reject"); }
void DiagCommonForm::languageChange() { setWindowTitle(tr("DiagCommonForm")); }

SCRMReaderInfo::SCRMReaderInfo(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    Prepare(this, name, "SCRMReaderInfo", modal);
    lstSCRMReaderInfo = PlaceList(this, PageLayout(this), "lstSCRMReaderInfo");
    languageChange();
    // The list is still empty here; sorting applies to the rows that are added later.
    SortByDefault(lstSCRMReaderInfo);
}

void SCRMReaderInfo::reject() { NotImplemented("SCRMReaderInfo", "reject"); }

void SCRMReaderInfo::languageChange()
{
    setWindowTitle(tr("SCRMReader Information"));
    lstSCRMReaderInfo->setHeaderLabels({tr("Name"), tr("Data")});
}

// --- TestsPlaceholder

TestsPlaceholder::TestsPlaceholder(const char* name) { setObjectName(name); }

// Without this, Escape would reach QDialog::reject, which hides the dialog.
void TestsPlaceholder::reject() {}
