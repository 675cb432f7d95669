// The diagnostic tools' log: one file a day, one time-stamped line a report.
//
// A name of at least 4 characters that is not an absolute path lies in the
// running program's folder; the text from the path's last "." on becomes
// "-<year>-<month>-<day>.log" (the day the logger is made; "Vorlent.log" on
// 5 August 2006 is Vorlent-2006-8-5.log). Each Log writes
// "hh:mm:ss:mmm \t<message>\n" in local time; the logger's end writes the
// closing text (30054). A file that cannot be opened makes a silent logger.
//
// The narrow form takes UTF-8 names and byte messages; the wide form takes
// UTF-16 names (opened as UTF-8) and writes each character of its messages as
// one byte, characters above U+00FF as "?".
#pragma once

#include "win/types.h"

#include <cstdio>
#include <mutex>
#include <string>

// The maxSize of the diagnostic tools' logs.
inline constexpr int kDiagLogCap = 0x10000;

class CDiagLog {
public:
    // append: add to the file, else start it empty. maxSize: a stream further
    // on than this many bytes goes back to its start before a line (a stream
    // that appends still writes at the file's end).
    CDiagLog(const char* name, bool append, int maxSize);
    CDiagLog(const WCHAR* name, bool append, int maxSize);
    CDiagLog(const CDiagLog&) = delete;
    CDiagLog& operator=(const CDiagLog&) = delete;
    ~CDiagLog();

    // printf-style; a message that cannot be formatted is replaced by text
    // 30053. Pass report texts as arguments ("%s"), never as the format.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The wide form's conversions: %s a WCHAR text, %c a WCHAR, the integer
    // conversions d i u o x X with h, hh, l, ll and z, and %%.
    void Log(const WCHAR* format, ...);

    // The dated file name, opened or not.
    const std::string& FileName() const { return m_fileName; }
    bool IsOpen() const { return m_stream != nullptr; }

private:
    void Open(const std::string& name, bool append);
    void WriteLine(const std::string& message);

    std::FILE* m_stream = nullptr;
    int m_maxSize;
    bool m_wide;
    std::string m_fileName;
    std::mutex m_lock;
};
