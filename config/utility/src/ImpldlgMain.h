// The logic of the configuration utility's main window: write-access probes,
// loading and applying the settings, the widgets' reactions, choosers and help.
#pragma once

#include "dlgMain.h"
#include "Settings.h"

#include "scu/Strings.h"
#include "win/registry.h"

#include <QStringList>

#include <string>

class QAssistantClient;
class QCheckBox;
class QComboBox;
class QLabel;
class RegistryKey;

class ImpldlgMain : public dlgMain {
    Q_OBJECT
public:
    ImpldlgMain(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~ImpldlgMain() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    virtual bool SetServiceState(const QString& service, bool on);
    virtual bool GetServiceState(const QString& service, bool* on);
    virtual bool ServiceExists(const QString& service);
    virtual void LoadSettings();
    virtual QString GetOsName();
    virtual void CheckWriteAccess();
    // The answer of a probe run ahead (config::ProbesAhead) when there is one.
    virtual bool CanWriteKey(const char* path);
    virtual scu::Blob ReadBinaryValue(HKEY key, std::string name);
    virtual void SetModified(bool modified);
    virtual bool ApplySettings();
    virtual QString ToHexText(std::string bytes);
    virtual void cmbGinaCardRemoval_Click();
    // Every value Apply writes passes here.
    virtual LONG WriteValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size);

protected slots:
    void init() override;
    void chkCAM_Click() override;
    void chkCAMTimeout_Click() override;
    void spnCAMMinutes_Change() override;
    void chkCertMS_Click() override;
    void chkCertVRL_Click() override;
    void cmbCerts_Click() override;
    void cmdCertDebugLogFileClear_Click() override;
    void cmdCertDebugLogFile_Click() override;
    void chkAuditInsert_Click() override;
    void chkAuditInsertAttrib_Click() override;
    void chkAuditRemoval_Click() override;
    void chkAuditMSEvent_Click() override;
    void cmdAuditLogFile_Click() override;
    void cmdAuditLogFileClear_Click() override;
    void cmbCSPEventLog_Click() override;
    void chkCSPChangePIN_Click() override;
    void chkCSPSigInFile_Click() override;
    void cmdCSPSigHexBrowse_Click() override;
    void chkPKCS11EventLog_Click() override;
    void cmbPKCS11_Click() override;
    void cmdPKCS11LogFileClear_Click() override;
    void cmdPKCS11LogFileBrowse_Click() override;
    void cmdOK_Click() override;
    void cmdCancel_Click() override;
    void cmdApply_Click() override;
    void mnuHelp_Click() override;
    void mnuExit_Click() override;
    void mnuAbout_Click() override;
    void mnuWhatsThis_Click() override;
    void chkGinaVrlEnable_Click() override;
    void cmbGinaCredUsg_Click() override;
    void chkGinaOfflineUnblock_Click() override;

protected:
    // Why nothing, or only part, can be changed; hidden when all can.
    QLabel* lblNotice = nullptr;
    bool m_canWriteCam = false;
    bool m_canWriteCertProp = false;
    bool m_canWriteCsp = false;
    bool m_canWriteCk = false;
    bool m_canWriteGina = false;
    bool m_winCertPropChanged = false;
    scu::Blob m_signature;
    QAssistantClient* m_assistant = nullptr;
    QString m_ginaDll;
    QString m_wrappedGina;
    int m_ginaMode = 0;

private:
    void ShowNotice();
    // Load, one key group at a time (in the reading order).
    void LoadRaz(bool& modified);
    void LoadWindowsCertProp(const QString& os);
    void LoadCertProp(bool& modified);
    void LoadProvider(bool nt5OrVista, bool& modified);
    void LoadCsp(bool& modified);
    void LoadCk(bool& modified);
    void LoadGina(bool& modified);

    // A numeric choice: the combo takes a value below its item count, else the
    // default after the warning.
    void LoadIndex(const RegistryKey& key, const char* name, QComboBox* combo, int fallback,
                   const settings::Warning& warning, bool writable, bool& modified);
    // A 0/1 box: checked for 1; anything but 0 or 1 warns and unchecks.
    void LoadBox(const RegistryKey& key, const char* name, QCheckBox* box, const settings::Warning& warning,
                 bool writable, bool& modified);
    // A text value; null when it cannot be read.
    QString ReadText(const RegistryKey& key, const char* name);
    void Warn(const settings::Warning& warning, bool writable, bool& modified);
    void RemovePage(QWidget* page);

    // Apply's writes; each failure is remembered for the report.
    void WriteNumber(const RegistryKey& key, const char* name, DWORD value);
    void WriteBox(const RegistryKey& key, const char* name, const QCheckBox* box);
    void WriteText(const RegistryKey& key, const char* name, const QString& text);
    void WriteBytes(const RegistryKey& key, const char* name, const scu::Blob& bytes);
    void Record(const RegistryKey& key, const char* name, LONG result);
    bool SignatureCheckPasses();
    void ApplyWindowsCertProp(const QString& os);
    void ApplyGina(const RegistryKey& gina);

    // Reaction helpers.
    bool AnyWritable() const;
    void UpdateIgnoreInsertions();
    void EnableAuditFileWidgets(bool enable);
    void EnablePkcs11LogWidgets(bool enable);
    void ShowGinaPath();
    QString ChooseLogFile(const QString& current, const char* name);
    void ShowHelpPage(const QString& page);
    QString HelpFolder() const;

    QStringList m_writeFailures;
};
