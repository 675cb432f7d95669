/*
 * Builds the two test pages and their result views, and turns the plug-ins' text reports into rows
 * or plain text. A button click calls a virtual slot; the implementing page hands ResultViews a
 * maker and a filler, and the filler fetches a report through the main window and puts it into the
 * new view. The two card views work in two stages: ListReaders first fills in the reader names,
 * and choosing a row then runs the card entry for that reader. The page base classes only lay out
 * and connect the widgets.
 */
#include "TestPages.h"

#include "ImplDiagMain.h"
#include "Loader.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace diag {
namespace {

QTextEdit* PlaceText(QDialog* view, const char* name)
{
    auto* text = new QTextEdit(view);
    text->setObjectName(name);
    text->setReadOnly(true);
    // A layout constructed on the view installs itself there; with zero margins the text covers
    // the whole view.
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text, 0, 0);
    return text;
}

// Every column but the last as wide as its header and its rows; the last
// fills the rest of the view.
void FitColumns(QTreeWidget* list)
{
    for (int column = 0; column + 1 < list->columnCount(); ++column)
        list->resizeColumnToContents(column);
}

// The parent owns the list. The labels are set before FitColumns because they determine how many
// columns there are to size.
QTreeWidget* PlaceList(QWidget* parent, const char* name, const QStringList& columns)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    FitColumns(list);
    return list;
}

// Adds to the rows already there without clearing them; the list owns the new items. The columns
// are fitted last, when the rows' widths are known.
void Fill(QTreeWidget* list, const Rows& rows)
{
    for (const auto& [first, second] : rows)
        new QTreeWidgetItem(list, QStringList{first, second});
    FitColumns(list);
}

// Takes the report by value because replace() changes it in place. Empty fields are kept by
// split(), which the pairing by position in IopConnectRows depends on.
QStringList SplitRecords(QString report)
{
    report.replace(';', '|');
    return report.split('|');
}

void ShowListReaderErrorBox(QWidget* parent)
{
    QMessageBox box(QMessageBox::Critical, "List Reader Error",
                    "Error:Unable to find any Readers.Please check Reader Installation", QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* help = box.addButton("Help", QMessageBox::RejectRole);
    // Enter presses OK and Escape presses Help. The result of exec() is not read, so either button
    // merely closes the box.
    box.setDefaultButton(ok);
    box.setEscapeButton(help);
    box.exec();
}

// The list and the text are handed back through the reference parameters, so the callers pass
// their own fields. The list is added to the splitter first and therefore stands on the left.
QSplitter* PlaceSplitter(QDialog* view, QTreeWidget*& list, QTextEdit*& text, const char* listName,
                         const char* textName)
{
    auto* layout = new QGridLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, view);
    splitter->setObjectName("splitter1");
    list = PlaceList(splitter, listName, {"Select Reader"});
    text = new QTextEdit(splitter);
    text->setObjectName(textName);
    text->setReadOnly(true);
    layout->addWidget(splitter, 0, 0);
    return splitter;
}

// The reader list of the two CSP card tests, from the connection test.
void ListReaders(QDialog* view, QTreeWidget* list)
{
    // The false keeps this report out of the log, as it is fetched only for the reader names.
    const QString report = RunReport("vrlIOPDiag.dll", "ExecuteIOPConnectTest", false);
    // Only this phrase brings up the error box. An empty report, as given when there is no main
    // window, leaves the list empty without a message.
    if (report.contains("IOP Failed to list readers")) {
        ShowListReaderError(view);
        return;
    }
    // With sorting off, the readers stay in report order.
    list->setSortingEnabled(false);
    for (const QString& name : ReaderNames(report))
        new QTreeWidgetItem(list, QStringList{name});
}

// The fixed size policy keeps the button at its size hint, but never below 80 by 40, however large
// the page grows.
QPushButton* TestButton(QWidget* parent, const char* name, const QString& text, const QString& tip)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setToolTip(tip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMinimumSize(80, 40);
    return button;
}

} // namespace

// A replaceable function pointer, so the modal box can be swapped for another reaction.
// ListReaders calls it without a test, so it must not be null.
void (*ShowListReaderError)(QWidget* parent) = ShowListReaderErrorBox;

Rows IopConnectRows(const QString& report)
{
    Rows rows;
    const QStringList fields = SplitRecords(report);
    // "A|ok;B|bad;" splits into A, ok, B, bad and an empty field. The pairs start at 0 and 2; at 4
    // there is no partner, so the loop ends with two rows.
    for (int k = 0; k + 1 < fields.size(); k += 2)
        if (!fields[k].isEmpty())
            rows.push_back({fields[k], fields[k + 1]});
    return rows;
}

