// Events, thread handles and the waits on them.
//
// Events are unnamed. A wait returns as soon as its objects are signalled;
// a successful wait on an auto-reset event resets it. Every object that a
// stand-in makes waitable derives from win::Waitable, and the handles of
// every module of the process (the program and the libraries it loads) are
// one table, so a program waits on the handles that a loaded library gives it.
#pragma once

#include "win/handle.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A named event is not supported: null with ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 (+ index of the first signalled handle unless waitAll),
// WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that
// cannot be waited on (ERROR_INVALID_PARAMETER for a count of 0 or above 64).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The run time's thread start: the handle is signalled when the thread has
// returned, with its result as the exit code. Closing the handle does not end
// the thread. The stack size and the security are ignored; CREATE_SUSPENDED
// is not supported (0 with ERROR_NOT_SUPPORTED).
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned flags, unsigned* threadId);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not a thread's; STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

namespace win {

// An object a wait can return on. Signalled and Consume run under the
// process's wait lock; a change of state that may signal the object must call
// NotifyWaiters, unless the object is Polled: then waits look at it again at
// least every 100 ms.
class Waitable : public KernelObject {
public:
    virtual bool Signalled() = 0;
    // A wait returned on the object (auto-reset events reset here).
    virtual void Consume() {}
    virtual bool Polled() const { return false; }
};

// Runs a change of state under the wait lock and wakes every wait to look again.
void NotifyWaiters(void (*change)(void*), void* context);

} // namespace win
