// Private-profile (INI) files: sections in square brackets holding key=value lines.
//
// See platform/profile/README.md for the syntax these calls read and write.
#pragma once

#include "win/types.h"

// The value of key in section of file, or default when the file, the section
// or the key is missing (last error ERROR_FILE_NOT_FOUND for a missing file).
// Sections and keys are matched without regard to case, blanks around names
// and values do not count. A null key lists the section's key names instead,
// each ended by a zero, with one more zero after the last. The text is cut
// to fit buffer: a value to size - 1 characters (the result is then size - 1),
// a list at the buffer's end (the result is then size - 2). Returns the
// number of characters written without the final zero.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR file);

// Writes key=value into section of file, creating the file, the section (at
// the file's end) or the key (at its section's end) when missing and
// replacing the value where it stands; every other line stays as it was. A
// null key deletes the section with its keys, a null value the key. FALSE with
// the last error when the file cannot be written (a missing folder, a
// read-only file).
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