// Takes the first column of the parsed rows, so it skips the same records as IopConnectRows; a
// reader reported twice is listed twice.
QStringList ReaderNames(const QString& report)
{
    QStringList names;
    for (const auto& row : IopConnectRows(report))
        names << row.first;
    return names;
}

Rows CardRows(const QString& report)
{
    Rows rows;
    // Without this return, splitting an empty report would give one empty record and so one blank
    // row.
    if (report.isEmpty())
        return rows;
    for (QString record : report.split(',')) {
        record.replace('|', ':');
        const QStringList fields = record.split(':');
        // Counted from the end, so extra leading fields do not matter: "x|Card|y:Maker" gives four
        // fields, the card is at index 4 - 3 = 1, and the row is (Card, Maker). With fewer than
        // three fields the card is left empty.
        const QString card = fields.size() >= 3 ? fields[fields.size() - 3] : QString();
        // last() needs no check, because split() returns at least one field even for an empty
        // record.
        rows.push_back({card, fields.last()});
    }
    return rows;
}

QString RunReport(const char* library, const char* entry, bool log)
{
    ImplDiagMain* window = MainWindow();
    // Without a main window the caller gets an empty text, which it cannot tell from an empty
    // report.
    if (!window)
        return {};
    const QString reply = window->DiagCall(library, entry);
    // Logged before decoding, so the log gets the reply as it came from the call.
    if (log)
        LogReport(reply.toLatin1());
    return AnsiToQString(reply);
}

QString RunReportWithInput(const char* library, const char* entry, const QString& input)
{
    ImplDiagMain* window = MainWindow();
    if (!window)
        return {};
    const QByteArray reply = window->DiagCallInput(library, entry, input);
    LogReport(reply);
    // Latin-1 turns each byte into one character, which gives AnsiToQString the bytes unchanged,
    // widened to characters.
    return AnsiToQString(QString::fromLatin1(reply));
}

// --- result views

CSPConnectForm::CSPConnectForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPConnectForm");
    setWindowTitle("CSPConnectForm");
    txtCSPConnectForm = PlaceText(this, "txtCSPConnectForm");
}
// The base reject() is not called, so Escape only logs a warning and the embedded view stays
// visible. Calling it would hide the view inside the page.
void CSPConnectForm::reject() { qWarning("CSPConnectForm::reject(): Not implemented yet"); }

PKCSConnectForm::PKCSConnectForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("PKCSConnectForm");
    setWindowTitle("PKCSConnectForm");
    QPalette palette = this->palette();
    // The middleware page reads this window colour back when it fills the view and uses it behind
    // the text, so a change here changes both.
    palette.setColor(QPalette::Window, QColor(240, 236, 215));
    setPalette(palette);
    setAutoFillBackground(true);
    txtPKCSConnectForm = PlaceText(this, "txtPKCSConnectForm");
}
void PKCSConnectForm::reject() { qWarning("PKCSConnectForm::reject(): Not implemented yet"); }

IOPConnect::IOPConnect(QWidget* parent) : QDialog(parent)
{
    setObjectName("IOPConnect");
    setWindowTitle("IOPConnect");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lstIOPConnect = PlaceList(this, "lstIOPConnect", {"Reader", "Result"});
    // Sorting stays on while this list is filled, so the results appear by reader name and not in
    // report order.
    lstIOPConnect->setSortingEnabled(true);
    lstIOPConnect->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(lstIOPConnect, 0, 0);
}
void IOPConnect::reject() { qWarning("IOPConnect::reject(): Not implemented yet"); }

IOPListCards::IOPListCards(QWidget* parent) : QDialog(parent)
{
    setObjectName("IOPListCards");
    setWindowTitle("IOPList Cards");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lstIOPListCards = PlaceList(this, "lstIOPListCards",
                                {QString(24, ' ') + "Card" + QString(52, ' '), QString(25, ' ') + "Manufacturer"});
    layout->addWidget(lstIOPListCards, 0, 0);
}
void IOPListCards::reject() { qWarning("IOPListCards::reject(): Not implemented yet"); }

CSPAccess::CSPAccess(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPAccess");
    setWindowTitle("CSPAccess");
    splitter1 = PlaceSplitter(this, lstCSPAccess, txtCSPAccess, "lstCSPAccess", "txtCSPAccess");
    // The lambda calls the virtual method when the signal arrives, so the override in the derived
    // class runs although the connection is made here. The signal comes on a change of row, not on
    // a second click on the same one.
    connect(lstCSPAccess, &QTreeWidget::currentItemChanged, this, [this] { OnCardSelection(); });
}
void CSPAccess::reject() {}
void CSPAccess::OnCardSelection() {}

