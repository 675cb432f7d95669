// The certificate propagation tray program's headless core: its options, the
// loaded notification package, and the program object that turns window
// messages, menu commands, session changes and the desktop poll into package calls.
#pragma once

#include "win/folders.h"
#include "win/registry.h"
#include "win/types.h"
#include "win/window.h"
#include "win/winlogon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using LRESULT = std::intptr_t;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_SCCERTPROP_COMMAND = WM_USER + 1;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

constexpr UINT IDM_CERTPROPUI_POPUP_RESUME = 12014;
constexpr UINT IDM_CERTPROPUI_POPUP_STOP = 12015;
constexpr UINT IDM_CERTPROPUI_POPUP_ABOUT = 12016;
constexpr UINT IDM_CERTPROPUI_POPUP_EXIT = 12017;
constexpr UINT IDT_DESKTOP_POLL = 12025;

constexpr char kCertPropUIMutex[] = "VORLENT_CERTPROP_UI_MUTEX";
constexpr char kCertPropUIWindowClass[] = "ScCertPropUIWndClass";
constexpr char kActivityMessage[] = "VorlentEvents_DDF342F1-F246-486f-B2BE-04674726E218";
constexpr WPARAM kActivityRefresh = 7;
constexpr WPARAM kActivityQuit = 18;

// The tray program's values of HKLM "SOFTWARE\Vorlent\Videvov\CertProp".
struct CCertPropUIOptions {
    DWORD Enabled = 0;
    DWORD AuditInsertions = 0;
    DWORD AuditRemovals = 0;
    DWORD DebugUI = 0;
    DWORD HideUI = 1;
    std::u16string LogFile; // the program's own log name; empty: none

    // Reads the key; a key that does not open leaves every default.
    static CCertPropUIOptions Read();
    bool DoesWork() const { return Enabled || AuditInsertions || AuditRemovals; }
};

// The program's log name from the expanded LogFile text: "UI" goes before the
// last "." of the file part, or after the text when the file part has none.
// Backslashes count as folder separators and become "/".
std::u16string CertPropUILogName(const std::u16string& expanded);

// A package export: the notification record (always null here), no result.
using PFN_WinlogonNotify = void (*)(PWLX_NOTIFICATION_INFO info);

// The loaded notification package, named by the key's DllName.
class CWinlogonNotificationPackage {
public:
    enum Entry { Lock, Logoff, Logon, Shutdown, StartScreenSaver, StartShell, Startup, StopScreenSaver, Unlock,
                 EntryCount };
    static const char* const kEntryNames[EntryCount];

    // Reads the names and loads the library from the suite's library folder
    // only; without the key nothing is loaded.
    CWinlogonNotificationPackage();
    ~CWinlogonNotificationPackage();
    CWinlogonNotificationPackage(const CWinlogonNotificationPackage&) = delete;
    CWinlogonNotificationPackage& operator=(const CWinlogonNotificationPackage&) = delete;

    void CallLock() { Call(Lock); }
    void CallLogoff() { Call(Logoff); }
    void CallLogon() { Call(Logon); }
    void CallUnlock() { Call(Unlock); }

    const std::optional<std::u16string>& DllName() const { return m_dllName; }
    const std::optional<std::string>& EntryName(Entry entry) const { return m_names[entry]; }
    HMODULE Module() const { return m_module; }
    PFN_WinlogonNotify EntryPoint(Entry entry) const { return m_entries[entry]; }

    // A value of the open key: its size first, then a zeroed buffer of that
    // size and one terminator more. Returns the registry's result, logged.
    static LONG LoadRegistryValueA(HKEY key, const char* name, std::optional<std::string>& value);
    static LONG LoadRegistryValueW(HKEY key, const char16_t* name, std::optional<std::u16string>& value);

private:
    void LoadRegistryOptions();
    void Call(Entry entry);

    std::optional<std::u16string> m_dllName;
    std::optional<std::string> m_names[EntryCount];
    HMODULE m_module = nullptr;
    PFN_WinlogonNotify m_entries[EntryCount] = {};
};

enum class DesktopState { Unknown = 0, ScreenSaverActive = 1, Unlocked = 2, Locked = 3 };
const char* DesktopStateName(DesktopState state);

// A failure of the desktop poll: 1 the screen-saver query, 2 opening the
// desktop, 3 switching to it; error is the last error.
struct DeskTopStatusError {
    int which;
    DWORD error;
};

// Determines the desktop state; throws DeskTopStatusError.
DesktopState GetDesktopState();

class CScCertPropUI;

// What the core asks of the window system: the front end, or a test's fake.
class CCertPropUIShell {
public:
    virtual ~CCertPropUIShell() = default;
    virtual void Attach(CScCertPropUI*) {} // the core that takes the messages
    virtual HWND CreateMainWindow() = 0; // the window that takes the messages
    virtual void AddIcon() = 0;
    virtual void RemoveIcon() = 0;
    virtual void SetMenuStates(bool resumeGrayed, bool stopGrayed) = 0;
    virtual UINT TrackPopup() = 0; // the chosen command, 0 for none
    virtual void ShowAbout() = 0;  // modal
    virtual bool StartTimer() = 0; // the 500 ms desktop poll
    virtual void StopTimer() = 0;
    virtual int RunLoop() = 0;              // until PostQuit; its code
    virtual void PostQuit(int code) = 0;
};

class CScCertPropUI {
public:
    // Looks up the session-notification library "wtsapi32.dll".
    CScCertPropUI(const CCertPropUIOptions& options, CCertPropUIShell& shell);
    ~CScCertPropUI();
    CScCertPropUI(const CScCertPropUI&) = delete;
    CScCertPropUI& operator=(const CScCertPropUI&) = delete;

    int Run();
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMenuCommand();
    void HandleCommand(UINT command);
    void HandleSessionChange(WPARAM code);
    void OnDesktopPollTimer();

    bool ResumeGrayed() const { return m_resumeGrayed; }
    bool StopGrayed() const { return m_stopGrayed; }
    bool HasSessionNotifications() const { return m_register != nullptr; }
    CWinlogonNotificationPackage* Package() const { return m_package.get(); }
    HWND Window() const { return m_window; }
    DesktopState LastDesktopState() const { return m_lastState; }
    UINT TaskbarCreatedMessage() const { return m_taskbarCreated; }
    UINT ActivityMessage() const { return m_activity; }

private:
    void InitializeMenus();
    void ResumeUnlessStopped();
    void StopUnlessStopped();
    void EndPackage();

    const CCertPropUIOptions& m_options;
    CCertPropUIShell& m_shell;
    HMODULE m_wtsapi = nullptr;
    BOOL (*m_register)(HWND, DWORD) = nullptr;
    BOOL (*m_unregister)(HWND) = nullptr;
    std::unique_ptr<CWinlogonNotificationPackage> m_package;
    HWND m_window = nullptr;
    bool m_resumeGrayed = true;
    bool m_stopGrayed = false;
    bool m_timer = false;
    bool m_aboutShowing = false;
    DesktopState m_lastState = DesktopState::Unknown;
    UINT m_taskbarCreated = 0;
    UINT m_activity = 0;
};

// The program entry after the toolkit is up: the mutex, the options, the log
// and the run. shellFactory makes the front end once the program will run.
int CertPropUIMain(const std::function<std::unique_ptr<CCertPropUIShell>()>& shellFactory);
