/*
 * Builds the console's main window from its registry settings, serves its menu commands and takes
 * it down again. The constructor reads the style and the five tab settings, and init() turns them
 * into stacks, pages and tabs, leaving the window in its unconnected state. The PKI card object
 * comes from a replaceable factory and the end of the process goes through a replaceable hook, so
 * both can be swapped without touching the window. Exit and closing the window share one path,
 * which cleans up before the event loop is ended. The destructor then wipes the PIN and deletes
 * the pages while the card object they were given still exists.
 */
#include "MainWin.h"

#include "AboutDlg.h"
#include "CardSpaceDisplay.h"
#include "DigIdsForm.h"
#include "GinaForm.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MainWinDetail.h"
#include "MyApp.h"
#include "PersoForm.h"
#include "Pkcs12Import.h"
#include "PinForm.h"
#include "PwdDlg.h"

#include "gscp/GscCard.h"
#include "qtapp/ImageCollection.h"
#include "scu/Exception.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr const char* kReaderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe";

// A function-local static is made at the first call, so a factory set during another file's static
// initialisation is not overwritten later. The reference lets SetPkiCardFactory write through it.
PkiCardFactory& Factory()
{
    static PkiCardFactory factory;
    return factory;
}

ImplGscisZephMainWin::ExitHook& Exit()
{
    static ImplGscisZephMainWin::ExitHook hook;
    return hook;
}

} // namespace

void SetPkiCardFactory(PkiCardFactory factory) { Factory() = std::move(factory); }

// An empty factory means the default CPkvCard, so setting an empty one restores the normal card.
std::unique_ptr<CPkiCard> MakePkiCard() { return Factory() ? Factory()() : std::make_unique<CPkvCard>(); }

void ImplGscisZephMainWin::SetExitHook(ExitHook hook) { Exit() = std::move(hook); }

ImplGscisZephMainWin::ImplGscisZephMainWin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : GscisZephMainWin(parent, name, flags)
{
    // The key and the style come first because the tab settings depend on both: a missing
    // Visibility gives 1 in Admin style and 0 in User style. Passing the style on saves a registry
    // read for each tab.
    m_settingsKey = SettingsKey();
    m_interfaceStyle = ReadInterfaceStyle(m_settingsKey);
    m_pinTab = GetPinTabSetting(m_settingsKey, "Visibility", m_interfaceStyle);
    m_ginaTab = GetGinaTabSetting(m_settingsKey, "Visibility", m_interfaceStyle);
    m_persoTab = GetPersonliseTabSetting(m_settingsKey, "Visibility", m_interfaceStyle);
    m_digIdTab = GetDigitalIdTabSetting(m_settingsKey, "Visibility", m_interfaceStyle);
    m_cardTab = GetCardTabSetting(m_settingsKey, "Visibility", m_interfaceStyle);
    init();
}

ImplGscisZephMainWin::~ImplGscisZephMainWin()
{
    // destroy() runs before the members go, so pages that were handed m_pkiCard's card are deleted
    // while m_pkiCard is still alive.
    WipePin();
    ReleaseGscCard();
    destroy();
    CloseCertStores();
}