void ImplCSPAccess::reject() {}
void ImplCSPAccess::OnCardSelection()
{
    QTreeWidgetItem* row = lstCSPAccess->currentItem();
    // There is no current row when the selection has been lost, for example after the list was
    // emptied; the text then stays as it was.
    if (!row)
        return;
    // Column 0 holds the reader name exactly as ListReaders entered it, and that name is the input
    // of the entry. The new report replaces the previous reader's text.
    txtCSPAccess->setPlainText(RunReportWithInput("vrlCspDiag", "CSPCardDiag", row->text(0)));
}

CSPSignature::CSPSignature(QWidget* parent) : QDialog(parent)
{
    setObjectName("CSPSignature");
    setWindowTitle("CSPSignature");
    splitter1 = PlaceSplitter(this, lstCSPSignature, txtCSPSignature, "lstCSPSignature", "txtCSPSignature");
    connect(lstCSPSignature, &QTreeWidget::currentItemChanged, this, [this] { OnCardSelect(); });
}
void CSPSignature::reject() { qWarning("CSPSignature::reject(): Not implemented yet"); }
void CSPSignature::OnCardSelect() { qWarning("CSPSignature::OnCardSelect(): Not implemented yet"); }

void ImplCSPSignature::reject() {}
void ImplCSPSignature::OnCardSelect()
{
    QTreeWidgetItem* row = lstCSPSignature->currentItem();
    if (!row)
        return;
    // Works as in the card access view, but with the signature entry, so each newly chosen reader
    // starts a signature test.
    txtCSPSignature->setPlainText(RunReportWithInput("vrlCspDiag", "CSPSignDiag", row->text(0)));
}

// --- the middleware test page

TestMdlwareForm::TestMdlwareForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("TestMdlwareForm");
    setWindowTitle("VidevovClientSoftwareTest");
    auto* layout = new QHBoxLayout(this);
    buttonGroup26 = new QGroupBox(this);
    buttonGroup26->setObjectName("buttonGroup26");
    // The column keeps its buttons' width when a wide view comes up.
    buttonGroup26->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(buttonGroup26);
    buttons = new QButtonGroup(this);
    // Exclusive, so checking one button unchecks the previous one. This is separate from the down
    // state that ResultViews sets after a run.
    buttons->setExclusive(true);
    PushBtnCAM_state = TestButton(buttonGroup26, "PushBtnCAM_state", "RAZ State",
                                  "Display Card Authentication Management (RAZ) State");
    PushBtnIOP_connect = TestButton(buttonGroup26, "PushBtnIOP_connect", "IOP Connect",
                                    "Connect to smart card using IOP module");
    PushBtnIOP_listcards = TestButton(buttonGroup26, "PushBtnIOP_listcards", "IOP List Cards",
                                      "Display supported smart cards");
    PushBtnPkcs11connect = TestButton(buttonGroup26, "PushBtnPkcs11connect", "PKCS#11\nConnection",
                                      "PKCS#11 Connection Test");
    PushBtnCspConnection = TestButton(buttonGroup26, "PushBtnCspConnection", "CSP\nConnection",
                                      "CSP Connection Test");
    PushBtnCspCardacc = TestButton(buttonGroup26, "PushBtnCspCardacc", "CSP\nCard Access", "CSP Card Access Test");
    PushBtnCspCardSign = TestButton(buttonGroup26, "PushBtnCspCardSign", "CSP\nCard Signature",
                                    "CSP Card Signature Test");
    // The order of this list is the order of the buttons from top to bottom; the tab order below
    // follows it and has to be changed with it.
    for (QPushButton* button : {PushBtnCAM_state, PushBtnIOP_connect, PushBtnIOP_listcards, PushBtnPkcs11connect,
                                PushBtnCspConnection, PushBtnCspCardacc, PushBtnCspCardSign}) {
        buttons->addButton(button);
        column->addWidget(button);
    }
    // The stretch takes up the spare height, so the buttons stay together at the top.
    column->addStretch();
    layout->addWidget(buttonGroup26);
    TestMdlwareStack = new QStackedWidget(this);
    TestMdlwareStack->setObjectName("TestMdlwareStack");
    TestMdlwareStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // These pages are empty. Result views are added after them at run time and selected by
    // pointer, so no code here depends on a page's index.
    for (const char* name :
         {"IopConnect", "IOPLstcards", "CSPacc", "CAMStateFm", "PKCSConctFm", "CSPConnect", "Diagcomn", "CSPSign"}) {
        auto* page = new QWidget(TestMdlwareStack);
        page->setObjectName(name);
        TestMdlwareStack->addWidget(page);
    }
    layout->addWidget(TestMdlwareStack);
    setTabOrder(PushBtnCAM_state, PushBtnIOP_connect);
    setTabOrder(PushBtnIOP_connect, PushBtnIOP_listcards);
    setTabOrder(PushBtnIOP_listcards, PushBtnPkcs11connect);
    setTabOrder(PushBtnPkcs11connect, PushBtnCspConnection);
    setTabOrder(PushBtnCspConnection, PushBtnCspCardacc);
    setTabOrder(PushBtnCspCardacc, PushBtnCspCardSign);
    // Takes the larger value in each direction: a minimum hint of 500 by 400 would give 500 by
    // 585.
    resize(QSize(474, 585).expandedTo(minimumSizeHint()));

    // Every press runs it again, as the other buttons (a checked button of an
    // exclusive group toggles no more).
    connect(PushBtnCAM_state, &QPushButton::clicked, this, [this] { onCamstateclick(true); });
    // As with the other buttons, the slot is looked up virtually at the click, so the derived
    // page's version runs.
    connect(PushBtnIOP_connect, &QPushButton::clicked, this, [this] { onIopconnect(); });
    connect(PushBtnIOP_listcards, &QPushButton::clicked, this, [this] { onIopListcards(); });
    connect(PushBtnPkcs11connect, &QPushButton::clicked, this, [this] { onPkcsconn(); });
    connect(PushBtnCspConnection, &QPushButton::clicked, this, [this] { onCspconnect(); });
    connect(PushBtnCspCardacc, &QPushButton::clicked, this, [this] { onCspCardAcc(); });
    connect(PushBtnCspCardSign, &QPushButton::clicked, this, [this] { onCspSig(); });
}

