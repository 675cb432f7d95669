// Loading the settings into the window: every key in the reading order, with
// the utility's defaults and warnings for what is missing or invalid.
#include "ImpldlgMain.h"

#include "RegistryKey.h"

#include "scu/Exception.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

using namespace settings;

namespace {
// Fills the widgets from the registry and works out whether the window starts out modified.
// LoadSettings passes one modified flag through the group loaders; they open their keys for
// reading only, take the m_canWrite flags to decide what is enabled, and share LoadIndex, LoadBox
// and ReadText. A value that fails its test goes through Warn, and the flag, once set, is not
// cleared again, so SetModified gets the sum of all groups at the end. A group whose key does not
// open gets defaults and loses its tab page.
constexpr int kDefaultMinutes = 15;
} // namespace

void ImpldlgMain::Warn(const Warning& warning, bool writable, bool& modified)
{
    // The text depends on whether the user can act on it. Only a writable key marks the window
    // modified, because only then can Apply store the replacement value.
    QMessageBox::warning(this, tr("Registry Error"), tr(qPrintable(writable ? warning.writable : warning.notWritable)));
    if (writable)
        modified = true;
}

void ImpldlgMain::RemovePage(QWidget* page)
{
    // The index is negative when the page is already gone, as when LoadProvider and LoadCsp both
    // remove pgeCSP. Removing a tab does not delete its widget, so the controls on it can still be
    // set and read.
    if (int index = tabMain->indexOf(page); index >= 0)
        tabMain->removeTab(index);
}

QString ImpldlgMain::ReadText(const RegistryKey& key, const char* name)
{
    // Keeps a failed read apart from a stored empty text. Callers that accept an empty text test
    // isNull(), those that need content test isEmpty() and so catch both.
    try {
        return QString::fromUtf8(scu::Stringize(ReadBinaryValue(key.Handle(), name)));
    } catch (const scu::Exception&) {
        return {};
    }
}

void ImpldlgMain::LoadIndex(const RegistryKey& key, const char* name, QComboBox* combo, int fallback,
                            const Warning& warning, bool writable, bool& modified)
{
    auto value = key.ReadNumber(name);
    // Comparing as DWORD keeps huge values from turning negative and slipping through. With three
    // items, 2 is selected, while 3 or a missing value warns and selects the fallback.
    if (value && *value < static_cast<DWORD>(combo->count())) {
        combo->setCurrentIndex(static_cast<int>(*value));
    } else {
        Warn(warning, writable, modified);
        combo->setCurrentIndex(fallback);
    }
}

void ImpldlgMain::LoadBox(const RegistryKey& key, const char* name, QCheckBox* box, const Warning& warning,
                          bool writable, bool& modified)
{
    auto value = key.ReadNumber(name);
    // A missing value is an empty optional, which differs from both 0 and 1, so it warns as a
    // stored 2 would, and the box ends unchecked.
    if (value != 0u && value != 1u)
        Warn(warning, writable, modified);
    box->setChecked(value == 1u);
}

void ImpldlgMain::LoadSettings()
{
    bool modified = false;
    const QString os = GetOsName();
    const bool nt5OrVista = os == "2K" || os == "XP" || os == "2K3" || os == "VISTA";
    LoadRaz(modified);
    // Has to run before LoadCertProp, which looks at chkCertMS to decide whether
    // cmbCertIgnoreInserts is locked.
    LoadWindowsCertProp(os);
    LoadCertProp(modified);
    LoadProvider(nt5OrVista, modified);
    LoadCsp(modified);
    LoadCk(modified);
    // Both conditions must hold: on any other system the event log levels stay disabled even if
    // the key can be written.
    cmbCSPEventLog->setEnabled(nt5OrVista && m_canWriteCsp);
    cmbPKCS11EventLogLevel->setEnabled(nt5OrVista && m_canWriteCk);
    // Cleared after chkCertMS has been filled, so that loading it does not count as a change for
    // ApplyWindowsCertProp.
    m_winCertPropChanged = false;
    LoadGina(modified);
    // Comes last so that the outcome of the load decides the state, whatever the widgets'
    // reactions did on the way.
    SetModified(modified);
}

