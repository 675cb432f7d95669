// FormatMessageA and FormatMessageW over the system message table
// (win::SystemMessage). Only FORMAT_MESSAGE_FROM_SYSTEM is a source: a module
// or a string as source gives ERROR_INVALID_PARAMETER. The table's texts have
// no inserts, so arguments are never read. The text ends with the table's line
// break "\n" unless a maximum line width is given (FORMAT_MESSAGE_MAX_WIDTH_MASK
// bits), which drops it. Every language gives the English table.
#pragma once

#include "win/types.h"

#include <cstdarg>

// No text for the code in the table.
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return (static_cast<DWORD>(sub) << 10) | primary; }

// The characters written, without the terminator; 0 on failure with the last
// error ERROR_MR_MID_NOT_FOUND (no text for the code), ERROR_INSUFFICIENT_BUFFER
// or ERROR_INVALID_PARAMETER. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is
// taken as a pointer to a pointer that receives a block of at least size
// characters, freed with LocalFree (or std::free).
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
