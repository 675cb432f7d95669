/*
 * Writes trace lines to a debug log, and audit lines to an audit file and the event log. The
 * targets sit in one process-wide Writer, set by ConfigureLog and cleared by ReleaseLog; until
 * they are set, log calls write nothing. The public calls format their text under the Writer's
 * lock and pass finished lines to Append, which adds a file lock against other processes.
 */
#include "certprop/Log.h"

#include "trace/OwnFile.h"

#include "p11/EventLog.h"
#include "p11/WideFormat.h"
#include "win/fd.h"
#include "win/text.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lock guards the other fields and is held while a line is written, so lines from two threads
// don't mix. It isn't recursive: code that runs under it must not call LogTrace or LogAudit.
struct Writer {
    std::mutex lock;
    bool configured = false;
    std::optional<std::u16string> debugLog;
    std::optional<std::u16string> auditFile;
    std::unique_ptr<CEventLog> eventLog;
};

Writer& TheWriter()
{
    static Writer* writer = new Writer; // the monitor thread may still log at exit
    return *writer;
}

std::u16string Format(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = p11::detail::FormatWide(format, args);
    va_end(args);
    return text;
}

struct UtcNow {
    std::tm time{};
    int milliseconds = 0;
};

// Takes the clock once and derives both parts from it, so seconds and milliseconds belong
// together: 1234567 ms since the epoch gives second 1234 and 567 ms.
UtcNow Now()
{
    auto now = std::chrono::system_clock::now();
    auto since = now.time_since_epoch();
    UtcNow result;
    std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    gmtime_r(&seconds, &result.time);
    result.milliseconds = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    return result;
}

// Appends one line; the byte-order mark goes first into an empty file. The file
// lock keeps two processes from both finding the file empty. A host running as
// root may log into a folder others can write, so a final symbolic link is not
// followed and only a regular file of the caller's own is written.
void Append(const std::u16string& file, const std::u16string& line)
{
    std::string path = win::ToNarrow(file);
    int fd = trace::OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return;
    // The size check and the write both happen under this lock. If it can't be had, the line is
    // dropped; close releases it.
    if (flock(fd, LOCK_EX) == 0) {
        struct stat info {};
        std::u16string text;
        if (fstat(fd, &info) == 0 && info.st_size == 0)
            text += u'\xFEFF';
        text += line;
        text += u"\r\n";
        std::string bytes;
        bytes.reserve(text.size() * 2);
        // Each UTF-16 unit is written low byte first, whatever the host's byte order: 'A' becomes
        // 41 00 and the byte-order mark FF FE.
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        win::WriteAll(fd, bytes);
    }
    close(fd);
}

// Consumes args, so a caller that needs them again must pass a copy. With no debug log set it
// returns before formatting anything.
void Trace(LPCWSTR format, va_list args)
{
    auto& writer = TheWriter();
    std::lock_guard guard(writer.lock);
    if (!writer.debugLog || writer.debugLog->empty())
        return;
    UtcNow now = Now();
    std::u16string line = Format(u"%0.4d/%0.2d/%0.2d, %0.2d:%0.2d:%0.2d.%0.3d, pid: 0x%0.8x, tid: 0x%0.8x, ",
                                 now.time.tm_year + 1900, now.time.tm_mon + 1, now.time.tm_mday, now.time.tm_hour,
                                 now.time.tm_min, now.time.tm_sec, now.milliseconds,
                                 static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()));
    line += p11::detail::FormatWide(format, args);
    Append(*writer.debugLog, line);
}

} // namespace

void ConfigureLog(LPCWSTR debugLog, BOOL eventLog, LPCWSTR auditFile)
{
    auto& writer = TheWriter();
    std::lock_guard guard(writer.lock);
    // The first configuration wins; later calls change nothing until ReleaseLog has run.
    if (writer.configured)
        return;
    if (debugLog)
        writer.debugLog = debugLog;
    if (auditFile)
        writer.auditFile = auditFile;
    if (eventLog) {
        CEventLog::SetCategory(7);
        writer.eventLog = std::make_unique<CEventLog>();
    }
    writer.configured = true;
}

// Forgets the targets but keeps the Writer, so a thread that logs afterwards finds no target
// instead of a destroyed object, and ConfigureLog can be used again.
void ReleaseLog()
{
    auto& writer = TheWriter();
    std::lock_guard guard(writer.lock);
    if (!writer.configured)
        return;
    writer.debugLog.reset();
    writer.auditFile.reset();
    writer.eventLog.reset();
    writer.configured = false;
}

void LogTrace(LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    Trace(format, args);
    va_end(args);
}

void LogEnter(LPCWSTR name) { LogTrace(u"Entering %s", name); }

void LogLeave(LPCWSTR name) { LogTrace(u"Leaving %s", name); }

// The file and the event log are independent targets. The file line gets a UTC time stamp in
// front; the event log receives the caller's format and arguments without it.
void LogAudit(LPCWSTR format, ...)
{
    auto& writer = TheWriter();
    std::lock_guard guard(writer.lock);
    va_list args;
    va_start(args, format);
    if (writer.auditFile && !writer.auditFile->empty()) {
        UtcNow now = Now();
        std::u16string line = Format(u"%0.4d-%0.2d-%0.2dT%0.2d:%0.2d:%0.2d.%0.3dZ,", now.time.tm_year + 1900,
                                     now.time.tm_mon + 1, now.time.tm_mday, now.time.tm_hour, now.time.tm_min,
                                     now.time.tm_sec, now.milliseconds);
        // Formatting uses up a va_list, and the event log below still needs args, so the file line
        // works on a copy.
        va_list copy;
        va_copy(copy, args);
        line += p11::detail::FormatWide(format, copy);
        va_end(copy);
        Append(*writer.auditFile, line);
    }
    if (writer.eventLog)
        writer.eventLog->ReportFormatW(4, format, args);
    va_end(args);
}