void ImpldlgMain::LoadRaz(bool& modified)
{
    const bool writable = m_canWriteCam;
    RegistryKey key(kRazKey, KEY_QUERY_VALUE);
    // A key that does not open raises no warning and does not mark the window modified; the
    // widgets just get their defaults.
    if (!key) {
        chkCAM->setChecked(true);
        chkCAMTimeout->setChecked(true);
        chkCAMTimeout->setEnabled(writable);
        spnCAMMinutes->setEnabled(writable);
        spnCAMMinutes->setValue(kDefaultMinutes);
        frmeCAMMain->hide();
        RemovePage(pgeCAM);
        return;
    }
    auto allow = key.ReadNumber("Allow");
    if (allow == 0u) {
        chkCAM->setChecked(false);
        chkCAMTimeout->setEnabled(false);
        spnCAMMinutes->setEnabled(false);
    } else if (allow == 1u) {
        // The spin box is left to the Minutes step below, which sets its enabled state in each of
        // its branches.
        chkCAM->setChecked(true);
        chkCAMTimeout->setEnabled(writable);
    } else {
        Warn(kAllow, writable, modified);
        chkCAM->setChecked(true);
        chkCAMTimeout->setEnabled(writable);
        spnCAMMinutes->setEnabled(writable);
    }
    auto minutes = key.ReadNumber("Minutes");
    // Anything below kNoTimeout is a real timeout. With Allow 0 and Minutes 30 the box still shows
    // 30 but stays disabled, since chkCAM is unchecked.
    if (minutes && *minutes < kNoTimeout) {
        chkCAMTimeout->setChecked(true);
        spnCAMMinutes->setValue(static_cast<int>(*minutes));
        spnCAMMinutes->setEnabled(writable && chkCAM->isChecked());
    } else if (minutes == kNoTimeout) {
        chkCAMTimeout->setChecked(false);
        spnCAMMinutes->setEnabled(false);
    } else {
        // Reached for a missing value or one above kNoTimeout. This branch sets chkCAM as well, so
        // it has the last word over what the Allow step chose.
        Warn(kMinutes, writable, modified);
        chkCAM->setChecked(true);
        chkCAMTimeout->setChecked(true);
        chkCAMTimeout->setEnabled(writable);
        spnCAMMinutes->setEnabled(writable);
        spnCAMMinutes->setValue(kDefaultMinutes);
    }
}

void ImpldlgMain::LoadWindowsCertProp(const QString& os)
{
    if (os == "2K" || os == "XP" || os == "2K3") {
        RegistryKey notify(kNotifyKey, KEY_QUERY_VALUE);
        // Only a stored 1 checks the box; any other or missing value unchecks it without a
        // warning.
        chkCertMS->setChecked(notify.ReadNumber("Enabled") == 1u);
    } else if (os == "VISTA") {
        // Starts as false so that a query that fails without setting it leaves the box unchecked.
        bool on = false;
        if (!GetServiceState(kCertPropService, &on))
            QMessageBox::critical(this, tr("Microsoft Certificate Management"),
                                  tr("Error: Unable to find the status of Microsoft Certificate Propagation Service."));
        chkCertMS->setChecked(on);
    } else {
        // Unchecking matters although the box is hidden, because LoadCertProp still reads it.
        chkCertMS->setChecked(false);
        chkCertMS->hide(); // the layout moves chkCertVRL to the top of its frame
    }
}

