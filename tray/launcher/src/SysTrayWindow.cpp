/*
 * Runs the launcher as a Qt program around a window that receives messages. The window's
 * descriptor wakes TakeMessages, Handle passes the messages to CSysTrayApp, and the app calls back
 * through the ITrayHost methods for the icon, popup, help and dialog. The window's handle is
 * published in a named mapping, together with a block that LookAtActivity examines while there is
 * activity. RunSysTray admits one instance, builds the window before the event loop starts and
 * takes it down before the mutex is closed.
 */
#include "systray/SysTrayWindow.h"

#include "p11/ActivityBlock.h"
#include "p11/ActivityEvents.h"
#include "help/winhelp.h"
#include "qtapp/EndSignals.h"
#include "qtapp/FileVersionInfo.h"
#include "qtapp/Font.h"
#include "scu/LocaleInterface.h"
#include "scu/ResourceWidgets.h"

#include "win/errors.h"
#include "win/folders.h"
#include "win/lasterror.h"
#include "win/named.h"
#include "win/process.h"
#include "win/traywidgets.h"
#include "win/version.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace systray {
namespace {

// Together with the window this names the icon, so Notify and TrackPopup must use the same number.
constexpr UINT kIconUid = 1;
constexpr UINT kDialogId = 14023, kListId = 14033, kVersionId = 14034, kCopyrightId = 14035,
               kWarningId = 14036, kPictureId = 14037, kBitmapId = 14038;
constexpr const char* kLegalWarning =
    "Warning: this computer program is protected by copyright law and international treaties. "
    "Unauthorized reproduction or distribution of this program, or any portion of it, may result "
    "in severe civil and criminal penalties.";

std::string VersionString(const CFileVersionInfo& info, const char* name)
{
    char buffer[256] = {};
    // The length goes in as the room and is used afterwards as the size of the text. One byte is
    // kept back, so the zeroed buffer stays terminated.
    unsigned length = sizeof buffer - 1;
    if (!info.GetStringValue(name, buffer, length))
        return {};
    return std::string(buffer, strnlen(buffer, length));
}

bool NtFamily()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // When the version cannot be read, the system counts as NT.
    return !GetVersionExA(&version) || version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

QLabel* Label(QDialog* dialog, int id) { return qobject_cast<QLabel*>(scu::DialogItem(dialog, id)); }

// F1 in the main window asks for the help, as WM_HELP does.
class CHelpKey : public QObject {
public:
    CHelpKey(QObject* parent, ITrayHost& host) : QObject(parent), m_host(host) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
            return false;
        m_host.OpenHelp();
        // The key is consumed here and does not reach the dialog.
        return true;
    }

private:
    ITrayHost& m_host;
};

} // namespace

std::string Text(UINT id, const char* builtIn)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    // A text of the resources wins over the built-in one, which must not be null where the
    // resource may be missing.
    return text ? text : builtIn;
}

// Replaces the first %s only and interprets nothing else, so other percent signs in a resource
// text do no harm. "tool%s.hlp" with "DE" gives "toolDE.hlp", and with an empty argument
// "tool.hlp".
std::string FormatText(const std::string& format, const std::string& argument)
{
    std::string out = format;
    if (auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, argument);
    return out;
}