// Meant to run once, after the settings are read: a second call would make new stacks and pages
// over the pointers to the first ones. The pages must exist before updateConnectionDisp, which
// uses the card and PIN pages without testing them for null.
void ImplGscisZephMainWin::init()
{
    bool admin = m_interfaceStyle == 1;
    setWindowIcon(PixmapFromCollection(admin ? "ksva.png" : "ksvu.png"));
    setWindowTitle(tr("KSV ") + (admin ? tr("Admin") : tr("User")));

    auto stack = [](QWidget* page, const char* stackName) {
        auto* layout = new QVBoxLayout(page);
        auto* widgetStack = new CWidgetStack(page);
        widgetStack->setObjectName(stackName);
        layout->addWidget(widgetStack);
        return widgetStack;
    };
    m_cardStack = stack(MainWin_PageCard, "WidgetStack_Card");
    m_pinStack = stack(MainWin_PagePin, "WidgetStack_Pin");
    m_persoStack = stack(MainWin_PagePersonalize, "WidgetStack_Perso");
    m_ginaStack = stack(MainWin_PageGina, "WidgetStack_PamOrGina");
    m_notConnectedCard = new ImplNotConnectedForm(m_cardStack);
    m_notConnectedPin = new ImplNotConnectedForm(m_pinStack);
    m_notPersonalized = new ImplNotPersonalizedForm(m_cardStack);
    // The Personalize page is made only where its tab stays (nothing brings a
    // removed tab back); its key sets are read at this point all the same, as
    // the PIN page's commands use what was read then.
    if (m_persoTab != 0) {
        m_persoPage = new ImplPersoForm(m_persoStack);
        connect(m_persoPage, &ImplPersoForm::CardPersonalized, this, [this] { onCardPersonalized(); });
    } else {
        ImplSelectKeys::Instance();
    }
    m_pinPage = new ImplKSV_PIN_Form(m_pinStack);
    connect(m_pinPage, &ImplKSV_PIN_Form::PKIVEConnectRequired, this, [this] { connectPKIVE(); });
    m_cardPage = new CardSpaceDisplay(m_cardStack, MainWinProgress, statusBar());

    // The numbers are the ids raiseWidget() takes. On the card and PIN stacks 0 is the
    // not-connected form and 1 the page itself; only the card stack has a 2, the not-personalized
    // form.
    m_cardStack->addWidget(m_notConnectedCard, 0);
    m_cardStack->addWidget(m_cardPage, 1);
    m_cardStack->addWidget(m_notPersonalized, 2);
    m_pinStack->addWidget(m_notConnectedPin, 0);
    m_pinStack->addWidget(m_pinPage, 1);
    if (m_persoPage)
        m_persoStack->addWidget(m_persoPage, 1);
    // A PIN page that failed to initialize loses its tab whatever the settings say;
    // ApplyTabSetting below cannot bring it back, as it adds no tabs.
    if (!m_pinPage->IsInitialized())
        MainWin_TabWidget->removeTab(MainWin_TabWidget->indexOf(MainWin_PagePin));
    // The GINA tab starts out removed under every setting. updateConnectionDisp inserts it after a
    // log-in when the card and the settings allow it.
    MainWin_TabWidget->removeTab(MainWin_TabWidget->indexOf(MainWin_PageGina));
    m_persoStack->raiseWidget(1);

    if (m_persoPage) {
        connect(m_persoPage, qOverload<const QString&>(&ImplPersoForm::MessageToStatusBar), this,
                [this](const QString& message) { MessageToStatusBar(message); });
        connect(m_persoPage, qOverload<const QString&, int>(&ImplPersoForm::MessageToStatusBar), this,
                [this](const QString& message, int ms) { MessageToStatusBar(message, ms); });
        connect(m_persoPage, &ImplPersoForm::clearStatusBar, this, [this] { clearStatusBar(); });
    }

    updateConnectionDisp(false, false);
    InitDigIdsPage();
    setButFlagsFromReg();
    setUIValuesFromReg();
    InitPixmap();
    m_tokenItemName = "";
    ZephDigIdsListView->setSortingEnabled(false);
    ListRegistryObjects();

    ApplyTabSetting(MainWin_PagePersonalize, m_persoTab);
    // cleanup() tests the same two values to take the shortcut away again, so the two conditions
    // must change together. A disabled tab (2) gets no shortcut.
    if (m_persoTab == 1 || m_persoTab == 3)
        UpdateSamplesShortcut(true);
    ApplyTabSetting(MainWin_PageDigIds, m_digIdTab);
    ApplyTabSetting(MainWin_PageCard, m_cardTab);
    ApplyTabSetting(MainWin_PagePin, m_pinTab);
    ApplyTabSetting(MainWin_PageGina, m_ginaTab);
    // Counts the tabs, so it has to follow the last removal.
    UpdateNoPagesNote();
}

