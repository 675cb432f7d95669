// The package's four exports and its load and unload.
#include "certprop/Entries.h"

#include "certprop/Log.h"
#include "certprop/ScCertProp.h"
#include "scu/Exception.h"

#include <cstdint>
#include <exception>

namespace {

// Keeps the low 32 bits of the handle, which is what the %0.8x in the trace lines takes:
// 0x100000010 is logged as 0x00000010.
DWORD TokenNumber(HANDLE token) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(token)); }

// Failures stay inside: no entry reports one to its host.
template <class F>
void Guarded(F&& work)
{
    try {
        work();
    } catch (const scu::Exception&) {
    } catch (const std::exception&) {
    }
}

// Serves both stop and suspend: waits for the monitor to end but keeps the object, so that a later
// resume or start can use it again. Without an object only the two scope lines are logged.
void StopExisting(LPCWSTR name)
{
    certprop::CLogScope scope(name);
    Guarded([] {
        if (CScCertProp* object = TheScCertProp())
            object->Stop(true);
    });
}

} // namespace

extern "C" void SCardStartCertExport(PWLX_NOTIFICATION_INFO info)
{
    Guarded([info] {
        const CCertPropOptions* options = GetCertPropOptions();
        // Must precede the scope below, whose "Entering" line needs a configured writer. The debug
        // file is named only when Debug is nonzero.
        ConfigureLog(options->Debug && options->LogFile ? options->LogFile->c_str() : nullptr,
                     options->AuditEventLogEnabled,
                     options->AuditFileName ? options->AuditFileName->c_str() : nullptr);
        certprop::CLogScope scope(u"SCardStartCertExport");
        HANDLE token = info ? info->hToken : nullptr;
        // A reference to the process-wide pointer, so the assignments below are what the other
        // exports see.
        CScCertProp*& object = TheScCertProp();
        if (object) {
            LogTrace(u"Using existing CScCertProp instance with new impersonation token 0x%0.8x...",
                     TokenNumber(token));
            // A start without a record passes null here, replacing the earlier token.
            object->SetUserToken(token);
        } else if (info) {
            LogTrace(u"Creating CScCertProp instance with impersonation token 0x%0.8x...", TokenNumber(token));
            // If the constructor throws, the pointer stays null and the next start tries again.
            object = new CScCertProp(token);
        } else {
            LogTrace(u"Creating CScCertProp instance with no impersonation token...");
            object = new CScCertProp();
        }
        object->Start();
    });
}

extern "C" void SCardStopCertExport(PWLX_NOTIFICATION_INFO) { StopExisting(u"SCardStopCertExport"); }

extern "C" void SCardSuspendCertExport(PWLX_NOTIFICATION_INFO) { StopExisting(u"SCardSuspendCertExport"); }

extern "C" void SCardResumeCertExport(PWLX_NOTIFICATION_INFO)
{
    certprop::CLogScope scope(u"SCardResumeCertExport");
    Guarded([] {
        if (CScCertProp* object = TheScCertProp())
            object->Start();
    });
}

namespace {

// In place of the library entry point: the unload stops the monitor without
// waiting and destroys the object.
__attribute__((destructor)) void Unload()
{
    Guarded([] {
        CScCertProp*& object = TheScCertProp();
        if (object) {
            object->Stop(false);
            delete object;
            object = nullptr;
        }
    });
    // Last, because stopping and destroying the monitor still write log lines.
    ReleaseLog();
}

} // namespace
