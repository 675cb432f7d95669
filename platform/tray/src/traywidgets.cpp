/*
 * Puts tray records on the desktop as QSystemTrayIcon objects and runs tray menus as QMenu popups.
 * Records reach Observe through SetTrayObserver, are queued to the GUI thread, and Change applies
 * them to a map keyed by window and icon id; clicks travel back as the owner's callback message.
 * TrackTrayPopup builds a menu and keeps it in OpenPopup while it runs, which is how
 * CloseTrayPopup reaches it. The application object must exist before UseSystemTray, since it
 * becomes the parent of the CSystemTray.
 */
#include "win/traywidgets.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <map>
#include <utility>

namespace win {
namespace {

constexpr UINT kRightButtonUp = 0x205, kLeftButtonUp = 0x202, kLeftDoubleClick = 0x203;
constexpr char kCommand[] = "trayCommand";

// The desktop's view of the icons; lives on the GUI thread as long as the application.
class CSystemTray : public QObject {
public:
    explicit CSystemTray(std::function<QIcon(HICON)> iconOf)
        : QObject(QCoreApplication::instance()), m_iconOf(std::move(iconOf)),
          m_available(QSystemTrayIcon::isSystemTrayAvailable())
    {
        m_watch.setInterval(2000);
        connect(&m_watch, &QTimer::timeout, this, &CSystemTray::Watch);
        m_watch.start();
    }
    ~CSystemTray() override;

    static CSystemTray* Instance() { return s_instance; }
    static void Install(std::function<QIcon(HICON)> iconOf)
    {
        if (!s_instance)
            s_instance = new CSystemTray(std::move(iconOf));
        // A later call keeps the first instance with its iconOf and only sets the observer again.
        SetTrayObserver(&CSystemTray::Observe);
    }
    bool Shown() const { return m_available; }

private:
    // The record is copied into the queued call because the caller's reference may be gone by
    // then; Qt drops the call if the tray object dies first.
    static void Observe(const TrayRecord& record)
    {
        // Calls may come from any thread: the icons change on the GUI thread.
        if (auto* self = s_instance)
            QMetaObject::invokeMethod(self, [self, record] { self->Change(record); }, Qt::QueuedConnection);
    }

    void Change(const TrayRecord& record)
    {
        const auto key = std::make_pair(record.window, record.id);
        if (record.action == "delete") {
            if (auto it = m_icons.find(key); it != m_icons.end()) {
                delete it->second;
                m_icons.erase(it);
            }
            return;
        }
        // Any action but delete lands here, and operator[] adds a null entry for a new key, so a
        // modify of an icon not in the map creates it.
        QSystemTrayIcon*& icon = m_icons[key];
        if (!icon) {
            icon = new QSystemTrayIcon(this);
            connect(icon, &QSystemTrayIcon::activated, this,
                    [key, callback = record.callback](QSystemTrayIcon::ActivationReason reason) {
                        // A right click on icon 1 with callback 0x800B sends message 0x800B with
                        // wParam 1 and lParam 0x205; other reasons, such as a middle click, map to
                        // 0 and send nothing.
                        UINT mouse = reason == QSystemTrayIcon::Context       ? kRightButtonUp
                                     : reason == QSystemTrayIcon::DoubleClick ? kLeftDoubleClick
                                     : reason == QSystemTrayIcon::Trigger     ? kLeftButtonUp
                                                                              : 0;
                        if (mouse && callback)
                            SendNotifyMessageA(reinterpret_cast<HWND>(key.first), callback, key.second,
                                               static_cast<LPARAM>(mouse));
                    });
        }
        icon->setIcon(m_iconOf ? m_iconOf(record.icon) : QIcon());
        icon->setToolTip(QString::fromUtf8(record.tip.c_str()));
        if (m_available)
            icon->show();
    }

    // The host went away and came back: the shell announces a new taskbar.
    void Watch()
    {
        bool available = QSystemTrayIcon::isSystemTrayAvailable();
        // Only the step from absent to present counts, so one return is announced once.
        bool returned = available && !m_available;
        m_available = available;
        if (!returned)
            return;
        // Programs answer TaskbarCreated by adding their icons again, so the old ones are dropped
        // first.
        for (auto& entry : m_icons)
            delete entry.second;
        m_icons.clear();
        if (UINT message = RegisterWindowMessageA("TaskbarCreated"))
            SendNotifyMessageA(HWND_BROADCAST, message, 0, 0);
    }

    static inline CSystemTray* s_instance = nullptr;
    std::function<QIcon(HICON)> m_iconOf;
    bool m_available;
    QTimer m_watch;
    std::map<std::pair<std::uintptr_t, UINT>, QSystemTrayIcon*> m_icons;
};

CSystemTray::~CSystemTray()
{
    // Stops new records before the instance goes; icons still in the map are children of this
    // object and die with it.
    SetTrayObserver(nullptr);
    s_instance = nullptr;
}

TrayPopupChooser& Chooser()
{
    static auto* chooser = new TrayPopupChooser;
    return *chooser;
}

QPointer<QMenu>& OpenPopup()
{
    static auto* open = new QPointer<QMenu>;
    return *open;
}

} // namespace

void UseSystemTray(std::function<QIcon(HICON)> iconOf) { CSystemTray::Install(std::move(iconOf)); }

bool SystemTrayShown() { return CSystemTray::Instance() && CSystemTray::Instance()->Shown(); }

UINT TrayMenuCommand(const QAction* action)
{
    // An action without the property, such as a separator, reads as 0, so 0 means no command.
    return action ? action->property(kCommand).toUInt() : 0;
}

UINT TrackTrayPopup(const std::vector<TrayMenuItem>& items, UINT defaultId, HWND window, UINT iconId)
{
    QMenu menu;
    for (const auto& item : items) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.text);
        action->setProperty(kCommand, item.id);
        action->setEnabled(!item.grayed);
        if (item.id == defaultId) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu.setDefaultAction(action);
        }
    }
    // Set before the menu shows, so that CloseTrayPopup works from the chooser or from inside
    // exec.
    OpenPopup() = &menu;
    RecordTrayMenu(window, iconId);
    UINT command = 0;
    if (const auto& chooser = Chooser()) {
        // popup returns at once and leaves the chooser an open menu to look at, where exec below
        // waits for the user.
        menu.popup(QCursor::pos());
        UINT chosen = chooser(menu);
        // As a person could: an enabled item of a menu still open.
        if (!OpenPopup().isNull() && menu.isVisible())
            for (QAction* action : menu.actions())
                if (chosen && TrayMenuCommand(action) == chosen && action->isEnabled())
                    command = chosen;
    } else {
        // Null when the menu closes without a choice, also through CloseTrayPopup.
        QAction* chosen = menu.exec(QCursor::pos());
        command = chosen && chosen->isEnabled() ? TrayMenuCommand(chosen) : 0;
    }
    menu.hide();
    OpenPopup() = nullptr;
    return command;
}

void SetTrayPopupChooser(TrayPopupChooser chooser) { Chooser() = std::move(chooser); }

void CloseTrayPopup()
{
    if (QMenu* menu = OpenPopup())
        menu->close();
}

} // namespace win
