#include "MainWin.h"

#include "AboutDlg.h"
#include "CardSpaceDisplay.h"
#include "DigIdsForm.h"
#include "GinaForm.h"
#include "Helpers.h"
#include "MyApp.h"
#include "PersoForm.h"
#include "Pkcs12Import.h"
#include "PinForm.h"
#include "qtapp/Secret.h"
#include "PwdDlg.h"

#include "gscp/GscCard.h"
#include "iop/IOP.h"
#include "qtapp/ImageCollection.h"
#include "scu/Exception.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kReaderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe";
constexpr int kStatusMs = 2000;
constexpr std::size_t kAtrShown = 20;
constexpr BYTE kUserPin = 1;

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

using qtapp::Wipe;

std::string ReaderName(const QString& reader) { return QStringToStdString(reader); }

} // namespace

void SetPkiCardFactory(PkiCardFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<CPkiCard> MakePkiCard() { return Factory() ? Factory()() : std::make_unique<CPkvCard>(); }

void CWidgetStack::addWidget(QWidget* widget, int id)
{
    QStackedWidget::addWidget(widget);
    m_ids.insert(id, widget);
}

void CWidgetStack::raiseWidget(int id)
{
    if (QWidget* page = m_ids.value(id))
        setCurrentWidget(page);
}

int CWidgetStack::visibleId() const
{
    for (auto it = m_ids.begin(); it != m_ids.end(); ++it)
        if (it.value() == currentWidget())
            return it.key();
    return -1;
}

GscisZephMainWin::GscisZephMainWin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    setObjectName(name ? name : "GscisZephMainWin");
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    MainWin_CardRdrTxtLbl = new QLabel(central);
    MainWin_CardRdrTxtLbl->setObjectName("MainWin_CardRdrTxtLbl");
    MainWin_RdrComboBox = new QComboBox(central);
    MainWin_RdrComboBox->setObjectName("MainWin_RdrComboBox");
    MainWin_RdrComboBox->setMinimumWidth(260);
    MainWin_LtBulbPixmapLabel = new QLabel(central);
    MainWin_LtBulbPixmapLabel->setObjectName("MainWin_LtBulbPixmapLabel");
    MainWin_CnxnPushBtn = new QPushButton(central);
    MainWin_CnxnPushBtn->setObjectName("MainWin_CnxnPushBtn");
    top->addWidget(MainWin_CardRdrTxtLbl);
    top->addWidget(MainWin_RdrComboBox, 1);
    top->addWidget(MainWin_LtBulbPixmapLabel);
    top->addWidget(MainWin_CnxnPushBtn);
    layout->addLayout(top);

    MainWin_TabWidget = new QTabWidget(central);
    MainWin_TabWidget->setObjectName("MainWin_TabWidget");
    auto page = [&](const char* pageName) {
        auto* widget = new QWidget(MainWin_TabWidget);
        widget->setObjectName(pageName);
        return widget;
    };
    MainWin_PageDigIds = page("MainWin_PageDigIds");
    DigIdsForm = new CDigIdsForm(MainWin_PageDigIds);
    ZephDigIdsListView = DigIdsForm->ZephDigIdsListView;
    MainWin_PageCard = page("MainWin_PageCard");
    MainWin_PagePin = page("MainWin_PagePin");
    MainWin_PagePersonalize = page("MainWin_PagePersonalize");
    MainWin_PageGina = page("MainWin_PageGina");
    MainWin_TabWidget->addTab(MainWin_PageDigIds, QString());
    MainWin_TabWidget->addTab(MainWin_PageCard, QString());
    MainWin_TabWidget->addTab(MainWin_PagePin, QString());
    MainWin_TabWidget->addTab(MainWin_PagePersonalize, QString());
    MainWin_TabWidget->addTab(MainWin_PageGina, QString());
    layout->addWidget(MainWin_TabWidget, 1);

    MainWinProgress = new QProgressBar(central);
    MainWinProgress->setObjectName("MainWinProgress");
    layout->addWidget(MainWinProgress);

    auto action = [this](const char* actionName) {
        auto* a = new QAction(this);
        a->setObjectName(actionName);
        return a;
    };
    fileNewAction = action("fileNewAction");
    fileOpenAction = action("fileOpenAction");
    fileSaveAction = action("fileSaveAction");
    fileSaveAsAction = action("fileSaveAsAction");
    filePrintAction = action("filePrintAction");
    fileExitAction = action("fileExitAction");
    helpContentsAction = action("helpContentsAction");
    helpIndexAction = action("helpIndexAction");
    helpAboutAction = action("helpAboutAction");
    fileRemove_PersonalizationAction = action("fileRemove_PersonalizationAction");
    helpKSV_HelpAction = action("helpKSV_HelpAction");

    menubar = menuBar();
    menubar->setObjectName("menubar");
    fileMenu = new QMenu(menubar);
    fileMenu->addAction(fileExitAction);
    helpMenu = new QMenu(menubar);
    helpMenu->addAction(helpKSV_HelpAction);
    helpMenu->addAction(helpAboutAction);
    menubar->addMenu(fileMenu);
    menubar->addMenu(helpMenu);
    statusBar();

    languageChange();

    connect(MainWin_RdrComboBox, &QComboBox::textActivated, this, [this](const QString& text) { onRdrSelected(text); });
    connect(MainWin_CnxnPushBtn, &QPushButton::clicked, this, [this] { onConnectionClicked(); });
    connect(MainWin_TabWidget, &QTabWidget::currentChanged, this,
            [this](int index) { onSelectedTabChanged(MainWin_TabWidget->widget(index)); });
    connect(fileNewAction, &QAction::triggered, this, [this] { fileNew(); });
    connect(fileOpenAction, &QAction::triggered, this, [this] { fileOpen(); });
    connect(fileSaveAction, &QAction::triggered, this, [this] { fileSave(); });
    connect(fileSaveAsAction, &QAction::triggered, this, [this] { fileSaveAs(); });
    connect(filePrintAction, &QAction::triggered, this, [this] { filePrint(); });
    connect(fileExitAction, &QAction::triggered, this, [this] { fileExit(); });
    connect(helpIndexAction, &QAction::triggered, this, [this] { helpIndex(); });
    connect(helpKSV_HelpAction, &QAction::triggered, this, [this] { helpContents(); });
    connect(helpAboutAction, &QAction::triggered, this, [this] { helpAbout(); });
}

