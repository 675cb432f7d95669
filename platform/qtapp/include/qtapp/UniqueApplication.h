// The application object of the single-instance Qt programs.
#pragma once

#include "qtapp/StartUpPreload.h"
#include "win/window.h"

#include <QApplication>

#include <memory>

class QSocketNotifier;

// A QApplication that also owns a top-level window of the session, so that the
// instance message a second start broadcasts reaches it. Each message that
// arrives goes to winEventFilter; the toolkit has no use for the ones it declines.
// The font configuration loads while the toolkit starts.
class CUniqueApplication : public QApplication {
    Q_OBJECT
public:
    // instanceMessage: the program's registered instance message.
    CUniqueApplication(int& argc, char** argv, UINT instanceMessage)
        : CUniqueApplication(argc, argv, instanceMessage, std::make_unique<qtapp::StartUpPreload>())
    {
    }
    ~CUniqueApplication() override;

    // The window the instance message activates; not owned, null until set.
    QWidget* mainWindow = nullptr;

    // The instance message with wParam 1 makes the main window the active
    // window and is taken (true); every other message is declined (false).
    virtual bool winEventFilter(MSG* msg);

    // The application's window of the session (null when it could not be made).
    HWND window() const { return m_window; }

private:
    // The preload is made before the application object.
    CUniqueApplication(int& argc, char** argv, UINT instanceMessage, std::unique_ptr<qtapp::StartUpPreload> preload);
    void TakeMessages();

    UINT m_instanceMessage;
    HWND m_window;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<qtapp::StartUpPreload> m_preload;
};

namespace qtapp {

// The single-instance guard: creates the named mutex and keeps it until the
// process ends. When another process holds it, broadcasts the instance message
// with wParam 1 and lParam 0 and returns false: the caller then ends.
bool ClaimSingleInstance(const char* mutexName, UINT instanceMessage);

} // namespace qtapp
