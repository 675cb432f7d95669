// The certificate properties dialog: the field texts of the examples, the
// four views of certificates made by openssl, and an undecoded card certificate.
#include "vrlZeph/frmCertProps.h"
#include "vrlZeph/modMain.h"

#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using vrlZeph::frmCertProps;

// English names and UTC dates, read by Qt when it first needs the locale.
const bool kEnvironment = [] {
    // Runs while the program's globals are set up, before a test can create the application.
    // LC_ALL takes precedence over the other locale variables.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    // Makes the C library take over the TZ value just set.
    tzset();
    return true;
}();

// Compares the text functions with fixed results, without a dialog. The two date cases hold just
// in the English locale and UTC that kEnvironment sets.
TEST(CertPropsTexts, TheExamples)
{
    ASSERT_TRUE(kEnvironment);
    struct Case {
        const char* what;
        QString got, expected;
    };
    const QString k = "ab";
    // The key sizes lie on both sides of each limit: 190 digits are 95 bytes, 191 round up to 96,
    // 254 are 127, 255 round up to 128, 510 are 255 and 512 are 256. In the 9-byte dump "7E " and
    // 21 blanks make up the 24 characters of a full row.
    const Case cases[] = {
        {"serial", vrlZeph::SerialText("0A1B2C"), "2C1B 0A"},
        {"one-byte serial", vrlZeph::SerialText("01"), "01"},
        {"one-line name", vrlZeph::NameText("CN=Name"), "CN=Name"},
        {"three-line name", vrlZeph::NameText("C=XX\r\nO=Org\r\nCN=Name"), "CN=Name, O=Org, C=XX"},
        {"afternoon", vrlZeph::DateText(QDateTime(QDate(2002, 3, 5), QTime(15, 4, 5), Qt::UTC)),
         "Tuesday, March 05, 2002 3:04:05 PM"},
        {"after midnight", vrlZeph::DateText(QDateTime(QDate(2003, 1, 1), QTime(0, 30, 0), Qt::UTC)),
         "Wednesday, January 01, 2003 12:30:00 AM"},
        {"514 digits", vrlZeph::KeySizeText(QString(514, '0')), "RSA (2048 Bits)"},
        {"800 digits", vrlZeph::KeySizeText(QString(800, '0')), "RSA (2048 Bits)"},
        {"512 digits (256 bytes)", vrlZeph::KeySizeText(QString(512, '0')), "RSA (2048 Bits)"},
        {"510 digits", vrlZeph::KeySizeText(QString(510, '0')), "RSA (1024 Bits)"},
        {"256 digits", vrlZeph::KeySizeText(QString(256, '0')), "RSA (1024 Bits)"},
        {"255 digits", vrlZeph::KeySizeText(QString(255, '0')), "RSA (1024 Bits)"},
        {"254 digits", vrlZeph::KeySizeText(QString(254, '0')), "RSA (768 Bits)"},
        {"192 digits", vrlZeph::KeySizeText(QString(192, '0')), "RSA (768 Bits)"},
        {"191 digits", vrlZeph::KeySizeText(QString(191, '0')), "RSA (768 Bits)"},
        {"190 digits", vrlZeph::KeySizeText(QString(190, '0')), "RSA (512 Bits)"},
        {"empty key", vrlZeph::KeySizeText(""), "RSA (512 Bits)"},
        {"dump characters", vrlZeph::HexDump("7D 20 1F"), "7D 20 1F                \t} .\r\n"},
        {"8 bytes", vrlZeph::HexDump("41 42 43 44 45 46 47 48"), "41 42 43 44 45 46 47 48 \tABCDEFGH\r\n"},
        {"9 bytes", vrlZeph::HexDump("41 42 43 44 45 46 47 48 7E"),
         "41 42 43 44 45 46 47 48 \tABCDEFGH\r\n7E " + QString(21, ' ') + "\t.\r\n"},
        {"one digit", vrlZeph::HexDump("4"), ""},
        {"points", vrlZeph::DistributionPointsText("Full Name:\r\n  URI:http://x/a.crl"),
         "Full Name:\r\n\t\t\r\n\t\t\t  URI:\r\n\t\thttp:\r\n\t\t\t//x/a.crl"},
        {"points, colon and blank", vrlZeph::DistributionPointsText("a: b"), "a:\r\n\tb"},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a mismatch, and c.what names the case that failed.
        EXPECT_EQ(c.got.toStdString(), c.expected.toStdString()) << c.what;
    }
}