void GscisZephMainWin::languageChange()
{
    setWindowTitle(tr("JEV Card Management Console"));
    MainWin_CardRdrTxtLbl->setText(tr("Card Reader:"));
    MainWin_LtBulbPixmapLabel->setText(tr("LtBulb"));
    MainWin_CnxnPushBtn->setText(tr("&Connect"));
    MainWin_CnxnPushBtn->setShortcut(QKeySequence(tr("Alt+C")));
    MainWin_CnxnPushBtn->setToolTip(tr("Connect to Card"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageDigIds), tr("Digital IDs"));
    DigIdsForm->languageChange();
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageCard), tr("Card"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PagePin), tr("PIN"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PagePersonalize), tr("Personalize"));
    MainWin_TabWidget->setTabText(MainWin_TabWidget->indexOf(MainWin_PageGina), tr("GINA/PAM"));
    fileNewAction->setText(tr("&New"));
    fileNewAction->setShortcut(QKeySequence(tr("Ctrl+N")));
    fileOpenAction->setText(tr("&Open..."));
    fileOpenAction->setShortcut(QKeySequence(tr("Ctrl+O")));
    fileSaveAction->setText(tr("&Save"));
    fileSaveAction->setShortcut(QKeySequence(tr("Ctrl+S")));
    fileSaveAsAction->setText(tr("Save &As..."));
    filePrintAction->setText(tr("&Print..."));
    filePrintAction->setShortcut(QKeySequence(tr("Ctrl+P")));
    fileExitAction->setText(tr("E&xit"));
    helpContentsAction->setText(tr("&Contents..."));
    helpIndexAction->setText(tr("&Index..."));
    helpAboutAction->setText(tr("&About..."));
    fileRemove_PersonalizationAction->setText(tr("&Remove Personalization"));
    helpKSV_HelpAction->setText(tr("KSV Help"));
    fileMenu->setTitle(tr("&File"));
    helpMenu->setTitle(tr("&Help"));
}

