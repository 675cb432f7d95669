/*
 * Keeps the session's tray icons in text files shared by several processes. A change in
 * Shell_NotifyIconA takes the exclusive lock, reads "icons", edits the list, writes it back whole,
 * appends the record to "changes" and, with the lock released, calls the observer. Readers parse
 * the same line format under a shared lock. PressTrayIcon goes the other way: it looks up an icon
 * and sends its callback message to the window. Apart from the files, the only lasting state is
 * this process's observer pointer.
 */
#include "win/tray.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The session's folder: "icons" holds the icons shown now (one line each, in
// the order they were added), "changes" the latest changes, and "changes.1" the
// ones before them; "lock" orders the writers of all processes. Keyed by the
// real user and the session: each user's session has its own icons.
std::filesystem::path SessionDir()
{
    const std::string session = "session-" + std::to_string(win::CurrentSessionId());
    try {
        return videvov::UserDir("tray") / session;
    } catch (const std::filesystem::filesystem_error&) {
        return videvov::RootDir() / "tray" / std::to_string(::getuid()) / session; // fails at its first use
    }
}

// A full "changes" file is moved to "changes.1" (replacing it), so the files
// stay bounded and a change costs the same however many came before.
constexpr off_t kChangesLimit = 256 * 1024;

// A record is one line, so a line feed in a tip must not reach the file as it is. '%' is escaped
// too, or Unescape would take it for the start of an escape: "50%" becomes "50%25".
std::string Escape(const std::string& text)
{
    std::string out;
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test;
    // unsigned char keeps UTF-8 text unescaped.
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
        // Two characters must follow the '%': in "%0A", 0 + 2 < 3 holds. A '%' nearer the end is
        // kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Format(const win::TrayRecord& r)
{
    std::ostringstream line;
    // Gives lines such as "add 1f 1 1024 5 Ready", with only the window in hex. ReadFile relies on
    // this order and these bases, so both must change together.
    line << r.action << ' ' << std::hex << r.window << std::dec << ' ' << r.id << ' ' << r.callback
         << ' ' << r.icon << ' ' << Escape(r.tip) << '\n';
    return line.str();
}

std::vector<win::TrayRecord> ReadFile(const std::filesystem::path& file)
{
    std::vector<win::TrayRecord> records;
    // A file that yields no contents reads as an empty list, so a new session needs no setup.
    std::istringstream in(win::ReadRegularFile(file).value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        win::TrayRecord r;
        if (!(fields >> r.action >> std::hex >> r.window >> std::dec >> r.id >> r.callback >> r.icon))
            continue;
        std::string tip;
        // Takes just the one separating space and then the rest of the line, so leading and inner
        // spaces of the tip survive; >> would stop at the first one.
        if (fields.get() == ' ')
            std::getline(fields, tip);
        r.tip = Unescape(tip);
        records.push_back(std::move(r));
    }
    return records;
}

// Holds the session's lock (shared for readers, exclusive for writers), so
// that no reader sees a change half made and writers never mix their lines.
class SessionLock {
public:
    SessionLock(const std::filesystem::path& dir, int operation)
    {
        // The error is not looked at: without the folder the open below fails, and the object then
        // tests false.
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        fd_ = win::OpenRegularFile((dir / "lock").string(), O_RDWR | O_CREAT, 0600);
        if (fd_ >= 0)
            flock(fd_, operation);
    }
    ~SessionLock()
    {
        // Closing the descriptor also drops the flock lock, so the lock lasts as long as the
        // object.
        if (fd_ >= 0)
            close(fd_);
    }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Appends a change (the caller holds the exclusive lock).
bool AppendChange(const std::filesystem::path& dir, const win::TrayRecord& r)
{
    auto file = dir / "changes";
    int fd = win::OpenRegularFile(file.string(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    // The size is tested before the append, so the file may pass 262144 bytes by part of a line;
    // the next change then moves it away.
    if (fstat(fd, &st) == 0 && st.st_size >= kChangesLimit) {
        close(fd);
        std::error_code error;
        std::filesystem::rename(file, dir / "changes.1", error);
        // The old descriptor would have followed the renamed file, so the name is opened anew. If
        // the rename failed, this is the full file again and the change is still recorded.
        fd = win::OpenRegularFile(file.string(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
    }
    bool ok = win::WriteAll(fd, Format(r));
    close(fd);
    return ok;
}

// Replaces the icons shown now (the caller holds the exclusive lock).
bool WriteShown(const std::filesystem::path& dir, const std::vector<win::TrayRecord>& shown)
{
    std::string text;
    for (const auto& r : shown)
        text += Format(r);
    // Written beside the real file and renamed over it, so a failed write leaves the former
    // "icons" in place.
    auto next = dir / "icons.new";
    int fd = win::OpenRegularFile(next.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = win::WriteAll(fd, text);
    close(fd);
    std::error_code error;
    if (ok)
        std::filesystem::rename(next, dir / "icons", error);
    return ok && !error;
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
    auto dir = SessionDir();
    win::TrayRecord record;
    {
        SessionLock lock(dir, LOCK_EX);
        if (!lock)
            return FALSE;
        auto shown = ReadFile(dir / "icons");
        auto it = std::find_if(shown.begin(), shown.end(), [&](const win::TrayRecord& r) {
            return r.window == window && r.id == data->uID;
        });
        // Refuses when both sides agree: adding (true) an icon that exists (true), or changing one
        // (false) that does not (false). Beyond this line a modify or delete has a valid iterator.
        if ((message == NIM_ADD) == (it != shown.end()))
            return FALSE;
        // Starts from the stored icon, so a modify without NIF_TIP keeps the old tip, and a delete
        // record carries the last callback, icon and tip.
        if (it != shown.end())
            record = *it;
        record.window = window;
        record.id = data->uID;
        if (message == NIM_DELETE) {
            record.action = "delete";
            shown.erase(it);
        } else {
            record.action = message == NIM_ADD ? "add" : "modify";
            if (data->uFlags & NIF_MESSAGE)
                record.callback = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON)
                record.icon = data->hIcon;
            // The tip may fill the array without a terminator; strnlen then stops at 63.
            if (data->uFlags & NIF_TIP)
                record.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip - 1));
            if (it != shown.end())
                *it = record;
            else
                shown.push_back(record);
        }
        if (!WriteShown(dir, shown) || !AppendChange(dir, record))
            return FALSE;
    }
    // The lock must be gone by now: an observer calling ShownTrayIcons opens "lock" again, and
    // flock would make it wait for this same thread. One load serves both the test and the call.
    if (auto observer = g_observer.load())
        observer(record);
    return TRUE;
}

namespace win {

std::vector<TrayRecord> ReadTrayRecords()
{
    auto dir = SessionDir();
    SessionLock lock(dir, LOCK_SH);
    // The moved file holds the older changes, so it comes first.
    auto records = ReadFile(dir / "changes.1");
    auto latest = ReadFile(dir / "changes");
    records.insert(records.end(), std::make_move_iterator(latest.begin()),
                   std::make_move_iterator(latest.end()));
    return records;
}

std::vector<TrayRecord> ShownTrayIcons()
{
    auto dir = SessionDir();
    SessionLock lock(dir, LOCK_SH);
    return ReadFile(dir / "icons");
}

bool RecordTrayMenu(HWND window, UINT id)
{
    auto dir = SessionDir();
    SessionLock lock(dir, LOCK_EX);
    if (!lock)
        return false;
    auto icon = Find(ReadFile(dir / "icons"), reinterpret_cast<std::uintptr_t>(window), id);
    if (!icon)
        return false;
    // Only this copy becomes "menu": "icons" stays as it was and the observer is not called.
    icon->action = "menu";
    return AppendChange(dir, *icon);
}

void SetTrayObserver(TrayObserver observer) { g_observer = observer; }

bool PressTrayIcon(UINT mouseMessage, HWND window, UINT id)
{
    // The lock is released again before the message is sent, so it is not held while the window
    // handles it.
    auto shown = ShownTrayIcons();
    std::optional<TrayRecord> icon;
    if (window)
        icon = Find(shown, reinterpret_cast<std::uintptr_t>(window), id);
    else if (!shown.empty())
        icon = shown.front();
    // An icon added without NIF_MESSAGE has callback 0, so there is no message to send.
    if (!icon || !icon->callback)
        return false;
    return SendNotifyMessageA(reinterpret_cast<HWND>(icon->window), icon->callback, icon->id,
                              static_cast<LPARAM>(mouseMessage));
}

} // namespace win
