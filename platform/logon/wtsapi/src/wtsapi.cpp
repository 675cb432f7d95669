// Registered windows and the thread that follows logind: the Lock and Unlock
// signals of the process's session give WTS_SESSION_LOCK and _UNLOCK, its
// Active property going true or false WTS_CONSOLE_CONNECT or _DISCONNECT, its
// State becoming "closing" (or the session's removal) WTS_SESSION_LOGOFF.
#include "win/wtsapi.h"

#include "../../src/logind.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#define WTSAPI_EXPORT __attribute__((visibility("default")))

namespace {

struct Registry {
    std::mutex lock;
    std::vector<HWND> windows;
    std::thread watcher;
    int stop = -1; // eventfd that ends the watcher
};

Registry& Table()
{
    static Registry* table = new Registry; // lives as long as the process
    return *table;
}

DWORD Deliver(DWORD code)
{
    std::vector<HWND> windows;
    {
        auto& table = Table();
        std::lock_guard guard(table.lock);
        windows = table.windows;
    }
    DWORD reached = 0;
    for (HWND window : windows) {
        if (SendNotifyMessageA(window, WM_WTSSESSION_CHANGE, code,
                               static_cast<LPARAM>(win::CurrentSessionId())))
            ++reached;
    }
    return reached;
}

struct Watch {
    std::string path;
    bool closing = false; // logoff delivered once
};

int OnSessionSignal(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* watch = static_cast<Watch*>(data);
    const char* member = sd_bus_message_get_member(message);
    if (!member)
        return 0;
    if (std::strcmp(member, "Lock") == 0)
        Deliver(WTS_SESSION_LOCK);
    else if (std::strcmp(member, "Unlock") == 0)
        Deliver(WTS_SESSION_UNLOCK);
    else if (std::strcmp(member, "SessionRemoved") == 0) {
        const char* id = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(message, "so", &id, &path) >= 0 && path && watch->path == path &&
            !watch->closing) {
            watch->closing = true;
            Deliver(WTS_SESSION_LOGOFF);
        }
    }
    return 0;
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated)
int OnProperties(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto* watch = static_cast<Watch*>(data);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, "org.freedesktop.login1.Session") != 0)
        return 0;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || !name)
            return 0;
        if (std::strcmp(name, "Active") == 0) {
            int active = 0;
            if (sd_bus_message_read(message, "v", "b", &active) < 0)
                return 0;
            Deliver(active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT);
        } else if (std::strcmp(name, "State") == 0) {
            const char* state = nullptr;
            if (sd_bus_message_read(message, "v", "s", &state) < 0)
                return 0;
            if (state && std::strcmp(state, "closing") == 0 && !watch->closing) {
                watch->closing = true;
                Deliver(WTS_SESSION_LOGOFF);
            }
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        sd_bus_message_exit_container(message);
    }
    return 0;
}

// Runs until the stop descriptor is written; returns at once without logind.
void WatchLogind(sd_bus* bus, std::string path, int stop)
{
    Watch watch{std::move(path)};
    const char* login1 = "org.freedesktop.login1";
    bool matched =
        sd_bus_match_signal(bus, nullptr, login1, watch.path.c_str(), "org.freedesktop.login1.Session", "Lock",
                            OnSessionSignal, &watch) >= 0 &&
        sd_bus_match_signal(bus, nullptr, login1, watch.path.c_str(), "org.freedesktop.login1.Session",
                            "Unlock", OnSessionSignal, &watch) >= 0 &&
        sd_bus_match_signal(bus, nullptr, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "SessionRemoved", OnSessionSignal, &watch) >= 0 &&
        sd_bus_match_signal(bus, nullptr, login1, watch.path.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", OnProperties, &watch) >= 0;
    while (matched) {
        int processed = sd_bus_process(bus, nullptr);
        if (processed < 0)
            break;
        if (processed > 0)
            continue;
        uint64_t timeout = 0;
        int wait = -1;
        if (sd_bus_get_timeout(bus, &timeout) >= 0 && timeout != UINT64_MAX)
            wait = 100;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {stop, POLLIN, 0}};
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
    }
    sd_bus_flush_close_unref(bus);
}

// Called with the table locked, on the first registration.
void StartWatcher(Registry& table)
{
    std::string path = win::detail::LogindSessionPath();
    if (path.empty())
        return;
    sd_bus* bus = win::detail::OpenLogindBus();
    if (!bus)
        return;
    table.stop = eventfd(0, EFD_CLOEXEC);
    if (table.stop < 0) {
        sd_bus_flush_close_unref(bus);
        return;
    }
    table.watcher = std::thread(WatchLogind, bus, std::move(path), table.stop);
}

// Ends a watcher taken out of the table; without the table's lock, which the
// watcher takes to deliver.
void StopWatcher(std::thread watcher, int stop)
{
    if (!watcher.joinable())
        return;
    uint64_t one = 1;
    (void)!write(stop, &one, sizeof one);
    watcher.join();
    close(stop);
}

// A window of this process: its handle carries the creator's process id above
// the low 8 bits. Asked of the socket, not of a window table: this library has
// its own copy of the window calls, blind to the program's table.
bool IsOwnWindow(HWND window)
{
    auto value = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(window));
    return IsWindow(window) && (value >> 8) == static_cast<DWORD>(getpid());
}

} // namespace

extern "C" WTSAPI_EXPORT BOOL WTSRegisterSessionNotification(HWND window, DWORD flags)
{
    if (flags != NOTIFY_FOR_THIS_SESSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsOwnWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto& table = Table();
    std::lock_guard guard(table.lock);
    if (std::find(table.windows.begin(), table.windows.end(), window) != table.windows.end())
        return TRUE;
    table.windows.push_back(window);
    if (table.windows.size() == 1)
        StartWatcher(table);
    return TRUE;
}

extern "C" WTSAPI_EXPORT BOOL WTSUnRegisterSessionNotification(HWND window)
{
    auto& table = Table();
    std::thread watcher;
    int stop = -1;
    {
        std::lock_guard guard(table.lock);
        auto it = std::find(table.windows.begin(), table.windows.end(), window);
        if (it == table.windows.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        table.windows.erase(it);
        if (table.windows.empty()) {
            watcher = std::move(table.watcher);
            stop = std::exchange(table.stop, -1);
        }
    }
    StopWatcher(std::move(watcher), stop);
    return TRUE;
}

namespace win {

WTSAPI_EXPORT DWORD NotifySessionChange(DWORD code) { return Deliver(code); }

} // namespace win