// Code that only wants to know whether a prompt exists tests m_pinDialog, as CardEvent does, since
// calling this would make one.
ImplGscisZephPwdDlg* ImplGscisZephMainWin::PinDialog()
{
    if (!m_pinDialog) {
        m_pinDialog = new ImplGscisZephPwdDlg(this, nullptr, true);
        m_pinDialog->setObjectName(tr("PIN dialog"));
    }
    return m_pinDialog;
}

// The note is made the first time the tab set is empty and afterwards only shown or hidden, so
// this can be called after any change of tabs. In User style with no Visibility values, for
// example, all five settings are 0, each of those tabs is removed and the note appears.
void ImplGscisZephMainWin::UpdateNoPagesNote()
{
    const bool none = MainWin_TabWidget->count() == 0;
    if (none && !m_noPagesNote) {
        m_noPagesNote = new QLabel(centralWidget());
        m_noPagesNote->setObjectName("MainWin_NoPagesNote");
        m_noPagesNote->setWordWrap(true);
        m_noPagesNote->setAlignment(Qt::AlignCenter);
        m_noPagesNote->setMargin(20);
        m_noPagesNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const QString key = "HKLM\\" + m_settingsKey;
        m_noPagesNote->setText(
            tr("No page of the console is enabled for the %1 style.").arg(m_interfaceStyle == 1 ? tr("Admin") : tr("User")) +
            "\n\n" +
            tr("An administrator enables pages with the value Visibility (1 or 3) under the keys DigitalIdTab, CardTab, "
               "PinTab, PersonliseTab or GinaTab of %1, or sets InterfaceStyle there to 1 for the Admin style.")
                .arg(key));
        // Inserted at the tab widget's own position with stretch 1, so the note fills the space
        // the hidden tabs leave.
        if (auto* layout = qobject_cast<QBoxLayout*>(centralWidget()->layout()))
            layout->insertWidget(layout->indexOf(MainWin_TabWidget), m_noPagesNote, 1);
    }
    if (m_noPagesNote)
        m_noPagesNote->setVisible(none);
    MainWin_TabWidget->setVisible(!none);
}

// Removing a tab does not delete its page, so the page's widgets stay usable by the rest of the
// window. A page whose tab is already gone has index -1 and is left alone. Setting 1 changes
// nothing, while 2 keeps the tab visible with its contents disabled.
void ImplGscisZephMainWin::ApplyTabSetting(QWidget* page, DWORD setting)
{
    int index = MainWin_TabWidget->indexOf(page);
    if (setting == 0) {
        if (index >= 0)
            MainWin_TabWidget->removeTab(index);
    } else if (setting == 2) {
        page->setEnabled(false);
    } else if (setting == 3) {
        page->setEnabled(true);
    }
}

// Deleting a stack also deletes the pages made as its children, so the page pointers are cleared
// rather than deleted. With the stacks set to null, a second call does nothing.
void ImplGscisZephMainWin::destroy()
{
    delete m_cardStack;
    delete m_pinStack;
    delete m_persoStack;
    delete m_ginaStack;
    m_cardStack = m_pinStack = m_persoStack = m_ginaStack = nullptr;
    m_cardPage = nullptr;
    m_pinPage = nullptr;
    m_persoPage = nullptr;
    m_ginaForm = nullptr;
}

void ImplGscisZephMainWin::fileNew() { qWarning("ImplGscisZephMainWin::fileNew() not yet implemented!"); }
void ImplGscisZephMainWin::fileOpen() { qWarning("ImplGscisZephMainWin::fileOpen() not yet implemented!"); }
void ImplGscisZephMainWin::filePrint() { qWarning("ImplGscisZephMainWin::filePrint() not yet implemented!"); }
void ImplGscisZephMainWin::fileSave() { qWarning("ImplGscisZephMainWin::fileSave() not yet implemented!"); }
void ImplGscisZephMainWin::fileSaveAs() { qWarning("ImplGscisZephMainWin::fileSaveAs() not yet implemented!"); }
void ImplGscisZephMainWin::helpIndex() { qWarning("ImplGscisZephMainWin::helpIndex() not yet implemented!"); }