// The order matters: the dialog exists before the app, whose host calls use it, and the window is
// published last, when there is an app to take the codes. The two messages are registered by name,
// which gives each process that registers the same name the same number.
CSysTrayWindow::CSysTrayWindow(SysTrayOptions options)
    : m_options(std::move(options)), m_window(win::CreateTopLevelWindow()),
      m_activityMessage(RegisterWindowMessageA(kActivityMessageName)),
      m_taskbarCreated(RegisterWindowMessageA("TaskbarCreated"))
{
    // An early return leaves the later members empty; RunSysTray then picks the exit code by
    // Dialog() and Created().
    if (!m_window)
        return;
    // Lets Qt's event loop wake when the window has messages, without polling.
    if (int fd = win::WindowDescriptor(m_window); fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CSysTrayWindow::TakeMessages);
    }
    m_iconTimer = new QTimer(this);
    // Each start stands for one delayed release of the icon, made by TakeMessages.
    m_iconTimer->setSingleShot(true);
    connect(m_iconTimer, &QTimer::timeout, this, &CSysTrayWindow::ReleaseIcon);
    m_lookTimer = new QTimer(this);
    m_lookTimer->setInterval(kActivityLookMs);
    connect(m_lookTimer, &QTimer::timeout, this, &CSysTrayWindow::LookAtActivity);

    // The help file in the program's folder, by language; else its plain name there.
    const std::string helpFormat = Text(14010);
    auto help = m_options.programFolder / FormatText(helpFormat, scu::CLocaleInterface::LanguageAbbreviation());
    std::error_code error;
    if (!std::filesystem::exists(help, error))
        help = m_options.programFolder / FormatText(helpFormat, "");
    m_helpFile = help.string();
    char system[1024] = {};
    if (GetSystemDirectoryA(system, sizeof system))
        m_eventViewer = (std::filesystem::path(system) / "eventvwr.exe").string();

    m_dialog = scu::CreateResourceDialog(kDialogId);
    if (!m_dialog)
        return;
    m_dialog->setWindowIcon(QPixmap::fromImage(scu::LoadResourceImage(kFirstIcon)));
    // The filter belongs to this object and is deleted with it.
    m_dialog->installEventFilter(new CHelpKey(this, *this));
    if (auto* ok = qobject_cast<QPushButton*>(scu::DialogItem(m_dialog.get(), 1)))
        connect(ok, &QPushButton::clicked, this, [this] {
            // Goes through the app like any other command, so the button does nothing once the
            // program is ending.
            if (auto* app = App())
                app->OnCommand(1);
        });
    connect(m_dialog.get(), &QDialog::rejected, m_dialog.get(), &QDialog::hide);
    m_list = qobject_cast<QTreeWidget*>(scu::DialogItem(m_dialog.get(), kListId));
    if (auto* picture = Label(m_dialog.get(), kPictureId))
        picture->setPixmap(QPixmap::fromImage(scu::LoadResourceImage(kBitmapId)));

    SetVersionTexts();
    if (m_list) {
        m_list->setHeaderLabels({"Name", "Version", "Path"});
        for (int column = 0; column < 3; ++column)
            m_list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    }
    auto texts = [](UINT id) -> std::optional<std::string> {
        // A missing text is kept apart from an empty one.
        if (const char* text = scu::CLocaleInterface::GetLocaleStringA(id))
            return std::string(text);
        return std::nullopt;
    };
    auto icons = [](UINT id) { return !scu::LoadResourceImage(id).isNull(); };
    m_app = std::make_unique<CSysTrayApp>(*this, texts, icons, ReadAppEntries(m_options.programFolder),
                                          NtFamily());
    FillList();
    m_app->Icon().Show();
    PublishWindow();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        // The difference of the centers is the top left corner: in a free area of 1920 by 1040 at
        // the origin, a dialog of 400 by 300 goes to 959 - 199 = 760 and 519 - 149 = 370.
        m_dialog->move(desktop.center() - m_dialog->rect().center());
    }
}

CSysTrayWindow::~CSysTrayWindow()
{
    m_notice.reset();
    // The help viewer is told that this window needs it no more, which has to happen while the
    // window exists.
    if (m_app && !m_helpFile.empty())
        WinHelpA(m_window, m_helpFile.c_str(), HELP_QUIT, 0);
    // Its icon is removed through DeleteIcon, which names the window, so the app goes before the
    // window.
    m_app.reset();
    // It watches the window's descriptor and must not outlive it.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_window)
        DestroyWindow(m_window);
    // The mapping stays as long as the process: the senders find no window afterwards.
    m_watch.reset();
    // The watch was built over the block in this view and is therefore dropped before the view is
    // unmapped.
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_mapping)
        CloseHandle(m_mapping);
}

