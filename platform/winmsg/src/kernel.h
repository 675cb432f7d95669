// The process's one table of kernel objects and the lock and condition that
// waits on them share. It lives in a shared library of its own, so that the
// stand-ins loaded at run time as libraries see the handles of the program
// that loaded them, and it theirs.
#pragma once

#include "win/handle.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace win::kernel {

void Insert(HANDLE handle, KernelObject* object);
KernelObject* Find(HANDLE handle);
// Removes the handle's object from the table; null for an unknown handle.
std::unique_ptr<KernelObject> Take(HANDLE handle);

// Held while a wait tests its objects and while a waitable object changes state.
std::mutex& WaitLock();
// Notified, under WaitLock, whenever a waitable object may have become signalled.
std::condition_variable& StateChanged();

} // namespace win::kernel
