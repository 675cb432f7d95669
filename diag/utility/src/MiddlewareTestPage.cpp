/*
 * Builds the middleware test page, a column of seven buttons beside a stack for the results, and
 * runs the test behind each button. The base form makes the widgets and ties each press to a slot
 * that does nothing there; the derived form's slots do the work. Apart from the RAZ state slot,
 * each hands m_views a way to make its result view and a way to fill it from a library's report.
 * The two CSP card tests start with a list of readers, which ListReaders takes from the IOP
 * connection test.
 */
#include "MiddlewareTestPage.h"

#include "TestPageWidgets.h"
#include "TestViews.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace diag {
namespace {

using testpages::Fill;
using testpages::FitColumns;
using testpages::TestButton;

void ShowListReaderErrorBox(QWidget* parent)
{
    QMessageBox box(QMessageBox::Critical, "List Reader Error",
                    "Error:Unable to find any Readers.Please check Reader Installation", QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* help = box.addButton("Help", QMessageBox::RejectRole);
    // Enter presses OK, while Escape or closing the box counts as Help. With two buttons the box
    // is told outright which one each key means.
    box.setDefaultButton(ok);
    box.setEscapeButton(help);
    box.exec();
}

// The reader list of the two CSP card tests, from the connection test.
void ListReaders(QDialog* view, QTreeWidget* list)
{
    const QString report = RunReport("vrlIOPDiag.dll", "ExecuteIOPConnectTest", false);
    // The failure shows only as this text within the report. The list then stays empty and the
    // user gets the message instead.
    if (report.contains("IOP Failed to list readers")) {
        ShowListReaderError(view);
        return;
    }
    // Sorting is off before the first row goes in, so the rows keep the order of the report. Each
    // new item belongs to the list, which deletes it.
    list->setSortingEnabled(false);
    for (const QString& name : ReaderNames(report))
        new QTreeWidgetItem(list, QStringList{name});
    FitColumns(list);
}

} // namespace

// ListReaders calls through this variable, so another function can take the place of the box,
// whose exec() waits for the user. It is called unchecked and must not be null.
void (*ShowListReaderError)(QWidget* parent) = ShowListReaderErrorBox;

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
    // At most one checkable button of the group is down at a time; pressing another releases it.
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
    for (QPushButton* button : {PushBtnCAM_state, PushBtnIOP_connect, PushBtnIOP_listcards, PushBtnPkcs11connect,
                                PushBtnCspConnection, PushBtnCspCardacc, PushBtnCspCardSign}) {
        buttons->addButton(button);
        column->addWidget(button);
    }
    // The stretch takes the spare height, so the buttons stay together at the top.
    column->addStretch();
    layout->addWidget(buttonGroup26);
    TestMdlwareStack = new QStackedWidget(this);
    TestMdlwareStack->setObjectName("TestMdlwareStack");
    TestMdlwareStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The order here fixes the indexes in the stack, from 0 for "IopConnect" to 7 for "CSPSign".
    // The first page added is the current one at the start.
    for (const char* name :
         {"IopConnect", "IOPLstcards", "CSPacc", "CAMStateFm", "PKCSConctFm", "CSPConnect", "Diagcomn", "CSPSign"}) {
        auto* page = new QWidget(TestMdlwareStack);
        page->setObjectName(name);
        TestMdlwareStack->addWidget(page);
    }
    layout->addWidget(TestMdlwareStack);
    // Each call puts the second button right after the first in the tab order, so the pairs have
    // to run from the top of the column to the bottom.
    setTabOrder(PushBtnCAM_state, PushBtnIOP_connect);
    setTabOrder(PushBtnIOP_connect, PushBtnIOP_listcards);
    setTabOrder(PushBtnIOP_listcards, PushBtnPkcs11connect);
    setTabOrder(PushBtnPkcs11connect, PushBtnCspConnection);
    setTabOrder(PushBtnCspConnection, PushBtnCspCardacc);
    setTabOrder(PushBtnCspCardacc, PushBtnCspCardSign);
    // Each side is taken as the larger of the two: a minimum hint of 500 by 400 would give 500 by
    // 585.
    resize(QSize(474, 585).expandedTo(minimumSizeHint()));