void CSysTrayWindow::SetVersionTexts()
{
    QDialog* dialog = m_dialog.get();
    auto set = [dialog](int id, const std::string& text) {
        // A dialog without this label simply goes without the text.
        if (auto* label = Label(dialog, id))
            label->setText(QString::fromUtf8(text.c_str()));
    };
    set(kWarningId, Text(14014, kLegalWarning));
    std::string version = Text(14016);
    CFileVersionInfo info(m_options.versionFile.c_str());
    if (info.IsLoaded()) {
        const std::string description = VersionString(info, "FileDescription");
        dialog->setWindowTitle(QString::fromUtf8(FormatText(Text(14013), description).c_str()));
        version = description + Text(14017, " v") + VersionString(info, "ProductVersion");
        if (const std::string special = VersionString(info, "SpecialBuild"); !special.empty())
            version += " [" + special + "]";
        set(kCopyrightId, VersionString(info, "LegalCopyright"));
    } else {
        version += " - " + Text(14015, "Version information is not available.");
    }
    set(kVersionId, version);
}

void CSysTrayWindow::FillList()
{
    if (!m_list)
        return;
    m_list->clear();
    for (const auto& entry : m_app->Entries()) {
        // Looks for the file again, so the row shows what is on disk now; this may also move the
        // entry's path to the program folder.
        const bool found = entry->Locate(m_options.programFolder);
        std::string version = Text(14011, "No Version Info");
        if (found) {
            CFileVersionInfo info(entry->Path().c_str());
            char buffer[256] = {};
            unsigned length = sizeof buffer - 1;
            // When the file has no version, the text set above stays.
            if (info.GetFileVersion(buffer, length))
                version.assign(buffer, strnlen(buffer, length));
        }
        auto* row = new QTreeWidgetItem(m_list);
        row->setText(0, QString::fromUtf8(entry->DisplayName().c_str()));
        row->setText(1, QString::fromUtf8(version.c_str()));
        // The temporary text lives until the end of this statement, long enough for its pointer to
        // be converted.
        row->setText(2, QString::fromUtf8(found ? entry->Path().c_str() : Text(14012, "Not Found").c_str()));
    }
    // Name and version take their widths; the path fills the rest of the view,
    // shortened in its middle where it is longer.
    for (int column = 0; column < 2; ++column)
        m_list->resizeColumnToContents(column);
    m_list->header()->setStretchLastSection(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
}

void CSysTrayWindow::PublishWindow()
{
    // The mapping has no file behind it and is found by name, the same name as the activity
    // message. If one of that name exists already, it is opened with the size it has, which is why
    // mapping the whole block can fail below.
    m_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ActivityBlock),
                                   kActivityMessageName);
    if (!m_mapping)
        return;
    // The published field is a DWORD, so the handle is cut to 32 bits.
    const auto handle = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(m_window));
    if (auto* block = static_cast<ActivityBlock*>(MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, sizeof(ActivityBlock)))) {
        m_view = block;
        // The block first: a sender that finds the window finds the block read.
        m_watch = std::make_unique<CActivityWatch>(*block);
        std::atomic_ref<DWORD>(block->window).store(handle);
        return;
    }
    // A mapping of 4 bytes left by another: the window only, the senders send every code.
    m_view = MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
    // Only the four bytes of the handle are written, and without a block there is no watch, so
    // LookAtActivity returns at once.
    if (m_view)
        std::memcpy(m_view, &handle, sizeof handle);
}

// A look at the block: on acMiddlewareLook while idle, then every kActivityLookMs until idle.
void CSysTrayWindow::LookAtActivity()
{
    CSysTrayApp* app = App();
    if (!m_watch || !app)
        return;
    const bool busy = m_watch->Look(ActivityNow());
    // The app draws only when the state changes, so repeated busy looks leave the icon alone.
    app->OnSharedActivity(busy);
    if (!busy)
        m_lookTimer->stop();
    else if (!m_lookTimer->isActive())
        m_lookTimer->start();
}

// A period within which a person sees no single change of the icon.
constexpr int kIconPeriodMs = 50;

// Takes all waiting messages under one hold of the icon, so a burst of codes does not redraw it
// for each. The release follows at once if the last one is at least kIconPeriodMs ago, otherwise
// after the rest of that period: 20 ms after the last release the timer is set to 30 ms.
void CSysTrayWindow::TakeMessages()
{
    if (CSysTrayApp* app = App())
        app->HoldIcon();
    MSG msg;
    while (PeekMessageA(&msg, m_window, 0, 0, PM_REMOVE))
        Handle(msg);
    // A release is already due; it will show the changes of this round too, and starting the timer
    // again would keep putting it off.
    if (m_iconTimer->isActive())
        return;
    if (!m_sinceIcon.isValid() || m_sinceIcon.elapsed() >= kIconPeriodMs)
        ReleaseIcon();
    else
        m_iconTimer->start(static_cast<int>(kIconPeriodMs - m_sinceIcon.elapsed()));
}

