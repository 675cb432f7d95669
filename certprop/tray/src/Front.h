// The tray program's Qt front end: the application that routes the winmsg
// window's messages, the hidden main window, the notification icon and its
// popup menu, the desktop poll timer, the end of the session and the about box.
#pragma once

#include "win/tray.h"

#include "CertPropUI.h"

#include "qtapp/UniqueApplication.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
namespace qtapp {
class CEndSignalWatch;
}
class QTimer;
class QWidget;

namespace certpropui {

// The program's pictures in the image collection.
void InitImages();
constexpr char kIconImage[] = "vrlCertPropUI.png";       // icon 12018
constexpr HICON kIconResource = 12018;
constexpr UINT kIconId = 32902;
constexpr LPARAM kMouseLeftUp = 0x0202, kMouseRightUp = 0x0205;
constexpr char kAboutImage[] = "vrlCertPropUIAbout.png"; // bitmap 12022

// The about box: picture, version, text 12012, caption 12013, OK.
std::unique_ptr<QDialog> CreateAboutDialog(QWidget* owner);

// The popup: items 12014 to 12017 with texts 12001 to 12004, in items.
std::unique_ptr<QMenu> CreatePopupMenu(QAction* (&items)[4]);

// "v%d.%02d.%04d.%d" of the running program's file version; empty without one.
QString VersionText();

class CCertPropUIApplication : public CUniqueApplication {
    Q_OBJECT
public:
    CCertPropUIApplication(int& argc, char** argv);
    bool winEventFilter(MSG* msg) override;
    CScCertPropUI* core = nullptr;
};

class CQtCertPropUIShell : public CCertPropUIShell {
public:
    explicit CQtCertPropUIShell(CCertPropUIApplication& application);
    ~CQtCertPropUIShell() override;

    void Attach(CScCertPropUI* core) override;
    HWND CreateMainWindow() override;
    void AddIcon() override;
    void RemoveIcon() override;
    void SetMenuStates(bool resumeGrayed, bool stopGrayed) override;
    UINT TrackPopup() override;
    void ShowAbout() override;
    bool StartTimer() override;
    void StopTimer() override;
    int RunLoop() override;
    void PostQuit(int code) override;

    QMenu* Menu() const { return m_menu.get(); }
    QWidget* MainWindow() const { return m_window.get(); }

private:
    void WatchSignals();
    bool NotifyIcon(DWORD action);

    CCertPropUIApplication& m_application;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_items[4] = {};
    bool m_iconShown = false;
    QTimer* m_timer = nullptr;
    std::unique_ptr<qtapp::CEndSignalWatch> m_endSignals;
};

// Runs the program (main's body).
int Main(int argc, char** argv);

} // namespace certpropui
