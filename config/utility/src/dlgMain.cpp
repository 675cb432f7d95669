/*
 * Builds the tabbed main window of the utility: six settings pages, a row of buttons and a menu
 * bar. The Build methods create and arrange the widgets and store them in members; languageChange
 * then fills in the texts and combo box entries, Connect ties user actions to the handlers, and
 * SetFocusOrder chains the Tab key. These later steps use the members without checking them, so a
 * widget must be created in a Build method before it is named there. The handlers at the end have
 * empty bodies, so this code alone neither reads nor changes a setting.
 */
#include "dlgMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <climits>

namespace {

// Creates a widget as a child of `parent`, which owns and deletes it. Extra arguments go before
// the parent because Qt constructors take the parent last; with none, the call is simply
// T(parent). The object name is not shown to the user, but lets code and style sheets find the
// widget.
template <class T, class... Args>
T* Make(QWidget* parent, const char* name, Args&&... args)
{
    T* widget = new T(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    return widget;
}

// A page of the tab widget holding one group box over the whole page.
QGroupBox* AddPage(QTabWidget* tabs, QWidget*& page, const char* pageName, const char* frameName)
{
    // `page` is a reference to the caller's member, so this line sets that member, and
    // languageChange later finds the tab through it. The tab is added with an empty title, which
    // stays empty until languageChange runs.
    page = Make<QWidget>(tabs, pageName);
    auto* layout = new QVBoxLayout(page);
    auto* frame = Make<QGroupBox>(page, frameName);
    layout->addWidget(frame);
    tabs->addTab(page, QString());
    return frame;
}

// Read-only text without a horizontal scroll bar.
QTextEdit* TextDisplay(QWidget* parent, const char* name)
{
    // Long paths wrap instead of running off to the side, and the fixed height keeps a long text
    // from pushing the rest of the page down; the user scrolls vertically to see more. A caller
    // that needs another height sets it after this call.
    auto* text = Make<QTextEdit>(parent, name);
    text->setReadOnly(true);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setFixedHeight(44);
    return text;
}

// Adds a horizontal strip across both columns of one grid row, for a label on the left and buttons
// on the right. It suits only grids of two columns, as the span is fixed at 2.
QHBoxLayout* Row(QGridLayout* grid, int row)
{
    // Created without a parent because addLayout hands it to the grid, which then owns it.
    auto* layout = new QHBoxLayout;
    grid->addLayout(layout, row, 0, 1, 2);
    return layout;
}

// Replaces the entries of a combo box, after which its first entry is the current one. An earlier
// selection is lost, so a caller that wants to keep it must save and restore the index.
void FillCombo(QComboBox* combo, const QStringList& items)
{
    // Clearing first lets languageChange run more than once without doubling the entries.
    combo->clear();
    combo->addItems(items);
}

} // namespace

// The order of the steps matters: widgets first, then texts, size, connections and focus. The call
// to statusBar() creates the status bar, which gives the status tips of the menu actions a place
// to appear. A call made here to a virtual method would reach this class's version, not an
// override in a derived class, because the derived part does not exist yet.
dlgMain::dlgMain(QWidget* parent, const char* name, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    (void)statusBar();
    setObjectName(name ? name : "dlgMain");

    // The central widget carries the one vertical layout that holds the tabs and, added later by
    // BuildButtons, the button row beneath them.
    qt_central_widget = Make<QWidget>(this, "qt_central_widget");
    setCentralWidget(qt_central_widget);
    auto* layout = new QVBoxLayout(qt_central_widget);
    tabMain = Make<QTabWidget>(qt_central_widget, "tabMain");
    layout->addWidget(tabMain);

    // The tabs appear in the order of these calls, from RAZ to GINA. SetFocusOrder lists the
    // widgets page by page in the same order, so moving a page here means moving its widgets
    // there.
    BuildRazPage();
    BuildCertPage();
    BuildAuditPage();
    BuildCspPage();
    BuildPkcs11Page();
    BuildGinaPage();
    BuildButtons();
    BuildMenus();
    // Runs after the Build methods because it writes to their widgets, and before the resize
    // because the texts affect the minimum size.
    languageChange();
    // Takes the larger of the two in each direction: a minimum hint of 500 by 470 would give a
    // window of 560 by 470.
    resize(QSize(560, 430).expandedTo(minimumSizeHint()));
    // Connected last, so nothing done while the window is being set up can run a handler.
    Connect();
    SetFocusOrder();
}

dlgMain::~dlgMain() = default;

// Fills the RAZ page with three rows, each with a label in column 0 and its control in column 1.
void dlgMain::BuildRazPage()
{
    auto* frame = AddPage(tabMain, pgeCAM, "pgeCAM", "frmeCAMMain");
    frmeCAMMain = frame;
    auto* grid = new QGridLayout(frame);
    lblCAMAllow = Make<QLabel>(frame, "lblCAMAllow");
    chkCAM = Make<QCheckBox>(frame, "chkCAM");
    lblCAMTimeout = Make<QLabel>(frame, "lblCAMTimeout");
    chkCAMTimeout = Make<QCheckBox>(frame, "chkCAMTimeout");
    // Only an initial state; no handler runs, since Connect has not been called yet.
    chkCAMTimeout->setChecked(true);
    lblCAMMinutes = Make<QLabel>(frame, "lblCAMMinutes");
    spnCAMMinutes = Make<QSpinBox>(frame, "spnCAMMinutes");
    // Replaces the spin box's default range, which ends at 99. The largest value is 2147483647,
    // one less than kNoTimeout (0x80000000) in Settings.h, so the box cannot hold that marker;
    // code that meets it must show it in another way.
    spnCAMMinutes->setRange(0, INT_MAX);
    spnCAMMinutes->setSingleStep(1);
    // Each pair is one grid row, so the loop bound of 3 and the stretch row below it must change
    // along with this table.
    QWidget* rows[][2] = {{lblCAMAllow, chkCAM}, {lblCAMTimeout, chkCAMTimeout}, {lblCAMMinutes, spnCAMMinutes}};
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(rows[row][0], row, 0);
        grid->addWidget(rows[row][1], row, 1);
    }
    // Row 3 is empty and takes the spare height, which keeps the three rows together at the top.
    // Column 1 takes the spare width, so the labels stay narrow.
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(1, 1);
}