void CSysTrayWindow::ReleaseIcon()
{
    if (CSysTrayApp* app = App())
        app->ReleaseIcon();
    // The period counts from the end of the drawing, whether the release came at once or by the
    // timer.
    m_sinceIcon.start();
}

// Passes one message on, and ends the program when the app's answer says so. A tray callback has
// the mouse message in lParam, and a command has its id in the low word of wParam.
void CSysTrayWindow::Handle(const MSG& msg)
{
    CSysTrayApp* app = App();
    if (!app)
        return;
    bool ends = false;
    // Registration gives 0 when it fails; the test for it keeps an ordinary message 0 from being
    // taken for a code. The look code is handled apart because it changes no counter.
    if (msg.message == m_activityMessage && m_activityMessage && msg.wParam == acMiddlewareLook) {
        // While busy the timer looks: a look between two would see too short a time.
        if (!m_lookTimer->isActive())
            LookAtActivity();
    } else if (msg.message == m_activityMessage && m_activityMessage) {
        ends = app->OnActivity(msg.wParam);
        // The watch forgets its reading along with the counters, and no further look comes until a
        // sender asks for one.
        if (msg.wParam == acAlertExitAll && m_watch) {
            m_watch->Reset();
            m_lookTimer->stop();
        }
    }
    else if (msg.message == m_taskbarCreated && m_taskbarCreated)
        app->OnTaskbarCreated();
    else if (msg.message == kTrayCallback)
        app->OnTrayCallback(static_cast<UINT>(msg.lParam), msg.wParam);
    else if (msg.message == kWmCommand)
        ends = app->OnCommand(static_cast<UINT>(msg.wParam & 0xFFFF));
    else if (msg.message == kWmHelp)
        OpenHelp();
    else if (msg.message == kWmClose)
        HideMainWindow();
    if (ends)
        End();
}

void CSysTrayWindow::End()
{
    // Several ways lead here, such as Quit after a quit code; only the first one acts.
    if (m_ended)
        return;
    m_ended = true;
    // A popup still open returns nothing; the objects go only after the loop.
    win::CloseTrayPopup();
    // Queued, the exit runs from the event loop and not inside the current handler. A request made
    // before the loop runs is also kept until it starts, where a direct call would be lost.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(rcNormal); },
                              Qt::QueuedConnection);
}

// Serves adding, changing and deleting alike. The icon id travels as the icon handle, and the
// function given to UseSystemTray in RunSysTray turns it back into a picture.
bool CSysTrayWindow::Notify(DWORD action, UINT iconId, const std::string& tip)
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kIconUid;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = static_cast<HICON>(iconId);
    // The structure starts zeroed and the last byte is left out, so a long tip is cut but stays
    // terminated.
    std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
    return Shell_NotifyIconA(action, &data);
}

bool CSysTrayWindow::AddIcon(UINT iconId, const std::string& tip)
{
    // Adding fails while an icon with the same window and number is still there.
    if (Notify(NIM_ADD, iconId, tip))
        return true;
    // Still recorded from before (a refresh): shown anew.
    Notify(NIM_DELETE, iconId, tip);
    return Notify(NIM_ADD, iconId, tip);
}

bool CSysTrayWindow::ModifyIcon(UINT iconId, const std::string& tip) { return Notify(NIM_MODIFY, iconId, tip); }

// Deleting goes by window and number, so the icon and the tip can be empty.
bool CSysTrayWindow::DeleteIcon() { return Notify(NIM_DELETE, 0, {}); }

UINT CSysTrayWindow::TrackPopup(const PopupMenu& menu)
{
    std::vector<win::TrayMenuItem> items;
    for (const auto& item : menu.items)
        items.push_back({item.id, QString::fromUtf8(item.text.c_str()), item.grayed});
    return win::TrackTrayPopup(items, menu.defaultId, m_window, kIconUid);
}