// With an application object the cleanup is left to it; otherwise the window runs its own
// cleanup(). A set hook replaces the end of the event loop, so the function can then return to a
// running program.
void ImplGscisZephMainWin::fileExit()
{
    if (CMyApp* app = CMyApp::Instance()) {
        app->Cleanup();
        app->Uninitialize();
    } else {
        cleanup();
    }
    if (Exit())
        Exit()(0);
    else
        QCoreApplication::exit(0);
}

// Closing is not refused here and does the same work as the Exit command.
void ImplGscisZephMainWin::closeEvent(QCloseEvent* event)
{
    event->accept();
    fileExit();
}

void ImplGscisZephMainWin::helpAbout() { RunAboutDialog(this); }

void ImplGscisZephMainWin::helpContents()
{
    // Each way the help cannot show says why.
    const QString document = GetHelpFilePath(m_interfaceStyle);
    if (document.isEmpty() || !QFileInfo(document).isFile()) {
        ShowErrMsgBox(tr("The help is not installed: %1 is missing.").arg(QDir::toNativeSeparators(document)),
                      mkInformation, this);
        return;
    }
    QString reader;
    RegistryStringEntry entries[] = {{"", REG_SZ, &reader}, {nullptr, 0, nullptr}};
    // The call returns true when the key opens but the value is missing, which leaves the text
    // empty, so both tests are needed.
    if (!ReadRegistryStrings(kReaderKey, entries) || reader.isEmpty()) {
        ShowErrMsgBox(tr("No program to show the help document %1 is registered.").arg(QDir::toNativeSeparators(document)),
                      mkInformation, this);
        return;
    }
    // Started detached, the viewer outlives the console. The path goes as a list element, so
    // blanks in it need no quoting.
    if (!QProcess::startDetached(reader, {document}))
        ShowErrMsgBox(tr("The help viewer %1 could not be started.").arg(QDir::toNativeSeparators(reader)), mkWarning,
                      this);
}

// Qt passes a key press that the focused widget ignores up to its parents, so F1 reaches this from
// the pages too. Returning true ends its handling here.
bool ImplGscisZephMainWin::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        helpContents();
        event->accept();
        return true;
    }
    return QMainWindow::event(event);
}

// Does nothing before a card object exists. Each failure ends in a message box, because an
// exception must not escape from a slot into Qt's event handling.
void ImplGscisZephMainWin::UpdateLabel(QString& label)
{
    if (!m_pkiCard)
        return;
    try {
        m_pkiCard->setCardLabel(QStringToStdString(label));
        ShowErrMsgBox(tr(" Card label updated successfully."), mkNone, this);
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(tr("Unable to update card label: ") + AnsiToQString(error.DescriptionA()), mkCritical, this);
    } catch (...) {
        ShowErrMsgBox(tr("Unable to update card label: ") + tr("Unknown error"), mkCritical, this);
    }
}

void ImplGscisZephMainWin::MessageToStatusBar(const QString& message) { statusBar()->showMessage(message); }
void ImplGscisZephMainWin::MessageToStatusBar(const QString& message, int milliseconds)
{
    statusBar()->showMessage(message, milliseconds);
}
void ImplGscisZephMainWin::clearStatusBar() { statusBar()->clearMessage(); }

void ImplGscisZephMainWin::setUIValuesFromReg() {}

// The counterpart of init(): the shortcut is removed under the condition that created it.
void ImplGscisZephMainWin::cleanup()
{
    if (m_persoTab == 1 || m_persoTab == 3)
        UpdateSamplesShortcut(false);
    FreePKCS12Library();
}

void ImplGscisZephMainWin::onSelectedTabChanged(QWidget* currentTab)
{
    // Null before init() has made the page and after destroy(), and tab changes can happen at both
    // times.
    if (m_pinPage)
        m_pinPage->selectedTabChanged(currentTab);
}
