/*
 * Runs the console from the single-instance claim to the end of the event loop, and keeps the card
 * state its parts share. A card monitor event first updates the presence flag through cardEvent(),
 * then is posted to customEvent(), which tells the window. m_lock guards the presence flag and the
 * reader's name. GetSmartCard() opens the card connection on first demand and ReleaseSmartCard()
 * gives it up.
 */
#include "MyApp.h"

#include "AboutDlg.h"
#include "Helpers.h"
#include "MainWin.h"

#include "iop/EventMonitor.h"
#include "iop/IOP.h"
#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qtapp/Secret.h"
#include "qtapp/UniqueApplication.h"
#include "scu/Exception.h"
#include "win/com.h"
#include "win/window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMutexLocker>
#include <QStatusBar>
#include <QStringList>

#include <vector>

namespace {

CMyApp* g_app = nullptr;

} // namespace

// A code outside the four known ones is still posted as ceUnknown, but CMyApp changes neither the
// presence flag nor the reader list for it.
unsigned int ConsoleEventCode(int monitorCode)
{
    switch (monitorCode) {
    case iop::evReaderAdded: return ceReaderAdded;
    case iop::evReaderRemoved: return ceReaderRemoved;
    case iop::evCardInserted: return ceCardInserted;
    case iop::evCardRemoved: return ceCardRemoved;
    default: return ceUnknown;
    }
}