// A certificate made by openssl with an RSA key of that size and these -addext values.
QByteArray MakeCertificate(QTemporaryDir& dir, int bits, const QStringList& extensions)
{
    // A minimal configuration of the test's own, so that the extensions of the machine's openssl
    // configuration do not get into the certificate.
    QFile config(dir.filePath("req.cnf"));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[req]\ndistinguished_name=dn\n[dn]\n");
    // Closing writes the buffered text out; openssl would otherwise find the file empty.
    config.close();
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase. The
    // fixed subject and serial number are what the tests expect in the rows.
    QStringList arguments = {"req", "-x509", "-newkey", "rsa:" + QString::number(bits), "-nodes", "-keyout",
                             dir.filePath("key.pem"), "-config", config.fileName(), "-subj", "/C=XX/O=Org/CN=Name",
                             "-days", "30", "-set_serial", "0x0A1B2C", "-outform", "DER", "-out",
                             dir.filePath("cert.der")};
    for (const QString& e : extensions)
        arguments << "-addext" << e;
    QProcess openssl;
    openssl.start("openssl", arguments);
    openssl.waitForFinished(60000);
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile der(dir.filePath("cert.der"));
    EXPECT_TRUE(der.open(QIODevice::ReadOnly));
    return der.readAll();
}

// Reads the cert.der that MakeCertificate last wrote into the same directory, so call it after
// that and before the next certificate is made there.
QString OpensslText(QTemporaryDir& dir)
{
    QProcess openssl;
    openssl.start("openssl", {"x509", "-inform", "DER", "-noout", "-text", "-in", dir.filePath("cert.der")});
    openssl.waitForFinished(30000);
    return QString::fromUtf8(openssl.readAllStandardOutput());
}

// The rows of the list: label | value | icon.
QStringList Rows(const frmCertProps& dialog)
{
    QStringList rows;
    // The list counts its rows from 1, so row i ends up at index i - 1 of the result.
    for (int i = 1; i <= dialog.lvwCerts->ItemCount(); ++i)
        rows << dialog.lvwCerts->ItemText(i) + " | " + dialog.lvwCerts->SubItem(i) + " | " +
                    dialog.lvwCerts->ItemIcon(i);
    return rows;
}

QString TagOf(const frmCertProps& dialog, const QString& label)
{
    for (int i = 1; i <= dialog.lvwCerts->ItemCount(); ++i)
        if (dialog.lvwCerts->ItemText(i) == label)
            return dialog.lvwCerts->ItemTag(i);
    return "<none>";
}

// Records the numbers of trapped errors instead of letting them go to the previous hook. The tests
// end by checking that the list is empty, since an error caught inside a handler would otherwise
// pass unnoticed.
class CertProps : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        m_previous = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    // The hook holds a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override { errortrap::SetDialogHook(m_previous); }
    std::vector<long> trapped;
    // Made anew for each test and removed with its files when the fixture goes.
    QTemporaryDir dir;

private:
    errortrap::DialogHook m_previous;
};

