/*
 * Runs the main window of the configuration utility: it finds out which settings the user may
 * write, enables the matching frames and follows the edits until they are applied. init() sets the
 * order: CheckWriteAccess fills the m_canWrite flags, the frames take their state from them, and
 * then the settings are loaded. The click handlers combine the same flags with the check boxes, so
 * that a click does not enable a field the user cannot write. They report edits through
 * SetModified; OK and Apply both go through ApplySettings. The functions in namespace config probe
 * the registry and the services without needing the window.
 */
#include "ImpldlgMain.h"

#include "ImpldlgAbout.h"
#include "RegistryKey.h"
#include "WriteAccess.h"

#include "help/AssistantClient.h"
#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "scu/OsException.h"
#include "win/errors.h"
#include "win/registrywrite.h"
#include "win/services.h"
#include "win/version.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

#include <memory>
#include <vector>

namespace {

// Must be a name that no component uses: the probe overwrites a value of this name and then
// deletes it.
constexpr const char* kProbeValue = "qwerty0987654321zzz";
// Asks for writing as well as reading, so a service opens with it only for someone who may also
// change it. GetServiceState, which only looks, asks for less.
constexpr DWORD kServiceAccess = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;

// Owns the handle and closes it on every way out of a function. Copying is deleted because two
// owners would close it twice. Where a manager and a service are both held, the manager is
// declared first and so closed last.
struct ServiceHandle {
    SC_HANDLE handle;
    explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle()
    {
        if (handle)
            CloseServiceHandle(handle);
    }
    explicit operator bool() const { return handle != nullptr; }
};

// The configuration of a service; empty when it cannot be read.
std::vector<unsigned char> ReadConfig(SC_HANDLE service)
{
    DWORD needed = 0;
    // This call is meant to fail: without a buffer it only reports the size needed. That is more
    // than the structure's own size, since the texts it points to lie in the same block.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<unsigned char> buffer(needed);
    if (!QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data()), needed, &needed))
        return {};
    return buffer;
}

// The result points into the buffer, which must not be empty and must outlive it.
const QUERY_SERVICE_CONFIGA* ConfigOf(const std::vector<unsigned char>& buffer)
{
    return reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.data());
}

// A service about to stop counts as stopped, a paused one does not: GetServiceState reports it as
// on, and SetServiceState continues it or stops it.
bool Stopped(DWORD state) { return state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING; }

} // namespace

namespace config {

// These short names are what CheckWriteAccess hands to DecideWriteAccess, so they are keys and not
// texts to translate.
QString OsName()
{
    OSVERSIONINFOA info{};
    // GetVersionExA needs the size set before the call and fails without it.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return "Unknown";
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // A minor version not listed leaves the switch and ends as Unknown.
        switch (info.dwMinorVersion) {
        case 0: return "95";
        case 10: return "98";
        case 90: return "ME";
        }
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion == 4)
            return "NT";
        // The upper bound keeps the index inside the table of three: 5.0 gives 2K, 5.1 gives XP
        // and 5.2 gives 2K3.
        if (info.dwMajorVersion == 5 && info.dwMinorVersion <= 2) {
            const char* names[] = {"2K", "XP", "2K3"};
            return names[info.dwMinorVersion];
        }
        // Only 6.0 matches; 6.1 and anything later are Unknown.
        if (info.dwMajorVersion == 6 && info.dwMinorVersion == 0)
            return "VISTA";
    }
    return "Unknown";
}

namespace {

// Opening the key with full access is not taken as proof: a value is really set and then deleted.
// Where the key cannot be opened, being able to create it decides.
bool ProbeWrites(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        static const BYTE kData[] = "1";
        bool writable = RegSetValueExA(key, kProbeValue, 0, REG_SZ, kData, sizeof kData) == ERROR_SUCCESS;
        if (writable)
            RegDeleteValueA(key, kProbeValue);
        RegCloseKey(key);
        return writable;
    }
    // A key that can be created counts as writable; the probe removes the key
    // it made, and the keys above it that the creation made stay.
    DWORD disposition = 0;
    // Reached when the key is absent and also when it refuses full access. In the second case this
    // call is refused too, and the answer is false.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    // Only a key made by this call is deleted. If the key has come into being since the attempt to
    // open it, the disposition says so and the key stays.
    if (disposition == REG_CREATED_NEW_KEY)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    return true;
}

} // namespace

