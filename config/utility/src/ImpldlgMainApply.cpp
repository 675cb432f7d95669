// Applying the window's state to the registry, group by group in the writing
// order. Every write is checked: a failure is reported and keeps the window's
// edits and its Apply button, so that nothing is lost.
#include "ImpldlgMain.h"

#include "RegistryKey.h"

#include "scu/Exception.h"
#include "win/errors.h"
#include "win/messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTextEdit>

using namespace settings;

// Turns the state of the widgets into registry values. ApplySettings first lets
// SignatureCheckPasses refuse, then opens each key for full access and hands its values to the
// typed writers, which convert a number, box, text or blob to raw bytes and pass WriteValue's
// result to Record. Record gathers failures in m_writeFailures instead of stopping, so one bad
// value does not hold up the rest. Value names and the meaning of the numbers must stay in step
// with what LoadSettings reads back.
LONG ImpldlgMain::WriteValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size)
{
    return RegSetValueExA(key, name, 0, type, data, size);
}

void ImpldlgMain::Record(const RegistryKey& key, const char* name, LONG result)
{
    if (result == ERROR_SUCCESS)
        return;
    // A null reason falls back to the bare error code, so the entry still tells what went wrong.
    const char* reason = win::SystemMessage(static_cast<DWORD>(result));
    m_writeFailures << QString("HKEY_LOCAL_MACHINE\\%1\\%2: %3")
                           .arg(key.Path(), name, reason ? QString(reason) : QString::number(result));
}