void GscisZephMainWin::fileNew() {}
void GscisZephMainWin::fileOpen() {}
void GscisZephMainWin::fileSave() {}
void GscisZephMainWin::fileSaveAs() {}
void GscisZephMainWin::filePrint() {}
void GscisZephMainWin::fileExit() {}
void GscisZephMainWin::helpIndex() {}
void GscisZephMainWin::helpContents() {}
void GscisZephMainWin::helpAbout() {}
void GscisZephMainWin::onRdrSelected(const QString&) {}
void GscisZephMainWin::onConnectionClicked() {}
void GscisZephMainWin::onSelectedTabChanged(QWidget*) {}

void ImplGscisZephMainWin::SetExitHook(ExitHook hook) { Exit() = std::move(hook); }

ImplGscisZephMainWin::ImplGscisZephMainWin(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : GscisZephMainWin(parent, name, flags)
{
    m_settingsKey = SettingsKey();
    m_interfaceStyle = ReadInterfaceStyle(m_settingsKey);
    m_pinTab = GetPinTabSetting(m_settingsKey, "Visibility");
    m_ginaTab = GetGinaTabSetting(m_settingsKey, "Visibility");
    m_persoTab = GetPersonliseTabSetting(m_settingsKey, "Visibility");
    m_digIdTab = GetDigitalIdTabSetting(m_settingsKey, "Visibility");
    m_cardTab = GetCardTabSetting(m_settingsKey, "Visibility");
    init();
}

ImplGscisZephMainWin::~ImplGscisZephMainWin()
{
    WipePin();
    ReleaseGscCard();
    destroy();
    CloseCertStores();
}

void ImplGscisZephMainWin::init()
{
    bool admin = m_interfaceStyle == 1;
    setWindowIcon(PixmapFromCollection(admin ? "ksva.png" : "ksvu.png"));
    setWindowTitle(tr("KSV ") + (admin ? tr("Admin") : tr("User")));

    m_pinDialog = new ImplGscisZephPwdDlg(this, nullptr, true);
    m_pinDialog->setObjectName(tr("PIN dialog"));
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
    m_persoPage = new ImplPersoForm(m_persoStack);
    connect(m_persoPage, &ImplPersoForm::CardPersonalized, this, [this] { onCardPersonalized(); });
    m_pinPage = new ImplKSV_PIN_Form(m_pinStack);
    connect(m_pinPage, &ImplKSV_PIN_Form::PKIVEConnectRequired, this, [this] { connectPKIVE(); });
    m_cardPage = new CardSpaceDisplay(m_cardStack, MainWinProgress, statusBar());

    m_cardStack->addWidget(m_notConnectedCard, 0);
    m_cardStack->addWidget(m_cardPage, 1);
    m_cardStack->addWidget(m_notPersonalized, 2);
    m_pinStack->addWidget(m_notConnectedPin, 0);
    m_pinStack->addWidget(m_pinPage, 1);
    m_persoStack->addWidget(m_persoPage, 1);
    if (!m_pinPage->IsInitialized())
        MainWin_TabWidget->removeTab(MainWin_TabWidget->indexOf(MainWin_PagePin));
    MainWin_TabWidget->removeTab(MainWin_TabWidget->indexOf(MainWin_PageGina));
    m_persoStack->raiseWidget(1);

    connect(m_persoPage, qOverload<const QString&>(&ImplPersoForm::MessageToStatusBar), this,
            [this](const QString& message) { MessageToStatusBar(message); });
    connect(m_persoPage, qOverload<const QString&, int>(&ImplPersoForm::MessageToStatusBar), this,
            [this](const QString& message, int ms) { MessageToStatusBar(message, ms); });
    connect(m_persoPage, &ImplPersoForm::clearStatusBar, this, [this] { clearStatusBar(); });

    updateConnectionDisp(false, false);
    InitDigIdsPage();
    setButFlagsFromReg();
    setUIValuesFromReg();
    InitPixmap();
    m_tokenItemName = "";
    ZephDigIdsListView->setSortingEnabled(false);
    ListRegistryObjects();

    ApplyTabSetting(MainWin_PagePersonalize, m_persoTab);
    if (m_persoTab == 1 || m_persoTab == 3)
        UpdateSamplesShortcut(true);
    ApplyTabSetting(MainWin_PageDigIds, m_digIdTab);
    ApplyTabSetting(MainWin_PageCard, m_cardTab);
    ApplyTabSetting(MainWin_PagePin, m_pinTab);
    ApplyTabSetting(MainWin_PageGina, m_ginaTab);
    UpdateNoPagesNote();
}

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
        if (auto* layout = qobject_cast<QBoxLayout*>(centralWidget()->layout()))
            layout->insertWidget(layout->indexOf(MainWin_TabWidget), m_noPagesNote, 1);
    }
    if (m_noPagesNote)
        m_noPagesNote->setVisible(none);
    MainWin_TabWidget->setVisible(!none);
}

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
    if (!ReadRegistryStrings(kReaderKey, entries) || reader.isEmpty()) {
        ShowErrMsgBox(tr("No program to show the help document %1 is registered.").arg(QDir::toNativeSeparators(document)),
                      mkInformation, this);
        return;
    }
    if (!QProcess::startDetached(reader, {document}))
        ShowErrMsgBox(tr("The help viewer %1 could not be started.").arg(QDir::toNativeSeparators(reader)), mkWarning,
                      this);
}

