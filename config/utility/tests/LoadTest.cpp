/*
 * Seeds a registry, opens the window on it and compares the widgets and the recorded warning boxes
 * with what the stored values should give. Rows() is the table that the two broad tests share: the
 * valid run asks each row about the seeded value, the invalid and missing run asks about the
 * default and also derives the expected warnings from the row order. The other tests pin single
 * rules such as edge values, missing keys, GINA detection and Windows versions. Version, services
 * and store must be set up before Open(), because building the window is what probes and loads
 * them.
 */
#include "Seed.h"

#include <QLabel>

namespace configtest {
namespace {

using namespace settings;

// One setting with its bad value, its warning and its two checks. The position of a row in the
// table counts as well, since expected warnings are collected in table order.
struct Row {
    const char* key;
    const char* name;
    std::optional<DWORD> invalid;                    // a number out of range; none: only missing is invalid
    // Points at the shared constant, so tests can pick out a row by address, as they do for
    // kSigInFile.
    const Warning* warning;
    std::function<bool(TestWindow&)> valid;          // the widget after the seeded valid value
    // The flag matters only for CredentialUsage, where a missing value shows index 3 but an
    // out-of-range one shows index 0. The other rows ignore it.
    std::function<bool(TestWindow&, bool)> fallback; // after the invalid (false) or missing (true) value
};

bool Index(QComboBox* combo, int index) { return combo->currentIndex() == index; }

// Builds the table in the order the window reads the settings. Moving a row changes the expected
// warning order and fails the invalid and missing test, so a new setting has to go where its value
// is read.
std::vector<Row> Rows()
{
    // Takes pointers to members, not widgets, because the table exists independently of a window
    // and each check receives the current one. FriendlyNameType, for example, is seeded with 2 and
    // must show index 2, while the refused 6 must show index 0.
    auto index = [](QComboBox* TestWindow::*combo, int value, int fallback, const char* key, const char* name,
                    DWORD invalid, const Warning& warning) {
        // Captures by copy, since the checks outlive this call and references to its parameters
        // would dangle.
        return Row{key, name, invalid, &warning, [=](TestWindow& w) { return Index(w.*combo, value); },
                   [=](TestWindow& w, bool) { return Index(w.*combo, fallback); }};
    };
    // For flags that are checked when seeded with 1 and unchecked by default; 2 is the first
    // number that is refused. Flags with another default or with dependent widgets have rows
    // written out below.
    auto box = [](QCheckBox* TestWindow::*check, const char* key, const char* name, const Warning& warning) {
        return Row{key, name, 2u, &warning, [=](TestWindow& w) { return (w.*check)->isChecked(); },
                   [=](TestWindow& w, bool) { return !(w.*check)->isChecked(); }};
    };
    // Without an out-of-range number, a text row keeps its valid value in the invalid round and
    // warns only when the value is missing. The fallback is an empty field.
    auto text = [](QTextEdit* TestWindow::*edit, const char* key, const char* name, const char* value,
                   const Warning& warning) {
        return Row{key, name, std::nullopt, &warning,
                   [=](TestWindow& w) { return (w.*edit)->toPlainText() == value; },
                   [=](TestWindow& w, bool) { return (w.*edit)->toPlainText().isEmpty(); }};
    };
    // In the rows made by index, the seeded index differs from the fallback, so a check cannot
    // pass on the wrong one of the two results. SigInFile is inverted: the seeded 1 must leave its
    // box unchecked, and the fallback checks it and disables the signature field.
    return {
        Row{kRazKey, "Allow", 2u, &kAllow, [](TestWindow& w) { return w.chkCAM->isChecked(); },
            [](TestWindow& w, bool) { return w.chkCAM->isChecked() && w.chkCAMTimeout->isEnabled(); }},
        Row{kRazKey, "Minutes", 0x80000001u, &kMinutes, [](TestWindow& w) { return w.spnCAMMinutes->value() == 30; },
            [](TestWindow& w, bool) {
                // The fallback is a running timeout of 15 minutes, so the box must be checked and
                // the spin box enabled, beyond the number itself.
                return w.spnCAMMinutes->value() == 15 && w.chkCAMTimeout->isChecked() && w.spnCAMMinutes->isEnabled();
            }},
        Row{kCertPropKey, "Enabled", 7u, &kCertEnabled,
            [](TestWindow& w) { return w.chkCertVRL->isChecked() && w.frmeCertVRL->isEnabled(); },
            [](TestWindow& w, bool) { return w.chkCertVRL->isChecked() && w.frmeCertVRL->isEnabled(); }},
        index(&TestWindow::cmbCertFriendlyName, 2, 0, kCertPropKey, "FriendlyNameType", 6, kFriendlyNameType),
        index(&TestWindow::cmbCertSysTray, 1, 0, kCertPropKey, "HideUI", 2, kHideUI),
        index(&TestWindow::cmbCertIgnoreInserts, 1, 0, kCertPropKey, "IgnoreInsertions", 2, kIgnoreInsertions),
        index(&TestWindow::cmbCertIgnoreRemovals, 0, 1, kCertPropKey, "IgnoreRemovals", 2, kIgnoreRemovals),
        index(&TestWindow::cmbCertPurgeInsert, 0, 1, kCertPropKey, "PurgeAtInsertion", 2, kPurgeAtInsertion),
        index(&TestWindow::cmbCertPurgeLogOff, 0, 1, kCertPropKey, "PurgeAtLogoff", 2, kPurgeAtLogoff),
        index(&TestWindow::cmbCertPurgeLogOn, 0, 1, kCertPropKey, "PurgeAtLogon", 2, kPurgeAtLogon),
        index(&TestWindow::cmbCertReplaceCert, 0, 1, kCertPropKey, "ReplaceExistingCerts", 2, kReplaceExistingCerts),
        index(&TestWindow::cmbCertDebugEngine, 1, 0, kCertPropKey, "Debug", 2, kDebug),
        index(&TestWindow::cmbCertDebugApp, 1, 0, kCertPropKey, "DebugUI", 3, kDebugUI),
        text(&TestWindow::txtCertDebugLogFile, kCertPropKey, "LogFile", "/var/log/videvov/certprop.log", kLogFile),
        Row{kCertPropKey, "AuditInsertions", 2u, &kAuditInsertions,
            [](TestWindow& w) { return w.chkAuditInsert->isChecked() && w.frmeAuditInsert->isEnabled(); },
            [](TestWindow& w, bool) { return !w.chkAuditInsert->isChecked() && !w.frmeAuditInsert->isEnabled(); }},
        box(&TestWindow::chkAuditATR, kCertPropKey, "AuditInsertATR", kAuditInsertATR),
        box(&TestWindow::chkAuditType, kCertPropKey, "AuditInsertCardType", kAuditInsertCardType),
        box(&TestWindow::chkAuditSerial, kCertPropKey, "AuditInsertCardSerialNumber", kAuditInsertCardSerialNumber),
        box(&TestWindow::chkAuditLabel, kCertPropKey, "AuditInsertCardLabel", kAuditInsertCardLabel),
        box(&TestWindow::chkAuditRemoval, kCertPropKey, "AuditRemovals", kAuditRemovals),
        box(&TestWindow::chkAuditMSEvent, kCertPropKey, "AuditEventLogEnabled", kAuditEventLogEnabled),
        text(&TestWindow::txtAuditLogFile, kCertPropKey, "AuditFileName", "/var/log/videvov/audit.log",
             kAuditFileName),
        text(&TestWindow::txtCSPDLL, kProviderKey, "Image Path", "/usr/lib/videvov/vrlcsp.so", kImagePath),
        Row{kProviderKey, "Type", 19u, &kType, [](TestWindow& w) { return w.lblCSPCspType->text() == "1 - PROV_RSA_FULL"; },
            [](TestWindow& w, bool) { return w.lblCSPCspType->text().isEmpty(); }},
        Row{kProviderKey, "SigInFile", 2u, &kSigInFile, [](TestWindow& w) { return !w.chkCSPSigInFile->isChecked(); },
            [](TestWindow& w, bool) { return w.chkCSPSigInFile->isChecked() && !w.txtCSPSigHex->isEnabled(); }},
        index(&TestWindow::cmbCSPEventLog, 2, 0, kCspKey, "CSPErrorLoggingLevel", 4, kCSPErrorLoggingLevel),
        box(&TestWindow::chkCSPChangePIN, kCspKey, "HideChangePin", kHideChangePin),
        Row{kCkKey, "LogLevel", 5u, &kLogLevel,
            [](TestWindow& w) { return Index(w.cmbPKCS11EventLogLevel, 3) && w.txtPKCS11LogFile->isEnabled(); },
            [](TestWindow& w, bool) { return Index(w.cmbPKCS11EventLogLevel, 0) && !w.txtPKCS11LogFile->isEnabled(); }},
        box(&TestWindow::chkPKCS11EventLog, kCkKey, "EventLogEnabled", kEventLogEnabled),
        text(&TestWindow::txtPKCS11LogFile, kCkKey, "LogFilePath", "/var/log/videvov", kLogFilePath),
        text(&TestWindow::txtPKCS11DLL, kCkKey, "PKCS#11DLL", "/usr/lib/videvov/libvrlCk.so", kPkcs11Dll),
        Row{kGinaKey, "CredentialUsage", 5u, &kCredentialUsage, [](TestWindow& w) { return Index(w.cmbGinaCredUsg, 4); },
            [](TestWindow& w, bool missing) { return Index(w.cmbGinaCredUsg, missing ? 3 : 0); }},
        Row{kGinaKey, "OfflineUnblock", 2u, &kOfflineUnblock,
            [](TestWindow& w) { return w.chkGinaOfflineUnblock->isChecked(); },
            [](TestWindow& w, bool) { return !w.chkGinaOfflineUnblock->isChecked() && w.chkGinaOfflineUnblock->isEnabled(); }},
    };
}

// Turns warnings into the strings the recorder should have collected, in the same order. The flag
// selects the wording for a whole list, so a test that mixes writable and unwritable groups joins
// two lists.
std::vector<std::string> Texts(const std::vector<const Warning*>& warnings, bool writable = true)
{
    std::vector<std::string> texts;
    for (const auto* warning : warnings)
        texts.push_back((writable ? warning->writable : warning->notWritable).toStdString());
    return texts;
}

// Registers the service as demand-start and leaves it stopped. Windows refuses a second service of
// the same name, so tests call this once, ahead of their loops.
void CreateCertPropService()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
    SC_HANDLE service = CreateServiceA(manager, "CertPropSvc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "svchost.exe", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(ConfigTest, ValidSettingsLoadWithoutWarningsOnEveryWindows)
{
    // Without the service, Vista would add its own error box and make the certificate group
    // unwritable, and the run could not stay free of warnings.
    CreateCertPropService();
    for (auto version : {Windows::W98, Windows::XP, Windows::Vista}) {
        // Open() builds the new window before the assignment drops the old one. Resetting first
        // keeps the old window from living on beside it while the version and the store change.
        m_window.reset();
        UseWindows(version);
        ValidSeed().Write();
        auto& window = Open();
        // The texts are not cleared between rounds, so a warning from an earlier version still
        // shows here. Calling front() is fine because the message is evaluated only when the check
        // fails, that is, when the list has an entry.
        EXPECT_TRUE(recorder.texts.empty()) << recorder.texts.front();
        EXPECT_FALSE(window.cmdApply->isEnabled());
        EXPECT_EQ(window.tabMain->count(), 6);
        for (const auto& row : Rows())
            EXPECT_TRUE(row.valid(window)) << row.name;
        EXPECT_EQ(window.chkGinaVrlEnable->checkState(), Qt::Checked);
        EXPECT_EQ(window.txtGinaSecDllPath->text(), "msgina.dll");
        // The signature must come back as the two raw bytes that the seed wrote as binary:0aff.
        EXPECT_EQ(window.m_signature, scu::Blob({0x0A, 0xFF}));
        // Only Windows 98 among these three has the event log level switched off.
        EXPECT_EQ(window.cmbCSPEventLog->isEnabled(), version != Windows::W98);
    }
}

// Every value out of range at once, then every value missing: one warning per
// value in the reading order (the writable variant), the utility's default in
// each widget, and the Apply button enabled.
TEST_F(ConfigTest, InvalidAndMissingValuesWarnInReadingOrderAndShowDefaults)
{
    CreateCertPropService(); // stopped: on Vista the Windows propagation box stays unchecked
    for (auto version : {Windows::W98, Windows::XP, Windows::Vista}) {
        for (bool missing : {false, true}) {
            m_window.reset();
            // The expected list covers a single round, so the texts of the round before must go.
            recorder.texts.clear();
            UseWindows(version);
            // The missing round keeps the keys and drops their values, because a missing key would
            // remove its page without a warning. GinaDLL, WrappedGINA and the notification value
            // vanish too, and no warning is expected for them.
            Seed seed = missing ? EmptyKeys() : ValidSeed();
            std::vector<const Warning*> expected;
            for (const auto& row : Rows()) {
                if (row.invalid && !missing)
                    seed.Number(row.key, row.name, *row.invalid);
                if (row.invalid || missing) {
                    // Windows 98 takes a bad or missing SigInFile as unchecked without a warning,
                    // so the row adds nothing to the list there.
                    bool signInFileOn98 = row.warning == &kSigInFile && version == Windows::W98;
                    if (!signInFileOn98)
                        expected.push_back(row.warning);
                }
                // Applies to the missing round alone: in the invalid round the seed still holds a
                // good Signature, so reading it raises nothing. The push happens at this row to
                // keep the reading order.
                if (row.warning == &kSigInFile && version == Windows::W98 && missing)
                    expected.push_back(&kSignature); // unchecked there, so the signature is read
            }
            seed.Write();
            auto& window = Open();
            const std::string what = std::string(missing ? "missing" : "invalid") + " on " + window.GetOsName().toStdString();
            EXPECT_EQ(recorder.texts, Texts(expected)) << what;
            for (const auto& row : Rows()) {
                // The row expects a checked box as its fallback, but Windows 98 leaves it
                // unchecked, so the check would fail there.
                bool skip = row.warning == &kSigInFile && version == Windows::W98;
                // Text rows have no invalid number and still show their seeded value in the
                // invalid round, so their fallback is checked only when values are missing.
                if (!skip && (row.invalid || missing)) {
                    EXPECT_TRUE(row.fallback(window, missing)) << row.name << " " << what;
                }
            }
            EXPECT_TRUE(window.cmdApply->isEnabled()) << what;
        }
    }
}

TEST_F(ConfigTest, AGroupThatCannotBeWrittenWarnsWithTheOtherText)
{
    UseWindows(Windows::Vista); // without the service the certificate group is not writable
    Seed seed = ValidSeed();
    // Two bad values lie in the certificate group and one outside it, which shows that the wording
    // is chosen per group and not for the whole window.
    seed.Number(kCertPropKey, "HideUI", 9).Number(kCertPropKey, "AuditRemovals", 9).Number(kRazKey, "Allow", 9);
    seed.Write();
    auto& window = Open();
    EXPECT_FALSE(window.m_canWriteCertProp);
    EXPECT_FALSE(window.frmeCertMain->isEnabled());
    // Allow is read first and its group is writable, so it keeps the normal text. The service
    // error follows, ahead of the certificate values it affects.
    std::vector<std::string> expected = Texts({&kAllow});
    expected.push_back("Error: Unable to find the status of Microsoft Certificate Propagation Service.");
    for (auto text : Texts({&kHideUI, &kAuditRemovals}, false))
        expected.push_back(text);
    EXPECT_EQ(recorder.texts, expected);
    // The recorder stores a text and a title for each message box, so index 1 is the title of the
    // service error.
    EXPECT_EQ(recorder.titles[1], "Microsoft Certificate Management");
}

TEST_F(ConfigTest, EdgeValuesOfMinutesCredentialUsageAndSignature)
{
    // 0x80000000 is the edge: it is accepted and means no timeout, while 0x80000001 is refused in
    // the table. The signature passes its length explicitly, because a plain literal would end at
    // its leading zero byte.
    ValidSeed()
        .Number(kRazKey, "Minutes", 0x80000000u)
        .Number(kGinaKey, "CredentialUsage", 0)
        .Bytes(kProviderKey, "Signature", std::string("\x00\x12", 2))
        .Write();
    auto& window = Open();
    EXPECT_FALSE(window.chkCAMTimeout->isChecked());
    EXPECT_FALSE(window.spnCAMMinutes->isEnabled());
    EXPECT_TRUE(Index(window.cmbGinaCredUsg, 0));
    // Index 0 is also the fallback for a bad CredentialUsage. That the signature warning stands
    // alone proves the stored 0 was accepted.
    ASSERT_EQ(recorder.texts, std::vector<std::string>{kSignature.writable.toStdString()});
    // The hex text stops at the first zero byte, so 00 12 shows nothing, yet both bytes stay in
    // m_signature.
    EXPECT_TRUE(window.txtCSPSigHex->toPlainText().isEmpty());
    EXPECT_EQ(window.m_signature, scu::Blob({0x00, 0x12}));

    m_window.reset();
    recorder.texts.clear();
    // Minutes 0 is a valid timeout with the box checked, unlike 0x80000000. The zero byte now sits
    // in the middle of the signature: 12 00 34 shows as "12 " and raises no warning.
    ValidSeed()
        .Number(kRazKey, "Minutes", 0)
        .Remove(kGinaKey, "CredentialUsage")
        .Bytes(kProviderKey, "Signature", std::string("\x12\x00\x34", 3))
        .Write();
    auto& again = Open();
    EXPECT_TRUE(again.chkCAMTimeout->isChecked());
    EXPECT_EQ(again.spnCAMMinutes->value(), 0);
    EXPECT_TRUE(Index(again.cmbGinaCredUsg, 3));
    EXPECT_EQ(again.txtCSPSigHex->toPlainText(), "12 ");
    EXPECT_EQ(recorder.texts, std::vector<std::string>{kCredentialUsage.writable.toStdString()});
}

TEST_F(ConfigTest, MissingKeysRemoveTheirPagesWithoutWarnings)
{
    auto& window = Open(); // an empty registry: every key is missing
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(window.tabMain->count(), 0);
    // A missing key does not count as unwritable: each probe creates its key for the attempt and
    // takes it away again.
    EXPECT_TRUE(window.m_canWriteCam && window.m_canWriteCertProp && window.m_canWriteCsp && window.m_canWriteCk
                && window.m_canWriteGina);
    // The widgets of the removed pages still exist and must hold the defaults.
    EXPECT_TRUE(window.chkCAM->isChecked());
    EXPECT_EQ(window.spnCAMMinutes->value(), 15);
    EXPECT_TRUE(Index(window.cmbCertIgnoreRemovals, 1));
    EXPECT_TRUE(window.chkCSPSigInFile->isChecked()); // an NT-5 system
    EXPECT_EQ(window.chkGinaVrlEnable->checkState(), Qt::Checked);
    // Nothing to write: Apply is off, and the window says why it is empty.
    EXPECT_FALSE(window.cmdApply->isEnabled());
    // Stops the test here on null, since the lines below dereference the label.
    ASSERT_NE(window.lblNotice, nullptr);
    // Asks isHidden() and not isVisible(), because the window is built but not shown, and a child
    // of an unshown window is never visible.
    EXPECT_FALSE(window.lblNotice->isHidden());
    EXPECT_TRUE(window.lblNotice->text().startsWith("No component of Videvov Client has its settings"))
        << window.lblNotice->text().toStdString();
    // Each probe removed the key it made; the keys made above it stay.
    for (const char* key : {kRazKey, kCertPropKey, kNotifyKey, kProviderKey, kCspKey, kCkKey, kGinaKey})
        EXPECT_FALSE(KeyExists(key)) << key;
    EXPECT_TRUE(KeyExists("SOFTWARE\\Vorlent\\Videvov"));
    EXPECT_TRUE(KeyExists("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"));
    // Looks for the text of the probe value in the whole store, so a leftover under any key is
    // found.
    EXPECT_EQ(Dump().find("qwerty"), std::string::npos);
}

TEST_F(ConfigTest, BothPropagationsForceIgnoreInsertions)
{
    // The seed already enables the certificate propagation, and the notification value switches on
    // the Windows one under XP, which SetUp selects. The stored 0 is then refused with a warning,
    // replaced by index 1 and locked.
    ValidSeed().Number(kNotifyKey, "Enabled", 1).Number(kCertPropKey, "IgnoreInsertions", 0).Write();
    auto& window = Open();
    EXPECT_EQ(recorder.texts, std::vector<std::string>{kIgnoreInsertions.writable.toStdString()});
    EXPECT_TRUE(Index(window.cmbCertIgnoreInserts, 1));
    EXPECT_FALSE(window.cmbCertIgnoreInserts->isEnabled());
}

TEST_F(ConfigTest, GinaClassificationOfTheLoadedGinaDll)
{
    // The cases cover a full path in capitals, which still matches, a foreign DLL with and without
    // a wrapped one, and an empty WrappedGINA under vrlGina.dll, where the field falls back to
    // msgina.dll. The modes 0, 1 and 2 equal the Qt values for unchecked, partially checked and
    // checked.
    struct Case {
        const char* ginaDll;
        const char* wrapped;
        Qt::CheckState state;
        int mode;
        const char* label;
        const char* field;
    } cases[] = {
        {"C:\\WINDOWS\\SYSTEM32\\VRLGINA.DLL", "other.dll", Qt::Checked, 2, "Secondary GINA:", "other.dll"},
        {"msgina.dll", "", Qt::Unchecked, 0, "GINA:", "msgina.dll"},
        {"thirdparty.dll", "wrapped.dll", Qt::PartiallyChecked, 1, "Secondary GINA:", "wrapped.dll"},
        {"thirdparty.dll", "", Qt::Unchecked, 0, "GINA:", "thirdparty.dll"},
        {"vrlGina.dll", "", Qt::Checked, 2, "Secondary GINA:", "msgina.dll"},
    };
    for (const auto& c : cases) {
        m_window.reset();
        ValidSeed().Text(kWinlogonKey, "GinaDLL", c.ginaDll).Text(kGinaKey, "WrappedGINA", c.wrapped).Write();
        auto& window = Open();
        EXPECT_EQ(window.chkGinaVrlEnable->checkState(), c.state) << c.ginaDll;
        EXPECT_EQ(window.m_ginaMode, c.mode) << c.ginaDll;
        EXPECT_EQ(window.lblGinaSecDllPath->text(), c.label) << c.ginaDll;
        EXPECT_EQ(window.txtGinaSecDllPath->text(), c.field) << c.ginaDll;
    }
}

TEST_F(ConfigTest, WindowsVersionsDecideThePropagationBoxAndTheLevels)
{
    // The 9 is out of range, so the unchecked box below comes from the Windows 98 rule and not
    // from a valid value.
    ValidSeed().Number(kProviderKey, "SigInFile", 9).Write();
    UseWindows(Windows::W98);
    auto& old = Open();
    EXPECT_EQ(old.GetOsName(), "98");
    EXPECT_TRUE(old.chkCertMS->isHidden());
    EXPECT_FALSE(old.chkCertMS->isChecked());
    EXPECT_FALSE(old.cmbCSPEventLog->isEnabled());
    EXPECT_FALSE(old.cmbPKCS11EventLogLevel->isEnabled());
    EXPECT_FALSE(old.chkCSPSigInFile->isChecked()); // invalid on 98: unchecked without a warning
    EXPECT_TRUE(recorder.texts.empty());

    // The first std::pair is spelled out to fix the element type that the bare braces after it
    // rely on. Seven reports 6.1 and gets the name Unknown, while 6.0 is known as Vista.
    for (auto [version, name] : {std::pair{Windows::NT4, "NT"}, {Windows::Seven, "Unknown"}}) {
        m_window.reset();
        UseWindows(version);
        EXPECT_EQ(Open().GetOsName(), name);
        EXPECT_TRUE(m_window->chkCertMS->isHidden());
    }
}

TEST_F(ConfigTest, VistaReadsTheServiceState)
{
    ValidSeed().Write();
    UseWindows(Windows::Vista);
    CreateCertPropService();
    EXPECT_FALSE(Open().chkCertMS->isChecked()); // demand start, stopped
    // A stopped service is enough to make the group writable; it only has to exist.
    EXPECT_TRUE(m_window->m_canWriteCertProp);

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
    SC_HANDLE service = OpenServiceA(manager, "CertPropSvc", SERVICE_ALL_ACCESS);
    // The start type stays on demand, so running alone must check the box. The store is not
    // written again, as the seed above serves all three windows.
    StartServiceA(service, 0, nullptr);
    m_window.reset();
    EXPECT_TRUE(Open().chkCertMS->isChecked()); // running
    // Stops the service again before changing its start type, so that the automatic start alone
    // must check the box.
    ControlService(service, SERVICE_CONTROL_STOP, nullptr);
    ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    m_window.reset();
    EXPECT_TRUE(Open().chkCertMS->isChecked()); // starts automatically
    EXPECT_TRUE(recorder.texts.empty());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

} // namespace
} // namespace configtest
