// The package's options: the values under HKLM "SOFTWARE\Vorlent\Videvov\CertProp",
// read once into one process-wide record, with the optional extension library
// and its hooks.
#pragma once

#include "win/folders.h"
#include "win/types.h"

#include <memory>
#include <optional>
#include <string>

// A hook of the extension library: one pointer argument, a 32-bit result.
using CertPropHook = INT (*)(void* argument);

struct CCertPropOptions {
    CCertPropOptions() = default;
    CCertPropOptions(const CCertPropOptions&) = delete;
    CCertPropOptions& operator=(const CCertPropOptions&) = delete;
    // Clears the hooks and unloads the extension library.
    ~CCertPropOptions();

    BYTE Debug = 0;
    BYTE IgnoreInsertions = 0;
    BYTE IgnoreRemovals = 1;
    BYTE PurgeAtLogon = 0;
    BYTE PurgeAtLogoff = 0;
    BYTE ReplaceExistingCerts = 0;
    DWORD SmartCardCSPsLength = 0;  // characters of SmartCardCSPs, its terminators included
    DWORD Flags = 0x40;             // CRYPT_SILENT
    DWORD PurgeAtInsertion = 0;
    std::optional<std::u16string> DefaultCSP;
    std::optional<std::u16string> LogFile;        // environment references expanded
    std::optional<std::u16string> SmartCardCSPs;  // a multi-string: zero after each name and one more
    BYTE AuditInsertions = 0;
    BYTE AuditRemovals = 0;
    BYTE AuditEventLogEnabled = 0;
    BYTE AuditInsertATR = 0;
    BYTE AuditInsertCardLabel = 0;
    BYTE AuditInsertCardType = 0;
    BYTE AuditInsertCardSerialNumber = 0;
    BYTE Notify = 0;  // the system's own certificate propagation package is enabled
    std::optional<std::u16string> AuditFileName;  // environment references expanded
    HMODULE Extension = nullptr;
    CertPropHook CreateFriendlyName = nullptr;
    CertPropHook OnCardInsertion = nullptr;
    CertPropHook OnCardRemoval = nullptr;
    CertPropHook OnPostExport = nullptr;
    CertPropHook OnPostRemove = nullptr;
    CertPropHook OnPreExport = nullptr;
    CertPropHook OnPreRemove = nullptr;
};

// The process-wide record, read from the registry on first use. The extension
// library (Extensions\DllName) is loaded from the suite's library folder only:
// a name with a path loads nothing.
CCertPropOptions* GetCertPropOptions();
// The same record, shared: a holder keeps it (and the extension library) after a release.
std::shared_ptr<CCertPropOptions> SharedCertPropOptions();
// Drops the process's reference; the record goes with its last holder, and the
// next GetCertPropOptions reads the registry again.
void ReleaseCertPropOptions();
