// The event-log reporter of the suite's source "Vorlent Videvov Client".
#pragma once

#include "eventlog/eventlog.h"
#include "scu/Strings.h"

#include <cstdarg>

class CEventLog {
public:
    // The process-wide source name.
    static constexpr char kSourceName[] = "Vorlent Videvov Client";

    // Registers the source; when that fails, every report does nothing.
    CEventLog();
    ~CEventLog();

    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // The process-wide category of every later report.
    static void SetCategory(WORD category);

    // The event type of a severity: 0 success, 2 warning, 3 information,
    // 4 audit success, 5 audit failure, any other error.
    static WORD EventType(int severity);

    // One event with the source name as its insertion string and the bytes
    // (or none) as raw data.
    void Report(int severity, DWORD eventId, const scu::Blob& data) const;
    void Report(int severity, DWORD eventId) const;
    // Report with the four bytes of the code, least significant first.
    void ReportCode(int severity, DWORD eventId, DWORD code) const;
    // One event 0x40000003 whose insertion string is the formatted text, cut
    // to kMaxFormattedLength characters (the conversions of the wide Windows
    // functions: %s takes WCHAR text, %hs narrow text), with no raw data.
    void ReportFormatW(int severity, LPCWSTR format, va_list args) const;

    static constexpr DWORD kFormattedEventId = 0x40000003;
    static constexpr std::size_t kMaxFormattedLength = 999;

private:
    void Write(int severity, DWORD eventId, const BYTE* data, DWORD size) const;

    HANDLE m_source = nullptr;
};