bool ImplGscisZephMainWin::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        helpContents();
        event->accept();
        return true;
    }
    return QMainWindow::event(event);
}

void ImplGscisZephMainWin::SetCurrentReader(const QString& reader)
{
    m_currentReader = reader;
    if (CMyApp* app = CMyApp::Instance())
        app->SetReader(reader);
}

void ImplGscisZephMainWin::setRdrs()
{
    MainWin_RdrComboBox->clear();
    std::vector<std::string> readers;
    try {
        readers = iop::CIOP::ListReaders();
    } catch (...) {
        readers.clear();
    }
    {
        QSignalBlocker quiet(MainWin_RdrComboBox);
        for (const auto& name : readers)
            MainWin_RdrComboBox->addItem(StdStringToQString(name));
    }
    CMyApp* app = CMyApp::Instance();
    if (readers.empty()) {
        SetCurrentReader(QString());
        return;
    }
    if (!m_connected && !m_loggedIn) {
        QString current = StdStringToQString(readers.front());
        bool present = false;
        for (const auto& name : readers)
            if (iop::CIOP::isCardPresentInReader(name)) {
                current = StdStringToQString(name);
                present = true;
                break;
            }
        MainWin_RdrComboBox->setCurrentIndex(MainWin_RdrComboBox->findText(current, Qt::MatchExactly));
        SetCurrentReader(current);
        if (app)
            app->SetCardPresent(present);
    } else {
        MainWin_RdrComboBox->setCurrentIndex(MainWin_RdrComboBox->findText(m_currentReader, Qt::MatchExactly));
        if (app)
            app->SetCardPresent(iop::CIOP::isCardPresentInReader(ReaderName(m_currentReader)));
    }
}

void ImplGscisZephMainWin::onRdrSelected(const QString& strRdr)
{
    m_pinPage->ConfirmHelpDeskAbort(false);
    CMyApp* app = CMyApp::Instance();
    if (strRdr != m_currentReader && app)
        app->ReleaseSmartCard();
    SetCurrentReader(strRdr);
    if (app)
        app->SetCardPresent(iop::CIOP::isCardPresentInReader(ReaderName(strRdr)));
}