void ImpldlgMain::LoadCertProp(bool& modified)
{
    const bool writable = m_canWriteCertProp;
    RegistryKey key(kCertPropKey, KEY_QUERY_VALUE);
    if (!key) {
        // These are the same indexes that the LoadIndex calls below pass as fallbacks; change both
        // together.
        const std::pair<QComboBox*, int> defaults[] = {
            {cmbCertFriendlyName, 0}, {cmbCertSysTray, 0},     {cmbCertIgnoreInserts, 0}, {cmbCertIgnoreRemovals, 1},
            {cmbCertPurgeInsert, 1},  {cmbCertPurgeLogOff, 1}, {cmbCertPurgeLogOn, 1},    {cmbCertReplaceCert, 1},
            {cmbCertDebugEngine, 0},  {cmbCertDebugApp, 0}};
        for (auto [combo, index] : defaults)
            combo->setCurrentIndex(index);
        txtCertDebugLogFile->clear();
        RemovePage(pgeCert);
        RemovePage(pgeCard);
        return;
    }

    auto enabled = key.ReadNumber("Enabled");
    if (enabled != 0u && enabled != 1u)
        Warn(kCertEnabled, writable, modified);
    // Unlike LoadBox, this treats a bad value as on: 0 unchecks the box, while 1, 7 or a missing
    // value checks it, the last two after a warning.
    chkCertVRL->setChecked(enabled != 0u);
    frmeCertVRL->setEnabled(enabled != 0u && writable);

    LoadIndex(key, "FriendlyNameType", cmbCertFriendlyName, 0, kFriendlyNameType, writable, modified);
    LoadIndex(key, "HideUI", cmbCertSysTray, 0, kHideUI, writable, modified);
    LoadIndex(key, "IgnoreInsertions", cmbCertIgnoreInserts, 0, kIgnoreInsertions, writable, modified);
    // When both certificate boxes are checked, the choice is forced to index 1 and locked. A
    // loaded index of 0 contradicts that, so it warns, which on a writable key also marks the
    // window modified so that Apply stores the 1.
    if (chkCertMS->isChecked() && chkCertVRL->isChecked()) {
        if (cmbCertIgnoreInserts->currentIndex() == 0)
            Warn(kIgnoreInsertions, writable, modified);
        cmbCertIgnoreInserts->setCurrentIndex(1);
        cmbCertIgnoreInserts->setEnabled(false);
    }
    LoadIndex(key, "IgnoreRemovals", cmbCertIgnoreRemovals, 1, kIgnoreRemovals, writable, modified);
    LoadIndex(key, "PurgeAtInsertion", cmbCertPurgeInsert, 1, kPurgeAtInsertion, writable, modified);
    LoadIndex(key, "PurgeAtLogoff", cmbCertPurgeLogOff, 1, kPurgeAtLogoff, writable, modified);
    LoadIndex(key, "PurgeAtLogon", cmbCertPurgeLogOn, 1, kPurgeAtLogon, writable, modified);
    LoadIndex(key, "ReplaceExistingCerts", cmbCertReplaceCert, 1, kReplaceExistingCerts, writable, modified);
    LoadIndex(key, "Debug", cmbCertDebugEngine, 0, kDebug, writable, modified);
    LoadIndex(key, "DebugUI", cmbCertDebugApp, 0, kDebugUI, writable, modified);

    QString logFile = ReadText(key, "LogFile");
    // An empty path is valid here; only a failed read warns, and the null text then clears the
    // field.
    if (logFile.isNull())
        Warn(kLogFile, writable, modified);
    txtCertDebugLogFile->setPlainText(logFile);

    LoadBox(key, "AuditInsertions", chkAuditInsert, kAuditInsertions, writable, modified);
    // Disabling the frame also disables the detail boxes inside it, but they are loaded all the
    // same, and Apply writes them back.
    frmeAuditInsert->setEnabled(writable && chkAuditInsert->isChecked());
    LoadBox(key, "AuditInsertATR", chkAuditATR, kAuditInsertATR, writable, modified);
    LoadBox(key, "AuditInsertCardType", chkAuditType, kAuditInsertCardType, writable, modified);
    LoadBox(key, "AuditInsertCardSerialNumber", chkAuditSerial, kAuditInsertCardSerialNumber, writable, modified);
    LoadBox(key, "AuditInsertCardLabel", chkAuditLabel, kAuditInsertCardLabel, writable, modified);
    LoadBox(key, "AuditRemovals", chkAuditRemoval, kAuditRemovals, writable, modified);
    LoadBox(key, "AuditEventLogEnabled", chkAuditMSEvent, kAuditEventLogEnabled, writable, modified);

    QString auditFile = ReadText(key, "AuditFileName");
    if (auditFile.isNull())
        Warn(kAuditFileName, writable, modified);
    txtAuditLogFile->setPlainText(auditFile);

    // The file serves both kinds of audit, so either box is enough to enable its widgets.
    EnableAuditFileWidgets(writable && (chkAuditInsert->isChecked() || chkAuditRemoval->isChecked()));
}

