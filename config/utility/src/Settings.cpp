/*
 * Builds the warning texts for invalid registry values and turns a provider type number into
 * readable text. Most warnings come from Usual, which joins one common opening to two endings;
 * those with different wording are written out in full. The warnings are namespace-scope objects
 * built at program start, so static initialisers in other source files must not count on them
 * being ready. ProviderTypeText stands apart and uses only its own table.
 */
#include "Settings.h"

namespace settings {

// Usual("CSP, Type") gives "Error: CSP, Type registry key contains invalid value. " plus one
// ending for each case. The space that closes the opening separates the two sentences.
Warning Usual(const char* what)
{
    const QString start = QString("Error: %1 registry key contains invalid value. ").arg(what);
    return {start + "Please check your installation.", start + "Displaying with default installation values."};
}

const Warning kAllow = Usual("RAZ Allow");
const Warning kMinutes = Usual("RAZ Minutes");
const Warning kCertEnabled = Usual("Certificates, Vorlent Certificate Management");
const Warning kFriendlyNameType = Usual("Certificates, Friendly Name Type");
const Warning kHideUI = Usual("Certificates, Hide System Tray Icon");
const Warning kIgnoreInsertions = Usual("Certificates, Ignore Insertions");
const Warning kIgnoreRemovals = Usual("Certificates, Ignore Removals");
const Warning kPurgeAtInsertion = Usual("Certificates, Purge at Insertion");
const Warning kPurgeAtLogoff = Usual("Certificates, Purge at Log off");
const Warning kPurgeAtLogon = Usual("Certificates, Purge at Log on");
const Warning kReplaceExistingCerts = Usual("Certificates, Replace Existing Certs");
const Warning kDebug = Usual("Certificates, Debug Engine");
const Warning kDebugUI = Usual("Certificates, Debug Application");
const Warning kLogFile = Usual("Certificates, Debug Log File");
const Warning kAuditInsertions = Usual("Card Audit, Audit Insertion Events");
const Warning kAuditInsertATR = Usual("Card Audit, Audit Insertion ATR");
const Warning kAuditInsertCardType = Usual("Card Audit, Audit Insertion Card Type");
const Warning kAuditInsertCardSerialNumber = Usual("Card Audit, Audit Insertion Card Serial Number");
const Warning kAuditInsertCardLabel = Usual("Card Audit, Audit Insertion Card Label");
const Warning kAuditRemovals = Usual("Card Audit, Audit Removal Events");
const Warning kAuditEventLogEnabled = Usual("Card Audit, Audit Microsoft Event Log");
const Warning kAuditFileName = Usual("Card Audit, Audit Log File");
const Warning kImagePath = Usual("CSP DLL Path");
const Warning kType = Usual("CSP, Type");
// Both texts are the same here, so the message does not depend on whether the group can be
// written.
const Warning kSigInFile = {
    "Error: CSP, Signature in File registry key contains invalid value. Displaying with default installation values.",
    "Error: CSP, Signature in File registry key contains invalid value. Displaying with default installation values."};
// The writable text asks for a corrected signature instead of announcing a default value.
const Warning kSignature = {
    "Error: CSP, Signature registry key contains invalid value. Please check your installation.",
    "Error: CSP, Signature registry key contains invalid value. Please correct your CSP signature or check your "
    "installation."};
// The two texts name the setting differently ("CSP Event Logging" and "CSP, Event Logging"), which
// a single argument to Usual could not produce.
const Warning kCSPErrorLoggingLevel = {
    "Error: CSP Event Logging registry key contains invalid value. Please check your installation.",
    "Error: CSP, Event Logging registry key contains invalid value. Displaying with default installation values."};
const Warning kHideChangePin = {
    "Error: CSP Change PIN registry key contains invalid value. Please check your installation.",
    "Error: CSP, Change PIN registry key contains invalid value. Displaying with default installation values."};
const Warning kLogLevel = Usual("PKCS#11, Event Logging Level");
const Warning kEventLogEnabled = Usual("PKCS#11, Windows Event Logging");
const Warning kLogFilePath = Usual("PKCS#11, Log FIle Path");
const Warning kPkcs11Dll = Usual("PKCS#11, DLL Path");
const Warning kCredentialUsage = Usual("Gina CredentialUsage");
const Warning kOfflineUnblock = {
    "Error:Gina OfflineUnblock registry key contains invalid value.Please check your installation",
    "Error:Gina OfflineUnblock registry key contains invalid value. Displaying with default installation values."};

// The name for a type sits at index type - 1: type 1 gives "1 - PROV_RSA_FULL" and type 24, the
// last, gives "24 - PROV_RSA_AES".
QString ProviderTypeText(unsigned long type)
{
    // The null entry holds the place of type 19. Without it the names after it would move down by
    // one, and type 20 would no longer give PROV_SPYRUS_LYNKS.
    static const char* const kNames[] = {
        "PROV_RSA_FULL",      "PROV_RSA_SIG",     "PROV_DSS",          "PROV_FORTEZZA",     "PROV_MS_EXCHANGE",
        "PROV_SSL",           "PROV_STT_MER",     "PROV_STT_ACQ",      "PROV_STT_BRND",     "PROV_STT_ROOT",
        "PROV_STT_ISS",       "PROV_RSA_SCHANNEL", "PROV_DSS_DH",      "PROV_EC_ECDSA_SIG", "PROV_EC_ECNRA_SIG",
        "PROV_EC_ECDSA_FULL", "PROV_EC_ECNRA_FULL", "PROV_DH_SCHANNEL", nullptr,             "PROV_SPYRUS_LYNKS",
        "PROV_RNG",           "PROV_INTEL_SEC",   "PROV_REPLACE_OWF",  "PROV_RSA_AES"};
    // The range is tested before the table is read, since type 0 or 25 would index outside it.
    if (type < 1 || type > std::size(kNames) || !kNames[type - 1])
        return {};
    return QString("%1 - %2").arg(type).arg(kNames[type - 1]);
}

} // namespace settings