// Follows one certificate through the views, the row click and the closing of the dialog,
// comparing the fields with openssl's own reading.
TEST_F(CertProps, FourViewsOfACertificateWithExtensions)
{
    // The extensions reach the special branches of ExtensionTag: one-line text, distribution
    // points and hex dump, the last with a full row of 8 bytes and with 9. Key usage alone is
    // marked critical, which is why the critical view must hold a single row.
    const QByteArray der = MakeCertificate(
        dir, 1024,
        {"keyUsage=critical,digitalSignature,keyEncipherment", "crlDistributionPoints=URI:http://crl.example/ca.crl",
         "nsCertType=client,email", "1.2.3.4.5=DER:4142434445464748", "1.2.3.4.6=DER:41424344454647487E"});
    CSILib::CertPtr cert = CSILib::Cert::FromDer(der);
    const QString text = OpensslText(dir);
    // Created with new because the click on OK at the end closes the dialog, which then deletes
    // itself.
    auto* dialog = new frmCertProps;
    dialog->SetCSICert(cert);
    EXPECT_EQ(dialog->lvwCerts->ColumnHeaderCount(), 2);
    // A quarter of the list's width of 8415; the second column is 6311.25 less 350.
    EXPECT_DOUBLE_EQ(dialog->lvwCerts->ColumnWidth(0), 2103.75);
    EXPECT_DOUBLE_EQ(dialog->lvwCerts->ColumnWidth(1), 5961.25);
    EXPECT_EQ(dialog->cboShow->ListIndex(), 0);

    const QStringList all = Rows(*dialog);
    // ASSERT, because the lines below index the first eight rows and must not run on a shorter
    // list.
    ASSERT_GE(all.size(), 8);
    // The version 1 fields, each against openssl's reading.
    EXPECT_EQ(all[0], "Version | V3 | default");
    EXPECT_TRUE(text.contains("Version: 3 (0x2)"));
    // The order is that of the -set_serial value, although SerialText reverses the bytes:
    // SerialNumber() therefore delivers them lowest first, as "2C1B0A".
    EXPECT_EQ(all[1], "Serial number | 0A1B 2C | default");
    EXPECT_TRUE(text.contains("Serial Number: 662316 (0xa1b2c)"));
    EXPECT_EQ(all[2].section(" | ", 0, 0), "Signature algorithm");
    EXPECT_TRUE(text.contains(all[2].section(" | ", 1, 1).isEmpty() ? "?" : "Signature Algorithm:"));
    EXPECT_EQ(all[3], "Issuer | CN=Name, O=Org, C=XX | default");
    EXPECT_TRUE(text.contains("Issuer: C = XX, O = Org, CN = Name"));
    EXPECT_EQ(all[6], "Subject | CN=Name, O=Org, C=XX | default");
    for (const char* field : {"Not Before: ", "Not After : "}) {
        const qsizetype at = text.indexOf(field);
        ASSERT_GE(at, 0);
        const QString openssl = text.mid(at + qstrlen(field), 24).simplified(); // "Dec 16 07:06:00 2026 GMT"
        const QDateTime when = QDateTime::fromString(openssl.left(20), "MMM d HH:mm:ss yyyy");
        // Rows 4 and 5 are "Valid from" and "Valid to", in the order FillListVersion1 adds them.
        const QString row = all[std::string_view(field) == "Not Before: " ? 4 : 5];
        // openssl prints GMT, so its reading is taken as UTC and formatted by the same DateText as
        // the row.
        EXPECT_EQ(row.section(" | ", 1, 1), vrlZeph::DateText(QDateTime(when.date(), when.time(), Qt::UTC)));
        EXPECT_TRUE(row.section(" | ", 1, 1).contains(QString::number(when.date().year())));
    }
    EXPECT_EQ(all[7], "Public key | RSA (1024 Bits) | default");
    EXPECT_TRUE(text.contains("Public-Key: (1024 bit)"));

    // The extensions, in the certificate's order, after the eight fields.
    const QStringList extensions = all.mid(8);
    // Accepts either the exact usage text or one Key Usage row of other wording, as long as it has
    // the critical icon.
    EXPECT_TRUE(extensions.contains("Key Usage | Digital Signature, Key Encipherment | critical") ||
                extensions.filter(QRegularExpression("^Key Usage \\| .* \\| critical$")).size() == 1)
        << extensions.join("\n").toStdString();
    EXPECT_EQ(extensions.filter(QRegularExpression("^NetscapeCertType \\| .* \\| ext$")).size(), 1);
    EXPECT_EQ(extensions.filter(QRegularExpression("^CRL Distribution Points \\| .* \\| ext$")).size(), 1);
    // The row shows the plain hex value; the dump with its character column is in the tag, checked
    // next.
    EXPECT_EQ(extensions.filter("1.2.3.4.5 | 41 42 43 44 45 46 47 48 | ext").size(), 1);
    EXPECT_EQ(TagOf(*dialog, "1.2.3.4.5"), "41 42 43 44 45 46 47 48 \tABCDEFGH\r\n");
    EXPECT_EQ(TagOf(*dialog, "1.2.3.4.6"),
              "41 42 43 44 45 46 47 48 \tABCDEFGH\r\n7E " + QString(21, ' ') + "\t.\r\n");
    EXPECT_TRUE(TagOf(*dialog, "CRL Distribution Points").contains("\r\n\t"));
    // Key usage goes into the box as one line, unlike the distribution points above.
    EXPECT_FALSE(TagOf(*dialog, "Key Usage").contains("\r\n"));

    // Clicking a row shows its tag; a new view empties the box.
    dialog->lvwCerts->SetSelectedItem(8);
    // The handler reads the list's selection, so the row is selected first and the click is then
    // imitated by a direct call.
    dialog->lvwCerts_ItemClick(8);
    EXPECT_EQ(dialog->txtCerts->toPlainText(), dialog->lvwCerts->ItemTag(8));
    // Row 8 is the public key, whose tag has a blank after every four digits.
    EXPECT_EQ(dialog->txtCerts->toPlainText().count(' ') > 0, true);

    dialog->cboShow->SetListIndex(1);
    EXPECT_EQ(Rows(*dialog), all.mid(0, 8));
    // Refilling the list drops the selection, and cboShow_Click then clears the box.
    EXPECT_TRUE(dialog->txtCerts->toPlainText().isEmpty());
    dialog->cboShow->SetListIndex(2);
    EXPECT_EQ(Rows(*dialog), extensions);
    dialog->cboShow->SetListIndex(3);
    ASSERT_EQ(Rows(*dialog).size(), 1);
    EXPECT_TRUE(Rows(*dialog)[0].startsWith("Key Usage | ")) << Rows(*dialog)[0].toStdString();
    EXPECT_TRUE(Rows(*dialog)[0].endsWith(" | critical"));

    // What a person sees with the critical extension selected: every text and column whole.
    dialog->lvwCerts->SetSelectedItem(1);
    dialog->lvwCerts_ItemClick(1);
    dialog->show();
    // Lets the pending show and layout events run, so that the layout is checked as it appears on
    // the screen.
    QApplication::processEvents();
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    // The picture is for looking at; nothing in the test depends on it.
    dialog->grab().save(QDir::temp().filePath("frmCertProps.png"));
    // Closes the dialog and so schedules its deletion; it must not be used after this line.
    dialog->cmdOK->click();
    EXPECT_TRUE(trapped.empty());
}