// The probe's calls are one write of the store: a value set and removed again,
// or a key made and removed again, leaves the file as it was (and only the
// keys made above it are written), even when the process is killed meanwhile.
bool ProbeKey(const char* path)
{
    win::RegistryWriteScope write(HKEY_LOCAL_MACHINE);
    const bool writable = ProbeWrites(path);
    // End() stands first so that it is called whatever the probe found; with the operands
    // exchanged, a failed probe would skip it. A write that cannot be ended counts as not
    // writable.
    return write.End() == ERROR_SUCCESS && writable;
}

// False does not tell a service that is absent from one that this user may not change.
bool ServiceOpens(const QString& service)
{
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, kServiceAccess));
    if (!manager)
        return false;
    ServiceHandle handle(OpenServiceA(manager.handle, service.toLatin1().constData(), kServiceAccess));
    return static_cast<bool>(handle);
}

} // namespace config

ImpldlgMain::ImpldlgMain(QWidget* parent, const char* name, Qt::WindowFlags flags) : dlgMain(parent, name, flags)
{
    init();
}

ImpldlgMain::~ImpldlgMain() = default;

void ImpldlgMain::init()
{
    setWindowIcon(PixmapFromCollection("vrlConfig.png"));
    // The window is the parent, but closeEvent deletes the client earlier, so the pointer can be
    // null once the window was closed.
    m_assistant = new QAssistantClient(FindAssistant(), this);
    helpHelpAction->setShortcut(QKeySequence(tr("F1")));
    // Has to come first: the lines below and the click handlers read the flags it sets.
    CheckWriteAccess();
    frmeCAMMain->setEnabled(m_canWriteCam);
    frmeCertMain->setEnabled(m_canWriteCertProp);
    frmeAuditMain->setEnabled(m_canWriteCertProp);
    frmeCSPMain->setEnabled(m_canWriteCsp);
    frmePKCS11->setEnabled(m_canWriteCk);
    frmeGinaSettings->setEnabled(m_canWriteGina);
    LoadSettings();
    // Comes last so that it counts the pages as they stand after loading.
    ShowNotice();
}

void ImpldlgMain::ShowNotice()
{
    // Made on the first call and reused later; the central widget owns it.
    if (!lblNotice) {
        lblNotice = new QLabel(centralWidget());
        lblNotice->setObjectName("lblNotice");
        lblNotice->setWordWrap(true);
        if (auto* box = qobject_cast<QBoxLayout*>(centralWidget()->layout()))
            box->insertWidget(0, lblNotice);
    }
    // Pairs each page with the flag that governs it; the certificate and the card page share one.
    const std::pair<QWidget*, bool> pages[] = {
        {pgeCAM, m_canWriteCam}, {pgeCert, m_canWriteCertProp}, {pgeCard, m_canWriteCertProp},
        {pgeCSP, m_canWriteCsp}, {pgePKCS11, m_canWriteCk},     {pageGINA, m_canWriteGina}};
    int shown = 0, writable = 0;
    for (const auto& [page, canWrite] : pages) {
        // A page taken out of the tab widget counts neither as shown nor as writable.
        if (tabMain->indexOf(page) < 0)
            continue;
        ++shown;
        writable += canWrite;
    }
    QString text;
    // The order of the tests matters: with no page both counts are 0, and the second test would
    // blame missing rights. With all six pages shown and only m_canWriteCertProp set, writable is
    // 2 and the last text appears.
    if (shown == 0)
        text = tr("No component of Videvov Client has its settings on this computer, so there is nothing to "
                  "change here. Install Videvov Client, then start the configuration utility again.");
    else if (writable == 0)
        text = tr("These settings are shown greyed because only an administrator can change them. Start the "
                  "configuration utility as root to change them.");
    else if (writable < shown)
        text = tr("Greyed settings can be changed only by an administrator.");
    lblNotice->setText(text);
    lblNotice->setVisible(!text.isEmpty());
}

QString ImpldlgMain::GetOsName() { return config::OsName(); }

// The rules lie in DecideWriteAccess; this method supplies the system's name and the two probes
// and spreads the answer over the flags.
void ImpldlgMain::CheckWriteAccess()
{
    const auto access = config::DecideWriteAccess(
        GetOsName(), [this](const char* path) { return CanWriteKey(path); },
        [this](const QString& service) { return ServiceExists(service); });
    m_canWriteCam = access.cam;
    m_canWriteCertProp = access.certProp;
    m_canWriteCsp = access.csp;
    m_canWriteCk = access.ck;
    m_canWriteGina = access.gina;
}

