// The registry keys and the warning texts of the settings the utility edits.
#pragma once

#include <QString>

#include <cstdint>

namespace settings {

inline constexpr const char* kRazKey = "SOFTWARE\\Vorlent\\Videvov\\RAZ";
inline constexpr const char* kCertPropKey = "SOFTWARE\\Vorlent\\Videvov\\CertProp";
inline constexpr const char* kNotifyKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\ScCertProp";
inline constexpr const char* kProviderKey =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Vorlent Cryptographic Service Provider";
inline constexpr const char* kCspKey = "SOFTWARE\\Vorlent\\Videvov\\CSP";
inline constexpr const char* kCkKey = "SOFTWARE\\Vorlent\\Videvov\\CK";
inline constexpr const char* kGinaKey = "SOFTWARE\\Vorlent\\Videvov\\GINA";
inline constexpr const char* kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
inline constexpr const char* kCertPropService = "CertPropSvc";
inline constexpr const char* kSuiteGina = "vrlGina.dll";
inline constexpr const char* kSystemGina = "msgina.dll";

// The RAZ key's "Minutes" value of a timeout that is off.
inline constexpr std::uint32_t kNoTimeout = 0x80000000u;

// The two texts of an invalid value's warning: for a group that cannot be
// written, and for one that can (where the utility shows its default).
struct Warning {
    QString notWritable;
    QString writable;
};

// "Error: <what> registry key contains invalid value." and the usual endings.
Warning Usual(const char* what);

extern const Warning kAllow, kMinutes;
extern const Warning kCertEnabled, kFriendlyNameType, kHideUI, kIgnoreInsertions, kIgnoreRemovals,
    kPurgeAtInsertion, kPurgeAtLogoff, kPurgeAtLogon, kReplaceExistingCerts, kDebug, kDebugUI, kLogFile;
extern const Warning kAuditInsertions, kAuditInsertATR, kAuditInsertCardType, kAuditInsertCardSerialNumber,
    kAuditInsertCardLabel, kAuditRemovals, kAuditEventLogEnabled, kAuditFileName;
extern const Warning kImagePath, kType, kSigInFile, kSignature, kCSPErrorLoggingLevel, kHideChangePin;
extern const Warning kLogLevel, kEventLogEnabled, kLogFilePath, kPkcs11Dll;
extern const Warning kCredentialUsage, kOfflineUnblock;

// "<n> - <name>" of a provider type, or an empty text for a type without a name.
QString ProviderTypeText(unsigned long type);

} // namespace settings