void TestMdlwareForm::reject() {}
// The base slots do nothing, so this class alone is a page with layout but without tests.
void TestMdlwareForm::onCamstateclick(bool) {}
void TestMdlwareForm::onIopconnect() {}
void TestMdlwareForm::onIopListcards() {}
void TestMdlwareForm::onPkcsconn() {}
void TestMdlwareForm::onCspconnect() {}
void TestMdlwareForm::onCspCardAcc() {}
void TestMdlwareForm::onCspSig() {}

ImplTestMdlwareForm::ImplTestMdlwareForm(QWidget* parent)
    : TestMdlwareForm(parent), m_views(TestMdlwareStack, ResultViews::Style::Middleware)
{
}

// The full set is passed to every run; the button that started it may be included, since marking
// skips it when releasing the others.
std::vector<QAbstractButton*> ImplTestMdlwareForm::Buttons() const
{
    return {PushBtnCAM_state,     PushBtnIOP_connect, PushBtnIOP_listcards, PushBtnPkcs11connect,
            PushBtnCspConnection, PushBtnCspCardacc,  PushBtnCspCardSign};
}

void ImplTestMdlwareForm::HideAllViews() { m_views.HideAll(); }

void ImplTestMdlwareForm::onCamstateclick(bool on)
{
    // A call with false does nothing, so only switching on starts the test.
    if (on)
        m_views.onCamstateclick(PushBtnCAM_state, Buttons());
}

void ImplTestMdlwareForm::onIopconnect()
{
    m_views.Run(
        IopConnect, [] { return new IOPConnect; },
        [](QDialog* view) {
            Fill(static_cast<IOPConnect*>(view)->lstIOPConnect,
                 IopConnectRows(RunReport("vrlIOPDiag", "ExecuteIOPConnectTest")));
        },
        PushBtnIOP_connect, Buttons());
}

void ImplTestMdlwareForm::onIopListcards()
{
    m_views.Run(
        IopListCards, [] { return new IOPListCards; },
        [](QDialog* view) {
            QTreeWidget* list = static_cast<IOPListCards*>(view)->lstIOPListCards;
            // Keeps the cards in the order of the report.
            list->setSortingEnabled(false);
            Fill(list, CardRows(RunReport("vrlIOPDiag", "ListAllCards")));
        },
        PushBtnIOP_listcards, Buttons());
}