// Checks KeySizeText on the encoded keys of real certificates, where the length includes more than
// the modulus.
TEST_F(CertProps, KeySizesOfCertificatesFromOpenssl)
{
    for (int bits : {512, 768, 1024, 2048}) {
        // Adds the key size to the message of a failure inside the loop.
        SCOPED_TRACE(bits);
        CSILib::CertPtr cert = CSILib::Cert::FromDer(MakeCertificate(dir, bits, {}));
        // On the stack, which is possible because this dialog is never shown or closed and so does
        // not delete itself.
        frmCertProps dialog;
        dialog.SetCSICert(cert);
        const QStringList rows = Rows(dialog);
        ASSERT_GE(rows.size(), 8);
        EXPECT_EQ(rows[7], QString("Public key | RSA (%1 Bits) | default").arg(bits));
        EXPECT_EQ(TagOf(dialog, "Public key"), vrlZeph::AddSpaces(cert->PublicKey(), 4));
        // Without extensions of its own the extension views may be empty.
        dialog.cboShow->SetListIndex(3);
        // The certificates were made without critical extensions, so the view is empty and with it
        // the box.
        EXPECT_TRUE(Rows(dialog).isEmpty());
        EXPECT_TRUE(dialog.txtCerts->toPlainText().isEmpty());
    }
    EXPECT_TRUE(trapped.empty());
}

// Covers both ways through SetCert: a certificate that cannot be decoded and one that is handed on
// to SetCSICert.
TEST_F(CertProps, AnUndecodedCardCertificateShowsIssuerAndSubjectOnly)
{
    cardobjects::testing::FakeCard card;
    // These bytes are no DER certificate, so Decoded() gives nothing and the issuer and subject
    // are empty in the rows.
    auto cert = card.AddCert("not der", "this is not a certificate");
    frmCertProps dialog;
    dialog.SetCert(cert);
    EXPECT_EQ(Rows(dialog), (QStringList{"Issuer |  | default", "Subject |  | default"}));
    // The dialog is not shown, so isVisible() would be false for all its controls. isVisibleTo
    // tells whether a control would appear along with the dialog.
    EXPECT_FALSE(dialog.cboShow->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.lblTitle[1]->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.lblTitle[0]->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.txtCerts->toPlainText().isEmpty());
    // Still -1, since no view is selected when there is no decoded certificate.
    EXPECT_EQ(dialog.cboShow->ListIndex(), -1);
    // A decoded card certificate is shown like a store certificate.
    QTemporaryDir dir2;
    auto decoded = card.AddCert("decoded", MakeCertificate(dir2, 1024, {}));
    frmCertProps second;
    second.SetCert(decoded);
    // Index 0 shows that SetCert went on to SetCSICert, which selects the first view.
    EXPECT_EQ(second.cboShow->ListIndex(), 0);
    // value(6) gives an empty string if the list is too short, so the check fails without reading
    // past the end.
    EXPECT_EQ(Rows(second).value(6), "Subject | CN=Name, O=Org, C=XX | default");
    EXPECT_TRUE(trapped.empty());
}

} // namespace
