/*
 * Writes entries to the Windows event log through a source handle that lives as long as the
 * object. The Report variants and ReportCode end in Write, while ReportFormatW formats its text
 * first and calls the wide API itself. Without a source, both paths return silently, so logging
 * never fails its caller.
 */
#include "p11/EventLog.h"

#include "p11/WideFormat.h"

#include <atomic>

namespace {

// Shared by every CEventLog in the process; atomic, so one thread may set it while others report.
std::atomic<WORD> g_category{0};

} // namespace

CEventLog::CEventLog() : m_source(RegisterEventSourceA(nullptr, kSourceName)) {}

CEventLog::~CEventLog()
{
    if (m_source)
        DeregisterEventSource(m_source);
}

void CEventLog::SetCategory(WORD category) { g_category = category; }

WORD CEventLog::EventType(int severity)
{
    switch (severity) {
    case 0: return EVENTLOG_SUCCESS;
    case 2: return EVENTLOG_WARNING_TYPE;
    case 3: return EVENTLOG_INFORMATION_TYPE;
    case 4: return EVENTLOG_AUDIT_SUCCESS;
    case 5: return EVENTLOG_AUDIT_FAILURE;
    // Severity 1 and unknown values count as errors.
    default: return EVENTLOG_ERROR_TYPE;
    }
}

void CEventLog::Report(int severity, DWORD eventId, const scu::Blob& data) const
{
    Write(severity, eventId, data.data(), static_cast<DWORD>(data.size()));
}

void CEventLog::Report(int severity, DWORD eventId) const { Write(severity, eventId, nullptr, 0); }

void CEventLog::ReportCode(int severity, DWORD eventId, DWORD code) const
{
    // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    const BYTE bytes[4] = {static_cast<BYTE>(code), static_cast<BYTE>(code >> 8),
                           static_cast<BYTE>(code >> 16), static_cast<BYTE>(code >> 24)};
    Write(severity, eventId, bytes, sizeof bytes);
}

void CEventLog::Write(int severity, DWORD eventId, const BYTE* data, DWORD size) const
{
    if (!m_source)
        return;
    LPCSTR strings[] = {kSourceName};
    ReportEventA(m_source, EventType(severity), g_category, eventId, nullptr, 1, size, strings,
                 const_cast<BYTE*>(data));
}

void CEventLog::ReportFormatW(int severity, LPCWSTR format, va_list args) const
{
    if (!m_source)
        return;
    std::u16string text = p11::detail::FormatWide(format, args);
    // Cuts overlong text instead of dropping the entry.
    if (text.size() > kMaxFormattedLength)
        text.resize(kMaxFormattedLength);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(m_source, EventType(severity), g_category, kFormattedEventId, nullptr, 1, 0, strings, nullptr);
}