void ImplGscisZephMainWin::ReleaseGscCard() { m_gscCard.reset(); }

void ImplGscisZephMainWin::PkiDisconnect()
{
    if (!m_pkiCard)
        return;
    try {
        m_pkiCard->Disconnect();
    } catch (...) {
        // A card that is gone closes all the same.
    }
}

void ImplGscisZephMainWin::WipePin() { Wipe(m_pinText); }

void ImplGscisZephMainWin::FailurePath()
{
    DigIdsDisconnect();
    WipePin();
}

void ImplGscisZephMainWin::onConnectionClicked()
{
    if (!m_pinPage->ConfirmHelpDeskAbort(true))
        return;
    CWaitCursor wait;
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return;
    try {
        if (!m_connected) {
            app->ReleaseSmartCard();
            ReleaseGscCard();
            iop::CSmartCard* card = app->GetSmartCard();
            if (!card)
                return;
            m_connected = true;
            m_gscCard = std::make_unique<gscp::CGscCard>();
            try {
                m_gscCard->Init(card, true);
            } catch (...) {
                m_gscCard.reset(); // not a GSC-IS card
            }
            if (!connectPKIVE() || !LoginToCard()) {
                FailurePath();
                return;
            }
            MainWinProgress->setValue(20);
            statusBar()->showMessage(tr("Reading information from card"));
            if (!ListCardObjects() || !CheckCardPresent()) {
                FailurePath();
                return;
            }
            statusBar()->showMessage(tr("Logged in."), kStatusMs);
            SetCurrentReader(m_currentReader);
            m_loggedIn = true;
        } else {
            try {
                MainWin_RdrComboBox->setEnabled(true);
                RemoveTokenFromList();
                app->ReleaseSmartCard();
                ReleaseGscCard();
                PkiDisconnect();
                m_loggedIn = false;
                m_connected = false;
                onDigIds_RefreshClicked();
            } catch (...) {
                // The disconnect goes on whatever fails.
            }
        }
        if (!CheckCardPresent()) {
            FailurePath();
            return;
        }
        statusBar()->showMessage(tr("Creating card space chart."));
        updateConnectionDisp(m_connected, m_loggedIn);
        MainWinProgress->reset();
        if (!CheckCardPresent()) {
            FailurePath();
            return;
        }
        statusBar()->showMessage(tr("Done."), kStatusMs);
        ZephDigIdsListView->viewport()->update();
        MainWin_RdrComboBox->setEnabled(!m_connected);
        WipePin();
    } catch (const iop::CSmartCard::Exception& error) {
        if (CheckCardPresent())
            ShowErrMsgBox(CardStatusText(error), mkCritical, this);
        FailurePath();
    } catch (...) {
        if (CheckCardPresent())
            ShowErrMsgBox(tr("Unknown error."), mkCritical, this);
        FailurePath();
    }
}

bool ImplGscisZephMainWin::connectPKIVE()
{
    CMyApp* app = CMyApp::Instance();
    iop::CSmartCard* card = app ? app->GetSmartCard() : nullptr;
    if (!card)
        return false;
    if (card->Properties().Type() == 0) {
        QString text;
        try {
            scu::Blob atr = card->Atr();
            atr.resize(std::min(atr.size(), kAtrShown));
            text = tr("Card is unrecognized -- unknown card ") + "(" + BlobToHexString(atr).toUpper() + ")";
        } catch (const scu::Exception& error) {
            text = AnsiToQString(error.DescriptionA());
        }
        ShowErrMsgBox(text, mkCritical, this);
        return false;
    }
    try {
        if (!m_pkiCard)
            m_pkiCard = MakePkiCard();
        m_pkiCard->Connect(ReaderName(m_currentReader));
        m_pinPage->SetCard(m_pkiCard->Card(), false);
        return true;
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(AnsiToQString(error.DescriptionA()), mkCritical, this);
        return false;
    }
}

