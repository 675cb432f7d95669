// The log writer of the certificate propagation package and its tray program:
// a debug log, an audit file and audit events in the event log.
//
// Both files are UTF-16LE with a byte-order mark at their start; every line
// ends in CR LF. Formats are those of the wide Windows functions (%s takes
// WCHAR text, %S and %hs narrow text). A file that cannot be opened loses the
// line; the event-log report is made all the same.
#pragma once

#include "win/types.h"

// Once per process: later calls change nothing. A null or empty name writes no
// such file; with eventLog the audit lines also go to the event log (category 7).
void ConfigureLog(LPCWSTR debugLog, BOOL eventLog, LPCWSTR auditFile);
// Forgets the configuration; nothing when the writer was not configured.
void ReleaseLog();

// One debug line: "YYYY/MM/DD, hh:mm:ss.mmm, pid: 0x%08x, tid: 0x%08x, " (UTC) and the text.
void LogTrace(LPCWSTR format, ...);
void LogEnter(LPCWSTR name);  // "Entering <name>"
void LogLeave(LPCWSTR name);  // "Leaving <name>"

// One audit line: "YYYY-MM-DDThh:mm:ss.mmmZ," (UTC) and the text; with the
// event-log flag also one audit-success event with the text.
void LogAudit(LPCWSTR format, ...);

namespace certprop {

// "Entering <name>" now and "Leaving <name>" when the scope ends.
class CLogScope {
public:
    explicit CLogScope(LPCWSTR name) : m_name(name) { LogEnter(m_name); }
    ~CLogScope() { LogLeave(m_name); }
    CLogScope(const CLogScope&) = delete;
    CLogScope& operator=(const CLogScope&) = delete;

private:
    LPCWSTR m_name;
};

} // namespace certprop
