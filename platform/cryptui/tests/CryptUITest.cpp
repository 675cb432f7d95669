// The viewer, loaded from the library folder as its callers load it, shows
// what OpenSSL's command line reads from the same certificate.
#include "win/cryptui.h"

#include "win/module.h"
#include "win/root.h"

#include "qttesting/Application.h"

#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// Runs a shell command and returns its output without the trailing newlines, so it compares equal
// to a label's text. If the pipe cannot be opened the result is empty.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Links the built library into the suite's library folder, loads it by its Windows name and
// creates a certificate to view. The entries are reached through function pointers, so the tests
// do not call the library's symbols directly.
class CryptUI : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs an application object before any widget is created, and the library creates its
        // dialog without making one.
        qttesting::Application();
        std::filesystem::create_directories(win::LibraryDir());
        // This throws if the link already exists, so each test needs a library folder that does
        // not have it yet.
        std::filesystem::create_symlink(CRYPTUI_LIBRARY, win::LibraryFile("CryptUI.dll"));
        m_library = LoadLibraryA("CryptUI.dll");
        ASSERT_NE(m_library, nullptr);
        m_view = reinterpret_cast<PFN_CryptUIDlgViewContext>(GetProcAddress(m_library, "CryptUIDlgViewContext"));
        m_setHook = reinterpret_cast<PFN_CryptUISetDialogHook>(GetProcAddress(m_library, "CryptUISetDialogHook"));
        ASSERT_TRUE(m_view && m_setHook);
        m_der = (videvov::RootDir() / "viewed.der").string();
        const std::string key = (videvov::RootDir() / "viewed.key").string();
        // The certificate is self-signed, so subject and issuer are the same name. The serial
        // number is fixed so the test can compare it with a literal.
        ASSERT_EQ(0, std::system(("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + key +
                                  " -subj '/CN=Viewed Person/O=Example Org' -set_serial 0x1A2B3C -days 10"
                                  " -outform DER -out " + m_der + " 2>/dev/null").c_str()));
        std::ifstream in(m_der, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    void TearDown() override
    {
        // The hook goes before the library does, as its context points to a local variable of the
        // finished test. Both checks are needed because TearDown also runs after SetUp has failed
        // an assertion halfway.
        if (m_setHook)
            m_setHook(nullptr, nullptr);
        if (m_library)
            FreeLibrary(m_library);
    }

    HMODULE m_library = nullptr;
    PFN_CryptUIDlgViewContext m_view = nullptr;
    PFN_CryptUISetDialogHook m_setHook = nullptr;
    std::string m_der;
    std::vector<BYTE> m_bytes;
};

// Filled by ReadAndClose. The fields are keyed by label object name; a label that was not found
// reads as an empty string and fails the comparison.
struct Seen {
    QString title;
    bool modal = false;
    std::map<std::string, QString> fields;
};

// Runs inside the viewer's event loop. Its accept at the end is what lets the viewer call return;
// without it the test would wait for a user.
void ReadAndClose(QDialog* dialog, void* context)
{
    auto& seen = *static_cast<Seen*>(context);
    seen.title = dialog->windowTitle();
    // Visibility is part of the check, so a hook called before the dialog is shown would leave
    // this false.
    seen.modal = dialog->isModal() && dialog->isVisible();
    for (const char* name : {"Subject", "Issuer", "SerialNumber", "NotBefore", "NotAfter", "Thumbprint"})
        if (auto* label = dialog->findChild<QLabel*>(name))
            seen.fields[name] = label->text();
    dialog->resize(520, 220);
    dialog->grab().save("cryptui-dialog.png");
    dialog->accept();
}

TEST_F(CryptUI, ShowsTheFieldsOpenSslReadsAndReturnsTrueWhenClosed)
{
    // The context borrows the bytes of the fixture, which outlive the call.
    CERT_CONTEXT context{X509_ASN_ENCODING, m_bytes.data(), static_cast<DWORD>(m_bytes.size()), nullptr, nullptr};
    Seen seen;
    m_setHook(&ReadAndClose, &seen);
    EXPECT_TRUE(m_view(CERT_STORE_CERTIFICATE_CONTEXT, &context, nullptr, u"KSV Certificate Display", 0, nullptr));
    EXPECT_EQ(seen.title, "KSV Certificate Display");
    EXPECT_TRUE(seen.modal);
    // The certificate was requested as CN then O; the RFC 2253 form turns the order round.
    EXPECT_EQ(seen.fields["Subject"], "O=Example Org,CN=Viewed Person");
    EXPECT_EQ(seen.fields["Issuer"], "O=Example Org,CN=Viewed Person");
    EXPECT_EQ(seen.fields["SerialNumber"], "1A2B3C");
    const std::string x509 = "openssl x509 -inform DER -noout -in " + m_der;
    EXPECT_EQ("notBefore=" + seen.fields["NotBefore"].toStdString(), Output(x509 + " -startdate"));
    EXPECT_EQ("notAfter=" + seen.fields["NotAfter"].toStdString(), Output(x509 + " -enddate"));
    // The command line separates the digest bytes with colons and the dialog with spaces, so the
    // spaces are exchanged before comparing.
    EXPECT_EQ("sha1 Fingerprint=" + seen.fields["Thumbprint"].replace(' ', ':').toStdString(),
              Output(x509 + " -fingerprint -sha1"));
}

TEST_F(CryptUI, RefusesOtherTypesAndUnreadableCertificates)
{
    CERT_CONTEXT context{X509_ASN_ENCODING, m_bytes.data(), static_cast<DWORD>(m_bytes.size()), nullptr, nullptr};
    // The first 20 bytes keep a DER header that announces far more data than follows, so parsing
    // fails.
    std::vector<BYTE> cut(m_bytes.begin(), m_bytes.begin() + 20);
    CERT_CONTEXT broken{X509_ASN_ENCODING, cut.data(), static_cast<DWORD>(cut.size()), nullptr, nullptr};
    Seen seen;
    // The hook is set here too: a dialog opened by mistake would be closed and leave its title in
    // seen instead of blocking the test.
    m_setHook(&ReadAndClose, &seen);
    const struct {
        DWORD type;
        const void* context;
    } cases[] = {{2, &context}, {CERT_STORE_CERTIFICATE_CONTEXT, nullptr}, {CERT_STORE_CERTIFICATE_CONTEXT, &broken}};
    for (const auto& c : cases)
        EXPECT_FALSE(m_view(c.type, c.context, nullptr, u"x", 0, nullptr));
    EXPECT_TRUE(seen.title.isEmpty()); // no dialog opened
}

} // namespace
