/*
 * Drives the notification package from window messages, menu commands and the state of the
 * desktop. CertPropUIMain admits one instance by a named mutex and builds the shell and a
 * CScCertPropUI only if the options leave work to do. Run creates the window and feeds WM_CREATE
 * by hand, which loads the package and calls its logon entry; later messages arrive through
 * HandleMessage. Lock and unlock come from session notifications where wtsapi32.dll offers them,
 * otherwise from a timer that polls GetDesktopState. The two menu flags also record a stop by the
 * user, which session events must respect.
 */
#include "CertPropUI.h"

#include "certprop/Log.h"

#include "win/desktop.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"
#include "win/named.h"
#include "win/wtsapi.h"

const char* DesktopStateName(DesktopState state)
{
    switch (state) {
    case DesktopState::ScreenSaverActive:
        return "Screen Saver Active";
    case DesktopState::Unlocked:
        return "Unlocked";
    case DesktopState::Locked:
        return "Locked";
    case DesktopState::Unknown:
        break;
    }
    return "Unknown";
}

// The screen saver is asked about first, so it wins over a locked desktop. After that, switching
// to "Default" is the probe: success means unlocked, refusal without an error code means locked,
// and any other error is thrown with which set to 3.
DesktopState GetDesktopState()
{
    BOOL running = FALSE;
    if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0))
        throw DeskTopStatusError{1, GetLastError()};
    if (running)
        return DesktopState::ScreenSaverActive;
    HDESK desktop = OpenDesktopW(u"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (!desktop)
        throw DeskTopStatusError{2, GetLastError()};
    // A refused switch may leave the last error untouched, so it is cleared first; otherwise an
    // old code would turn a locked desktop into a thrown error.
    SetLastError(0);
    BOOL switched = SwitchDesktop(desktop);
    // Read before CloseDesktop, which could overwrite it.
    DWORD error = GetLastError();
    CloseDesktop(desktop);
    if (switched)
        return DesktopState::Unlocked;
    if (error == 0)
        return DesktopState::Locked;
    throw DeskTopStatusError{3, error};
}

CScCertPropUI::CScCertPropUI(const CCertPropUIOptions& options, CCertPropUIShell& shell)
    : m_options(options), m_shell(shell)
{
    certprop::CLogScope scope(u"CScCertPropUI::CScCertPropUI");
    // If the library or an export is missing the pointers stay null, and Run takes a null
    // m_register as the sign to poll instead.
    m_wtsapi = LoadLibraryA("wtsapi32.dll");
    if (m_wtsapi) {
        m_register = reinterpret_cast<PFN_WTSRegisterSessionNotification>(
            GetProcAddress(m_wtsapi, "WTSRegisterSessionNotification"));
        m_unregister = reinterpret_cast<PFN_WTSUnRegisterSessionNotification>(
            GetProcAddress(m_wtsapi, "WTSUnRegisterSessionNotification"));
    }
    m_taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    m_activity = RegisterWindowMessageA(kActivityMessage);
    // Attached last, because the shell may compare incoming messages with the two registered
    // numbers as soon as it knows the core.
    m_shell.Attach(this);
}

CScCertPropUI::~CScCertPropUI()
{
    certprop::CLogScope scope(u"CScCertPropUI::~CScCertPropUI");
    // Detached first, so that the shell delivers nothing to an object being torn down.
    m_shell.Attach(nullptr);
    m_package.reset();
    m_register = nullptr;
    m_unregister = nullptr;
    if (m_wtsapi)
        FreeLibrary(m_wtsapi);
}

int CScCertPropUI::Run()
{
    certprop::CLogScope scope(u"CScCertPropUI::Run");
    m_window = m_shell.CreateMainWindow();
    if (!m_window)
        return 0;
    // m_window has to be set by now, since the WM_CREATE branch registers that window for session
    // notifications.
    HandleMessage(WM_CREATE, 0, 0);
    InitializeMenus();
    if (!m_register) {
        m_timer = m_shell.StartTimer();
        if (!m_timer)
            LogTrace(u"CScCertPropUI::Run No timer is available.");
    }
    return m_shell.RunLoop();
}

// The package has just been logged on, so propagation counts as running: Resume is grayed and Stop
// is offered.
void CScCertPropUI::InitializeMenus()
{
    m_resumeGrayed = true;
    m_stopGrayed = false;
    m_shell.SetMenuStates(m_resumeGrayed, m_stopGrayed);
}

