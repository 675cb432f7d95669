#include "win/tray.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::filesystem::path RecordFile()
{
    return videvov::RootDir() / "tray" / ("session-" + std::to_string(win::CurrentSessionId())) /
           "icons";
}

// Tips travel percent-escaped, so a record stays one line.
std::string Escape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '%' || c < 0x20 || c == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Appends one record under an exclusive lock, so that writers of several
// processes never mix their lines.
bool Append(const win::TrayRecord& r)
{
    auto file = RecordFile();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::ostringstream line;
    line << r.action << ' ' << std::hex << r.window << std::dec << ' ' << r.id << ' ' << r.callback
         << ' ' << r.icon << ' ' << Escape(r.tip) << '\n';
    auto text = line.str();
    flock(fd, LOCK_EX);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

std::atomic<win::TrayObserver> g_observer{nullptr};

std::optional<win::TrayRecord> Find(const std::vector<win::TrayRecord>& shown, std::uintptr_t window,
                                    UINT id)
{
    for (const auto& r : shown)
        if (r.window == window && r.id == id)
            return r;
    return std::nullopt;
}

} // namespace

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    if (!data || data->cbSize != sizeof(NOTIFYICONDATAA) || message > NIM_DELETE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto window = reinterpret_cast<std::uintptr_t>(data->hWnd);
    auto current = Find(win::ShownTrayIcons(), window, data->uID);
    if ((message == NIM_ADD) == current.has_value())
        return FALSE;
    win::TrayRecord record = current.value_or(win::TrayRecord{});
    record.window = window;
    record.id = data->uID;
    if (message == NIM_DELETE) {
        record.action = "delete";
    } else {
        record.action = message == NIM_ADD ? "add" : "modify";
        if (data->uFlags & NIF_MESSAGE)
            record.callback = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON)
            record.icon = data->hIcon;
        if (data->uFlags & NIF_TIP)
            record.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip - 1));
    }
    if (!Append(record))
        return FALSE;
    if (auto observer = g_observer.load())
        observer(record);
    return TRUE;
}

namespace win {

std::vector<TrayRecord> ReadTrayRecords()
{
    std::vector<TrayRecord> records;
    std::ifstream in(RecordFile());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TrayRecord r;
        if (!(fields >> r.action >> std::hex >> r.window >> std::dec >> r.id >> r.callback >> r.icon))
            continue;
        std::string tip;
        if (fields.get() == ' ')
            std::getline(fields, tip);
        r.tip = Unescape(tip);
        records.push_back(std::move(r));
    }
    return records;
}

std::vector<TrayRecord> ShownTrayIcons()
{
    std::vector<TrayRecord> shown;
    for (auto& r : ReadTrayRecords()) {
        auto it = std::find_if(shown.begin(), shown.end(),
                               [&](const TrayRecord& s) { return s.window == r.window && s.id == r.id; });
        if (r.action == "menu")
            continue;
        if (r.action == "delete") {
            if (it != shown.end())
                shown.erase(it);
        } else if (it != shown.end()) {
            *it = r;
        } else {
            shown.push_back(r);
        }
    }
    return shown;
}

bool RecordTrayMenu(HWND window, UINT id)
{
    auto icon = Find(ShownTrayIcons(), reinterpret_cast<std::uintptr_t>(window), id);
    if (!icon)
        return false;
    icon->action = "menu";
    return Append(*icon);
}

void SetTrayObserver(TrayObserver observer) { g_observer = observer; }

bool PressTrayIcon(UINT mouseMessage, HWND window, UINT id)
{
    auto shown = ShownTrayIcons();
    std::optional<TrayRecord> icon;
    if (window)
        icon = Find(shown, reinterpret_cast<std::uintptr_t>(window), id);
    else if (!shown.empty())
        icon = shown.front();
    if (!icon || !icon->callback)
        return false;
    return SendNotifyMessageA(reinterpret_cast<HWND>(icon->window), icon->callback, icon->id,
                              static_cast<LPARAM>(mouseMessage));
}

} // namespace win
