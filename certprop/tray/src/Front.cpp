/*
 * Implements the tray program's shell on Qt and the win layer. Main hands CertPropUIMain a
 * factory, so the application object and the shell come into being only when the program will run.
 * Messages travel through winEventFilter to the attached core, while the poll timer, end signals
 * and the session manager call the core directly. The core answers through the shell's methods for
 * icon, menu, dialog and loop. Each of these callers looks up m_application.core at the time of
 * the event, since it is null before Attach and again once the core is destroyed.
 */
#include "Front.h"

#include "certprop/Log.h"

#include "qtapp/EndSignals.h"
#include "qtapp/FileVersionInfo.h"
#include "qtapp/ImageCollection.h"
#include "scu/LocaleInterface.h"
#include "scu/Strings.h"
#include "win/tray.h"
#include "win/traywidgets.h"
#include "win/wtsapi.h"

#include <QAction>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

// Kept outside the namespaces because Q_INIT_RESOURCE declares an external function and does not
// link when used inside one.
static void InitResources() { Q_INIT_RESOURCE(vrlCertPropUI); }

namespace certpropui {
namespace {

constexpr EmbeddedImage kImages[] = {
    {kIconImage, 32, 32, 32, true},
    {kAboutImage, 360, 64, 32, true},
};

constexpr int kTipLength = 63;

// The locale text is read as UTF-8, and a missing one becomes an empty string.
QString Text(unsigned id)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

void InitImages()
{
    // The resources must be registered before the collection is set up from their ":/" path.
    InitResources();
    InitImageCollection(":/vrlCertPropUI", kImages);
}

// Each 32-bit half holds two 16-bit numbers, high word first: 0x00020005 and 0x00010003 give
// "v2.05.0001.3". Without version data the text is empty and the About dialog leaves the line out.
QString VersionText()
{
    CFileVersionInfo info;
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (!info.GetFixedFileInfo(&fixed) || !fixed)
        return {};
    return QString::asprintf("v%d.%02d.%04d.%d", static_cast<int>(fixed->dwFileVersionMS >> 16),
                             static_cast<int>(fixed->dwFileVersionMS & 0xFFFF),
                             static_cast<int>(fixed->dwFileVersionLS >> 16),
                             static_cast<int>(fixed->dwFileVersionLS & 0xFFFF));
}

// The items are in the order Resume, Stop, About, Exit, with texts 12001 to 12004. SetMenuStates
// relies on Resume at index 0 and Stop at index 1. The menu owns the actions, so the pointers in
// items are valid only as long as it lives.
std::unique_ptr<QMenu> CreatePopupMenu(QAction* (&items)[4])
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName("Popup");
    const UINT ids[4] = {IDM_CERTPROPUI_POPUP_RESUME, IDM_CERTPROPUI_POPUP_STOP, IDM_CERTPROPUI_POPUP_ABOUT,
                         IDM_CERTPROPUI_POPUP_EXIT};
    for (int i = 0; i < 4; ++i) {
        items[i] = menu->addAction(Text(12001 + i));
        // The command number travels with the action, and TrackPopup reads it back as the menu
        // entry's id.
        items[i]->setData(ids[i]);
        if (i == 1)
            menu->addSeparator();
    }
    return menu;
}

std::unique_ptr<QDialog> CreateAboutDialog(QWidget* owner)
{
    auto dialog = std::make_unique<QDialog>(owner);
    dialog->setObjectName("AboutDialog");
    dialog->setWindowTitle(Text(12013));
    // The layout and widgets are children of the dialog and are deleted with it.
    auto* layout = new QVBoxLayout(dialog.get());
    auto* picture = new QLabel(dialog.get());
    picture->setObjectName("Picture");
    picture->setPixmap(PixmapFromCollection(kAboutImage));
    layout->addWidget(picture);
    QString version = VersionText();
    if (!version.isEmpty()) {
        auto* versionLabel = new QLabel(version, dialog.get());
        versionLabel->setObjectName("Version");
        layout->addWidget(versionLabel);
    }
    auto* text = new QLabel(Text(12012), dialog.get());
    text->setObjectName("Text");
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(buttons);
    // Sized before it is centred, because the position depends on the final size. On a 1920 by
    // 1080 screen a 400 by 200 dialog goes to (959,539) minus (199,99), that is (760,440).
    dialog->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect desktop = screen->geometry();
        dialog->move(desktop.center() - dialog->rect().center());
    }
    return dialog;
}

CCertPropUIApplication::CCertPropUIApplication(int& argc, char** argv)
    : CUniqueApplication(argc, argv, RegisterWindowMessageA(kActivityMessage))
{
    // Closing the About dialog may close the last visible window, and that must not end the
    // program; PostQuit does.
    setQuitOnLastWindowClosed(false);
}

// Passes on a chosen set of messages and returns true for them; everything else gets false and is
// left to others. The core's own result is dropped.
bool CCertPropUIApplication::winEventFilter(MSG* msg)
{
    if (!core)
        return false;
    switch (msg->message) {
    case WM_SCCERTPROP_COMMAND:
        // The notification area reports a press when the button goes up.
        if (msg->lParam == kMouseLeftUp)
            msg->lParam = WM_LBUTTONDOWN;
        else if (msg->lParam == kMouseRightUp)
            msg->lParam = WM_RBUTTONDOWN;
        break;
    case WM_COMMAND:
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_WTSSESSION_CHANGE:
        break;
    default:
        // The two registered messages have numbers known only at run time, so they are compared
        // here instead of in a case label.
        if (msg->message != core->ActivityMessage() && msg->message != core->TaskbarCreatedMessage())
            return false;
    }
    core->HandleMessage(msg->message, msg->wParam, msg->lParam);
    return true;
}