// Reached from both WM_DESTROY and WM_ENDSESSION. The reset leaves m_package null, so a second
// pass does not call the logoff entry again.
void CScCertPropUI::EndPackage()
{
    if (!m_options.HideUI)
        m_shell.RemoveIcon();
    if (m_package)
        m_package->CallLogoff();
    m_package.reset();
}

LRESULT CScCertPropUI::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    certprop::CLogScope scope(u"CScCertPropUI::HandleMessage");
    LogTrace(u"CScCertPropUI::HandleMessage uMsg = 0x%08x wParam = 0x%08x lParam = 0x%08x", message,
             static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
    switch (message) {
    case WM_CREATE:
        if (m_register)
            m_register(m_window, NOTIFY_FOR_THIS_SESSION);
        if (!m_options.HideUI)
            m_shell.AddIcon();
        m_package = std::make_unique<CWinlogonNotificationPackage>();
        m_package->CallLogon();
        return 0;
    case WM_DESTROY:
        if (m_timer) {
            m_shell.StopTimer();
            m_timer = false;
        }
        EndPackage();
        if (m_unregister)
            m_unregister(m_window);
        m_shell.PostQuit(0);
        return 0;
    case WM_QUERYENDSESSION:
        // At a logoff the window is also told to close, which leads to the WM_DESTROY branch. The
        // answer 1 agrees to the session's end in either case.
        if (lParam & ENDSESSION_LOGOFF)
            SendNotifyMessageA(m_window, WM_CLOSE, 0, 0);
        return 1;
    case WM_ENDSESSION:
        // A zero wParam means the session is not ending after all, so the package stays loaded.
        if (wParam) {
            EndPackage();
            m_shell.PostQuit(0);
        }
        return 0;
    case WM_COMMAND:
        // About and Exit are ignored when they come as WM_COMMAND; they reach HandleCommand
        // through the popup menu.
        if (wParam == IDM_CERTPROPUI_POPUP_RESUME || wParam == IDM_CERTPROPUI_POPUP_STOP)
            HandleCommand(static_cast<UINT>(wParam));
        return 0;
    case WM_WTSSESSION_CHANGE:
        HandleSessionChange(wParam);
        return 0;
    case WM_SCCERTPROP_COMMAND:
        if (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN)
            return HandleMenuCommand();
        return 0;
    default:
        break;
    }
    // These numbers are registered at run time and so cannot be case labels. TaskbarCreated
    // announces a new taskbar that has lost its icons, and kActivityRefresh comes from a second
    // start of the program; both show the icon anew.
    if (message == m_taskbarCreated || (message == m_activity && wParam == kActivityRefresh)) {
        if (!m_options.HideUI) {
            m_shell.RemoveIcon();
            m_shell.AddIcon();
        }
        return 1;
    }
    if (message == m_activity) {
        if (wParam == kActivityQuit)
            m_shell.PostQuit(0);
        return 0;
    }
    if (message == WM_CLOSE) // the default handling destroys the window
        return HandleMessage(WM_DESTROY, 0, 0);
    return 0;
}

// A popup closed without a choice gives 0, which ends in the default branch and is only logged.
void CScCertPropUI::HandleCommand(UINT command)
{
    switch (command) {
    case IDM_CERTPROPUI_POPUP_RESUME:
        // The user's choice calls the package whatever the flags say; the flags are then set as a
        // pair, always opposite to each other.
        if (m_package)
            m_package->CallUnlock();
        m_resumeGrayed = true;
        m_stopGrayed = false;
        m_shell.SetMenuStates(m_resumeGrayed, m_stopGrayed);
        break;
    case IDM_CERTPROPUI_POPUP_STOP:
        if (m_package)
            m_package->CallLock();
        m_resumeGrayed = false;
        m_stopGrayed = true;
        m_shell.SetMenuStates(m_resumeGrayed, m_stopGrayed);
        break;
    case IDM_CERTPROPUI_POPUP_ABOUT:
        // ShowAbout is modal but messages keep arriving, so a second About could come in while the
        // first is open. The flag drops it.
        if (!m_aboutShowing) {
            m_aboutShowing = true;
            m_shell.ShowAbout();
            m_aboutShowing = false;
        }
        break;
    case IDM_CERTPROPUI_POPUP_EXIT:
        // Exit takes the same path as closing the window, so timer, icon, package and session
        // registration are released in one place.
        SendNotifyMessageA(m_window, WM_DESTROY, 0, 0);
        break;
    default:
        LogTrace(u"Unknown command received bRetVal = 0x%0.8x", command);
        break;
    }
}

LRESULT CScCertPropUI::HandleMenuCommand()
{
    certprop::CLogScope scope(u"CScCertPropUI::HandleMenuCommand");
    HandleCommand(m_shell.TrackPopup());
    return 0;
}

