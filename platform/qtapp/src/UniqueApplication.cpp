/*
 * Lets a second start of the program bring the first one's window forward. ClaimSingleInstance
 * finds the mutex name taken and broadcasts the instance message; in the running process the
 * notifier on the window's descriptor wakes TakeMessages, and winEventFilter activates mainWindow.
 */
#include "qtapp/UniqueApplication.h"

#include "qtapp/Font.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/named.h"

#include <QSocketNotifier>
#include <QWidget>

CUniqueApplication::CUniqueApplication(int& argc, char** argv, UINT instanceMessage,
                                       std::unique_ptr<qtapp::StartUpPreload> preload)
    : QApplication(argc, argv), m_instanceMessage(instanceMessage), m_window(win::CreateTopLevelWindow()),
      m_preload(std::move(preload))
{
    // Blocks until the preload thread is through its font stage, then lets it go on to the work
    // that needs the application.
    m_preload->ApplicationMade();
    qtapp::UseFormFont(*this);
    if (int fd = win::WindowDescriptor(m_window); fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CUniqueApplication::TakeMessages);
    }
}

CUniqueApplication::~CUniqueApplication()
{
    // Joins the preload thread while the application still exists.
    m_preload.reset();
    delete m_notifier;
    if (m_window)
        DestroyWindow(m_window);
}

bool CUniqueApplication::winEventFilter(MSG* msg)
{
    if (msg->message != m_instanceMessage || msg->wParam != 1)
        return false;
    if (mainWindow)
        mainWindow->activateWindow();
    return true;
}

void CUniqueApplication::TakeMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, m_window, 0, 0, PM_REMOVE))
        winEventFilter(&msg);
}

namespace qtapp {

bool ClaimSingleInstance(const char* mutexName, UINT instanceMessage)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName);
    // CreateMutexA also succeeds for an existing name, and only the last error tells, so no call
    // may come between the two.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        SendNotifyMessageA(HWND_BROADCAST, instanceMessage, 1, 0);
        return false;
    }
    return true; // the handle stays open until the process ends
}

} // namespace qtapp