void ImpldlgMain::WriteNumber(const RegistryKey& key, const char* name, DWORD value)
{
    // The pointer refers to this call's own parameter, so an override of WriteValue must use the
    // data before it returns and not keep the address.
    Record(key, name, WriteValue(key.Handle(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

// Checked and the third state write 1.
void ImpldlgMain::WriteBox(const RegistryKey& key, const char* name, const QCheckBox* box)
{
    WriteNumber(key, name, box->checkState() == Qt::Unchecked ? 0 : 1);
}

void ImpldlgMain::WriteText(const RegistryKey& key, const char* name, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // REG_SZ data counts its terminating null, which QByteArray keeps behind its last byte, hence
    // size() + 1: "abc" goes out as 4 bytes and an empty text as 1.
    Record(key, name,
           WriteValue(key.Handle(), name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.constData()),
                      static_cast<DWORD>(bytes.size() + 1)));
}

void ImpldlgMain::WriteBytes(const RegistryKey& key, const char* name, const scu::Blob& bytes)
{
    Record(key, name, WriteValue(key.Handle(), name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())));
}

// Passes wherever the signature does not matter: the CSP key does not open for writing, so Apply
// skips that group, the provider key cannot be read, or the box says the signature is in the file.
bool ImpldlgMain::SignatureCheckPasses()
{
    RegistryKey csp(kCspKey, KEY_ALL_ACCESS);
    if (!csp)
        return true;
    RegistryKey provider(kProviderKey, KEY_QUERY_VALUE);
    if (!provider || chkCSPSigInFile->isChecked())
        return true;
    // A read that throws leaves this empty, so a missing signature and an empty one both end in
    // the warning.
    std::string stored;
    try {
        stored = scu::Stringize(ReadBinaryValue(provider.Handle(), "Signature"));
    } catch (const scu::Exception&) {
    }
    if (!stored.empty())
        return true;
    QMessageBox::warning(this, tr("Registry Error"), tr(qPrintable(kSignature.writable)));
    return false;
}

void ImpldlgMain::ApplyWindowsCertProp(const QString& os)
{
    // Spares the user the restart notice, and the service a needless call, when an apply does not
    // touch this setting.
    if (!m_winCertPropChanged)
        return;
    if (os == "2K" || os == "XP" || os == "2K3") {
        QMessageBox::warning(this, tr("Notice"),
                             tr("Changes to the Certificate Registration Settings will not take effect until the "
                                "system is restarted."));
        RegistryKey notify(kNotifyKey, KEY_ALL_ACCESS);
        if (notify) {
            // The list may already hold failures from earlier groups, so only growth counts. With
            // one entry before and one after, this write succeeded and the flag is cleared; with
            // two after, it stays set and the next Apply tries again.
            const int failures = m_writeFailures.size();
            WriteBox(notify, "Enabled", chkCertMS);
            if (m_writeFailures.size() == failures)
                m_winCertPropChanged = false;
        }
    } else if (os == "VISTA") {
        // Here the setting is the state of a service and not a registry value, so a failure gets
        // its own message.
        const bool on = chkCertMS->isChecked();
        if (!SetServiceState(kCertPropService, on)) {
            QMessageBox::critical(this, tr("Microsoft Certificate Management"),
                                  tr("Error: Unable to %1 the Microsoft Certificate Propagation Service.")
                                      .arg(on ? tr("start") : tr("stop")));
        }
    }
}

void ImpldlgMain::ApplyGina(const RegistryKey& gina)
{
    RegistryKey winlogon(kWinlogonKey, KEY_ALL_ACCESS);
    if (winlogon) {
        switch (chkGinaVrlEnable->checkState()) {
        case Qt::Checked: {
            WriteText(winlogon, "GinaDLL", kSuiteGina);
            QString wrapped = txtGinaSecDllPath->text();
            if (wrapped.isEmpty() || wrapped.contains(kSuiteGina, Qt::CaseInsensitive))
                wrapped = kSystemGina; // the suite's GINA never wraps itself
            WriteText(gina, "WrappedGINA", wrapped);
            break;
        }
        case Qt::Unchecked:
            // With the suite's GINA off, the path box names the one Winlogon loads, and LoadGina
            // takes the empty WrappedGINA as nothing wrapped.
            WriteText(winlogon, "GinaDLL", txtGinaSecDllPath->text());
            WriteText(gina, "WrappedGINA", "");
            break;
        case Qt::PartiallyChecked: // another GINA is installed: left alone
            break;
        }
    }
    // These two values live in the suite's own key, so they are written even if the Winlogon key
    // does not open or the box is in its third state.
    WriteBox(gina, "OfflineUnblock", chkGinaOfflineUnblock);
    WriteNumber(gina, "CredentialUsage", static_cast<DWORD>(cmbGinaCredUsg->currentIndex()));
}

bool ImpldlgMain::ApplySettings()
{
    const QString os = GetOsName();
    // Must come before the first write, so that a refusal leaves the registry as it was.
    if (!SignatureCheckPasses())
        return false;
    // Drops the entries of an earlier attempt; the report and the result below speak for this run
    // alone.
    m_writeFailures.clear();

    if (RegistryKey raz(kRazKey, KEY_ALL_ACCESS); raz) {
        WriteBox(raz, "Allow", chkCAM);
        // One value holds both widgets: 20 in the spin box is written as 20 while the timeout box
        // is checked, and as kNoTimeout when it is not. LoadRaz splits it again in the same way.
        WriteNumber(raz, "Minutes",
                    chkCAMTimeout->isChecked() ? static_cast<DWORD>(spnCAMMinutes->value()) : kNoTimeout);
    }

    if (RegistryKey cert(kCertPropKey, KEY_ALL_ACCESS); cert) {
        ApplyWindowsCertProp(os);
        WriteBox(cert, "Enabled", chkCertVRL);
        // The index itself is what gets stored, so the order of a combo's items is part of the
        // registry format. Reordering them in the form would change what existing values mean.
        const std::pair<const char*, QComboBox*> combos[] = {
            {"FriendlyNameType", cmbCertFriendlyName}, {"HideUI", cmbCertSysTray},
            {"IgnoreInsertions", cmbCertIgnoreInserts}, {"IgnoreRemovals", cmbCertIgnoreRemovals},
            {"PurgeAtInsertion", cmbCertPurgeInsert},   {"PurgeAtLogoff", cmbCertPurgeLogOff},
            {"PurgeAtLogon", cmbCertPurgeLogOn},        {"ReplaceExistingCerts", cmbCertReplaceCert},
            {"Debug", cmbCertDebugEngine},              {"DebugUI", cmbCertDebugApp}};
        for (auto [name, combo] : combos)
            WriteNumber(cert, name, static_cast<DWORD>(combo->currentIndex()));
        WriteText(cert, "LogFile", txtCertDebugLogFile->toPlainText());
        const std::pair<const char*, QCheckBox*> boxes[] = {
            {"AuditInsertions", chkAuditInsert},      {"AuditInsertATR", chkAuditATR},
            {"AuditInsertCardType", chkAuditType},    {"AuditInsertCardSerialNumber", chkAuditSerial},
            {"AuditInsertCardLabel", chkAuditLabel},  {"AuditRemovals", chkAuditRemoval},
            {"AuditEventLogEnabled", chkAuditMSEvent}};
        for (auto [name, box] : boxes)
            WriteBox(cert, name, box);
        WriteText(cert, "AuditFileName", txtAuditLogFile->toPlainText());
    }

    if (RegistryKey csp(kCspKey, KEY_ALL_ACCESS); csp) {
        if (RegistryKey provider(kProviderKey, KEY_ALL_ACCESS); provider) {
            const bool inFile = chkCSPSigInFile->isChecked();
            // The value is the reverse of the box: checked writes 0, unchecked writes 1.
            // LoadProvider reverses it back.
            WriteNumber(provider, "SigInFile", inFile ? 0 : 1);
            if (!inFile)
                WriteBytes(provider, "Signature", m_signature);
        }
        WriteNumber(csp, "CSPErrorLoggingLevel", static_cast<DWORD>(cmbCSPEventLog->currentIndex()));
        WriteBox(csp, "HideChangePin", chkCSPChangePIN);
    }

    if (RegistryKey ck(kCkKey, KEY_ALL_ACCESS); ck) {
        WriteBox(ck, "EventLogEnabled", chkPKCS11EventLog);
        WriteNumber(ck, "LogLevel", static_cast<DWORD>(cmbPKCS11EventLogLevel->currentIndex()));
        WriteText(ck, "LogFilePath", txtPKCS11LogFile->toPlainText());
    }

    if (RegistryKey gina(kGinaKey, KEY_ALL_ACCESS); gina)
        ApplyGina(gina);

    // Each group has been tried by now, and values written before or after a failed one stay in
    // the registry. Returning before SetModified(false) is what keeps the window marked as
    // changed.
    if (!m_writeFailures.isEmpty()) {
        QMessageBox::critical(this, tr("Registry Error"),
                              tr("Error: These settings could not be written to the registry; your changes are "
                                 "kept. Please check your installation.\n\n%1")
                                  .arg(m_writeFailures.join('\n')));
        return false;
    }
    SetModified(false);
    return true;
}