// A grayed Resume means the user has not stopped propagation. After a Stop from the menu,
// unlocking the session must not start it again.
void CScCertPropUI::ResumeUnlessStopped()
{
    if (m_resumeGrayed) {
        if (m_package)
            m_package->CallUnlock();
    } else {
        LogTrace(u"Stopped by user request");
    }
}

// The Stop command has already called the lock entry, so a later session lock does not call it a
// second time.
void CScCertPropUI::StopUnlessStopped()
{
    if (m_stopGrayed) {
        LogTrace(u"Already stopped");
    } else if (m_package) {
        m_package->CallLock();
    }
}

void CScCertPropUI::HandleSessionChange(WPARAM code)
{
    certprop::CLogScope scope(u"CScCertPropUI::HandleSessionChange");
    switch (code) {
    // Connecting to a session counts as unlocking it, and disconnecting as locking it.
    case WTS_CONSOLE_CONNECT:
    case WTS_REMOTE_CONNECT:
    case WTS_SESSION_UNLOCK:
        ResumeUnlessStopped();
        break;
    case WTS_CONSOLE_DISCONNECT:
    case WTS_REMOTE_DISCONNECT:
    case WTS_SESSION_LOCK:
        StopUnlessStopped();
        break;
    case WTS_SESSION_LOGON:
    case WTS_SESSION_LOGOFF:
    case WTS_SESSION_REMOTE_CONTROL:
        LogTrace(u"Session change 0x%08x", static_cast<unsigned>(code));
        break;
    default:
        LogTrace(u"Unrecognized wParam = 0x%0.8x", static_cast<unsigned>(code));
        break;
    }
}

void CScCertPropUI::OnDesktopPollTimer()
{
    // Stays Unknown if the query throws, so a failure is recorded as a state of its own and a
    // repeated one causes no further state change.
    DesktopState state = DesktopState::Unknown;
    try {
        state = GetDesktopState();
    } catch (const DeskTopStatusError& failure) {
        switch (failure.which) {
        case 1:
            LogTrace(u"SystemParametersInfo Last error 0x%08x\n", static_cast<unsigned>(failure.error));
            break;
        case 2:
            LogTrace(u"Error with OpenDesktop: 0x%08X\n", static_cast<unsigned>(failure.error));
            break;
        case 3:
            LogTrace(u"Error with SwitchDesktop: 0x%08X\n", static_cast<unsigned>(failure.error));
            break;
        default:
            LogTrace(u"Unknown Error: 0x%08X\n", static_cast<unsigned>(failure.error));
            break;
        }
    }
    if (state == m_lastState)
        return;
    LogTrace(u"CertPropUI Desktop state change [%hs] -> [%hs]", DesktopStateName(m_lastState),
             DesktopStateName(state));
    DesktopState last = m_lastState;
    m_lastState = state;
    // Only a direct step between Locked and Unlocked calls the package. The first poll, from
    // Unknown to Unlocked, is merely logged, since WM_CREATE has already called logon.
    if (last == DesktopState::Locked && state == DesktopState::Unlocked) {
        LogTrace(u"CertPropUI - UNLOCK");
        ResumeUnlessStopped();
    } else if (last == DesktopState::Unlocked && state == DesktopState::Locked) {
        LogTrace(u"CertPropUI - LOCK");
        StopUnlessStopped();
    }
}

int CertPropUIMain(const std::function<std::unique_ptr<CCertPropUIShell>()>& shellFactory)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kCertPropUIMutex);
    // CreateMutexA also succeeds when the name exists, and only the last error tells the two
    // apart, so it must be read at once. The second instance asks the running one to refresh its
    // icon and leaves with 0.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        SendNotifyMessageA(HWND_BROADCAST, RegisterWindowMessageA(kActivityMessage), kActivityRefresh, 0);
        CloseHandle(mutex);
        return 0;
    }
    int result = 0;
    CCertPropUIOptions options = CCertPropUIOptions::Read();
    if (options.DoesWork()) {
        if (options.DebugUI && !options.LogFile.empty())
            ConfigureLog(options.LogFile.c_str(), FALSE, nullptr);
        {
            // The inner block destroys program before shell, which it refers to, and both before
            // ReleaseLog, because their teardown still writes to the log.
            std::unique_ptr<CCertPropUIShell> shell = shellFactory();
            CScCertPropUI program(options, *shell);
            result = program.Run();
        }
        if (options.DebugUI)
            ReleaseLog();
    }
    // Held until here so that the name stays taken for the whole run.
    if (mutex)
        CloseHandle(mutex);
    return result;
}
