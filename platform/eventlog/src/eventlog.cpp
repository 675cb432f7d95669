/*
 * Turns reported events into single text lines and sends each to syslog and to a log file. A
 * handle is a pointer to a heap object that holds the source's name, created by registration and
 * freed by deregistration. Both report functions convert their strings to narrow text and meet in
 * Report, which checks the arguments, formats the line, passes it to syslog and then appends it,
 * with a time stamp, to the file. Failures are returned as FALSE or null, with the reason in the
 * thread's last error.
 */
#include "eventlog/eventlog.h"

#include "win/errors.h"
#include "win/fd.h"
#include "win/lasterror.h"
#include "win/root.h"
#include "win/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

struct EventSource {
    std::string name;
};

// Null marks an unknown type, and Report uses that as its validity check. The values are compared
// whole, not as flags, so 3 (error and warning together) is unknown.
const char* TypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit-success";
    case EVENTLOG_AUDIT_FAILURE: return "audit-failure";
    default: return nullptr;
    }
}

int SyslogPriority(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
    // Success, information and audit success all end up here.
    default: return LOG_INFO;
    }
}

std::string Quote(const std::string& text)
{
    std::string quoted = "\"";
    // The bytes are read as unsigned, so those of multi-byte UTF-8 characters (0x80 and above) are
    // not taken for control characters and pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for a backslash, the x, two hex digits and the terminating zero, as in
                // \x07.
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
                quoted += escape;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

std::string UtcNow()
{
    // Seconds and milliseconds come from one reading of the clock, so they belong to the same
    // moment.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The type must already be known to TypeName, since its result is appended without a null check,
// and data must hold dataSize bytes.
std::string FormatEvent(const EventSource& source, WORD type, WORD category, DWORD eventId,
                        const std::vector<std::string>& strings, const BYTE* data, DWORD dataSize)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " category=%u id=0x%08X", category, eventId);
    std::string line = "source=";
    line += Quote(source.name);
    line += " type=";
    line += TypeName(type);
    line += numbers;
    line += " strings=[";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i)
            line += ',';
        line += Quote(strings[i]);
    }
    line += "] data=";
    static const char hex[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < dataSize; ++i) {
        // The high half of the byte comes first: 0xAB gives A, then B.
        line += hex[data[i] >> 4];
        line += hex[data[i] & 0xF];
    }
    return line;
}

// Appends one line with a single write, so that lines of concurrent writers
// (threads or processes) never interleave.
bool AppendToLog(const std::string& line)
{
    std::filesystem::path folder = videvov::RootDir() / "eventlog";
    // An error here is not reported by itself: if the folder is missing, opening the file below
    // fails and sets the last error.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    int fd = win::OpenRegularFile((folder / "events.log").string(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        SetLastError(win::Win32FromErrno(errno));
        return false;
    }
    std::string record = line + "\n";
    // A partial write counts as a failure too.
    bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    if (!written)
        SetLastError(win::Win32FromErrno(errno));
    close(fd);
    return written;
}

BOOL Report(HANDLE handle, WORD type, WORD category, DWORD eventId, WORD stringCount,
            DWORD dataSize, const std::vector<std::string>& strings, LPVOID rawData)
{
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The string count differs when Narrow stopped early, so a null array with a count of 2, or a
    // null entry among the strings, is refused before anything is logged.
    if (!TypeName(type) || (dataSize && !rawData) || strings.size() != stringCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& source = *static_cast<const EventSource*>(handle);
    std::string line = FormatEvent(source, type, category, eventId, strings,
                                   static_cast<const BYTE*>(rawData), dataSize);
    // The line is passed as an argument, not as the format, so percent signs in event texts stay
    // plain text. The message goes out before the file is written, so the result tells of the file
    // alone.
    syslog(LOG_USER | SyslogPriority(type), "%s", line.c_str());
    return AppendToLog(UtcNow() + " " + line) ? TRUE : FALSE;
}

// Stops at the first null entry and returns fewer strings than count, which Report then refuses. A
// null array with count 0 is valid and gives an empty list.
template <class Char>
std::vector<std::string> Narrow(WORD count, const Char* const* strings)
{
    std::vector<std::string> narrow;
    for (WORD i = 0; strings && i < count; ++i) {
        if (!strings[i])
            break;
        // The choice is made at compile time because a std::string cannot be built from a wide
        // pointer.
        if constexpr (sizeof(Char) == 1)
            narrow.emplace_back(strings[i]);
        else
            narrow.push_back(win::ToNarrow(strings[i]));
    }
    return narrow;
}

} // namespace

// The caller owns the returned handle and gives it back through DeregisterEventSource.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    if (server && *server) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new EventSource{source};
}

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source)
{
    // Null becomes an empty string, which the narrow function treats the same way: local server,
    // or missing source.
    std::string narrowServer = server ? win::ToNarrow(server) : std::string();
    std::string narrowSource = source ? win::ToNarrow(source) : std::string();
    return RegisterEventSourceA(narrowServer.c_str(), narrowSource.c_str());
}

BOOL DeregisterEventSource(HANDLE source)
{
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle dangles from here on and must not be used for another report.
    delete static_cast<EventSource*>(source);
    return TRUE;
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID /*user*/,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData)
{
    return Report(source, type, category, eventId, stringCount, dataSize,
                  Narrow(stringCount, strings), rawData);
}

BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, PSID /*user*/,
                  WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID rawData)
{
    return Report(source, type, category, eventId, stringCount, dataSize,
                  Narrow(stringCount, strings), rawData);
}
