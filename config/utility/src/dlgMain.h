// The form of the configuration utility's main window: widgets, texts, menus
// and wiring, without logic. ImpldlgMain derives from it and overrides the slots.
#pragma once

#include <QMainWindow>

// Forward declarations are enough because the form holds only pointers; code that uses a widget
// must include its Qt header, as ApplyTest.cpp does with QLabel.
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QWidget;

class dlgMain : public QMainWindow {
    Q_OBJECT
public:
    // While this constructor runs, the object is still a dlgMain, so a virtual slot called from
    // it, init and languageChange included, runs the version declared here and not the override.
    dlgMain(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~dlgMain() override;

    // The widget pointers have no initialisers here, so each is indeterminate until construction
    // assigns it.
    QWidget* qt_central_widget;
    QTabWidget* tabMain;

    QWidget* pgeCAM;
    // Without write access this frame and the main frames of the other five pages are disabled; Qt
    // then disables whatever widgets a frame contains.
    QGroupBox* frmeCAMMain;
    QLabel* lblCAMAllow;
    QCheckBox* chkCAM;
    QLabel* lblCAMTimeout;
    // When this is off, Minutes is stored as 0x80000000 whatever the spin box holds, even 99. With
    // empty keys the default stored is 0x0f, 15 minutes.
    QCheckBox* chkCAMTimeout;
    QLabel* lblCAMMinutes;
    QSpinBox* spnCAMMinutes;

    QWidget* pgeCert;
    QGroupBox* frmeCertMain;
    // Its value, Enabled under ScCertProp, is written only if the box was changed; applying it
    // then tells the user that a restart is needed.
    QCheckBox* chkCertMS;
    QCheckBox* chkCertVRL;
    QGroupBox* frmeCertVRL;
    QLabel* lblCertFriendlyName;
    // The index is the stored number: item 5 is written as FriendlyNameType 5, so reordering the
    // items changes what existing settings mean.
    QComboBox* cmbCertFriendlyName;
    QLabel* lblCertSysTray;
    QComboBox* cmbCertSysTray;
    QLabel* lblCertIgnoreInserts;
    QComboBox* cmbCertIgnoreInserts;
    QLabel* lblCertIgnoreRemovals;
    QComboBox* cmbCertIgnoreRemovals;
    QLabel* lblCertPurgeInsert;
    QComboBox* cmbCertPurgeInsert;
    QLabel* lblCertPurgeLogOff;
    QComboBox* cmbCertPurgeLogOff;
    QLabel* lblCertPurgeLogOn;
    QComboBox* cmbCertPurgeLogOn;
    QLabel* lblCertReplaceCert;
    QComboBox* cmbCertReplaceCert;
    QLabel* lblCertDebugEngine;
    QComboBox* cmbCertDebugEngine;
    QLabel* lblCertDebugApp;
    QComboBox* cmbCertDebugApp;
    QLabel* lblCertDebugLogFile;
    QPushButton* cmdCertDebugLogFile;
    QPushButton* cmdCertDebugLogFileClear;
    QTextEdit* txtCertDebugLogFile;

    QWidget* pgeCard;
    QGroupBox* frmeAuditMain;
    QCheckBox* chkAuditInsert;
    QGroupBox* frmeAuditInsert;
    QCheckBox* chkAuditATR;
    QCheckBox* chkAuditType;
    QCheckBox* chkAuditSerial;
    QCheckBox* chkAuditLabel;
    QCheckBox* chkAuditRemoval;
    QCheckBox* chkAuditMSEvent;
    QLabel* lblAuditLogFile;
    QPushButton* cmdAuditLogFile;
    QPushButton* cmdAuditLogFileClear;
    QTextEdit* txtAuditLogFile;

    QWidget* pgeCSP;
    QGroupBox* frmeCSPMain;
    QLabel* lblCSPVendor;
    QLabel* lblCSPVendorProvider;
    QLabel* lblCSPType;
    QLabel* lblCSPCspType;
    QLabel* lblCSPDLL;
    QTextEdit* txtCSPDLL;
    QLabel* lblCSPEventLog;
    QComboBox* cmbCSPEventLog;
    QLabel* lblCSPChangePIN;
    QCheckBox* chkCSPChangePIN;
    QLabel* lblCSPSigInFile;
    // The stored flag is inverted: checked writes SigInFile 0 and leaves the Signature value
    // untouched, while unchecked with a loaded signature writes SigInFile 1 and the bytes.
    QCheckBox* chkCSPSigInFile;
    QLabel* lblCSPSigHex;
    QPushButton* cmdCSPSigHexBrowse;
    QTextEdit* txtCSPSigHex;

    QWidget* pgePKCS11;
    QGroupBox* frmePKCS11;
    QLabel* lblPKCS11DLL;
    QTextEdit* txtPKCS11DLL;
    QLabel* lblPKCS11EventLogLevel;
    QComboBox* cmbPKCS11EventLogLevel;
    QLabel* lblPKCS11NotApplied; // the logging settings do not apply to vrlCk
    QLabel* lblPKCS11EventLog;
    QCheckBox* chkPKCS11EventLog;
    QLabel* lblPKCS11LogFile;
    QPushButton* cmdPKCS11LogFileBrowse;
    QPushButton* cmdPKCS11LogFileClear;
    QTextEdit* txtPKCS11LogFile;

    QWidget* pageGINA;
    QGroupBox* frmeGinaSettings;
    // Has three states. Checked stores vrlGina.dll as GinaDLL and the path field as WrappedGINA,
    // but a field naming VRLGINA.DLL itself is stored as msgina.dll. Unchecked stores the field as
    // GinaDLL and empties WrappedGINA. Partially checked leaves both values alone.
    QCheckBox* chkGinaVrlEnable;
    QLabel* lblGinaSecDllPath;
    QLineEdit* txtGinaSecDllPath;
    QLabel* lblGinaCdnUseage;
    QComboBox* cmbGinaCredUsg;
    QLabel* lblGinaOfflineUnblock;
    QCheckBox* chkGinaOfflineUnblock;

    // Closes the window only if every write succeeds. A failed signature check stops it before the
    // first write; a failed write is reported while the remaining values are still written.
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    // Disabled after a successful apply, but stays enabled after a failed write so that the user
    // can retry.
    QPushButton* cmdApply;

    QMenuBar* MenuBarEditor;
    QMenu* fileMenu;
    QMenu* helpMenu;
    QAction* fileExitAction;
    QAction* helpHelpAction;
    QAction* helpAboutAction;

protected slots:
    virtual void languageChange();
    virtual void init();

    virtual void chkCAM_Click();
    virtual void chkCAMTimeout_Click();
    virtual void spnCAMMinutes_Change();
    virtual void chkCertMS_Click();
    virtual void chkCertVRL_Click();
    // Qt emits a combo box's activated signal only for a user's choice, so code that calls
    // setCurrentIndex must emit it too if the edit is to count.
    virtual void cmbCerts_Click();
    virtual void cmdCertDebugLogFileClear_Click();
    virtual void cmdCertDebugLogFile_Click();
    virtual void chkCSPChangePIN_Click();
    virtual void chkCSPSigInFile_Click();
    virtual void cmdCSPSigHexBrowse_Click();
    virtual void cmbPKCS11_Click();
    virtual void cmdPKCS11LogFileClear_Click();
    virtual void cmdPKCS11LogFileBrowse_Click();
    virtual void cmdOK_Click();
    virtual void cmdCancel_Click();
    virtual void cmdApply_Click();
    virtual void mnuHelp_Click();
    virtual void mnuExit_Click();
    virtual void mnuAbout_Click();
    virtual void mnuWhatsThis_Click();
    virtual void chkPKCS11EventLog_Click();
    virtual void cmbCSPEventLog_Click();
    virtual void chkAuditInsert_Click();
    virtual void chkAuditInsertAttrib_Click();
    virtual void chkAuditRemoval_Click();
    virtual void chkAuditMSEvent_Click();
    virtual void cmdAuditLogFile_Click();
    virtual void cmdAuditLogFileClear_Click();
    virtual void chkGinaOfflineUnblock_Click();
    virtual void chkGinaVrlEnable_Click();
    virtual void cmbGinaCredUsg_Click();

private:
    void BuildRazPage();
    void BuildCertPage();
    void BuildAuditPage();
    void BuildCspPage();
    void BuildPkcs11Page();
    void BuildGinaPage();
    void BuildButtons();
    void BuildMenus();
    void Connect();
    void SetFocusOrder();
};