void ImpldlgMain::LoadProvider(bool nt5OrVista, bool& modified)
{
    const bool writable = m_canWriteCsp;
    RegistryKey key(kProviderKey, KEY_QUERY_VALUE);
    if (!key) {
        if (writable)
            modified = true;
        // With no key to read, the system decides: the signature counts as held in the file on the
        // four systems behind nt5OrVista and not elsewhere.
        chkCSPSigInFile->setChecked(nt5OrVista);
        txtCSPDLL->clear();
        lblCSPCspType->clear();
        txtCSPSigHex->clear();
        RemovePage(pgeCSP);
        return;
    }

    QString imagePath = ReadText(key, "Image Path");
    // An empty path is as useless as a missing one, so both warn.
    if (imagePath.isEmpty())
        Warn(kImagePath, writable, modified);
    txtCSPDLL->setPlainText(imagePath);

    auto type = key.ReadNumber("Type");
    // A missing type and one for which ProviderTypeText gives an empty text end in the same
    // warning.
    QString typeText = type ? ProviderTypeText(*type) : QString();
    if (typeText.isEmpty())
        Warn(kType, writable, modified);
    lblCSPCspType->setText(typeText);

    auto inFile = key.ReadNumber("SigInFile");
    if (inFile == 0u || inFile == 1u) {
        // Reversed on purpose, as in ApplySettings: 0 means that the signature is in the file and
        // checks the box.
        chkCSPSigInFile->setChecked(inFile == 0u);
    } else if (nt5OrVista) {
        // A missing or invalid value warns only on the systems behind nt5OrVista; elsewhere the
        // box is unchecked silently. If the key is not writable, the box keeps the state it had.
        Warn(kSigInFile, writable, modified);
        if (writable)
            chkCSPSigInFile->setChecked(true);
    } else if (writable) {
        chkCSPSigInFile->setChecked(false);
    }

    const bool showSignature = !chkCSPSigInFile->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{lblCSPSigHex, cmdCSPSigHexBrowse, txtCSPSigHex})
        widget->setEnabled(showSignature && writable);
    // With the signature in the file there is nothing to read from the registry, and m_signature
    // stays as it was.
    if (!showSignature)
        return;
    std::string shown;
    try {
        // The raw bytes are kept in m_signature because Apply writes those back; the hex text in
        // the window is only for display.
        m_signature = ReadBinaryValue(key.Handle(), "Signature");
        shown = scu::Stringize(m_signature);
    } catch (const scu::Exception&) {
    }
    // Covers a read that threw as well as an empty value, the same two cases in which
    // SignatureCheckPasses refuses an Apply.
    if (shown.empty()) {
        Warn(kSignature, writable, modified);
        txtCSPSigHex->clear();
    } else {
        txtCSPSigHex->setPlainText(ToHexText(shown));
    }
}

void ImpldlgMain::LoadCsp(bool& modified)
{
    RegistryKey key(kCspKey, KEY_QUERY_VALUE);
    if (!key) {
        cmbCSPEventLog->setCurrentIndex(0);
        chkCSPChangePIN->setChecked(false);
        // Shares its page with the provider settings, so either key missing is enough to remove
        // the page.
        RemovePage(pgeCSP);
        return;
    }
    LoadIndex(key, "CSPErrorLoggingLevel", cmbCSPEventLog, 0, kCSPErrorLoggingLevel, m_canWriteCsp, modified);
    LoadBox(key, "HideChangePin", chkCSPChangePIN, kHideChangePin, m_canWriteCsp, modified);
}

void ImpldlgMain::LoadCk(bool& modified)
{
    const bool writable = m_canWriteCk;
    RegistryKey key(kCkKey, KEY_QUERY_VALUE);
    if (!key) {
        cmbPKCS11EventLogLevel->setCurrentIndex(0);
        EnablePkcs11LogWidgets(false);
        chkPKCS11EventLog->setChecked(false);
        txtPKCS11LogFile->clear();
        txtPKCS11DLL->clear();
        RemovePage(pgePKCS11);
        return;
    }
    LoadIndex(key, "LogLevel", cmbPKCS11EventLogLevel, 0, kLogLevel, writable, modified);
    // Level 0 means that there is no log to configure, so its file widgets are enabled only for a
    // higher level on a writable key.
    EnablePkcs11LogWidgets(writable && cmbPKCS11EventLogLevel->currentIndex() != 0);
    LoadBox(key, "EventLogEnabled", chkPKCS11EventLog, kEventLogEnabled, writable, modified);

    QString logPath = ReadText(key, "LogFilePath");
    if (logPath.isNull())
        Warn(kLogFilePath, writable, modified);
    txtPKCS11LogFile->setPlainText(logPath);

    QString module = ReadText(key, "PKCS#11DLL");
    // Stricter than the log path above: an empty module name warns too.
    if (module.isEmpty())
        Warn(kPkcs11Dll, writable, modified);
    txtPKCS11DLL->setPlainText(module);
}