// Builds the certificate page: two check boxes over a nested group box with ten combo boxes and
// the debug log file. The nested box is a widget of its own, so it can be enabled, disabled or
// hidden as a whole.
void dlgMain::BuildCertPage()
{
    frmeCertMain = AddPage(tabMain, pgeCert, "pgeCert", "frmeCertMain");
    auto* layout = new QVBoxLayout(frmeCertMain);
    chkCertMS = Make<QCheckBox>(frmeCertMain, "chkCertMS");
    chkCertMS->setChecked(true);
    chkCertVRL = Make<QCheckBox>(frmeCertMain, "chkCertVRL");
    frmeCertVRL = Make<QGroupBox>(frmeCertMain, "frmeCertVRL");
    layout->addWidget(chkCertMS);
    layout->addWidget(chkCertVRL);
    layout->addWidget(frmeCertVRL);

    // Passing the group box to the grid installs the grid as its layout; the widgets below are
    // made children of that box, not of the page.
    auto* grid = new QGridLayout(frmeCertVRL);
    // The label and combo fields are references to the pointer members, so assigning to them in
    // the loop sets the members themselves. With plain pointers the loop would fill only this
    // local table, and languageChange would then use unset members.
    struct Pair {
        QLabel*& label;
        const char* labelName;
        QComboBox*& combo;
        const char* comboName;
    } pairs[] = {
        {lblCertFriendlyName, "lblCertFriendlyName", cmbCertFriendlyName, "cmbCertFriendlyName"},
        {lblCertSysTray, "lblCertSysTray", cmbCertSysTray, "cmbCertSysTray"},
        {lblCertIgnoreInserts, "lblCertIgnoreInserts", cmbCertIgnoreInserts, "cmbCertIgnoreInserts"},
        {lblCertIgnoreRemovals, "lblCertIgnoreRemovals", cmbCertIgnoreRemovals, "cmbCertIgnoreRemovals"},
        {lblCertPurgeInsert, "lblCertPurgeInsert", cmbCertPurgeInsert, "cmbCertPurgeInsert"},
        {lblCertPurgeLogOff, "lblCertPurgeLogOff", cmbCertPurgeLogOff, "cmbCertPurgeLogOff"},
        {lblCertPurgeLogOn, "lblCertPurgeLogOn", cmbCertPurgeLogOn, "cmbCertPurgeLogOn"},
        {lblCertReplaceCert, "lblCertReplaceCert", cmbCertReplaceCert, "cmbCertReplaceCert"},
        {lblCertDebugEngine, "lblCertDebugEngine", cmbCertDebugEngine, "cmbCertDebugEngine"},
        {lblCertDebugApp, "lblCertDebugApp", cmbCertDebugApp, "cmbCertDebugApp"},
    };
    // Counts the grid rows: the ten pairs take rows 0 to 9 and leave 10 in `row` for what follows.
    int row = 0;
    for (auto& pair : pairs) {
        pair.label = Make<QLabel>(frmeCertVRL, pair.labelName);
        pair.combo = Make<QComboBox>(frmeCertVRL, pair.comboName);
        grid->addWidget(pair.label, row, 0);
        grid->addWidget(pair.combo, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    // The old value, 10, places the button strip, and the increment leaves 11 for the text box
    // under it. Adding a pair to the table therefore moves both down without further changes.
    auto* debugRow = Row(grid, row++);
    lblCertDebugLogFile = Make<QLabel>(frmeCertVRL, "lblCertDebugLogFile");
    cmdCertDebugLogFile = Make<QPushButton>(frmeCertVRL, "cmdCertDebugLogFile");
    cmdCertDebugLogFileClear = Make<QPushButton>(frmeCertVRL, "cmdCertDebugLogFileClear");
    debugRow->addWidget(lblCertDebugLogFile);
    // The stretch between the label and the buttons takes the spare width and pushes the buttons
    // to the right edge.
    debugRow->addStretch();
    debugRow->addWidget(cmdCertDebugLogFile);
    debugRow->addWidget(cmdCertDebugLogFileClear);
    txtCertDebugLogFile = TextDisplay(frmeCertVRL, "txtCertDebugLogFile");
    grid->addWidget(txtCertDebugLogFile, row, 0, 1, 2);
}

// Builds the card audit page in a vertical layout, so position follows from the order of the
// addWidget and addLayout calls, not from the order in which the widgets are created.
void dlgMain::BuildAuditPage()
{
    frmeAuditMain = AddPage(tabMain, pgeCard, "pgeCard", "frmeAuditMain");
    auto* layout = new QVBoxLayout(frmeAuditMain);
    chkAuditInsert = Make<QCheckBox>(frmeAuditMain, "chkAuditInsert");
    // Groups the four details of an insertion, so they can be switched as one when insertion
    // auditing changes.
    frmeAuditInsert = Make<QGroupBox>(frmeAuditMain, "frmeAuditInsert");
    auto* attributes = new QVBoxLayout(frmeAuditInsert);
    chkAuditATR = Make<QCheckBox>(frmeAuditInsert, "chkAuditATR");
    chkAuditType = Make<QCheckBox>(frmeAuditInsert, "chkAuditType");
    chkAuditSerial = Make<QCheckBox>(frmeAuditInsert, "chkAuditSerial");
    chkAuditLabel = Make<QCheckBox>(frmeAuditInsert, "chkAuditLabel");
    for (auto* box : {chkAuditATR, chkAuditType, chkAuditSerial, chkAuditLabel})
        attributes->addWidget(box);
    chkAuditRemoval = Make<QCheckBox>(frmeAuditMain, "chkAuditRemoval");
    chkAuditMSEvent = Make<QCheckBox>(frmeAuditMain, "chkAuditMSEvent");
    layout->addWidget(chkAuditInsert);
    layout->addWidget(frmeAuditInsert);
    layout->addWidget(chkAuditRemoval);
    layout->addWidget(chkAuditMSEvent);
    // Built by hand because Row works only on a grid, and this page has none. It has the same
    // shape: label, stretch, then the two buttons.
    auto* fileRow = new QHBoxLayout;
    lblAuditLogFile = Make<QLabel>(frmeAuditMain, "lblAuditLogFile");
    cmdAuditLogFile = Make<QPushButton>(frmeAuditMain, "cmdAuditLogFile");
    cmdAuditLogFileClear = Make<QPushButton>(frmeAuditMain, "cmdAuditLogFileClear");
    fileRow->addWidget(lblAuditLogFile);
    fileRow->addStretch();
    fileRow->addWidget(cmdAuditLogFile);
    fileRow->addWidget(cmdAuditLogFileClear);
    layout->addLayout(fileRow);
    txtAuditLogFile = TextDisplay(frmeAuditMain, "txtAuditLogFile");
    layout->addWidget(txtAuditLogFile);
    // Takes the spare height at the bottom, as the empty stretched row does on the grid pages.
    layout->addStretch();
}

// Builds the CSP page on a grid of two columns. The row numbers are written out, so inserting a
// row means renumbering those below it, including the stretched one at the end.
void dlgMain::BuildCspPage()
{
    frmeCSPMain = AddPage(tabMain, pgeCSP, "pgeCSP", "frmeCSPMain");
    auto* grid = new QGridLayout(frmeCSPMain);
    lblCSPVendor = Make<QLabel>(frmeCSPMain, "lblCSPVendor");
    // The provider and the type are labels, so the user can see them but not edit them.
    lblCSPVendorProvider = Make<QLabel>(frmeCSPMain, "lblCSPVendorProvider");
    lblCSPType = Make<QLabel>(frmeCSPMain, "lblCSPType");
    lblCSPCspType = Make<QLabel>(frmeCSPMain, "lblCSPCspType");
    grid->addWidget(lblCSPVendor, 0, 0);
    grid->addWidget(lblCSPVendorProvider, 0, 1);
    grid->addWidget(lblCSPType, 1, 0);
    grid->addWidget(lblCSPCspType, 1, 1);
    // The caption and its text box each take a full row across both columns, leaving the path the
    // whole width.
    lblCSPDLL = Make<QLabel>(frmeCSPMain, "lblCSPDLL");
    txtCSPDLL = TextDisplay(frmeCSPMain, "txtCSPDLL");
    grid->addWidget(lblCSPDLL, 2, 0, 1, 2);
    grid->addWidget(txtCSPDLL, 3, 0, 1, 2);
    lblCSPEventLog = Make<QLabel>(frmeCSPMain, "lblCSPEventLog");
    cmbCSPEventLog = Make<QComboBox>(frmeCSPMain, "cmbCSPEventLog");
    lblCSPChangePIN = Make<QLabel>(frmeCSPMain, "lblCSPChangePIN");
    chkCSPChangePIN = Make<QCheckBox>(frmeCSPMain, "chkCSPChangePIN");
    lblCSPSigInFile = Make<QLabel>(frmeCSPMain, "lblCSPSigInFile");
    chkCSPSigInFile = Make<QCheckBox>(frmeCSPMain, "chkCSPSigInFile");
    chkCSPSigInFile->setChecked(true);
    grid->addWidget(lblCSPEventLog, 4, 0);
    grid->addWidget(cmbCSPEventLog, 4, 1);
    grid->addWidget(lblCSPChangePIN, 5, 0);
    grid->addWidget(chkCSPChangePIN, 5, 1);
    grid->addWidget(lblCSPSigInFile, 6, 0);
    grid->addWidget(chkCSPSigInFile, 6, 1);
    // Takes row 7; the signature text follows in row 8.
    auto* signatureRow = Row(grid, 7);
    lblCSPSigHex = Make<QLabel>(frmeCSPMain, "lblCSPSigHex");
    cmdCSPSigHexBrowse = Make<QPushButton>(frmeCSPMain, "cmdCSPSigHexBrowse");
    signatureRow->addWidget(lblCSPSigHex);
    signatureRow->addStretch();
    signatureRow->addWidget(cmdCSPSigHexBrowse);
    txtCSPSigHex = TextDisplay(frmeCSPMain, "txtCSPSigHex");
    // Courier New gives each character the same width, so hex digits line up from one line to the
    // next.
    txtCSPSigHex->setFont(QFont("Courier New", 10));
    // Overrides the height of 44 that TextDisplay has just set, so it has to come after that call.
    txtCSPSigHex->setFixedHeight(64);
    grid->addWidget(txtCSPSigHex, 8, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Row 9 is the first unused row; if it held a widget, that widget's row would take the spare
    // height.
    grid->setRowStretch(9, 1);
}

// Builds the PKCS#11 page: the module path in rows 0 and 1, the logging controls in rows 2 to 5
// and a note in row 6.
void dlgMain::BuildPkcs11Page()
{
    frmePKCS11 = AddPage(tabMain, pgePKCS11, "pgePKCS11", "frmePKCS11");
    auto* grid = new QGridLayout(frmePKCS11);
    lblPKCS11DLL = Make<QLabel>(frmePKCS11, "lblPKCS11DLL");
    txtPKCS11DLL = TextDisplay(frmePKCS11, "txtPKCS11DLL");
    grid->addWidget(lblPKCS11DLL, 0, 0, 1, 2);
    grid->addWidget(txtPKCS11DLL, 1, 0, 1, 2);
    lblPKCS11EventLogLevel = Make<QLabel>(frmePKCS11, "lblPKCS11EventLogLevel");
    cmbPKCS11EventLogLevel = Make<QComboBox>(frmePKCS11, "cmbPKCS11EventLogLevel");
    lblPKCS11EventLog = Make<QLabel>(frmePKCS11, "lblPKCS11EventLog");
    chkPKCS11EventLog = Make<QCheckBox>(frmePKCS11, "chkPKCS11EventLog");
    grid->addWidget(lblPKCS11EventLogLevel, 2, 0);
    grid->addWidget(cmbPKCS11EventLogLevel, 2, 1);
    grid->addWidget(lblPKCS11EventLog, 3, 0);
    grid->addWidget(chkPKCS11EventLog, 3, 1);
    // The strip takes row 4, with the log file text directly below it in row 5.
    auto* fileRow = Row(grid, 4);
    lblPKCS11LogFile = Make<QLabel>(frmePKCS11, "lblPKCS11LogFile");
    cmdPKCS11LogFileBrowse = Make<QPushButton>(frmePKCS11, "cmdPKCS11LogFileBrowse");
    cmdPKCS11LogFileClear = Make<QPushButton>(frmePKCS11, "cmdPKCS11LogFileClear");
    fileRow->addWidget(lblPKCS11LogFile);
    fileRow->addStretch();
    fileRow->addWidget(cmdPKCS11LogFileBrowse);
    fileRow->addWidget(cmdPKCS11LogFileClear);
    txtPKCS11LogFile = TextDisplay(frmePKCS11, "txtPKCS11LogFile");
    grid->addWidget(txtPKCS11LogFile, 5, 0, 1, 2);
    lblPKCS11NotApplied = Make<QLabel>(frmePKCS11, "lblPKCS11NotApplied");
    // The note is a long sentence. Without wrapping it would stay on one line, and its width would
    // raise the minimum width of the window that the constructor applies.
    lblPKCS11NotApplied->setWordWrap(true);
    grid->addWidget(lblPKCS11NotApplied, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
}

// Builds the GINA page; the check box in row 0 spans both columns because it carries its own text,
// while the rows below pair a label with a control.
void dlgMain::BuildGinaPage()
{
    frmeGinaSettings = AddPage(tabMain, pageGINA, "pageGINA", "frmeGinaSettings");
    auto* grid = new QGridLayout(frmeGinaSettings);
    chkGinaVrlEnable = Make<QCheckBox>(frmeGinaSettings, "chkGinaVrlEnable");
    // Allows a third, partly checked state besides on and off. The user can reach it by clicking
    // too, so a handler must be ready for all three values and not treat the state as a plain yes
    // or no.
    chkGinaVrlEnable->setTristate(true);
    grid->addWidget(chkGinaVrlEnable, 0, 0, 1, 2);
    lblGinaSecDllPath = Make<QLabel>(frmeGinaSettings, "lblGinaSecDllPath");
    // A line edit, not a TextDisplay, so the text stays on a single line. Being read-only, it
    // still lets the user select and copy the text.
    txtGinaSecDllPath = Make<QLineEdit>(frmeGinaSettings, "txtGinaSecDllPath");
    txtGinaSecDllPath->setReadOnly(true);
    txtGinaSecDllPath->setFrame(true);
    lblGinaCdnUseage = Make<QLabel>(frmeGinaSettings, "lblGinaCdnUseage");
    cmbGinaCredUsg = Make<QComboBox>(frmeGinaSettings, "cmbGinaCredUsg");
    lblGinaOfflineUnblock = Make<QLabel>(frmeGinaSettings, "lblGinaOfflineUnblock");
    chkGinaOfflineUnblock = Make<QCheckBox>(frmeGinaSettings, "chkGinaOfflineUnblock");
    grid->addWidget(lblGinaSecDllPath, 1, 0);
    grid->addWidget(txtGinaSecDllPath, 1, 1);
    grid->addWidget(lblGinaCdnUseage, 2, 0);
    grid->addWidget(cmbGinaCredUsg, 2, 1);
    grid->addWidget(lblGinaOfflineUnblock, 3, 0);
    grid->addWidget(chkGinaOfflineUnblock, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
}

// Adds OK, Cancel and Apply under the tabs. The buttons are children of the central widget, so
// they stay visible whichever page is shown.
void dlgMain::BuildButtons()
{
    cmdOk = Make<QPushButton>(qt_central_widget, "cmdOk");
    cmdOk->setAutoDefault(true);
    cmdOk->setDefault(true);
    cmdCancel = Make<QPushButton>(qt_central_widget, "cmdCancel");
    cmdApply = Make<QPushButton>(qt_central_widget, "cmdApply");
    // Apply starts disabled, and nothing in the code below enables it; that is left to whoever
    // tracks changes to the settings.
    cmdApply->setEnabled(false);
    cmdApply->setDefault(false);
    // Has no parent yet; addLayout at the end hands it to the central layout.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdApply);
    // layout() returns a plain QLayout, which has no addLayout, hence the cast. It is unchecked
    // and holds only because the constructor gives the central widget a QVBoxLayout before calling
    // this method; a change of layout type there must be made here as well.
    static_cast<QVBoxLayout*>(qt_central_widget->layout())->addLayout(buttons);
}

// Creates the three actions first and then the menus that show them. Texts, tips and the F1
// shortcut come later from languageChange.
void dlgMain::BuildMenus()
{
    // The window owns the actions; the menus only display them.
    fileExitAction = new QAction(this);
    fileExitAction->setObjectName("fileExitAction");
    helpHelpAction = new QAction(this);
    helpHelpAction->setObjectName("helpHelpAction");
    helpAboutAction = new QAction(this);
    helpAboutAction->setObjectName("helpAboutAction");

    MenuBarEditor = new QMenuBar(this);
    MenuBarEditor->setObjectName("MenuBarEditor");
    // Given the menu bar as parent because addMenu does not take ownership of a menu.
    fileMenu = new QMenu(MenuBarEditor);
    fileMenu->setObjectName("fileMenu");
    fileMenu->addAction(fileExitAction);
    helpMenu = new QMenu(MenuBarEditor);
    helpMenu->setObjectName("helpMenu");
    helpMenu->addAction(helpHelpAction);
    helpMenu->addSeparator();
    helpMenu->addAction(helpAboutAction);
    MenuBarEditor->addMenu(fileMenu);
    MenuBarEditor->addMenu(helpMenu);
    // Makes this the window's menu bar and passes it to the window, which would delete a bar set
    // earlier.
    setMenuBar(MenuBarEditor);
}

// Sets the visible texts and refills the combo boxes. It can run again after a change of language,
// but then each combo box goes back to its first entry and labels return to the texts given here,
// so stored values have to be shown again afterwards. The contents of the path and signature boxes
// are not touched.
void dlgMain::languageChange()
{
    setWindowTitle(tr("Vorlent Configuration Utility"));

    // Looks each page up by its pointer, so the titles stay right if the order of the tabs
    // changes.
    tabMain->setTabText(tabMain->indexOf(pgeCAM), tr("RAZ"));
    tabMain->setTabText(tabMain->indexOf(pgeCert), tr("Certificates"));
    tabMain->setTabText(tabMain->indexOf(pgeCard), tr("Card Audit"));
    tabMain->setTabText(tabMain->indexOf(pgeCSP), tr("CSP"));
    tabMain->setTabText(tabMain->indexOf(pgePKCS11), tr("PKCS#11"));
    tabMain->setTabText(tabMain->indexOf(pageGINA), tr("GINA"));

    // The check boxes chkCAM and chkCAMTimeout get no text of their own because the label beside
    // each one names it. The same holds for the check boxes on the CSP and PKCS#11 pages and for
    // offline unblock.
    frmeCAMMain->setTitle(tr("Card Authentication Management (RAZ) Settings"));
    lblCAMAllow->setText(tr("Allow RAZ:"));
    lblCAMTimeout->setText(tr("Timeout:"));
    lblCAMMinutes->setText(tr("Minutes:"));

    frmeCertMain->setTitle(tr("Certificate Management"));
    chkCertMS->setText(tr("Microsoft Certificate Management"));
    chkCertVRL->setText(tr("Vorlent Certificate Management"));
    frmeCertVRL->setTitle(tr("Certificate Registration Settings"));
    lblCertFriendlyName->setText(tr("Friendly Name Type:"));
    lblCertSysTray->setText(tr("Hide System Tray Icon:"));
    lblCertIgnoreInserts->setText(tr("Ignore Insertions:"));
    lblCertIgnoreRemovals->setText(tr("Ignore Removals:"));
    lblCertPurgeInsert->setText(tr("Purge at Insertion:"));
    lblCertPurgeLogOff->setText(tr("Purge at Log off:"));
    lblCertPurgeLogOn->setText(tr("Purge at Log on:"));
    lblCertReplaceCert->setText(tr("Replace Existing Certs:"));
    lblCertDebugEngine->setText(tr("Debug Engine:"));
    lblCertDebugApp->setText(tr("Debug Application:"));
    lblCertDebugLogFile->setText(tr("Debug Log File:"));
    cmdCertDebugLogFile->setText(tr("Browse..."));
    cmdCertDebugLogFileClear->setText(tr("Clear"));

    frmeAuditMain->setTitle(tr("Card Audit Settings"));
    chkAuditInsert->setText(tr("Audit Insertion Events"));
    chkAuditInsert->setToolTip(tr("Audit smart card insertion events"));
    frmeAuditInsert->setTitle(tr("Audit Insertion Attributes"));
    chkAuditATR->setText(tr("ATR"));
    chkAuditType->setText(tr("Card Type"));
    chkAuditSerial->setText(tr("Card Serial Number"));
    chkAuditLabel->setText(tr("Card Label"));
    chkAuditRemoval->setText(tr("Audit Removal Events"));
    chkAuditRemoval->setToolTip(tr("Audit smart card removal events"));
    chkAuditMSEvent->setText(tr("Microsoft Event Log"));
    lblAuditLogFile->setText(tr("Audit Log File:"));
    cmdAuditLogFile->setText(tr("Browse..."));
    cmdAuditLogFileClear->setText(tr("Clear"));

    frmeCSPMain->setTitle(tr("Cryptographic Service Provider (CSP) Settings"));
    lblCSPVendor->setText(tr("Vendor:"));
    lblCSPVendorProvider->setText(tr("Vorlent Cryptographic Service Provider"));
    lblCSPType->setText(tr("Type:"));
    // Stands in the value column until another text is set, and comes back whenever this method
    // runs again.
    lblCSPCspType->setText(tr("CSP Type"));
    lblCSPDLL->setText(tr("CSP DLL:"));
    lblCSPEventLog->setText(tr("Microsoft Event Log:"));
    lblCSPChangePIN->setText(tr("Hide Change PIN:"));
    lblCSPSigInFile->setText(tr("Signature in file:"));
    lblCSPSigHex->setText(tr("Signature (hex):"));
    cmdCSPSigHexBrowse->setText(tr("Browse..."));

    frmePKCS11->setTitle(tr("Public Key Cryptography Standards #11 (PKCS#11) Settings"));
    lblPKCS11DLL->setText(tr("PKCS#11 DLL:"));
    lblPKCS11EventLogLevel->setText(tr("Event Logging Level:"));
    lblPKCS11EventLog->setText(tr("Microsoft Event Log:"));
    lblPKCS11LogFile->setText(tr("Log File Path:"));
    cmdPKCS11LogFileBrowse->setText(tr("Browse..."));
    cmdPKCS11LogFileClear->setText(tr("Clear"));
    lblPKCS11NotApplied->setText(tr("The suite's PKCS#11 module vrlCk writes no log: the logging level, event log and "
                                    "log file above are kept for other modules and do not apply to it."));

    frmeGinaSettings->setTitle(tr("Graphical Interface And Authentication (GINA) Settings"));
    chkGinaVrlEnable->setText(tr("Enable Vorlent GINA"));
    lblGinaSecDllPath->setText(tr("Secondary GINA:"));
    lblGinaCdnUseage->setText(tr("Credential Usage:"));
    lblGinaOfflineUnblock->setText(tr("Enable Offline Unblock:"));

    // The entry for 0 is the same in the three purge lists, and the two debug lists are the same
    // throughout, so the shared texts are kept once here.
    const QStringList doNotPurge = {tr("0 - Do not purge Windows store")};
    const QStringList logging = {tr("0 - Do not generate logging information"), tr("1 - Generate logging information")};
    // The number that opens an entry is also its index in the list: "3 - Based on Entrust
    // requirement" is at index 3. Reordering entries or inserting one in the middle breaks that
    // match for code that goes by the index.
    FillCombo(cmbCertFriendlyName, {tr("0 - Based on certificate's extended key usage bytes"),
                                    tr("1 - Based on certificate's intended key usage bytes"),
                                    tr("2 - Based on subject common name"), tr("3 - Based on Entrust requirement"),
                                    tr("4 - Based on Vorlent PKI"), tr("5 - Based on Vorlent PKI with dates")});
    FillCombo(cmbCertSysTray, {tr("0 - Show sytem tray icon"), tr("1 - Hide sytem tray icon")});
    FillCombo(cmbCertIgnoreInserts, {tr("0 - Insertions trigger certificate propagation"),
                                     tr("1 - Insertions do not trigger certificate propagation")});
    // Here 0 is the choice that purges, while in the three lists below it is the choice that does
    // not.
    FillCombo(cmbCertIgnoreRemovals,
              {tr("0 - Purge Windows store on smart card removal"), tr("1 - Do not purge Windows store")});
    // Joining the lists puts the shared entry at index 0 and the one given here at index 1.
    FillCombo(cmbCertPurgeInsert,
              doNotPurge + QStringList{tr("1 - Purge Windows store of smart card certificates on insertion")});
    FillCombo(cmbCertPurgeLogOff,
              doNotPurge + QStringList{tr("1 - Purge Windows store of smart card certificates at user log off")});
    FillCombo(cmbCertPurgeLogOn,
              doNotPurge + QStringList{tr("1 - Purge Windows store of smart card certificates at user log on")});
    FillCombo(cmbCertReplaceCert, {tr("0 - Do not replace existing identical certificates"),
                                   tr("1 - Replace existing identical certificates")});
    FillCombo(cmbCertDebugEngine, logging);
    FillCombo(cmbCertDebugApp, logging);
    FillCombo(cmbCSPEventLog, {tr("0 - Disabled"), tr("1 - Critical Errors"),
                               tr("2 - Level 1 Events, plus successful CSP calls"),
                               tr("3 - Level 2 Events, plus non-critical errors")});
    FillCombo(cmbPKCS11EventLogLevel, {tr("0 - None"), tr("1 - Errors"), tr("2 - Level 1 plus warnings"),
                                       tr("3 - Level 2 plus functions"), tr("4 - Level 3 plus informational")});
    // These entries carry no number, so only the position tells them apart: "Disable Smart Cards"
    // is index 0 and "Stored, then Secondary" is index 4.
    FillCombo(cmbGinaCredUsg, {tr("Disable Smart Cards"), tr("Secondary GINA only"),
                               tr("Use Stored Credentials Only"), tr("Secondary, then Stored"),
                               tr("Stored, then Secondary")});

    // The "&" makes Qt create an Alt+O shortcut, which the next line removes again by setting an
    // empty sequence. The order counts: a later setText would bring the shortcut back. Cancel is
    // treated the same way.
    cmdOk->setText(tr("&OK"));
    cmdOk->setShortcut(QKeySequence());
    cmdCancel->setText(tr("&Cancel"));
    cmdCancel->setShortcut(QKeySequence());
    cmdApply->setText(tr("&Apply"));
    // Apply, unlike OK and Cancel, keeps a shortcut. It is set after the text because setText
    // replaces any shortcut set before.
    cmdApply->setShortcut(QKeySequence(tr("Alt+A")));

    fileExitAction->setText(tr("E&xit"));
    fileExitAction->setToolTip(tr("Exit Application"));
    fileExitAction->setStatusTip(tr("Exit Application"));
    helpHelpAction->setText(tr("&Help"));
    helpHelpAction->setToolTip(tr("Opens the online help"));
    helpHelpAction->setStatusTip(tr("Opens the online help"));
    // Works while the window is active, without opening the menu, because the action belongs to a
    // menu in the window's menu bar.
    helpHelpAction->setShortcut(QKeySequence(tr("F1")));
    helpAboutAction->setText(tr("&About..."));
    helpAboutAction->setToolTip(tr("Displays information about Configuration Utility"));
    helpAboutAction->setStatusTip(tr("Displays information about Configuration Utility"));
    fileMenu->setTitle(tr("&File"));
    helpMenu->setTitle(tr("&Help"));
}

// Ties each control to its handler. It must run exactly once per window: a second call would
// connect everything again, and each handler would then run twice for one click.
void dlgMain::Connect()
{
    // Takes the common base class, so check boxes and push buttons can share it. The handlers have
    // no parameters, so Qt drops the checked flag that the signal carries, and a handler has to
    // ask the button for its state.
    auto clicked = [this](QAbstractButton* button, void (dlgMain::*slot)()) {
        // clicked comes from the user's action and not from setChecked, so code can load stored
        // values into the check boxes without running the handlers.
        connect(button, &QAbstractButton::clicked, this, slot);
    };
    auto activated = [this](QComboBox* combo, void (dlgMain::*slot)()) {
        // activated is sent when the user picks an entry, even the one already selected, and not
        // when code sets the index. Refilling the lists in languageChange therefore runs no
        // handler.
        connect(combo, &QComboBox::activated, this, slot);
    };
    clicked(chkCAM, &dlgMain::chkCAM_Click);
    clicked(chkCAMTimeout, &dlgMain::chkCAMTimeout_Click);
    // Unlike the signals above, this one is also sent when code changes the value. With 5 shown,
    // setValue(10) runs the handler just as typing would, so code that loads a stored value must
    // allow for that.
    connect(spnCAMMinutes, &QSpinBox::textChanged, this, &dlgMain::spnCAMMinutes_Change);
    clicked(chkCertMS, &dlgMain::chkCertMS_Click);
    clicked(chkCertVRL, &dlgMain::chkCertVRL_Click);
    // The ten combo boxes share one handler, which is not told which of them was used. A new combo
    // box on the certificate page has to be added here, in the table of BuildCertPage and in
    // SetFocusOrder.
    for (auto* combo : {cmbCertFriendlyName, cmbCertSysTray, cmbCertIgnoreInserts, cmbCertIgnoreRemovals,
                        cmbCertPurgeInsert, cmbCertPurgeLogOff, cmbCertPurgeLogOn, cmbCertReplaceCert,
                        cmbCertDebugEngine, cmbCertDebugApp})
        activated(combo, &dlgMain::cmbCerts_Click);
    clicked(cmdCertDebugLogFile, &dlgMain::cmdCertDebugLogFile_Click);
    clicked(cmdCertDebugLogFileClear, &dlgMain::cmdCertDebugLogFileClear_Click);
    clicked(chkAuditInsert, &dlgMain::chkAuditInsert_Click);
    // The four insertion details share one handler in the same way, so it has to look at all four
    // boxes or at the sender.
    for (auto* box : {chkAuditATR, chkAuditType, chkAuditSerial, chkAuditLabel})
        clicked(box, &dlgMain::chkAuditInsertAttrib_Click);
    clicked(chkAuditRemoval, &dlgMain::chkAuditRemoval_Click);
    clicked(chkAuditMSEvent, &dlgMain::chkAuditMSEvent_Click);
    clicked(cmdAuditLogFile, &dlgMain::cmdAuditLogFile_Click);
    clicked(cmdAuditLogFileClear, &dlgMain::cmdAuditLogFileClear_Click);
    activated(cmbCSPEventLog, &dlgMain::cmbCSPEventLog_Click);
    clicked(chkCSPChangePIN, &dlgMain::chkCSPChangePIN_Click);
    clicked(chkCSPSigInFile, &dlgMain::chkCSPSigInFile_Click);
    clicked(cmdCSPSigHexBrowse, &dlgMain::cmdCSPSigHexBrowse_Click);
    activated(cmbPKCS11EventLogLevel, &dlgMain::cmbPKCS11_Click);
    clicked(chkPKCS11EventLog, &dlgMain::chkPKCS11EventLog_Click);
    clicked(cmdPKCS11LogFileBrowse, &dlgMain::cmdPKCS11LogFileBrowse_Click);
    clicked(cmdPKCS11LogFileClear, &dlgMain::cmdPKCS11LogFileClear_Click);
    // Sent for each of the three states this check box steps through, including the partly checked
    // one.
    clicked(chkGinaVrlEnable, &dlgMain::chkGinaVrlEnable_Click);
    activated(cmbGinaCredUsg, &dlgMain::cmbGinaCredUsg_Click);
    clicked(chkGinaOfflineUnblock, &dlgMain::chkGinaOfflineUnblock_Click);
    clicked(cmdOk, &dlgMain::cmdOK_Click);
    clicked(cmdCancel, &dlgMain::cmdCancel_Click);
    clicked(cmdApply, &dlgMain::cmdApply_Click);
    // triggered is sent both for a choice from the menu and for the action's shortcut, so F1 and
    // the Help entry reach the same handler.
    connect(fileExitAction, &QAction::triggered, this, &dlgMain::mnuExit_Click);
    connect(helpHelpAction, &QAction::triggered, this, &dlgMain::mnuHelp_Click);
    connect(helpAboutAction, &QAction::triggered, this, &dlgMain::mnuAbout_Click);
}

// Sets the order in which the Tab key visits the controls. It needs the widgets to exist and to be
// in this window already, which is why the constructor calls it last.
void dlgMain::SetFocusOrder()
{
    // Follows the pages from left to right and each page from top to bottom, ending with the three
    // buttons. Controls on pages that are not showing are passed over, so one list serves for all
    // the tabs.
    QWidget* order[] = {
        tabMain, chkCAM, chkCAMTimeout, spnCAMMinutes, chkCertMS, chkCertVRL, cmbCertFriendlyName, cmbCertSysTray,
        cmbCertIgnoreInserts, cmbCertIgnoreRemovals, cmbCertPurgeInsert, cmbCertPurgeLogOff, cmbCertPurgeLogOn,
        cmbCertReplaceCert, cmbCertDebugEngine, cmbCertDebugApp, cmdCertDebugLogFile, cmdCertDebugLogFileClear,
        txtCertDebugLogFile, chkAuditInsert, chkAuditATR, chkAuditType, chkAuditSerial, chkAuditLabel,
        chkAuditRemoval, chkAuditMSEvent, cmdAuditLogFile, cmdAuditLogFileClear, txtAuditLogFile, txtCSPDLL,
        cmbCSPEventLog, chkCSPChangePIN, chkCSPSigInFile, cmdCSPSigHexBrowse, txtCSPSigHex, txtPKCS11DLL,
        cmbPKCS11EventLogLevel, chkPKCS11EventLog, cmdPKCS11LogFileBrowse, cmdPKCS11LogFileClear,
        txtPKCS11LogFile, chkGinaVrlEnable, txtGinaSecDllPath, cmbGinaCredUsg, chkGinaOfflineUnblock, cmdOk,
        cmdCancel, cmdApply};
    // Links each widget to the one before it: first tabMain to chkCAM, then chkCAM to
    // chkCAMTimeout, and so on. Starting at 1 keeps i - 1 inside the array. The links have to be
    // made in this order to form one chain.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The constructor does not call init; code that needs a start-up step has to call it once the
// window is built.
void dlgMain::init() {}
void dlgMain::chkCAM_Click() {}
void dlgMain::chkCAMTimeout_Click() {}
// Runs for changes made by code as well as by the user, as textChanged does not tell them apart.
void dlgMain::spnCAMMinutes_Change() {}
void dlgMain::chkCertMS_Click() {}
void dlgMain::chkCertVRL_Click() {}
// Called for any of the ten certificate combo boxes.
void dlgMain::cmbCerts_Click() {}
void dlgMain::cmdCertDebugLogFileClear_Click() {}
void dlgMain::cmdCertDebugLogFile_Click() {}
void dlgMain::chkCSPChangePIN_Click() {}
void dlgMain::chkCSPSigInFile_Click() {}
void dlgMain::cmdCSPSigHexBrowse_Click() {}
void dlgMain::cmbPKCS11_Click() {}
void dlgMain::cmdPKCS11LogFileClear_Click() {}
void dlgMain::cmdPKCS11LogFileBrowse_Click() {}
// With an empty body, neither this handler nor the one for Cancel closes the window.
void dlgMain::cmdOK_Click() {}
void dlgMain::cmdCancel_Click() {}
void dlgMain::cmdApply_Click() {}
void dlgMain::mnuHelp_Click() {}
void dlgMain::mnuExit_Click() {}
void dlgMain::mnuAbout_Click() {}
void dlgMain::mnuWhatsThis_Click() {}
void dlgMain::chkPKCS11EventLog_Click() {}
void dlgMain::cmbCSPEventLog_Click() {}
void dlgMain::chkAuditInsert_Click() {}
// Called for any of the ATR, type, serial number and label boxes.
void dlgMain::chkAuditInsertAttrib_Click() {}
void dlgMain::chkAuditRemoval_Click() {}
void dlgMain::chkAuditMSEvent_Click() {}
void dlgMain::cmdAuditLogFile_Click() {}
void dlgMain::cmdAuditLogFileClear_Click() {}
void dlgMain::chkGinaOfflineUnblock_Click() {}
void dlgMain::chkGinaVrlEnable_Click() {}
void dlgMain::cmbGinaCredUsg_Click() {}
