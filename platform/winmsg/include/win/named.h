// Named kernel objects of a session: mutexes and file mappings.
//
// A named object exists while any process holds a handle to it, and goes away
// when the last holder closes it or dies, even by a crash. Names are case
// sensitive; "Local\" names the session's namespace (the default), "Global\" the
// namespace shared by all sessions. Mutexes and mappings share the namespace.
#pragma once

#include "win/handle.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Creates the named mutex or opens the existing one; in that case the last
// error is ERROR_ALREADY_EXISTS. Ownership and waits are not supported: the
// mutex only marks that someone holds it.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

// A named mapping backed by shared memory (file must be INVALID_HANDLE_VALUE),
// zero-filled when created; an existing one is opened with ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);

// Maps the whole mapping (offset 0; bytes 0 means all of it).
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

namespace win {

// Whether an object of the name may exist now: false only when no file of it
// is there, told by one look at the file with no lock taken. A caller that
// found no object can ask this on every call to learn cheaply that one was
// made since, and open it only then.
bool NamedObjectMayExist(LPCSTR name);

// A view of the whole mapping (bytes 0) or of its first bytes that does not
// keep the name alive: once every handle of it is closed the name is gone, as
// if the view were not there, while the view keeps the bytes of the object it
// was made from. Unmapped with UnmapViewOfFile. For a process that keeps a
// view of another's mapping without standing in for that process.
LPVOID MapViewWithoutHold(HANDLE mapping, DWORD access, SIZE_T bytes);

} // namespace win
