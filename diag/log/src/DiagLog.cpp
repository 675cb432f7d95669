/*
 * Formats reports and writes them as stamped lines to a dated log file. The constructors settle
 * the name and open the stream once, so a logger that runs past midnight stays in the file of its
 * first day. Both Log forms format while holding m_lock and hand the finished text to WriteLine. A
 * null stream marks a silent logger, so Log and the destructor test it before anything else.
 */
#include "diag/DiagLog.h"

#include "WideFormat.h"

#include "scu/LocaleInterface.h"
#include "win/program.h"
#include "win/fd.h"
#include "win/latin1.h"
#include "win/localtime.h"
#include "win/text.h"

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kFormatFailedText = 30053;
constexpr unsigned kClosingText = 30054;

// An id without a text gives an empty string, so callers need no null test.
std::string Text(unsigned id)
{
    const char* text = scu::CLocaleInterface::GetLocaleStringA(id);
    return text ? text : "";
}

std::string WideText(unsigned id)
{
    const WCHAR* text = scu::CLocaleInterface::GetLocaleStringW(id);
    return text ? win::NarrowLatin1(text) : "";
}

} // namespace

CDiagLog::CDiagLog(const char* name, bool append, int maxSize) : m_maxSize(maxSize), m_wide(false)
{
    Open(name ? name : "", append);
}

CDiagLog::CDiagLog(const WCHAR* name, bool append, int maxSize) : m_maxSize(maxSize), m_wide(true)
{
    Open(name ? win::ToNarrow(name) : "", append);
}

CDiagLog::~CDiagLog()
{
    if (!m_stream)
        return;
    // Written without a stamp or an added line break; a break has to be part of the text itself.
    const std::string closing = m_wide ? WideText(kClosingText) : Text(kClosingText);
    std::fputs(closing.c_str(), m_stream);
    std::fclose(m_stream);
}

void CDiagLog::Open(const std::string& name, bool append)
{
    std::string path = name;
    if (name.size() >= 4 && name[0] != '/') {
        const std::string folder = win::ProgramFolder();
        if (!folder.empty())
            path = (folder.back() == '/' ? folder : folder + '/') + name;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The search covers the whole path, so a dot in a folder's name counts too: "/r/v1.2/report"
    // becomes "/r/v1-2006-8-5.log". A path without a dot stays undated.
    if (std::size_t dot = path.rfind('.'); dot != std::string::npos) {
        char date[64];
        std::snprintf(date, sizeof date, "-%d-%d-%d.log", now.wYear, now.wMonth, now.wDay);
        path = path.substr(0, dot) + date;
    }
    m_fileName = path;
    // The log's folder may be one others write: no FIFO, device or link is taken for it.
    const int fd = win::OpenRegularFile(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    m_stream = fd >= 0 ? fdopen(fd, append ? "a" : "w") : nullptr;
    // Without a stream, nothing else would close the descriptor.
    if (fd >= 0 && !m_stream)
        close(fd);
}

void CDiagLog::WriteLine(const std::string& message)
{
    // Tested before the line is written, so the last line may run past the cap.
    if (std::ftell(m_stream) > m_maxSize)
        std::rewind(m_stream);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::fprintf(m_stream, "%02d:%02d:%02d:%03d \t%s\n", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                 message.c_str());
}

void CDiagLog::Log(const char* format, ...)
{
    if (!m_stream)
        return;
    std::lock_guard guard(m_lock);
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy. "%s %d" with "ab"
    // and 7 measures 4, and the buffer takes 5 for the terminator.
    va_copy(again, args);
    const int needed = format ? std::vsnprintf(nullptr, 0, format, args) : -1;
    std::string message;
    if (needed >= 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        if (std::vsnprintf(buffer.data(), buffer.size(), format, again) >= 0)
            message.assign(buffer.data());
        else
            message = Text(kFormatFailedText);
    } else {
        message = Text(kFormatFailedText);
    }
    va_end(again);
    va_end(args);
    WriteLine(message);
}

void CDiagLog::Log(const WCHAR* format, ...)
{
    if (!m_stream)
        return;
    std::lock_guard guard(m_lock);
    va_list args;
    va_start(args, format);
    std::u16string message;
    const bool formatted = diag::FormatWide(format, args, message);
    va_end(args);
    WriteLine(formatted ? win::NarrowLatin1(message) : WideText(kFormatFailedText));
}
