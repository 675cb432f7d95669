// The Windows event log, as a log file and syslog.
//
// Every reported event becomes one line of RootDir()/eventlog/events.log and
// one syslog message (facility user). The line reads
//   <UTC time> source="<name>" type=<type> category=<n> id=0x<8 hex digits>
//   strings=["<text>",...] data=<hex>
// with the fields separated by single blanks; texts are quoted with \", \\,
// \n, \r, \t and \xNN escapes.
#pragma once

#include "win/types.h"

using HANDLE = void*;
using PSID = void*;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// A source on the local machine (server null or empty); another server fails
// with RPC_S_SERVER_UNAVAILABLE, an empty source with ERROR_INVALID_PARAMETER.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
BOOL DeregisterEventSource(HANDLE source);

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID rawData);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