QEvent::Type CReaderStateEvent::EventType()
{
    // Registered once, on first use, so the constructor and the check in customEvent() share the
    // same number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CReaderStateEvent::CReaderStateEvent(const QString& reader, unsigned int code)
    : QEvent(EventType()), m_reader(reader), m_code(code)
{
}

CMyApp::CMyApp() { g_app = this; }

CMyApp::~CMyApp()
{
    // The window goes before the application object, since Qt widgets must not outlive it. COM is
    // closed last, after the card is released.
    delete m_mainWindow;
    m_mainWindow = nullptr;
    m_card.reset();
    m_application.reset();
    Uninitialize();
    if (g_app == this)
        g_app = nullptr;
}

CMyApp* CMyApp::Instance() { return g_app; }

void CMyApp::Start(int argc, char** argv)
{
    // CoUninitialize() must match a successful call only, so the result is kept for
    // Uninitialize(). S_FALSE, for COM already initialized on this thread, counts as success too.
    m_comInitialized = SUCCEEDED(CoInitialize(nullptr));
    CreateApplication(argc, argv);
    m_mainWindow->setRdrs();
    m_started = true;
    m_mainWindow->show();
}

void CMyApp::CreateApplication(int argc, char** argv)
{
    static int count = 0;
    // QApplication keeps a reference to the argument count, which must live as long as it does;
    // the parameter would be gone on return.
    count = argc;
    m_application = std::make_unique<CUniqueApplication>(count, argv, RegisterWindowMessageA(ksv::kInstanceMessageName));
    // The translator must be in place before the window is built, because the form's constructor
    // already fetches its texts.
    qtapp::InstallTranslator(*m_application, "vrlKSV", QLocale::system().name());
    CreateMainWindow();
}

void CMyApp::CreateMainWindow()
{
    InstallImageCollection();
    m_mainWindow = new ImplGscisZephMainWin(nullptr, "GscisZephMainWin");
    m_statusBar = m_mainWindow->statusBar();
    if (m_application)
        m_application->mainWindow = m_mainWindow;
}

int CMyApp::Exec() { return QApplication::exec(); }

void CMyApp::Cleanup()
{
    if (m_mainWindow)
        m_mainWindow->cleanup();
}

void CMyApp::Uninitialize()
{
    if (m_comInitialized)
        CoUninitialize();
    m_comInitialized = false;
}

void CMyApp::cardEvent(QString reader, unsigned int code)
{
    QMutexLocker hold(&m_lock);
    // Events of other readers leave the flag alone, as it describes the selected reader only.
    if (reader != m_qtstrReader)
        return;
    if (code == ceCardInserted)
        m_cardPresent = true;
    else if (code == ceCardRemoved || code == ceReaderRemoved)
        m_cardPresent = false;
}

void CMyApp::readerEvent(QString, unsigned int)
{
    if (m_mainWindow)
        m_mainWindow->setRdrs();
}

void CMyApp::customEvent(QEvent* event)
{
    if (!event || event->type() != CReaderStateEvent::EventType())
        return;
    auto* state = static_cast<CReaderStateEvent*>(event);
    if (!m_mainWindow)
        return;
    QString reader = state->m_reader;
    // The window handles the event before its reader list is refilled.
    m_mainWindow->CardEvent(reader, state->m_code);
    if (state->m_code == ceReaderAdded || state->m_code == ceReaderRemoved)
        m_mainWindow->setRdrs();
}

void CMyApp::SetCardPresent(bool present)
{
    QMutexLocker hold(&m_lock);
    m_cardPresent = present;
}

bool CMyApp::IsCardPresent()
{
    QMutexLocker hold(&m_lock);
    return m_cardPresent;
}

void CMyApp::SetReader(const QString& reader)
{
    QMutexLocker hold(&m_lock);
    m_qtstrReader = reader;
}

iop::CSmartCard* CMyApp::GetSmartCard()
{
    if (m_card)
        return m_card.get();
    QString reader;
    {
        // The lock covers only the copying of the name, so cardEvent() need not wait while the
        // connection is made or an error box is open.
        QMutexLocker hold(&m_lock);
        reader = m_qtstrReader;
    }
    try {
        m_card = iop::CIOP::Connect(QStringToStdString(reader), false);
    } catch (const scu::Exception& error) {
        // After a failure the caller gets null, and the next call tries to connect again.
        ShowErrMsgBox(QCoreApplication::translate("KSV", "Connect failed.") + AnsiToQString(error.DescriptionA()), mkCritical, nullptr);
        m_card.reset();
    }
    return m_card.get();
}

void CMyApp::ReleaseSmartCard()
{
    // The card's removal may come while a run uses the card in a nested loop
    // (the personalisation's progress): the object goes once the run returns.
    if (m_card) {
        // The move empties m_card at once, so the next GetSmartCard() connects anew even if the
        // old object is still in use. Holding it by shared pointer keeps the lambda copyable.
        std::shared_ptr<iop::CSmartCard> card(std::move(m_card));
        m_cardUsers.Retire([card]() mutable { card.reset(); });
    }
    if (m_mainWindow)
        m_mainWindow->ResetCard();
}

bool CMyApp::IsCardPersonalized() { return m_mainWindow && m_mainWindow->IsCardPersonalized(); }
bool CMyApp::VerifyPin() { return m_mainWindow && m_mainWindow->VerifyPin(); }

void CMyApp::ShowHelp()
{
    if (m_mainWindow)
        m_mainWindow->helpContents();
}

bool CMyApp::HelpKey(QEvent* event)
{
    // The type is tested before the cast, as only a key event may be read as QKeyEvent. False
    // leaves the event to the caller.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
        return false;
    if (CMyApp* app = Instance())
        app->ShowHelp();
    event->accept();
    return true;
}

scu::SecureBytes CMyApp::GetPin()
{
    if (!m_mainWindow)
        return {};
    QString text;
    // A cancelled prompt leaves the text empty, because the window clears it before asking.
    m_mainWindow->getPin(text);
    scu::SecureBytes pin = qtapp::Latin1Secret(text);
    qtapp::Wipe(text);
    return pin;
}

void OnCardMonitorEvent(void* context, int code, unsigned long length, const unsigned char* reader)
{
    if (!context)
        return;
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return;
    // The extra zero byte ends the name, since the length need not include a terminator.
    // fromLatin1() stops at the first zero: four bytes holding ABC and a zero give ABC.
    std::vector<char> name(length + 1, '\0');
    if (reader && length)
        std::copy(reader, reader + length, name.begin());
    QString readerName = QString::fromLatin1(name.data());
    unsigned int consoleCode = ConsoleEventCode(code);
    app->cardEvent(readerName, consoleCode);
    // The window is reached only through the posted event, so its widgets are handled in the
    // thread the application object belongs to. Qt takes ownership of the event, which must
    // therefore be on the heap.
    QCoreApplication::postEvent(app, new CReaderStateEvent(readerName, consoleCode));
}

namespace ksv {

int WinMain(int argc, char** argv)
{
    // Windows gives the same number for the same name, so this matches the message
    // CreateApplication() registers.
    const UINT message = RegisterWindowMessageA(kInstanceMessageName);
    if (!qtapp::ClaimSingleInstance(kInstanceMutex, message))
        return 1;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    SetCommandLineText(arguments.join(' '));

    // Qt gets the program's name only; the console reads its own command line.
    char* qtArguments[] = {argv[0], nullptr};
    // Declared before the application so that it is destroyed after the window.
    CImageCollectionOwner images;
    CMyApp app;
    app.Start(1, qtArguments);

    // Only the address matters: the callback ignores a null context, and unregistering passes the
    // same pointer again.
    static int context = 0;
    QString error;
    bool failed = true;
    try {
        iop::CEventMonitor::Instance().RegisterEvent(OnCardMonitorEvent, &context);
        failed = false;
    } catch (const scu::Exception& failure) {
        error = AnsiToQString(failure.DescriptionA());
    } catch (...) {
        error = QCoreApplication::translate("KSV", "The Microsoft Smart Card Resource Manager is not running.");
    }
    if (failed) {
        // The message box needs the QApplication, which Start() has already created.
        ShowErrMsgBox(error, mkCritical, nullptr);
        return 1;
    }
    app.Exec();
    // Unregistered while the application object still exists, since the callback uses it.
    iop::CEventMonitor::Instance().UnregisterEvent(OnCardMonitorEvent, &context);
    return 0;
}

} // namespace ksv
