// The record a logon notification entry receives.
#pragma once

#include "win/handle.h"
#include "win/types.h"

// The status-message callback of the logon host: (verbose, text).
using PFNMSGECALLBACK = DWORD (*)(BOOL verbose, LPWSTR message);

struct WLX_NOTIFICATION_INFO {
    ULONG Size;
    ULONG Flags;
    LPWSTR UserName;
    LPWSTR Domain;
    LPWSTR WindowStation;
    HANDLE hToken;
    HANDLE hDesktop;
    PFNMSGECALLBACK pStatusCallback;
};
using PWLX_NOTIFICATION_INFO = WLX_NOTIFICATION_INFO*;