// The command takes the form of the message that Handle gives to OnCommand, so a menu choice and a
// command sent to the window are treated alike.
void CSysTrayWindow::PostCommand(UINT command) { SendNotifyMessageA(m_window, kWmCommand, command, 0); }

void CSysTrayWindow::StartEventViewer()
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is given by its full path and without a command line, so no search path is used.
    if (!CreateProcessA(m_eventViewer.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        ShowNotice("The event viewer cannot be started: " + m_eventViewer + " is not installed on this computer.");
}

void CSysTrayWindow::ShowNotice(const std::string& text)
{
    // Not modal: the icon and the activity codes go on meanwhile.
    if (!m_notice)
        m_notice = std::make_unique<QMessageBox>(QMessageBox::Information, m_dialog->windowTitle(), QString(),
                                                 QMessageBox::Ok);
    // One box serves for all notices: a new text replaces the one still showing.
    m_notice->setText(QString::fromUtf8(text.c_str()));
    m_notice->show();
    m_notice->raise();
    m_notice->activateWindow();
}

QMessageBox* CSysTrayWindow::Notice() const { return m_notice.get(); }

void CSysTrayWindow::Quit()
{
    // The app hides the icon and stops taking input first. Called directly, it does not go through
    // Handle, so the loop has to be ended here; this also works when there is no app.
    if (CSysTrayApp* app = App())
        app->OnActivity(kCodeQuit);
    End();
}

void CSysTrayWindow::ShowMainWindow()
{
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void CSysTrayWindow::OpenHelp()
{
    if (!WinHelpA(m_window, m_helpFile.c_str(), HELP_CONTEXT, 1))
        ShowNotice("The help cannot be shown: the help file " + m_helpFile +
                   " or the help viewer (Qt Assistant) is not installed on this computer.");
}

// Hiding the last window does not end the program, as RunSysTray switches that off.
void CSysTrayWindow::HideMainWindow() { m_dialog->hide(); }

int RunSysTray(int argc, char** argv)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
    // The last error has to be read straight after the creation, before another call replaces it.
    // If the mutex cannot be created at all, the program runs as if it were the first.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        // The running instance answers the refresh code by adding its icon anew, which helps when
        // the icon was lost.
        if (UINT message = RegisterWindowMessageA(kActivityMessageName))
            SendNotifyMessageA(HWND_BROADCAST, message, kCodeRefresh, 0);
        CloseHandle(mutex);
        return rcAnotherInstance;
    }
    int code = rcNormal;
    {
        // The inner block destroys the window and the application before the mutex is closed, so a
        // new instance is not admitted while this one's icon is still there.
        QApplication application(argc, argv);
        qtapp::UseFormFont(application);
        // The launcher usually has no window open, and closing the dialog or a notice must not end
        // it.
        QApplication::setQuitOnLastWindowClosed(false);
        // SIGTERM, SIGINT and SIGHUP end the program as the quit code does;
        // one that comes before the loop runs is taken when it starts.
        std::unique_ptr<CSysTrayWindow> window;
        // Declared after the window it refers to, so it is destroyed first. A signal during
        // construction finds no window and is passed over.
        qtapp::CEndSignalWatch terminations([&window](int) {
            if (window)
                window->Quit();
        });
        // Has to be set before the window is built, since its constructor already shows the icon.
        win::UseSystemTray([](HICON icon) {
            return QIcon(QPixmap::fromImage(scu::LoadResourceImage(static_cast<unsigned>(icon))));
        });
        SysTrayOptions options;
        char self[4096] = {};
        DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
        // A length equal to the buffer means a path cut short, which is not used.
        if (length > 0 && length < sizeof self)
            options.versionFile.assign(self, length);
        options.programFolder = ProgramFolder();
        try {
            window = std::make_unique<CSysTrayWindow>(options);
        } catch (const std::exception&) {
            code = rcNoApplication;
        }
        // The loop is entered only with both the dialog and the window there; otherwise the code
        // tells which one is missing.
        if (window && !window->Dialog())
            code = rcNoDialog;
        else if (window && !window->Created())
            code = rcNoApplication;
        if (window && code == rcNormal)
            code = application.exec();
    }
    if (mutex)
        CloseHandle(mutex);
    return code;
}

} // namespace systray
