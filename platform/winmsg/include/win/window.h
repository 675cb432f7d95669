// Windows and window messages across the processes of one session.
//
// Every window is top-level and owns a small message endpoint (a datagram
// socket); SendNotifyMessage queues a message there without waiting, and the
// owning process reads it with PeekMessage or GetMessage. Window handles fit in
// 32 bits, so that a handle can travel in a 4-byte shared slot.
#pragma once

#include "win/types.h"

#include <cstdint>

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
using LPMSG = MSG*;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// The message id of a name: the same in every process for the same name
// (without regard to case), from 0xC000 up; 0 on failure.
UINT RegisterWindowMessageA(LPCSTR name);
UINT RegisterWindowMessageW(LPCWSTR name);

// Queues a message for one window, or for every window of the session with
// HWND_BROADCAST, and returns at once. A broadcast does not fail for a window
// that is gone.
BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Whether the handle names a window that exists, in any process of the session.
BOOL IsWindow(HWND window);

BOOL DestroyWindow(HWND window);

// Takes the next queued message of a window of this process (any of them when
// window is null). Messages sent by processes of another user than this
// process's (real uid), root aside, are dropped unseen. The message range filter is not supported: pass 0 and 0.
// PeekMessage returns FALSE when nothing is queued; GetMessage waits.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);

namespace win {

// Creates a top-level window of the calling process; null on failure (last error set).
HWND CreateTopLevelWindow();

// A descriptor that polls readable while a message waits for the window, for
// event loops that watch descriptors; -1 for a window that is not this process's.
int WindowDescriptor(HWND window);

// The session whose windows and named objects a process sees: VIDEVOV_SESSION,
// else 1.
DWORD CurrentSessionId();

} // namespace win
