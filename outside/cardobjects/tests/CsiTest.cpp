// The certificate-store objects against what the openssl command line reads
// from the same certificates.
#include "cardobjects/CSILib.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "certstore/certstore.h"
#include "qttesting/Application.h"
#include "TestRoot.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

using cardobjects::testing::Root;

// Standard error is merged into the output, so a failing command's message shows in the
// expectation. In a chain such as "cd x && openssl ...", the redirection binds to the last command
// alone. A non-zero exit is recorded as a test failure, but the output is still returned and the
// caller goes on.
std::string ShellOutput(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    // The pipe is read to its end before pclose, since a child that fills the pipe would otherwise
    // wait forever to write. A null pipe skips the loop.
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // With no pipe the status is -1, so a shell that could not be started fails the same
    // expectation as a failing command.
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// A self-signed certificate with the extensions the editor shows, as DER.
QByteArray MakeCertificate()
{
    // The six serial bytes differ from each other, so a reversed order shows: 0102030405A0 turns
    // into A00504030201. The key is left unencrypted, which keeps openssl from asking for a
    // passphrase, and the last extension has an OID openssl has no name for, to exercise display
    // by OID.
    ShellOutput("cd '" + Root() + "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout key.pem -days 30"
        " -subj '/C=BE/O=Videvov Test/CN=CSI Tester' -set_serial 0x0102030405A0"
        " -addext 'keyUsage=critical,digitalSignature,keyEncipherment'"
        " -addext 'crlDistributionPoints=URI:http://crl.example/ca.crl'"
        " -addext 'nsCertType=client,email'"
        " -addext '1.2.3.4.5.6=ASN1:UTF8String:Videvov'"
        " -outform DER -out cert.der");
    QFile file(QString::fromStdString(Root() + "/cert.der"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Joining the lines first lets one EXPECT_EQ compare whole values and print them whole when they
// differ.
QString Lines(const QStringList& lines) { return lines.join("\r\n"); }

// The text openssl prints: its "Key: value" lines, and per extension its
// header's name with the value lines, trimmed.
struct OpensslText {
    // The first line with a key wins; later ones with the same key are dropped.
    std::map<QString, QString> fields;
    // Keyed by openssl's own header, such as "X509v3 Key Usage"; the test translates it where the
    // objects use another name.
    std::map<QString, QStringList> extensions;
    std::map<QString, bool> critical;
    // Upper-case hex without colons, still with the leading 00 byte if openssl prints one.
    QString modulus;
};

// Sorts the lines by their indentation: modulus bytes from column 20, extension headers at 12,
// their values from 16, and whatever else has a separator as a field. The order of the checks
// matters, because each one that matches skips those after it.
OpensslText ReadWithOpenssl(const std::string& der)
{
    // The options -serial and -dates add lines such as "serial=0102030405A0", which the field rule
    // below reads like the "Key: value" ones.
    const QStringList lines =
        QString::fromStdString(ShellOutput("openssl x509 -inform DER -in '" + der + "' -noout -text -serial -dates")).split('\n');
    OpensslText text;
    QString extension;
    bool inModulus = false, inExtensions = false;
    for (const QString& line : lines) {
        // The indent is the number of leading spaces, found as the length lost when they are
        // removed.
        const int indent = static_cast<int>(line.size() - QString(line).remove(QRegularExpression("^ +")).size());
        const QString trimmed = line.trimmed();
        if (inModulus && indent >= 20) {
            text.modulus += QString(trimmed).remove(':').toUpper();
            continue;
        }
        // This both opens and closes the modulus: the first line after the hex bytes is less
        // indented, falls through to here and sets the flag to false.
        inModulus = trimmed == "Modulus:";
        // The heading itself stands left of column 12, so it has to skip the next check, which
        // would clear the flag again at once.
        if (trimmed == "X509v3 extensions:") {
            inExtensions = true;
            continue;
        }
        if (indent < 12)
            inExtensions = false;
        if (inExtensions && indent == 12) {
            // "X509v3 Key Usage: critical" gives the name "X509v3 Key Usage" and, from its ending,
            // the critical flag.
            extension = trimmed.section(':', 0, 0);
            text.critical[extension] = trimmed.endsWith("critical");
            // Indexing alone creates an empty list, so an extension without value lines still
            // counts when the totals are compared.
            text.extensions[extension];
            continue;
        }
        if (inExtensions && indent >= 16) {
            text.extensions[extension] << trimmed;
            continue;
        }
        // The split is at the first separator of either kind, so "Subject: C = BE, O = ..." breaks
        // at the colon and keeps its equals signs. Lines with no separator, or starting with one,
        // are left out.
        const int colon = static_cast<int>(trimmed.indexOf(QRegularExpression("[:=]")));
        if (colon > 0 && !text.fields.count(trimmed.left(colon)))
            text.fields[trimmed.left(colon)] = trimmed.mid(colon + 1).trimmed();
    }
    return text;
}

// "C = BE, O = Videvov Test, CN = CSI Tester" as one part a line.
QString NameLines(QString text) { return text.replace(" = ", "=").replace(", ", "\r\n"); }

// openssl pads a one-digit day with a second space ("Jan  5"); simplified() reduces it to one so
// that the "MMM d" pattern matches.
QDateTime OpensslDate(const QString& text)
{
    return QDateTime::fromString(text.simplified(), "MMM d HH:mm:ss yyyy 'GMT'").toUTC().addSecs(0);
}

// Extension indexes start at 0, so the count itself is the first index out of range. Returns 0 if
// nothing is raised, which the caller's comparison with 9 then reports.
long ErrorOf9(CSILib::Cert& cert)
{
    try {
        cert.ExtensionAt(cert.ExtensionCount());
    } catch (const ax::RuntimeError& e) {
        return e.Number();
    }
    return 0;
}

// Puts a freshly made certificate into the "My" store before each test. The tests expect it to be
// the store's single entry, so the store has to be empty beforehand.
class Csi : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        der = MakeCertificate();
        HCERTSTORE my = CertOpenSystemStoreA(0, "My");
        // CERT_STORE_ADD_NEW refuses a certificate the store already has, so a leftover duplicate
        // stops the test here.
        ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(der.constData()),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
        CertCloseStore(my, 0);
    }

    QByteArray der;
};

TEST_F(Csi, FieldsAndExtensionsEqualWhatOpensslReads)
{
    CSILib::StoresPtr stores = CSILib::CreateStores();
    EXPECT_TRUE(ax::GetProperty(*stores, "StoreNames").toStringList().contains("My"));
    // The store and the certificate are reached by member name, as a script would, and cast
    // afterwards for the typed calls below.
    auto* store = ax::CallMethod(*stores, "Store", {QString("My")}).value<QObject*>();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(ax::GetProperty(*store, "Count").toInt(), 1);
    auto* cert = qobject_cast<CSILib::Cert*>(ax::CallMethod(*store, "Item", {1}).value<QObject*>());
    ASSERT_NE(cert, nullptr);

    const OpensslText openssl = ReadWithOpenssl(Root() + "/cert.der");
    EXPECT_EQ(cert->Subject(), NameLines(openssl.fields.at("Subject")));
    // The literal guards against a slip in NameLines or the parser that would make both sides of
    // the line above agree wrongly.
    EXPECT_EQ(cert->Subject(), "C=BE\r\nO=Videvov Test\r\nCN=CSI Tester");
    EXPECT_EQ(cert->Issuer(), NameLines(openssl.fields.at("Issuer")));
    EXPECT_EQ(cert->SignatureAlgorithm(), openssl.fields.at("Signature Algorithm"));
    // openssl prints "3 (0x2)"; the part before the space is the version.
    EXPECT_EQ(QString::number(cert->Version()), openssl.fields.at("Version").section(' ', 0, 0));
    EXPECT_EQ(cert->SerialNumber(), "A00504030201"); // least significant byte first
    EXPECT_EQ(openssl.fields.at("serial"), "0102030405A0");
    EXPECT_EQ(cert->ValidFrom(), OpensslDate(openssl.fields.at("notBefore")));
    EXPECT_EQ(cert->ValidTo(), OpensslDate(openssl.fields.at("notAfter")));
    // openssl shows the modulus as a signed DER integer, with a 00 byte in front when the top bit
    // is set. That byte is stripped, and the rest need only occur somewhere in the key's text.
    EXPECT_TRUE(cert->PublicKey().contains(QString(openssl.modulus).remove(QRegularExpression("^00"))));

    // Extensions not listed here are expected under openssl's own name.
    const std::map<QString, QString> ourName = {{"X509v3 Key Usage", "Key Usage"},
                                               {"Netscape Cert Type", "NetscapeCertType"},
                                               {"X509v3 CRL Distribution Points", "CRL Distribution Points"}};
    // Equal counts together with the lookup of each openssl header below mean that neither side
    // has an extension the other lacks.
    ASSERT_EQ(cert->ExtensionCount(), static_cast<int>(openssl.extensions.size()));
    std::map<QString, CSILib::Extension*> byName;
    for (int i = 0; i < cert->ExtensionCount(); ++i) {
        // Extension counts from 0, while the store's Item above counts from 1.
        auto* extension = qobject_cast<CSILib::Extension*>(ax::CallMethod(*cert, "Extension", {i}).value<QObject*>());
        byName[extension->Name()] = extension;
    }
    for (const auto& [header, lines] : openssl.extensions) {
        SCOPED_TRACE(header.toStdString());
        const QString name = ourName.count(header) ? ourName.at(header) : header;
        ASSERT_TRUE(byName.count(name));
        EXPECT_EQ(byName[name]->Critical(), openssl.critical.at(header) ? 1 : 0);
        // 0C is the UTF8String tag, 07 the length, and the seven bytes after it spell "Videvov",
        // the value given in MakeCertificate.
        if (name == "1.2.3.4.5.6")
            EXPECT_EQ(byName[name]->Value(), "0C 07 56 69 64 65 76 6F 76"); // by its OID: the DER in hex pairs
        else {
            // openssl's lines were trimmed when read, so ours are too; indentation is not
            // compared, but line breaks and text are.
            QStringList ours = byName[name]->Value().split("\r\n");
            for (QString& line : ours)
                line = line.trimmed();
            EXPECT_EQ(Lines(ours), Lines(lines));
        }
    }
    // Ties the flag to what MakeCertificate asked for, not just to what openssl printed.
    EXPECT_EQ(byName["Key Usage"]->Critical(), 1);
    EXPECT_EQ(ErrorOf9(*cert), 9);
}

TEST_F(Csi, SaveToFileWritesDerThatOpensslReadsAndDeleteRemovesFromTheStore)
{
    // The stores object is a temporary that ends with this statement; from here on the store has
    // to work through its own pointer.
    CSILib::StorePtr store = CSILib::CreateStores()->StoreNamed("My");
    ASSERT_TRUE(store);
    CSILib::CertPtr cert = store->ItemAt(1);
    const QString file = QString::fromStdString(Root() + "/saved.cer");
    EXPECT_TRUE(ax::CallMethod(*cert, "SaveToFile", {file}).toBool());
    EXPECT_NE(ShellOutput("openssl x509 -inform DER -in '" + file.toStdString() + "' -noout -serial").find("0102030405A0"),
              std::string::npos);
    // A path in a folder that does not exist has to answer false; an exception would fail the
    // test.
    EXPECT_FALSE(cert->SaveToFile(QString::fromStdString(Root() + "/no/such/folder/x.cer")));

    // The second call on the same object finds nothing left to delete and has to say so.
    EXPECT_TRUE(cert->Delete());
    EXPECT_FALSE(cert->Delete());
    // Both the store object that was open during the deletion and a newly opened one have to show
    // it.
    EXPECT_EQ(store->Count(), 0);
    EXPECT_EQ(CSILib::CreateStores()->StoreNamed("My")->Count(), 0);
}

TEST_F(Csi, AMissingStoreIsNoneAndBadBytesDoNotDecode)
{
    EXPECT_EQ(CSILib::CreateStores()->StoreNamed("NoSuchStore"), nullptr);
    try {
        // With the last byte cut off, the outer DER length promises more than is there, so
        // decoding has to raise.
        CSILib::Cert::FromDer(der.left(der.size() - 1));
        FAIL() << "no error";
    } catch (const ax::RuntimeError& e) {
        EXPECT_EQ(e.Source(), CSILib::kSource);
    }
}

} // namespace
