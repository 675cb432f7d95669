// The tray launcher's program: its window of the session, the main dialog, the
// notification icon on the desktop, and the activity mapping.
#pragma once

#include "systray/SysTrayApp.h"

#include "win/handle.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <string>

class QDialog;
class QMessageBox;
class QSocketNotifier;
class QTimer;
class QTreeWidget;
class CActivityWatch;

namespace systray {

inline constexpr const char* kMutexName = "VORLENT_SYSTRAY_MUTEX";
inline constexpr UINT kTrayCallback = 0x800B;
inline constexpr UINT kWmClose = 0x0010, kWmHelp = 0x0053, kWmCommand = 0x0111;

// The exit codes.
enum ReturnCodes : int {
    rcNormal = 0,
    rcAnotherInstance = 2,
    rcNoApplication = 3,
    rcNoCommonControls = 4,
    rcMessageLoop = 5,
    rcNoDialog = 6,
};

struct SysTrayOptions {
    // The file whose version resource gives the title and version texts.
    std::string versionFile;
    // Where the help file and relocated programs are looked for.
    std::filesystem::path programFolder;
};

// A text of the resource library, or the built-in one.
std::string Text(UINT id, const char* builtIn = "");
// The first "%s" of a format replaced by the argument.
std::string FormatText(const std::string& format, const std::string& argument);

class CSysTrayWindow : public QObject, public ITrayHost {
public:
    explicit CSysTrayWindow(SysTrayOptions options);
    ~CSysTrayWindow() override;

    // False when the window or the dialog could not be made.
    bool Created() const { return m_dialog != nullptr && m_app != nullptr; }
    HWND Window() const { return m_window; }
    QDialog* Dialog() const { return m_dialog.get(); }
    QTreeWidget* List() const { return m_list; }
    // Null once the program ends.
    CSysTrayApp* App() const { return m_ended ? nullptr : m_app.get(); }
    const std::string& HelpFile() const { return m_helpFile; }
    const std::string& EventViewer() const { return m_eventViewer; }

    // One message of the window.
    void Handle(const MSG& msg);
    // Ends the program as its quit code does (a termination signal).
    void Quit();
    // The notice last shown (why a menu item could not do its work), or null.
    QMessageBox* Notice() const;

    // ITrayHost
    bool AddIcon(UINT iconId, const std::string& tip) override;
    bool ModifyIcon(UINT iconId, const std::string& tip) override;
    bool DeleteIcon() override;
    UINT TrackPopup(const PopupMenu& menu) override;
    void PostCommand(UINT command) override;
    void StartEventViewer() override;
    void ShowMainWindow() override;
    void OpenHelp() override;
    void HideMainWindow() override;

private:
    void TakeMessages();
    void ReleaseIcon();
    void LookAtActivity();
    void SetVersionTexts();
    void FillList();
    void PublishWindow();
    void End();
    bool Notify(DWORD action, UINT iconId, const std::string& tip);
    void ShowNotice(const std::string& text);

    SysTrayOptions m_options;
    HWND m_window = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    // The icon follows the activity codes at most once a period: the codes
    // of a busy client come faster than a person can see them.
    QTimer* m_iconTimer = nullptr;
    QElapsedTimer m_sinceIcon;
    UINT m_activityMessage = 0, m_taskbarCreated = 0;
    std::unique_ptr<QDialog> m_dialog;
    QTreeWidget* m_list = nullptr;
    std::unique_ptr<CSysTrayApp> m_app;
    bool m_ended = false;
    std::string m_helpFile, m_eventViewer;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
    // The middleware's activity in the mapping, looked at while it shows busy.
    std::unique_ptr<CActivityWatch> m_watch;
    QTimer* m_lookTimer = nullptr;
    std::unique_ptr<QMessageBox> m_notice;
};

// The program: the single instance, the application object, the loop.
int RunSysTray(int argc, char** argv);

} // namespace systray