bool ImpldlgMain::CanWriteKey(const char* path)
{
    // A result found ahead for this path is used first. Only without one is the registry probed
    // here, which means a write to it.
    if (auto ahead = config::ProbesAhead::Take(path))
        return *ahead;
    return config::ProbeKey(path);
}

bool ImpldlgMain::ServiceExists(const QString& service) { return config::ServiceOpens(service); }

// Sets the start type first and the running state after it. Switching on needs this order because
// a disabled service cannot be started; switching off needs it so that the service is not started
// again in between. Any failed step returns false, and a start type already changed is not put
// back.
bool ImpldlgMain::SetServiceState(const QString& service, bool on)
{
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, kServiceAccess));
    if (!manager)
        return false;
    ServiceHandle handle(OpenServiceA(manager.handle, service.toLatin1().constData(), kServiceAccess));
    if (!handle)
        return false;
    auto config = ReadConfig(handle.handle);
    if (config.empty())
        return false;
    const DWORD wanted = on ? SERVICE_AUTO_START : SERVICE_DISABLED;
    // Written only when it differs. SERVICE_NO_CHANGE and the null pointers leave the rest of the
    // configuration as it is.
    if (ConfigOf(config)->dwStartType != wanted
        && !ChangeServiceConfigA(handle.handle, SERVICE_NO_CHANGE, wanted, SERVICE_NO_CHANGE, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr))
        return false;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(handle.handle, &status))
        return false;
    const DWORD state = status.dwCurrentState;
    if (on) {
        // Success means that the start was accepted; the service may still be starting when this
        // returns.
        if (Stopped(state))
            return StartServiceA(handle.handle, 0, nullptr);
        // A paused service is already running, so it needs the continue control and not a start.
        if (state == SERVICE_PAUSED || state == SERVICE_PAUSE_PENDING)
            return ControlService(handle.handle, SERVICE_CONTROL_CONTINUE, &status);
        return true;
    }
    // A stopped service is not sent the control, which would fail and turn a state already reached
    // into an error.
    return Stopped(state) || ControlService(handle.handle, SERVICE_CONTROL_STOP, &status);
}

// The result tells whether the service could be read, and the out parameter whether it is on;
// after a failure that is false. On means that it starts by itself or runs now: a stopped service
// with automatic start is on, and so is a running one with manual start.
bool ImpldlgMain::GetServiceState(const QString& service, bool* on)
{
    *on = false;
    // Read access is enough here, so the state can be shown to a user who may not change it.
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, GENERIC_READ));
    if (!manager)
        return false;
    ServiceHandle handle(OpenServiceA(manager.handle, service.toLatin1().constData(), GENERIC_READ));
    if (!handle)
        return false;
    auto config = ReadConfig(handle.handle);
    if (config.empty())
        return false;
    const DWORD start = ConfigOf(config)->dwStartType;
    SERVICE_STATUS status{};
    *on = start == SERVICE_AUTO_START || start == SERVICE_BOOT_START
          || (QueryServiceStatus(handle.handle, &status) && !Stopped(status.dwCurrentState));
    return true;
}

// Asks for the size, then for the data, and throws with the system's error code if either call
// fails. A value that grows between the two calls therefore throws instead of coming back cut off.
scu::Blob ImpldlgMain::ReadBinaryValue(HKEY key, std::string name)
{
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size);
    if (result != ERROR_SUCCESS)
        throw scu::OsException(result);
    scu::Blob data(size, 0);
    result = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, data.data(), &size);
    if (result != ERROR_SUCCESS)
        throw scu::OsException(result);
    // The second call sets the size to the bytes really delivered, which may be fewer than
    // announced.
    data.resize(size);
    return data;
}

bool ImpldlgMain::AnyWritable() const
{
    return m_canWriteCam || m_canWriteCertProp || m_canWriteCsp || m_canWriteCk || m_canWriteGina;
}

// Without a page nothing can be written: Apply stays off.
void ImpldlgMain::SetModified(bool modified)
{
    cmdApply->setEnabled(modified && AnyWritable() && tabMain->count() > 0);
}

// The loop variable is unsigned so that bytes from 80 up are not sign-extended: a signed FF would
// print as FFFFFFFF. The two bytes 01 and AB give "01 AB ", with a blank after the last one too.
QString ImpldlgMain::ToHexText(std::string bytes)
{
    QString text;
    for (unsigned char byte : bytes)
        text += QString::asprintf("%02X ", byte);
    return text;
}

