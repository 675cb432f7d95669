// The package's exports, of the logon notification form: one argument, the
// notification record (null: no user token), no result.
#pragma once

#include "win/winlogon.h"

extern "C" {
void SCardStartCertExport(PWLX_NOTIFICATION_INFO info);
void SCardStopCertExport(PWLX_NOTIFICATION_INFO info);
void SCardSuspendCertExport(PWLX_NOTIFICATION_INFO info);
void SCardResumeCertExport(PWLX_NOTIFICATION_INFO info);
}

using PFN_CertPropEntry = void (*)(PWLX_NOTIFICATION_INFO info);
