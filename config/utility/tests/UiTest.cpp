#include "ConfigFixture.h"
#include "ImpldlgAbout.h"
#include "Seed.h"

#include "qtapp/ImageCollection.h"
#include "qtapp/Program.h"
#include "qttesting/Layout.h"

#include <QFile>
#include <QTranslator>

#include <cstdlib>

namespace configtest {
namespace {

// What a person sees of the window: every text in full, no widget cut off
// or covered. A picture of it is kept when VIDEVOV_SCREENSHOTS names a folder.
void ExpectShownWhole(QWidget& widget, const std::string& name)
{
    EXPECT_EQ(qttesting::LayoutFaults(widget), std::vector<std::string>()) << name;
    QPixmap picture = widget.grab();
    EXPECT_FALSE(picture.isNull());
    if (const char* folder = std::getenv("VIDEVOV_SCREENSHOTS"))
        picture.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

TEST_F(ConfigTest, AboutBoxShowsTheProgramsVersion)
{
    ImpldlgAbout about;
    EXPECT_EQ(about.windowTitle(), "About Vorlent Configuration Utility");
#ifdef EXPECT_PRODUCT_VERSION
    EXPECT_EQ(about.lblVersion->text(), "Version: 5.02.0026.0(Beta)");
#else
    EXPECT_EQ(about.lblVersion->text(), "Version Not Available");
#endif
    about.init(); // again: the same text
    EXPECT_EQ(about.lblVersion->text().startsWith("Version"), true);
    ASSERT_NE(about.imgLogo->pixmap().isNull(), true);
    EXPECT_EQ(about.imgLogo->pixmap().size(), QSize(418, 57));
    EXPECT_GE(about.width(), 418);
    about.show();
    ExpectShownWhole(about, "about");
}

TEST_F(ConfigTest, FormStartsInItsInitialState)
{
    dlgMain form;
    EXPECT_EQ(form.objectName(), "dlgMain");
    EXPECT_EQ(form.windowTitle(), "Vorlent Configuration Utility");
    EXPECT_TRUE(form.chkCAMTimeout->isChecked() && form.chkCertMS->isChecked() && form.chkCSPSigInFile->isChecked());
    for (auto* box : form.findChildren<QCheckBox*>()) {
        if (box != form.chkCAMTimeout && box != form.chkCertMS && box != form.chkCSPSigInFile) {
            EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
        }
    }
    for (auto* combo : form.findChildren<QComboBox*>())
        EXPECT_EQ(combo->currentIndex(), 0) << combo->objectName().toStdString();
    EXPECT_FALSE(form.cmdApply->isEnabled());
    EXPECT_EQ(form.lblCSPCspType->text(), "CSP Type");
    EXPECT_EQ(form.spnCAMMinutes->maximum(), 2147483647);
    EXPECT_EQ(form.spnCAMMinutes->minimum(), 0);
    EXPECT_TRUE(form.chkGinaVrlEnable->isTristate());
    EXPECT_FALSE(form.chkCSPSigInFile->isTristate());
    EXPECT_EQ(form.helpHelpAction->shortcut(), QKeySequence("F1"));
    const char* tabs[] = {"RAZ", "Certificates", "Card Audit", "CSP", "PKCS#11", "GINA"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form.tabMain->tabText(i), tabs[i]);
    EXPECT_EQ(form.cmbCertFriendlyName->count(), 6);
    EXPECT_EQ(form.cmbGinaCredUsg->itemText(3), "Secondary, then Stored");
    // The module of this suite writes no log: the page says its logging settings do not apply to it.
    EXPECT_TRUE(form.lblPKCS11NotApplied->text().contains("do not apply to it"));
    EXPECT_EQ(form.lblPKCS11NotApplied->parentWidget(), form.frmePKCS11);
    form.show();
    EXPECT_EQ(qttesting::LayoutFaultsOfEveryTab(form), std::vector<std::string>());
}

// An installation without the help collection: Help says what is missing.
TEST_F(ConfigTest, HelpWithoutItsCollectionSaysWhatIsMissing)
{
    auto& window = Open();
    recorder.texts.clear();
    window.mnuHelp_Click(); // the box is modal: answered before the call returns
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_NE(recorder.texts[0].find("is not part of this installation"), std::string::npos) << recorder.texts[0];
    EXPECT_NE(recorder.texts[0].find("vrlConfig.qhc is missing"), std::string::npos) << recorder.texts[0];
}

TEST_F(ConfigTest, TranslationFallsBackAlongTheLocaleName)
{
    // The incomplete German translation does not ship: a German user sees the English texts.
    EXPECT_EQ(qtapp::InstallTranslator(*QApplication::instance(), "vrlConfig", "de_AT"), nullptr);
    // A translation beside the program is found along the locale's name.
    const QString program = "vrlConfigTest" + QString::number(QCoreApplication::applicationPid());
    const QString beside = qtapp::GetApplicationDirectory() + "/" + program + "_de.qm";
    QFile::remove(beside);
    ASSERT_TRUE(QFile::copy(CONFIG_GERMAN_QM, beside));
    auto* german = qtapp::InstallTranslator(*QApplication::instance(), program, "de_AT");
    QFile::remove(beside);
    ASSERT_NE(german, nullptr);
    {
        dlgMain form;
        EXPECT_EQ(form.tabMain->tabText(1), "Zertifikate");
        EXPECT_EQ(form.windowTitle(), "Vorlent Konfigurationsprogramm");
        EXPECT_EQ(form.tabMain->tabText(3), "CSP"); // untranslated texts stay
    }
    QApplication::removeTranslator(german);
    delete german;
    EXPECT_EQ(qtapp::InstallTranslator(*QApplication::instance(), "vrlConfig", "fr_FR"), nullptr);
    dlgMain form;
    EXPECT_EQ(form.tabMain->tabText(1), "Certificates");
}

TEST_F(ConfigTest, ImagesAreServedByExactName)
{
    EXPECT_EQ(PixmapFromCollection("vrlConfig.png").size(), QSize(32, 32));
    EXPECT_EQ(PixmapFromCollection("vrlConfig.png").toImage().hasAlphaChannel(), true);
    EXPECT_TRUE(PixmapFromCollection("VRLCONFIG.PNG").isNull());
    EXPECT_TRUE(PixmapFromCollection("missing.png").isNull());
    CImageCollectionFactory factory(":/vrlConfig", {});
    EXPECT_TRUE(factory.data("vrlAbout.png").isNull()); // not in its table
}

TEST_F(ConfigTest, ReactionsOfTheWidgets)
{
    ValidSeed().Write();
    auto& window = Open();
    window.show();
    // Both propagations force Ignore Insertions; unchecking frees it without changing it.
    window.chkCertMS->click();
    EXPECT_TRUE(window.chkCertMS->isChecked());
    EXPECT_EQ(window.cmbCertIgnoreInserts->currentIndex(), 1);
    EXPECT_FALSE(window.cmbCertIgnoreInserts->isEnabled());
    EXPECT_TRUE(window.m_winCertPropChanged);
    EXPECT_TRUE(window.cmdApply->isEnabled());
    window.chkCertMS->click();
    EXPECT_TRUE(window.cmbCertIgnoreInserts->isEnabled());
    EXPECT_EQ(window.cmbCertIgnoreInserts->currentIndex(), 1);

    // The GINA box's third state ends checked on a click.
    window.chkGinaVrlEnable->setCheckState(Qt::Unchecked);
    window.chkGinaVrlEnable->click(); // the toolkit's next state is the third one; the logic makes it checked
    EXPECT_EQ(window.chkGinaVrlEnable->checkState(), Qt::Checked);
    EXPECT_EQ(window.lblGinaSecDllPath->text(), "Secondary GINA:");

    // A binary signature file keeps every byte.
    const std::string file = (videvov::testing::CurrentRoot() / "csp.sig").string();
    std::ofstream(file, std::ios::binary) << std::string("\x0D\x0A\x1A\x00\xFF", 5);
    recorder.choices = {QString::fromStdString(file)};
    window.cmdCSPSigHexBrowse->click();
    EXPECT_EQ(window.m_signature, scu::Blob({0x0D, 0x0A, 0x1A, 0x00, 0xFF}));
    EXPECT_EQ(window.txtCSPSigHex->toPlainText(), "0D 0A 1A ");
    EXPECT_EQ(recorder.dialogs.back(), "Vorlent CSP Signature File");

    // The folder chooser gives the trace folder in the platform's form.
    recorder.choices = {QString::fromStdString(videvov::testing::CurrentRoot().string())};
    window.cmdPKCS11LogFileBrowse->click();
    EXPECT_EQ(window.txtPKCS11LogFile->toPlainText().toStdString(), videvov::testing::CurrentRoot().string());
    recorder.choices = {QString()};
    window.cmdAuditLogFile->click(); // cancelled: nothing changes
    EXPECT_EQ(window.txtAuditLogFile->toPlainText(), "/var/log/videvov/audit.log");
    EXPECT_EQ(window.ToHexText(std::string("\x0A\xFF")), "0A FF ");
    EXPECT_EQ(window.ToHexText(""), "");

    window.chkGinaVrlEnable->setCheckState(Qt::Checked);
    for (int i = 0; i < window.tabMain->count(); ++i) {
        window.tabMain->setCurrentIndex(i);
        ExpectShownWhole(window, "tab" + std::to_string(i));
    }
}

} // namespace
} // namespace configtest