CQtCertPropUIShell::CQtCertPropUIShell(CCertPropUIApplication& application) : m_application(application)
{
    // Comes first because the icon and the About picture are taken from this collection.
    InitImages();
    // The icon goes through the notification area both tray programs share.
    win::UseSystemTray([](HICON icon) {
        // Only this program's icon handle is known here; any other gets an empty icon.
        return icon == kIconResource ? QIcon(PixmapFromCollection(kIconImage)) : QIcon();
    });
    m_menu = CreatePopupMenu(m_items);
    WatchSignals();
    // The session manager's commit request is the query of the session's end.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application, [this](QSessionManager&) {
        if (CScCertPropUI* core = m_application.core)
            core->HandleMessage(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    });
}

CQtCertPropUIShell::~CQtCertPropUIShell()
{
    // The signal watch calls back into this object, so it goes before the rest.
    m_endSignals.reset();
    if (m_iconShown)
        NotifyIcon(NIM_DELETE);
    // The timer has no parent and is owned here; it is null if polling was never started.
    delete m_timer;
}

// SIGINT, SIGTERM and SIGHUP end the session.
void CQtCertPropUIShell::WatchSignals()
{
    // TRUE marks the session as really ending, which makes the core log the package off and post
    // the quit.
    m_endSignals = std::make_unique<qtapp::CEndSignalWatch>([this](int) {
        if (CScCertPropUI* core = m_application.core)
            core->HandleMessage(WM_ENDSESSION, TRUE, 0);
    });
}

void CQtCertPropUIShell::Attach(CScCertPropUI* core) { m_application.core = core; }

// The widget is not shown here; it stands for the window whose handle the core and the tray icon
// use.
HWND CQtCertPropUIShell::CreateMainWindow()
{
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(kCertPropUIWindowClass);
    m_window->setWindowTitle(Text(12008));
    m_window->setWindowIcon(QIcon(PixmapFromCollection(kIconImage)));
    m_application.mainWindow = m_window.get();
    return m_application.window();
}

// Adding and deleting send the same record, in which the window handle and kIconId identify the
// icon.
bool CQtCertPropUIShell::NotifyIcon(DWORD action)
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = m_application.window();
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_SCCERTPROP_COMMAND;
    data.hIcon = kIconResource;
    const std::string tip = scu::CutAtWord(Text(12005).toStdString(), kTipLength);
    // data starts zeroed and one byte less than the buffer is copied, so the tip is terminated
    // even when cut.
    std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
    return Shell_NotifyIconA(action, &data);
}

void CQtCertPropUIShell::AddIcon()
{
    certprop::CLogScope scope(u"CScCertPropUI::CreateTaskbarIcon");
    if (!NotifyIcon(NIM_ADD)) {
        // Still recorded from before: shown anew.
        NotifyIcon(NIM_DELETE);
        NotifyIcon(NIM_ADD);
    }
    m_iconShown = true;
}

// The flag lets a second call pass without another delete, as when both WM_ENDSESSION and
// WM_DESTROY reach EndPackage.
void CQtCertPropUIShell::RemoveIcon()
{
    certprop::CLogScope scope(u"CScCertPropUI::DestroyTaskbarIcon");
    if (m_iconShown)
        NotifyIcon(NIM_DELETE);
    m_iconShown = false;
}

void CQtCertPropUIShell::SetMenuStates(bool resumeGrayed, bool stopGrayed)
{
    // The core speaks of grayed and Qt of enabled, hence the negation.
    m_items[0]->setEnabled(!resumeGrayed);
    m_items[1]->setEnabled(!stopGrayed);
}

// The QMenu serves as the model: its actions are copied on each call, so the popup shows the
// current enabled states. Separators get id 0, the same value that means no choice.
UINT CQtCertPropUIShell::TrackPopup()
{
    std::vector<win::TrayMenuItem> items;
    for (QAction* action : m_menu->actions())
        items.push_back({action->isSeparator() ? 0u : action->data().toUInt(), action->text(), !action->isEnabled()});
    return win::TrackTrayPopup(items, 0, m_application.window(), kIconId);
}

void CQtCertPropUIShell::ShowAbout()
{
    auto dialog = CreateAboutDialog(m_window.get());
    // Blocks in a nested event loop until the dialog closes, while other messages are still
    // handled.
    dialog->exec();
}

bool CQtCertPropUIShell::StartTimer()
{
    // Created on the first start and reused after a stop.
    if (!m_timer) {
        m_timer = new QTimer;
        m_timer->setInterval(500);
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            if (CScCertPropUI* core = m_application.core)
                core->OnDesktopPollTimer();
        });
    }
    m_timer->start();
    return true;
}

void CQtCertPropUIShell::StopTimer()
{
    if (m_timer)
        m_timer->stop();
}

int CQtCertPropUIShell::RunLoop() { return m_application.exec(); }

void CQtCertPropUIShell::PostQuit(int code)
{
    // An open popup is closed first so that it does not outlast the quit. The exit is queued
    // because QCoreApplication::exit has no effect before the loop runs.
    win::CloseTrayPopup();
    QTimer::singleShot(0, &m_application, [code] { QCoreApplication::exit(code); });
}

int Main(int argc, char** argv)
{
    // Declared outside the factory so that it outlives the shell, which holds a reference to it
    // and is destroyed inside CertPropUIMain.
    std::unique_ptr<CCertPropUIApplication> application;
    int result = CertPropUIMain([&]() -> std::unique_ptr<CCertPropUIShell> {
        application = std::make_unique<CCertPropUIApplication>(argc, argv);
        return std::make_unique<CQtCertPropUIShell>(*application);
    });
    // Runs while the application object, if one was made, still exists, since pixmaps must not
    // outlive it.
    CleanupImageCollection();
    return result;
}

} // namespace certpropui