    // Every press runs it again, as the other buttons (a checked button of an
    // exclusive group toggles no more).
    connect(PushBtnCAM_state, &QPushButton::clicked, this, [this] { onCamstateclick(true); });
    // The lambdas call the slots at the time of the press, when the whole object is built, so the
    // derived form's versions run although the connections are made in the base constructor.
    connect(PushBtnIOP_connect, &QPushButton::clicked, this, [this] { onIopconnect(); });
    connect(PushBtnIOP_listcards, &QPushButton::clicked, this, [this] { onIopListcards(); });
    connect(PushBtnPkcs11connect, &QPushButton::clicked, this, [this] { onPkcsconn(); });
    connect(PushBtnCspConnection, &QPushButton::clicked, this, [this] { onCspconnect(); });
    connect(PushBtnCspCardacc, &QPushButton::clicked, this, [this] { onCspCardAcc(); });
    connect(PushBtnCspCardSign, &QPushButton::clicked, this, [this] { onCspSig(); });
}

// Escape in a QDialog ends in reject(), which would hide the dialog. This one is a page within the
// window, so the key must do nothing.
void TestMdlwareForm::reject() {}
void TestMdlwareForm::onCamstateclick(bool) {}
void TestMdlwareForm::onIopconnect() {}
void TestMdlwareForm::onIopListcards() {}
void TestMdlwareForm::onPkcsconn() {}
void TestMdlwareForm::onCspconnect() {}
void TestMdlwareForm::onCspCardAcc() {}
void TestMdlwareForm::onCspSig() {}

// The base constructor runs before the members are set up, so the stack already exists when
// m_views receives it.
ImplTestMdlwareForm::ImplTestMdlwareForm(QWidget* parent)
    : TestMdlwareForm(parent), m_views(TestMdlwareStack, ResultViews::Style::Middleware)
{
}

// Must name all the buttons of the column: each test passes this list along with the button that
// was pressed, so a new button has to be added here as well as in the base form.
std::vector<QAbstractButton*> ImplTestMdlwareForm::Buttons() const
{
    return {PushBtnCAM_state,     PushBtnIOP_connect, PushBtnIOP_listcards, PushBtnPkcs11connect,
            PushBtnCspConnection, PushBtnCspCardacc,  PushBtnCspCardSign};
}

void ImplTestMdlwareForm::HideAllViews() { m_views.HideAll(); }

void ImplTestMdlwareForm::onCamstateclick(bool on)
{
    // The button's connection always passes true; a call with false leaves the views alone.
    if (on)
        m_views.onCamstateclick(PushBtnCAM_state, Buttons());
}

void ImplTestMdlwareForm::onIopconnect()
{
    // The arguments are the view's identifier, how to make it, how to fill it, the button pressed
    // and all the buttons. The filler gets a plain QDialog and casts it to the type made by the
    // lambda before it, so the two must be changed together.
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
            // Turned off before the rows are filled in, so that the cards stay in the order
            // CardRows gives them.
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
            // The text box gets the window's colour as its background, so the report looks like
            // part of the form. palette() gives a read-only reference, hence the copy that is
            // changed and set again.
            QPalette palette = form->txtPKCSConnectForm->palette();
            palette.setColor(QPalette::Base, form->palette().color(QPalette::Window));
            form->txtPKCSConnectForm->setPalette(palette);
            // Set as plain text, so that angle brackets in the report are shown and not read as
            // markup.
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
    m_views.Run(
        CspAccess, [] { return new ImplCSPAccess; },
        [](QDialog* view) { ListReaders(view, static_cast<ImplCSPAccess*>(view)->lstCSPAccess); }, PushBtnCspCardacc,
        Buttons());
}

void ImplTestMdlwareForm::onCspSig()
{
    // The reader test runs anew for this view; nothing is shared with the list of the card access
    // view.
    m_views.Run(
        CspSign, [] { return new ImplCSPSignature; },
        [](QDialog* view) { ListReaders(view, static_cast<ImplCSPSignature*>(view)->lstCSPSignature); },
        PushBtnCspCardSign, Buttons());
}

void ImplTestMdlwareForm::resizeEvent(QResizeEvent* event)
{
    TestMdlwareForm::resizeEvent(event);
    m_views.ResizeAll();
}

} // namespace diag