bool ImplGscisZephMainWin::RunPinDialog(bool showError, bool changePin)
{
    bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting)
        QApplication::restoreOverrideCursor();
    popUpPinDlg(showError, changePin);
    if (m_pinDialog->ClosedByCardRemoval())
        ShowErrMsgBox(tr("The card was removed from the reader while its PIN was asked for."), mkWarning, this);
    if (waiting)
        SetWaitCursor();
    int rc = 0;
    m_pinDialog->getRetCode(&rc);
    return rc == 1;
}

void ImplGscisZephMainWin::popUpPinDlg(bool bShowErrText, bool changePin)
{
    m_pinDialog->popUp(bShowErrText, changePin);
    m_pinDialog->popUp(bShowErrText, changePin);
}

void ImplGscisZephMainWin::getPin(QString& strPin)
{
    strPin.clear();
    if (!RunPinDialog(false, false))
        return;
    m_pinDialog->getPwd(strPin);
    m_pinDialog->WipeFields();
}

bool ImplGscisZephMainWin::LoginToCard()
{
    bool showError = false;
    for (;;) {
        bool change = false;
        try {
            if (m_pkiCard->getPinState(0) == 1)
                change = true;
            else if (m_pkiCard->getVerification() == 1)
                return true;
        } catch (...) {
            // Ask for the PIN.
        }
        if (!RunPinDialog(showError, change)) {
            clearStatusBar();
            return false;
        }
        MainWinProgress->setRange(0, 200);
        MainWinProgress->setValue(0);
        QString newPin;
        if (change)
            m_pinDialog->getPwds(m_pinText, newPin);
        else
            m_pinDialog->getPwd(m_pinText);
        m_pinDialog->WipeFields();
        statusBar()->showMessage(tr("Logging in to card"));
        try {
            if (change) {
                m_pkiCard->ChangeCHV(qtapp::Latin1Secret(m_pinText), qtapp::Latin1Secret(newPin));
                Wipe(m_pinText);
                m_pinText = newPin;
            } else {
                m_pkiCard->VerifyCHV(qtapp::Latin1Secret(m_pinText));
            }
            Wipe(newPin);
            return true;
        } catch (const scu::Exception& error) {
            Wipe(newPin);
            if (!CheckCardPresent())
                return false;
            MainWinProgress->reset();
            if (error.Facility() == 3) {
                const auto* card = dynamic_cast<const iop::CSmartCard::Exception*>(&error);
                WORD status = card ? card->Status() : 0;
                // 63 C0: no tries left, the PIN is blocked; asking again cannot help.
                const bool blocked = status == 0x63C0;
                if (!blocked && (error.Error() == iop::scChvFailed || (status >= 0x63C1 && status <= 0x63CF))) {
                    statusBar()->showMessage(tr("Authentication failed, invalid PIN."));
                    showError = true;
                    continue;
                }
                ShowErrMsgBox(card ? CardStatusText(*card) : AnsiToQString(error.DescriptionA()), mkCritical, this);
                return false;
            }
            ShowErrMsgBox(tr("Unable to verify PIN,") + AnsiToQString(error.DescriptionA()), mkCritical, this);
            return false;
        }
    }
}