void ImpldlgMain::LoadGina(bool& modified)
{
    const bool writable = m_canWriteGina;
    RegistryKey winlogon(kWinlogonKey, KEY_QUERY_VALUE);
    if (winlogon) {
        m_ginaDll = ReadText(winlogon, "GinaDLL");
        // A missing GinaDLL value is normal and means the system's own GINA, so there is no
        // warning.
        if (m_ginaDll.isNull())
            m_ginaDll = kSystemGina;
        for (QWidget* widget : std::initializer_list<QWidget*>{txtGinaSecDllPath, cmbGinaCredUsg, chkGinaOfflineUnblock})
            widget->setEnabled(writable);
    }

    RegistryKey key(kGinaKey, KEY_QUERY_VALUE);
    if (!key) {
        chkGinaVrlEnable->setCheckState(Qt::Checked);
        for (QWidget* widget : std::initializer_list<QWidget*>{cmbGinaCredUsg, txtGinaSecDllPath, chkGinaOfflineUnblock})
            widget->setEnabled(writable);
        RemovePage(pageGINA);
        return;
    }

    m_wrappedGina = ReadText(key, "WrappedGINA");
    // From here on a missing value and a stored empty text are the same case, and neither warns.
    if (m_wrappedGina.isNull())
        m_wrappedGina = "";

    auto usage = key.ReadNumber("CredentialUsage");
    // Valid values are 0 to 4. A stored 3 selects index 3, a stored 7 warns and selects 0, and a
    // missing value warns and selects 3.
    if (!usage || *usage > 4) {
        Warn(kCredentialUsage, writable, modified);
        cmbGinaCredUsg->setCurrentIndex(usage ? 0 : 3);
    } else {
        cmbGinaCredUsg->setCurrentIndex(static_cast<int>(*usage));
    }

    auto offline = key.ReadNumber("OfflineUnblock");
    if (offline == 0u || offline == 1u) {
        chkGinaOfflineUnblock->setChecked(offline == 1u);
    } else {
        Warn(kOfflineUnblock, writable, modified);
        chkGinaOfflineUnblock->setEnabled(writable);
    }

    // Matching part of the text in any letter case also recognises a full path. The path box is
    // not filled in this branch; the WrappedGINA step below does it.
    if (m_ginaDll.contains(kSuiteGina, Qt::CaseInsensitive)) {
        chkGinaVrlEnable->setCheckState(Qt::Checked);
        lblGinaSecDllPath->setText(tr("Secondary GINA:"));
        m_ginaMode = 2;
    } else {
        // The system's GINA leaves the box unchecked with mode 0, any other leaves it in the third
        // state with mode 1, which ApplyGina does not touch.
        chkGinaVrlEnable->setCheckState(m_ginaDll.contains(kSystemGina, Qt::CaseInsensitive) ? Qt::Unchecked
                                                                                              : Qt::PartiallyChecked);
        txtGinaSecDllPath->setText(m_ginaDll);
        lblGinaSecDllPath->setText(tr("GINA:"));
        m_ginaMode = chkGinaVrlEnable->checkState() == Qt::Unchecked ? 0 : 1;
    }

    // An empty WrappedGINA overrides part of the above. If the suite's GINA is active, it gets the
    // system's GINA to wrap, and modified is set so that Apply can store it.
    if (m_wrappedGina.isEmpty()) {
        if (chkGinaVrlEnable->checkState() == Qt::Checked) {
            lblGinaSecDllPath->setText(tr("Secondary GINA:"));
            m_wrappedGina = m_ginaDll = kSystemGina;
            txtGinaSecDllPath->setText(kSystemGina);
            modified = true;
        } else {
            // The third state therefore survives only with a non-empty WrappedGINA. For GinaDLL
            // "other.dll" and nothing wrapped, the box goes from partly checked to unchecked and
            // the mode from 1 to 0, while the path box keeps "other.dll", which Apply writes back
            // unless it is edited.
            chkGinaVrlEnable->setCheckState(Qt::Unchecked);
            m_ginaMode = 0;
        }
    } else {
        lblGinaSecDllPath->setText(tr("Secondary GINA:"));
        // Replaces whatever the GinaDLL step put there, so the path box shows the wrapped GINA
        // whenever one is stored.
        txtGinaSecDllPath->setText(m_wrappedGina);
    }
}