// The minutes need three things: the right to write, this box and the time-out box. Switching this
// box off only greys the other two, so the time-out's check mark is still there when it is
// switched on again.
void ImpldlgMain::chkCAM_Click()
{
    SetModified(true);
    if (chkCAM->isChecked()) {
        chkCAMTimeout->setEnabled(m_canWriteCam);
        spnCAMMinutes->setEnabled(m_canWriteCam && chkCAMTimeout->isChecked());
    } else {
        chkCAMTimeout->setEnabled(false);
        spnCAMMinutes->setEnabled(false);
    }
}

void ImpldlgMain::chkCAMTimeout_Click()
{
    SetModified(true);
    // chkCAM is not tested here because its own handler disables this box while chkCAM is off.
    spnCAMMinutes->setEnabled(m_canWriteCam && chkCAMTimeout->isChecked());
}

void ImpldlgMain::spnCAMMinutes_Change() { SetModified(true); }

// Both propagations at once never trigger on insertion.
void ImpldlgMain::UpdateIgnoreInsertions()
{
    if (chkCertMS->isChecked()) {
        // Entry 1 is forced while chkCertMS is checked. Unchecking it frees the list again but
        // leaves entry 1 selected.
        cmbCertIgnoreInserts->setCurrentIndex(1);
        cmbCertIgnoreInserts->setEnabled(false);
    } else {
        cmbCertIgnoreInserts->setEnabled(m_canWriteCertProp);
    }
}

void ImpldlgMain::chkCertMS_Click()
{
    SetModified(true);
    // Set by the two propagation boxes only, apart from the general mark, which any edit sets.
    m_winCertPropChanged = true;
    // While chkCertVRL is off its frame is disabled and the list can wait: checking that box calls
    // UpdateIgnoreInsertions itself.
    if (chkCertVRL->isChecked())
        UpdateIgnoreInsertions();
}

void ImpldlgMain::chkCertVRL_Click()
{
    SetModified(true);
    m_winCertPropChanged = true;
    if (chkCertVRL->isChecked()) {
        frmeCertVRL->setEnabled(m_canWriteCertProp);
        UpdateIgnoreInsertions();
    } else {
        frmeCertVRL->setEnabled(false);
    }
}

void ImpldlgMain::cmbCerts_Click() { SetModified(true); }

void ImpldlgMain::cmdCertDebugLogFileClear_Click()
{
    txtCertDebugLogFile->clear();
    SetModified(true);
}

// Insertion and removal auditing share these widgets, so the two handlers switch them off only
// when both boxes are unchecked.
void ImpldlgMain::EnableAuditFileWidgets(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{chkAuditMSEvent, lblAuditLogFile, cmdAuditLogFile,
                                                           cmdAuditLogFileClear, txtAuditLogFile})
        widget->setEnabled(enable);
}

void ImpldlgMain::chkAuditInsert_Click()
{
    if (chkAuditInsert->isChecked()) {
        frmeAuditInsert->setEnabled(m_canWriteCertProp);
        EnableAuditFileWidgets(m_canWriteCertProp);
    } else {
        frmeAuditInsert->setEnabled(false);
        if (!chkAuditRemoval->isChecked())
            EnableAuditFileWidgets(false);
    }
    SetModified(true);
}

void ImpldlgMain::chkAuditInsertAttrib_Click() { SetModified(true); }

void ImpldlgMain::chkAuditRemoval_Click()
{
    if (chkAuditRemoval->isChecked())
        EnableAuditFileWidgets(m_canWriteCertProp);
    else if (!chkAuditInsert->isChecked())
        EnableAuditFileWidgets(false);
    SetModified(true);
}

void ImpldlgMain::chkAuditMSEvent_Click() { SetModified(true); }

void ImpldlgMain::cmdAuditLogFileClear_Click()
{
    txtAuditLogFile->clear();
    SetModified(true);
}

void ImpldlgMain::cmbCSPEventLog_Click() { SetModified(true); }
void ImpldlgMain::chkCSPChangePIN_Click() { SetModified(true); }