void ImplGscisZephMainWin::updateConnectionDisp(bool bConnected, bool loggedIn)
{
    MainWin_LtBulbPixmapLabel->setPixmap(PixmapFromCollection(bConnected ? "LtBulbOn.png" : "LtBulbOff.png"));
    MainWin_CnxnPushBtn->setText(bConnected ? tr("&Disconnect") : tr("&Connect"));
    MainWin_CnxnPushBtn->setToolTip(bConnected ? tr("Disconnect Card") : tr("Connect to Card"));
    int persoIndex = MainWin_TabWidget->indexOf(MainWin_PagePersonalize);
    if (!bConnected) {
        if (m_labelConnected) {
            disconnect(m_cardPage, &CardSpaceDisplay::LabelUpdated, this, nullptr);
            m_labelConnected = false;
        }
        int ginaIndex = MainWin_TabWidget->indexOf(MainWin_PageGina);
        if (ginaIndex >= 0)
            MainWin_TabWidget->removeTab(ginaIndex);
        delete m_ginaForm;
        m_ginaForm = nullptr;
        if (persoIndex >= 0)
            MainWin_TabWidget->setTabText(persoIndex, tr("Personalize"));
        m_cardStack->raiseWidget(1);
        m_pinStack->raiseWidget(1);
        m_pinPage->SetCard(nullptr, false);
        ResetObjectCounts();
        m_cardPage->cardStateChanged(nullptr, nullptr);
        WipePin();
        UpdateNoPagesNote();
        return;
    }
    m_persoStack->raiseWidget(1);
    m_pinStack->raiseWidget(1);
    m_pinPage->SetCard(m_pkiCard ? m_pkiCard->Card() : nullptr, loggedIn);
    if (!loggedIn) {
        if (persoIndex >= 0)
            MainWin_TabWidget->setTabText(persoIndex, tr("Personalize"));
        return;
    }
    m_cardPage->SetObjectCounts(m_publicKeys, m_privateKeys, m_certificates, m_dataObjects, m_containers);
    if (!m_gscCard && m_ginaTab != 0 && IsLibraryLoadable("vrlHGina.dll") &&
        MainWin_TabWidget->indexOf(MainWin_PageGina) < 0) {
        m_ginaForm = new ImplGina_Form(m_ginaStack);
        if (m_ginaForm->IsStoreAvailable()) {
            MainWin_TabWidget->insertTab(4, MainWin_PageGina, tr("GINA/PAM"));
            m_ginaStack->addWidget(m_ginaForm, 0);
            m_ginaForm->show();
            if (m_ginaTab == 2)
                m_ginaForm->setEnabled(false);
            else if (m_ginaTab == 3)
                m_ginaForm->setEnabled(true);
        } else {
            delete m_ginaForm;
            m_ginaForm = nullptr;
        }
    }
    if (m_gscCard && MainWin_TabWidget->indexOf(MainWin_PageCard) < 0)
        MainWin_TabWidget->insertTab(1, MainWin_PageCard, tr("Card"));
    UpdateNoPagesNote();
    m_cardStack->raiseWidget(1);
    MainWinProgress->setValue(100);
    if (m_pkiCard && m_gscCard) {
        CMyApp* app = CMyApp::Instance();
        std::string reader = ReaderName(m_currentReader);
        scu::SecureBytes pin = qtapp::Latin1Secret(m_pinText);
        bool fromCache = false;
        if (pin.empty() && app) {
            pin = app->m_pinCacheClient.GetPin(reader, kUserPin, 255);
            fromCache = !pin.empty();
        }
        if (pin.empty()) {
            if (!RunPinDialog(false, false))
                return;
            QString typed;
            m_pinDialog->getPwd(typed);
            m_pinDialog->WipeFields();
            pin = qtapp::Latin1Secret(typed);
            Wipe(typed);
        }
        try {
            unsigned long session = m_gscCard->VerifyPin(pin);
            if (!fromCache && app)
                app->m_pinCacheClient.SetPin(reader, kUserPin, pin, true);
            if (!m_labelConnected) {
                connect(m_cardPage, &CardSpaceDisplay::LabelUpdated, this, [this](QString& label) { UpdateLabel(label); });
                m_labelConnected = true;
            }
            m_cardPage->cardStateChanged(m_gscCard.get(), m_pkiCard->Card());
            m_gscCard->EndSession(session);
        } catch (const iop::CSmartCard::Exception& error) {
            unsigned long code = error.Error();
            if (fromCache && app && (code == 3 || code == 10 || code == 58))
                app->m_pinCacheClient.ClearPin(reader, kUserPin);
            throw;
        }
    } else {
        m_cardPage->cardStateChanged(nullptr, m_pkiCard ? m_pkiCard->Card() : nullptr);
    }
    if (persoIndex >= 0)
        MainWin_TabWidget->setTabText(persoIndex, tr("Repersonalize"));
}

