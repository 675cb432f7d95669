// The logging library LOG: one log file per process, time-stamped lines with
// the writing thread, hex dumps, archives past a size cap, and a "notrace"
// switch file in the log folder that silences it.
#pragma once

#include <cstdint>

extern "C" {

// Replaces the log folder and/or the log name with a copy of each non-null argument.
void TraceSetProperties(const char* folder, const char* name);

void TraceInfo(const char* sourceFile, std::int32_t line, const char* text);
void TraceWarn(const char* sourceFile, std::int32_t line, const char* text);
void TraceErr(const char* sourceFile, std::int32_t line, const char* text);
// Logs "INFO <text>" and a hex dump of the data (its low 16 bits of length).
void TraceDump(const char* sourceFile, std::int32_t line, const char* text,
               const unsigned char* data, std::uint32_t length);

void LogInfo(const char* text);
void LogWarn(const char* text);
void LogErr(const char* text);
void LogDump(const char* text, const unsigned char* data, std::uint32_t length);

} // extern "C"