void ImplTestMdlwareForm::onPkcsconn()
{
    m_views.Run(
        Pkcs, [] { return new PKCSConnectForm; },
        [](QDialog* view) {
            auto* form = static_cast<PKCSConnectForm*>(view);
            QPalette palette = form->txtPKCSConnectForm->palette();
            // Copies the form's window colour to the text's background, so the editor blends in
            // with the form around it.
            palette.setColor(QPalette::Base, form->palette().color(QPalette::Window));
            form->txtPKCSConnectForm->setPalette(palette);
            form->txtPKCSConnectForm->setPlainText(RunReport("vrlCkDiag", "P11CallDiag"));
        },
        PushBtnPkcs11connect, Buttons());
}

void ImplTestMdlwareForm::onCspconnect()
{
    m_views.Run(
        CspConnect, [] { return new CSPConnectForm; },
        [](QDialog* view) {
            static_cast<CSPConnectForm*>(view)->txtCSPConnectForm->setPlainText(
                RunReport("vrlCspDiag", "CSPCallDiag"));
        },
        PushBtnCspConnection, Buttons());
}

void ImplTestMdlwareForm::onCspCardAcc()
{
    // The run itself only lists the readers. The implementing view type is needed here, because
    // its selection handler starts the card test later.
    m_views.Run(
        CspAccess, [] { return new ImplCSPAccess; },
        [](QDialog* view) { ListReaders(view, static_cast<ImplCSPAccess*>(view)->lstCSPAccess); }, PushBtnCspCardacc,
        Buttons());
}

void ImplTestMdlwareForm::onCspSig()
{
    m_views.Run(
        CspSign, [] { return new ImplCSPSignature; },
        [](QDialog* view) { ListReaders(view, static_cast<ImplCSPSignature*>(view)->lstCSPSignature); },
        PushBtnCspCardSign, Buttons());
}

void ImplTestMdlwareForm::resizeEvent(QResizeEvent* event)
{
    TestMdlwareForm::resizeEvent(event);
    // Done after the base class has handled the event; hidden views are resized too, so they fit
    // when shown again.
    m_views.ResizeAll();
}

// --- the PC/SC test page

TestPCSCEnvrmt::TestPCSCEnvrmt(QWidget* parent) : QDialog(parent)
{
    setObjectName("TestPCSCEnvrmt");
    setWindowTitle("PCSCTest");
    auto* layout = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    // These two buttons are in no button group, so checking one does not uncheck the other; the
    // down state set by a run links them.
    PushBtnSCRM_State = TestButton(this, "PushBtnSCRM_State", "SCRM State", "Display PC/SC SCRM State");
    PushBtnSCRM_Reader = TestButton(this, "PushBtnSCRM_Reader", "SCRM Reader\n Information",
                                    "Display PC/SC RM Reader Information");
    column->addWidget(PushBtnSCRM_State);
    column->addWidget(PushBtnSCRM_Reader);
    column->addStretch();
    layout->addLayout(column);
    TestPCSCStack = new QStackedWidget(this);
    TestPCSCStack->setObjectName("TestPCSCStack");
    // Empty pages again; the views of the runs are added behind them.
    for (const char* name : {"DiagCmnFrm", "PCSCtest"}) {
        auto* page = new QWidget(TestPCSCStack);
        page->setObjectName(name);
        TestPCSCStack->addWidget(page);
    }
    layout->addWidget(TestPCSCStack);
    resize(QSize(339, 365).expandedTo(minimumSizeHint()));
    connect(PushBtnSCRM_State, &QPushButton::clicked, this, [this] { onSCstateclick(); });
    connect(PushBtnSCRM_Reader, &QPushButton::clicked, this, [this] { onSCReaderclick(); });
}

void TestPCSCEnvrmt::reject() {}
void TestPCSCEnvrmt::onSCstateclick() {}
void TestPCSCEnvrmt::onSCReaderclick() {}

ImplTestPCSCEnvrmt::ImplTestPCSCEnvrmt(QWidget* parent)
    : TestPCSCEnvrmt(parent), m_views(TestPCSCStack, ResultViews::Style::Over)
{
}

void ImplTestPCSCEnvrmt::onSCstateclick()
{
    // Both buttons are passed, so the reader button is released while this one is set down.
    m_views.onSCstateclick(PushBtnSCRM_State, {PushBtnSCRM_State, PushBtnSCRM_Reader});
}

void ImplTestPCSCEnvrmt::onSCReaderclick()
{
    m_views.onSCReaderclick(PushBtnSCRM_Reader, {PushBtnSCRM_State, PushBtnSCRM_Reader});
}

void ImplTestPCSCEnvrmt::resizeEvent(QResizeEvent* event)
{
    TestPCSCEnvrmt::resizeEvent(event);
    m_views.ResizeAll();
}

} // namespace diag