void ImplGscisZephMainWin::CardEvent(QString& qtstrReader, unsigned int code)
{
    if (code == ceCardInserted && !m_connected) {
        int index = MainWin_RdrComboBox->findText(qtstrReader, Qt::MatchExactly);
        if (index >= 0)
            MainWin_RdrComboBox->setCurrentIndex(index);
        onRdrSelected(qtstrReader);
        return;
    }
    if ((code != ceCardRemoved && code != ceReaderRemoved) || qtstrReader != m_currentReader)
        return;
    m_pinDialog->CardRemoved();
    if (CMyApp* app = CMyApp::Instance())
        app->ReleaseSmartCard();
    m_pinPage->ClearCard();
    m_persoPage->RefreshControls();
    ReleaseGscCard();
    PkiDisconnect();
    if (m_connected) {
        RemoveTokenFromList();
        m_connected = false;
        m_loggedIn = false;
        updateConnectionDisp(false, false);
        ZephDigIdsListView->viewport()->update();
        WipePin();
    }
    MainWin_RdrComboBox->setEnabled(true);
}

void ImplGscisZephMainWin::onCardPersonalized()
{
    try {
        updateConnectionDisp(false, false);
        MainWin_RdrComboBox->setEnabled(true);
        RemoveTokenFromList();
        ReleaseGscCard();
        if (m_pkiCard) {
            m_pkiCard->ClearPINCache();
            m_pkiCard->Disconnect();
        }
    } catch (...) {
        // Ignored, as every step here.
    }
    try {
        if (CMyApp* app = CMyApp::Instance())
            app->m_pinCacheClient.ClearPin(ReaderName(m_currentReader), kUserPin);
    } catch (...) {
    }
    m_loggedIn = false;
    m_connected = false;
    try {
        onDigIds_RefreshClicked();
    } catch (...) {
    }
}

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

bool ImplGscisZephMainWin::CheckCardPresent()
{
    CMyApp* app = CMyApp::Instance();
    if (app && app->IsCardPresent())
        return true;
    MainWinProgress->reset();
    statusBar()->showMessage(tr("Card removed."), kStatusMs);
    return false;
}

bool ImplGscisZephMainWin::IsCardPersonalized()
{
    bool created = false;
    if (!m_pkiCard) {
        m_pkiCard = MakePkiCard();
        created = true;
    }
    bool personalized = true;
    if (!m_connected || created) {
        try {
            m_pkiCard->Connect(ReaderName(m_currentReader));
        } catch (...) {
            personalized = false;
        }
    }
    if (!m_connected)
        PkiDisconnect();
    return personalized;
}

bool ImplGscisZephMainWin::VerifyPin()
{
    try {
        if (m_gscCard) {
            m_gscCard->EndSession(m_gscCard->VerifyPin(qtapp::Latin1Secret(m_pinText)));
            return true;
        }
        if (m_pkiCard) {
            m_pkiCard->VerifyCHV(qtapp::Latin1Secret(m_pinText));
            return true;
        }
    } catch (...) {
    }
    return false;
}

void ImplGscisZephMainWin::ResetCard()
{
    if (m_persoPage)
        m_persoPage->ResetCardInit();
    if (m_pinPage)
        m_pinPage->SetCard(nullptr, false);
}

void ImplGscisZephMainWin::MessageToStatusBar(const QString& message) { statusBar()->showMessage(message); }
void ImplGscisZephMainWin::MessageToStatusBar(const QString& message, int milliseconds)
{
    statusBar()->showMessage(message, milliseconds);
}
void ImplGscisZephMainWin::clearStatusBar() { statusBar()->clearMessage(); }

void ImplGscisZephMainWin::setUIValuesFromReg() {}

void ImplGscisZephMainWin::cleanup()
{
    if (m_persoTab == 1 || m_persoTab == 3)
        UpdateSamplesShortcut(false);
    FreePKCS12Library();
}

void ImplGscisZephMainWin::onSelectedTabChanged(QWidget* currentTab)
{
    if (m_pinPage)
        m_pinPage->selectedTabChanged(currentTab);
}
