// The decoded certificates of a user store against the openssl command line,
// on certificates made with the extensions the editor shows and on the
// system's CA bundle: names, serial numbers, dates, RSA keys, extensions.
#include "cardobjects/CSILib.h"

#include "certstore/certstore.h"
#include "qttesting/Application.h"
#include "TestRoot.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

using cardobjects::testing::Root;

// For a pipeline the status checked is that of its last command. A failure is reported together
// with the command and its output, and the caller still gets whatever was printed.
std::string ShellOutputInRoot(const std::string& command)
{
    FILE* pipe = popen(("cd '" + Root() + "' && " + command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

QByteArray Read(const std::string& file)
{
    QFile in(QString::fromStdString(Root() + "/" + file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    return in.readAll();
}

// The file is closed when this returns, so an openssl command started afterwards sees all of it.
void Write(const std::string& file, const QByteArray& bytes)
{
    QFile out(QString::fromStdString(Root() + "/" + file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// The lines openssl prints under "subject=" or "issuer=" with sep_multiline,
// without their indent, joined by CR LF.
QString MultilineName(const QStringList& lines, const QString& header)
{
    QStringList parts;
    // The header must be the whole line. The name ends at the first line without the four-space
    // indent: "subject=", "    C=DE", "    ST=Hessen", "issuer=" gives C=DE and ST=Hessen. A
    // missing header leaves the index at -1 and the result empty.
    const qsizetype at = lines.indexOf(header);
    for (qsizetype i = at + 1; at >= 0 && i < lines.size() && lines[i].startsWith("    "); ++i)
        parts << lines[i].mid(4);
    return parts.join("\r\n");
}

QString Field(const QStringList& lines, const QString& prefix)
{
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return "<none>";
}

QDateTime GmtDate(const QString& text)
{
    // openssl pads a day below 10 with a second space, as in "Jun  1 08:00:00 2030 GMT", and
    // simplified() reduces that to the single space the format expects. GMT is matched as plain
    // text, so the zone is set afterwards, which keeps the clock time and does not convert it.
    QDateTime date = QDateTime::fromString(text.simplified(), "MMM d HH:mm:ss yyyy 'GMT'");
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// What openssl prints of each DER file: the names (sep_multiline), serial and
// dates, the text, and for an RSA key the RSAPublicKey in hex after "@key ".
std::map<std::string, QStringList> ReadEachWithOpenssl(const std::vector<std::string>& files)
{
    std::string list;
    for (const std::string& file : files)
        list += " " + file;
    // One shell run handles all files, with "@file" lines to split the output again. The grep is
    // case-sensitive, so a signature such as sha256WithRSAEncryption does not make another kind of
    // key count as RSA. od needs -v, or it would shorten repeated lines to an asterisk; tr joins
    // the hex into one line, which echo then ends.
    const QStringList lines = QString::fromStdString(
        ShellOutputInRoot("for f in" + list + "; do echo \"@file $f\"; TZ=UTC openssl x509 -inform DER -in $f -noout"
              " -nameopt sep_multiline,sname,utf8 -subject -issuer -serial -startdate -enddate -text -pubkey"
              " > out.txt; cat out.txt; if grep -q rsaEncryption out.txt; then printf '@key ';"
              " openssl rsa -pubin -in out.txt -RSAPublicKey_out -outform DER 2>/dev/null | od -An -v -tx1"
              " | tr -d ' \\n'; echo; fi; done")).split('\n');
    std::map<std::string, QStringList> read;
    // Points into the map and stays valid while entries are added, because std::map does not move
    // its elements. Lines before the first marker are dropped.
    QStringList* current = nullptr;
    for (const QString& line : lines) {
        if (line.startsWith("@file "))
            current = &read[line.mid(6).toStdString()];
        else if (current)
            *current << line;
    }
    return read;
}

// Checks one certificate of the store against what openssl printed of its DER.
void Agree(const CSILib::Cert& cert, const QStringList& lines)
{
    SCOPED_TRACE(cert.Subject().toStdString());
    EXPECT_EQ(cert.Subject(), MultilineName(lines, "subject="));
    EXPECT_EQ(cert.Issuer(), MultilineName(lines, "issuer="));
    QString serial = Field(lines, "serial=");
    QString reversed;
    // The store gives the serial number's bytes in reverse order to openssl's. Stepping back two
    // digits at a time turns "0A1B2C" into "2C1B0A"; the index is signed, so the loop also ends on
    // an empty string.
    for (qsizetype i = serial.size() - 2; i >= 0; i -= 2)
        reversed += serial.mid(i, 2);
    EXPECT_EQ(cert.SerialNumber(), reversed);
    // QDateTime compares points in time, so a local time equals the same moment in UTC. That the
    // dates are given in local time is therefore checked separately below.
    EXPECT_EQ(cert.ValidFrom(), GmtDate(Field(lines, "notBefore=")));
    EXPECT_EQ(cert.ValidTo(), GmtDate(Field(lines, "notAfter=")));
    EXPECT_EQ(cert.ValidFrom().timeSpec(), Qt::LocalTime);
    EXPECT_GE(cert.Version(), 1);
    EXPECT_LE(cert.Version(), 3);
    const QString key = Field(lines, "@key ");
    if (key != "<none>") {
        EXPECT_EQ(cert.PublicKey(), key.toUpper());
    }
    // The prefix has exactly four spaces, which selects the outer signature algorithm; the line
    // inside the certificate's data is indented further.
    EXPECT_EQ(cert.SignatureAlgorithm(), Field(lines, "    Signature Algorithm: ").trimmed());
}

void AddFiles(const char* store, const std::vector<std::string>& files)
{
    HCERTSTORE handle = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER, store);
    ASSERT_NE(handle, nullptr);
    // A file that cannot be added is reported by name and the others still go in, so one bad
    // certificate does not hide the rest.
    for (const std::string& file : files) {
        const QByteArray der = Read(file);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(der.constData()),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr))
            << file;
    }
    CertCloseStore(handle, 0);
}

// The DER file of each certificate of the store, by the store's positions.
std::vector<std::string> FilesOf(CSILib::Store& store)
{
    // Writes the files anew from the store because its order need not be the order of adding.
    // Position 1 becomes item1.der at index 0, so callers subtract one. A second call in the same
    // root overwrites these names.
    std::vector<std::string> files;
    for (int i = 1; i <= store.Count(); ++i) {
        files.push_back("item" + std::to_string(i) + ".der");
        Write(files.back(), store.ItemAt(i)->Der());
    }
    return files;
}

class CsiOpenssl : public testing::Test {
protected:
    void SetUp() override { qttesting::Application(); }
};

TEST_F(CsiOpenssl, MadeCertificatesAgreeInEveryField)
{
    for (int bits : {1024, 2048}) {
        const std::string name = "made" + std::to_string(bits) + ".der";
        // The subject has one part with two attributes, joined by a plus sign, to test how such a
        // part is shown. The extensions mix critical with non-critical and named ones with a bare
        // OID. Both sizes share the serial number and differ in their common name.
        ShellOutputInRoot("openssl req -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -keyout made.key -days 30"
              " -subj '/C=DE/ST=Hessen/O=Videvov/OU=Tests+CN=Made Twice/CN=Made " + std::to_string(bits) + "'"
              " -set_serial 0x0A1B2C -addext 'keyUsage=critical,digitalSignature,keyEncipherment'"
              " -addext 'crlDistributionPoints=URI:http://crl.example/ca.crl'"
              " -addext 'nsCertType=client,email' -addext '1.2.3.4=DER:0102030405060708090A'"
              " -addext 'basicConstraints=CA:FALSE' -outform DER -out " + name);
        AddFiles("My", {name});
    }
    CSILib::StorePtr store = CSILib::CreateStores()->StoreNamed("My");
    ASSERT_EQ(store->Count(), 2);
    const std::vector<std::string> files = FilesOf(*store);
    const auto read = ReadEachWithOpenssl(files);
    for (int i = 1; i <= 2; ++i) {
        CSILib::CertPtr cert = store->ItemAt(i);
        Agree(*cert, read.at(files[static_cast<std::size_t>(i - 1)]));
        EXPECT_EQ(cert->SerialNumber(), "2C1B0A");
        EXPECT_TRUE(cert->Subject().contains("\r\nOU=Tests + CN=Made Twice\r\n"));
        // The RSAPublicKey's length: 140 bytes at 1024 bits, 270 at 2048.
        EXPECT_TRUE(cert->PublicKey().size() == 280 || cert->PublicKey().size() == 540) << cert->PublicKey().size();

        const std::string file = files[static_cast<std::size_t>(i - 1)];
        const QString text = QString::fromStdString(ShellOutputInRoot("openssl x509 -inform DER -in " + file + " -noout -text"));
        // The library's name for an extension and openssl's heading differ for the first three
        // rows, so both are listed.
        struct Expected {
            const char* name;
            const char* header;  // of openssl's text
            bool critical;
        };
        std::map<QString, CSILib::ExtensionPtr> byName;
        // Extensions are counted from 0, unlike the store's items, which start at 1.
        for (int e = 0; e < cert->ExtensionCount(); ++e)
            byName[cert->ExtensionAt(e)->Name()] = cert->ExtensionAt(e);
        for (const Expected& x : {Expected{"Key Usage", "X509v3 Key Usage", true},
                                  Expected{"CRL Distribution Points", "X509v3 CRL Distribution Points", false},
                                  Expected{"NetscapeCertType", "Netscape Cert Type", false},
                                  Expected{"X509v3 Basic Constraints", "X509v3 Basic Constraints", false}}) {
            SCOPED_TRACE(x.name);
            // Must stop the test if the name is missing: operator[] below would insert an empty
            // pointer and the next line would use it.
            ASSERT_TRUE(byName.count(x.name));
            EXPECT_EQ(byName[x.name]->Critical(), x.critical ? 1 : 0);
            // Checks the table itself against openssl, so that a wrong expectation is not blamed
            // on the library.
            EXPECT_EQ(text.contains(QString(x.header) + ": critical"), x.critical);
            // Each line of the value stands in openssl's text.
            for (const QString& line : byName[x.name]->Value().split("\r\n"))
                EXPECT_TRUE(text.contains(line)) << line.toStdString();
        }
        // By its OID: the extension's octets as hex pairs, as asn1parse shows them.
        ASSERT_TRUE(byName.count("1.2.3.4"));
        // asn1parse prints the octets on the line after the OID, which grep -A1 and tail pick out.
        // This works because the extension is not critical; a critical flag would stand between
        // the two.
        const QString parsed = QString::fromStdString(
            ShellOutputInRoot("openssl asn1parse -inform DER -in " + file + " | grep -A1 ':1.2.3.4$' | tail -1"));
        EXPECT_TRUE(parsed.contains("[HEX DUMP]:0102030405060708090A")) << parsed.toStdString();
        EXPECT_EQ(byName["1.2.3.4"]->Value(), "01 02 03 04 05 06 07 08 09 0A");
    }
}

TEST_F(CsiOpenssl, TheSystemBundleInAUserStoreAgrees)
{
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (!std::filesystem::exists(bundle))
        GTEST_SKIP() << "no CA bundle";
    QFile pem(bundle);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    std::vector<std::string> bundleFiles;
    QByteArray body;
    bool inside = false;
    // Collects the base64 lines between the markers, without their line ends, and skips any text
    // outside them. The files are numbered from 1 in the order of the bundle.
    for (const QByteArray& line : pem.readAll().split('\n')) {
        if (line.startsWith("-----BEGIN CERTIFICATE-----")) {
            inside = true;
            body.clear();
        } else if (line.startsWith("-----END CERTIFICATE-----") && inside) {
            inside = false;
            bundleFiles.push_back("bundle" + std::to_string(bundleFiles.size() + 1) + ".der");
            Write(bundleFiles.back(), QByteArray::fromBase64(body));
        } else if (inside)
            body += line.trimmed();
    }
    AddFiles("Debian", bundleFiles);
    const int count = static_cast<int>(bundleFiles.size());
    // Guards against a bundle that was split wrongly: with few or no certificates the comparisons
    // below would pass without proving much.
    ASSERT_GT(count, 100);
    CSILib::StoresPtr stores = CSILib::CreateStores();
    // The store was opened as "Debian" but is listed in capitals, and the lookup below accepts the
    // mixed spelling.
    EXPECT_TRUE(stores->StoreNames().contains("DEBIAN"));
    CSILib::StorePtr store = stores->StoreNamed("Debian");
    ASSERT_EQ(store->Count(), count);
    const std::vector<std::string> files = FilesOf(*store);
    const auto read = ReadEachWithOpenssl(files);
    for (int i = 1; i <= count; ++i)
        Agree(*store->ItemAt(i), read.at(files[static_cast<std::size_t>(i - 1)]));
    // Positions stay while the store is unchanged.
    CSILib::StorePtr again = CSILib::CreateStores()->StoreNamed("Debian");
    // Samples every seventeenth position, 1, 18, 35 and so on, through a newly created store
    // object.
    for (int i = 1; i <= count; i += 17)
        EXPECT_EQ(again->ItemAt(i)->Der(), store->ItemAt(i)->Der());
}

} // namespace