void ImpldlgMain::chkCSPSigInFile_Click()
{
    RegistryKey provider(settings::kProviderKey, KEY_QUERY_VALUE);
    // Without the provider's key the click is not even counted as a change.
    if (!provider)
        return;
    SetModified(true);
    const bool inFile = chkCSPSigInFile->isChecked();
    // The hex field and its button are the alternative to a signature in a file, so they are
    // usable only while the box is off.
    for (QWidget* widget : std::initializer_list<QWidget*>{lblCSPSigHex, cmdCSPSigHexBrowse, txtCSPSigHex})
        widget->setEnabled(!inFile && m_canWriteCsp);
    txtCSPSigHex->clear();
    if (inFile)
        return;
    // The field was cleared above, so it stays empty when the signature cannot be read; the click
    // still counts as a change.
    try {
        m_signature = ReadBinaryValue(provider.Handle(), "Signature");
        txtCSPSigHex->setPlainText(ToHexText(scu::Stringize(m_signature)));
    } catch (const scu::Exception&) {
    }
}

void ImpldlgMain::cmdCSPSigHexBrowse_Click()
{
    QFileDialog dialog(this, tr("Choose a file"), qtapp::GetApplicationDirectory(), tr("SIG (*.sig)"));
    dialog.setObjectName(tr("Vorlent CSP Signature File"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QFile file(dialog.selectedFiles().first());
    // A file that cannot be opened leaves the present signature and the modified mark as they
    // were.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll(); // the signature is binary: every byte counts
    m_signature.assign(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // The text is made from the bytes for display; m_signature holds the signature itself.
    txtCSPSigHex->setPlainText(ToHexText(scu::Stringize(m_signature)));
    SetModified(true);
}

void ImpldlgMain::chkPKCS11EventLog_Click() { SetModified(true); }

void ImpldlgMain::EnablePkcs11LogWidgets(bool enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{chkPKCS11EventLog, cmdPKCS11LogFileBrowse,
                                                           cmdPKCS11LogFileClear, lblPKCS11EventLog,
                                                           lblPKCS11LogFile, txtPKCS11LogFile})
        widget->setEnabled(enable);
}

void ImpldlgMain::cmbPKCS11_Click()
{
    SetModified(true);
    // Entry 0 is the level at which the log widgets are off; any other level enables them if the
    // user may write.
    EnablePkcs11LogWidgets(cmbPKCS11EventLogLevel->currentIndex() != 0 && m_canWriteCk);
}

void ImpldlgMain::cmdPKCS11LogFileClear_Click()
{
    txtPKCS11LogFile->clear();
    SetModified(true);
}

// Returns a null string when the dialog is cancelled. The callers test for that and then leave
// their field and the modified mark alone. Only a file that already exists can be chosen.
QString ImpldlgMain::ChooseLogFile(const QString& current, const char* name)
{
    const QString start = current.toUtf8().isEmpty() ? qtapp::GetApplicationDirectory() : current;
    QFileDialog dialog(this, tr("Choose a file"), start, tr("LOG (*.log);;All Files (*.*)"));
    dialog.setObjectName(tr(name));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().first());
}

void ImpldlgMain::cmdCertDebugLogFile_Click()
{
    QString file = ChooseLogFile(txtCertDebugLogFile->toPlainText(), "Vorlent Certificates Debug Log File");
    if (file.isNull())
        return;
    txtCertDebugLogFile->setPlainText(file);
    SetModified(true);
}

void ImpldlgMain::cmdAuditLogFile_Click()
{
    QString file = ChooseLogFile(txtAuditLogFile->toPlainText(), "Vorlent Card Audit Log File");
    if (file.isNull())
        return;
    txtAuditLogFile->setPlainText(file);
    SetModified(true);
}

void ImpldlgMain::cmdPKCS11LogFileBrowse_Click()
{
    QString start = txtPKCS11LogFile->toPlainText();
    if (start.isEmpty())
        start = qtapp::GetApplicationDirectory();
    QFileDialog dialog(this);
    dialog.setObjectName(tr("Vorlent PKCS#11 Log File Path"));
    // Unlike ChooseLogFile this picks a folder: the field holds the place for the log and not a
    // file.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    txtPKCS11LogFile->setPlainText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
    SetModified(true);
}

void ImpldlgMain::cmdOK_Click()
{
    // The window stays open when applying fails, so the entries are not lost.
    if (ApplySettings())
        close();
}

void ImpldlgMain::cmdCancel_Click() { close(); }
void ImpldlgMain::cmdApply_Click() { ApplySettings(); }
void ImpldlgMain::mnuExit_Click() { close(); }

// Help content lies beside the program, as the viewer may.
QString ImpldlgMain::HelpFolder() const { return qtapp::GetApplicationDirectory() + "/Help"; }

// Looks for the help collection before the viewer and reports only the first of the two that is
// missing. Nothing is sent to the viewer unless both are there.
void ImpldlgMain::ShowHelpPage(const QString& page)
{
    // Say what is missing rather than nothing: an installation may lack the
    // help collection or the viewer.
    const QString collection = HelpFolder() + QDir::separator() + "vrlConfig.qhc";
    QString missing;
    if (!QFileInfo(collection).isFile())
        missing = tr("The help of the Configuration Utility is not part of this installation: %1 is missing.")
                      .arg(QDir::toNativeSeparators(collection));
    else if (FindAssistant().isEmpty())
        missing = tr("No help viewer is installed: the help needs Qt Assistant (package qt6-assistant).");
    if (!missing.isEmpty()) {
        QMessageBox::information(this, tr("Vorlent Configuration Utility"), missing);
        return;
    }
    m_assistant->setArguments({"-profile", HelpFolder() + QDir::separator() + "vrlConfig.dcf"});
    // The page is added after the folder has been filled in, so About.html becomes the program's
    // folder followed by /Help/About.html, and an empty page leaves just the folder.
    m_assistant->showPage(QString("%1/").arg(HelpFolder()) + page);
}

void ImpldlgMain::mnuHelp_Click() { ShowHelpPage("About.html"); }

void ImpldlgMain::mnuWhatsThis_Click()
{
    const std::pair<QWidget*, const char*> pages[] = {{pgeCAM, "CAMTab.html"},    {pgeCert, "CertTab.html"},
                                                      {pgeCard, "AuditTab.html"}, {pgeCSP, "CSPTab.html"},
                                                      {pgePKCS11, "PKCS11Tab.html"}};
    // The page in front decides. A new tab without an entry in the table falls through to the call
    // at the end.
    for (const auto& [page, file] : pages) {
        if (tabMain->currentWidget() == page) {
            ShowHelpPage(file);
            return;
        }
    }
    ShowHelpPage(QString()); // the GINA page has no page of its own
}

void ImpldlgMain::mnuAbout_Click()
{
    auto* about = new ImpldlgAbout(this, nullptr, true,
                                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                       | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The dialog deletes itself on closing, so the pointer must not be used after exec() returns.
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->init();
    about->exec();
}

// The mode and the check box together choose the path. In mode 0 m_ginaDll is shown either way and
// in mode 2 m_wrappedGina is, so only the label changes. In any other mode the checked box shows
// m_wrappedGina and the unchecked one m_ginaDll.
void ImpldlgMain::ShowGinaPath()
{
    if (chkGinaVrlEnable->checkState() == Qt::Checked) {
        lblGinaSecDllPath->setText(tr("Secondary GINA:"));
        txtGinaSecDllPath->setText(m_ginaMode == 0 ? m_ginaDll : m_wrappedGina);
    } else {
        lblGinaSecDllPath->setText(tr("GINA:"));
        txtGinaSecDllPath->setText(m_ginaMode == 2 ? m_wrappedGina : m_ginaDll);
    }
}

void ImpldlgMain::chkGinaVrlEnable_Click()
{
    // A click can bring a three-state box to the partial state; it is moved on to checked, so a
    // user can choose only on or off. This must come before ShowGinaPath, which treats partial as
    // not checked.
    if (chkGinaVrlEnable->checkState() == Qt::PartiallyChecked)
        chkGinaVrlEnable->setCheckState(Qt::Checked);
    ShowGinaPath();
    SetModified(true);
}

void ImpldlgMain::cmbGinaCredUsg_Click() { SetModified(true); }
void ImpldlgMain::cmbGinaCardRemoval_Click() { SetModified(true); }
void ImpldlgMain::chkGinaOfflineUnblock_Click() { SetModified(true); }

void ImpldlgMain::contextMenuEvent(QContextMenuEvent* event)
{
    // exec() returns only when the menu is closed, so the menu lives long enough. With the window
    // as its only owner, each right click would leave one more menu behind until the window goes.
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(tr("&What's This?"), this, &ImpldlgMain::mnuWhatsThis_Click);
    menu->exec(event->globalPos());
}

void ImpldlgMain::closeEvent(QCloseEvent* event)
{
    // The pointer is cleared because a window can be closed more than once; a second close then
    // skips this part. The client is closed before it is deleted, while it can still pass the
    // request on.
    if (m_assistant) {
        m_assistant->closeAssistant();
        delete m_assistant;
        m_assistant = nullptr;
    }
    event->accept();
}
