// Import through the real vrlCPKCS12 into the simulated card, the card
// provider's PIN box answered by its hook.
#include "Fixture.h"

#include "Pkcs12Import.h"
#include "Registry.h"

#include "cardcsp/cardcsp.h"
#include "cardcsp/testing.h"
#include "win/module.h"
#include "win/root.h"

#include <fstream>

using namespace digidstest;
using ksvtest::PutDword;
using ksvtest::PutText;

namespace {

// On entry length is the room in pin, on return the number of characters written. With 8 passed
// in, the hook copies the four characters of "1234", adds no terminating zero and sets length to
// 4. With less than 4 it writes nothing and reports failure.
BOOL AnswerPin(void*, const char*, char* pin, DWORD* length)
{
    if (*length < 4)
        return FALSE;
    std::copy_n("1234", 4, pin);
    *length = 4;
    return TRUE;
}

std::string Text(const std::filesystem::path& file)
{
    // A file that cannot be opened gives an empty string here, not an error.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// SetUp prepares the provider, the library links and the sample files, but neither a card nor the
// registration of the import library. Each test calls MakeCard and, where it needs it, Register
// before it logs in.
class Import : public DigitalIds {
protected:
    void SetUp() override
    {
        DigitalIds::SetUp();
        cardcsp::testing::InstallCardProvider();
        // create_symlink throws when the link is already there, so the library folder has to be a
        // new one for each test.
        std::filesystem::create_symlink(VRL_WINSCARD, win::LibraryFile("winscard.dll"));
        std::filesystem::create_symlink(VRL_PKCS12_LIBRARY, win::LibraryFile("vrlCPKCS12.dll"));
        m_csp = LoadLibraryA(kCardProviderLibrary);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown asks
        // for m_csp before it touches the hook.
        ASSERT_NE(m_csp, nullptr);
        SetPrompt(&AnswerPin);
        MakeFiles();
    }
    void TearDown() override
    {
        // The base class closes down first, while the PIN hook can still answer; only then is the
        // hook taken out of the provider.
        DigitalIds::TearDown();
        if (m_csp)
            SetPrompt(nullptr); // the provider stays loaded, as CryptoAPI keeps it
    }
    void SetPrompt(CardCspPinPrompt prompt)
    {
        reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_csp, "CardCspSetPinPrompt"))(prompt, nullptr);
    }
    // Kept out of SetUp so that a test can run with the library linked in place but not
    // registered.
    static void Register()
    {
        PutText("SOFTWARE\\Vorlent\\Videvov\\Applications\\vrlCPKCS12", "Path", win::LibraryFile("vrlCPKCS12.dll").string());
    }
    static std::string P(const std::string& name) { return openssl::File(name).string(); }
    void MakeFiles()
    {
        // The certificate is self-signed yet marked as no CA. The key is written without
        // encryption, so the two pkcs12 runs below can read it unattended. Each step asserts,
        // because the later files are made from the earlier ones.
        ASSERT_EQ(0, openssl::Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + P("user.key") +
                                  " -subj /CN=Imported -days 30 -addext basicConstraints=CA:FALSE -out " + P("user.pem")));
        ASSERT_EQ(0, openssl::Run("openssl pkcs12 -export -in " + P("user.pem") + " -inkey " + P("user.key") +
                                  " -passout pass: -out " + P("open.p12")));
        // The same key and certificate as in open.p12. The archives differ in their password,
        // empty against "secret", and in their extension, so both PKCS#12 extensions get used.
        ASSERT_EQ(0, openssl::Run("openssl pkcs12 -export -in " + P("user.pem") + " -inkey " + P("user.key") +
                                  " -passout pass:secret -out " + P("closed.pfx")));
        // Only the case of the extension differs from open.p12, so an import shows that extensions
        // are matched without regard to case.
        std::filesystem::copy_file(openssl::File("open.p12"), openssl::File("UPPER.P12"));
        ASSERT_EQ(0, openssl::Run("openssl x509 -in " + P("user.pem") + " -outform DER -out " + P("raw.cer")));
        std::string pem = Text(openssl::File("user.pem"));
        std::string crlf, bare;
        // Puts a carriage return before every line feed, so "A\nB\n" becomes "A\r\nB\r\n": a PEM
        // file with Windows line ends.
        for (char c : pem) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        WriteText(openssl::File("crlf.crt"), crlf);
        // Cuts out what lies between the end of the BEGIN line and the END line, leaving the plain
        // Base64 text without its PEM frame.
        std::size_t begin = pem.find('\n') + 1;
        WriteText(openssl::File("bare.cer"), pem.substr(begin, pem.find("-----END") - begin));
        // Byte for byte the same as raw.cer, which imports; a refusal of raw.der can therefore
        // only come from its extension.
        std::filesystem::copy_file(openssl::File("raw.cer"), openssl::File("raw.der"));
        WriteText(openssl::File("empty.crt"), "");
        WriteText(openssl::File("broken.p12"), "this is not a PKCS#12 file");
    }
    // Counts only the direct children of the card node, where containers hang. Without a card node
    // the loop does not run and the result is 0.
    int Containers(ImplGscisZephMainWin& window)
    {
        int count = 0;
        QTreeWidgetItem* card = CardNode(window);
        for (int i = 0; card && i < card->childCount(); ++i)
            count += Node(card->child(i))->GetKind() == Container ? 1 : 0;
        return count;
    }
    void ImportFile(ImplGscisZephMainWin& window, const std::string& name)
    {
        // The button follows the selected node, and a refresh after an earlier import leaves
        // another node current, so the card is selected anew each time.
        Select(window, CardNode(window));
        // The answer for the file dialog has to be in place before the click, which opens the
        // dialog.
        m_files = {{QString::fromStdString(P(name)), {}}};
        Widget(window, "MainWin_ImportP12PushButton")->click();
    }

    HMODULE m_csp = nullptr;
};

// All files go through one window and onto one card, so each step builds on the one before.
// UPPER.P12 repeats the content of open.p12 and still has to add a container: a repeated import is
// not merged with the first.
TEST_F(Import, SupportedFilesImportAndTheRefreshedTreeShowsTheirContainers)
{
    MakeCard(false);
    Register();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    Select(window, CardNode(window));
    EXPECT_TRUE(Widget(window, "MainWin_ImportP12PushButton")->isEnabled());
    int containers = Containers(window);
    // The passwords are the answers to give and also fix how many password prompts are expected:
    // two for closed.pfx, none for the others. An archive with an empty password must therefore
    // import without asking.
    const struct {
        const char* file;
        std::vector<QString> passwords;
    } files[] = {{"open.p12", {}}, {"closed.pfx", {"wrong", "secret"}}, {"UPPER.P12", {}},
                 {"crlf.crt", {}}, {"bare.cer", {}},                     {"raw.cer", {}}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.file);
        m_prompts.clear();
        m_pins.assign(file.passwords.begin(), file.passwords.end());
        ImportFile(window, file.file);
        EXPECT_TRUE(m_boxes.empty()) << (m_boxes.empty() ? "" : m_boxes.back().text.toStdString());
        m_boxes.clear();
        // The expected count goes up before the comparison, and the tree must already show the new
        // container without a refresh by the test.
        EXPECT_EQ(Containers(window), ++containers);
        std::vector<Prompt> passwords; // the refresh's PIN prompt aside
        for (const Prompt& prompt : m_prompts)
            if (prompt.title == "Import P12 File Password Dialog")
                passwords.push_back(prompt);
        ASSERT_EQ(passwords.size(), file.passwords.size());
        // The first prompt comes without a message; the second follows the answer "wrong" and has
        // to say so.
        if (!file.passwords.empty()) {
            EXPECT_TRUE(passwords[0].message.isEmpty());
            EXPECT_EQ(passwords[1].message, "Invalid Password, retry!!");
        }
    }
    // The first dialog opened in the data folder, later ones without a start folder.
    ASSERT_GE(m_fileDialogs.size(), 2u);
    EXPECT_EQ(m_fileDialogs[0].folder, QDir(GetAppDataFolder()).absolutePath());
    EXPECT_EQ(m_fileDialogs[0].caption, "Select a file");
    EXPECT_EQ(m_fileDialogs[0].filters, "PKCS#12 (*.p12 *.pfx);;X.509 Cert (*.cer *.crt)");
}

TEST_F(Import, RefusedFilesAndAMissingLibrary)
{
    MakeCard(false);
    Register();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    // One file for each reason to refuse: an extension outside the list, a certificate file
    // without content, and an archive that cannot be parsed.
    const struct {
        const char* file;
        QString message;
    } refused[] = {
        {"raw.der", "This file type is not supported, import is supported only for PKCS#12 and X509 certificate files."},
        {"empty.crt", "The data in the certificate file " + QString::fromStdString(P("empty.crt")) + " is not valid."},
        {"broken.p12", "The file holds no certificate and key that can be installed.\n"},
    };
    for (const auto& file : refused) {
        SCOPED_TRACE(file.file);
        m_boxes.clear();
        // Login or an earlier step may have left "KSV refreshed." in the status bar, which would
        // spoil the check for a missing refresh below.
        window.statusBar()->clearMessage();
        ImportFile(window, file.file);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, file.message);
        EXPECT_EQ(m_boxes[0].kind, mkCritical);
        EXPECT_NE(window.statusBar()->currentMessage(), "KSV refreshed."); // no refresh
        EXPECT_EQ(Containers(window), 0);
    }
    // A password prompt that is cancelled ends without a message.
    m_boxes.clear();
    // With no answer left in m_pins the password prompt counts as cancelled.
    m_pins.clear();
    ImportFile(window, "closed.pfx");
    EXPECT_TRUE(m_boxes.empty());

    // Not registered: the button never enables, and the calls say so.
    ResetPKCS12Import();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorlent\\Videvov\\Applications\\vrlCPKCS12");
    EXPECT_FALSE(IsPKCS12LibraryAvailable());
    QString message;
    // Starts as true so that the check below proves the call itself sets it to false.
    bool refresh = true;
    EXPECT_FALSE(ImportPKCS12File(QString::fromStdString(P("open.p12")), kReader, message, &window, refresh));
    EXPECT_EQ(message, "The Vorlent PKCS 12 DLL is not available on the system.");
    EXPECT_FALSE(refresh);
    EXPECT_FALSE(ImportRawCertificateFile(QString::fromStdString(P("raw.cer")), kReader, message, refresh));
    EXPECT_EQ(message, "The Vorlent PKCS 12 DLL is not available on the system.");
    // The library is missing here as well, yet the message is about the file: whether the file
    // exists is looked at before the library is.
    EXPECT_FALSE(ImportRawCertificateFile(QString::fromStdString(P("none.cer")), kReader, message, refresh));
    EXPECT_EQ(message, "The certificate file " + QString::fromStdString(P("none.cer")) + " specified does not exist.");
}

TEST_F(Import, TheButtonIsNeverEnabledWhileTheLibraryIsNotRegistered)
{
    MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    // This setting makes the button visible, as the check after login confirms. That it stays
    // disabled on every node then comes from the missing registration, not from a hidden button.
    PutDword(kSettingsKey + "\\DigitalIdTab", "ImportP12", 3);
    ImplGscisZephMainWin& window = Login();
    EXPECT_FALSE(Widget(window, "MainWin_ImportP12PushButton")->isHidden());
    for (QTreeWidgetItemIterator it(window.ZephDigIdsListView); *it; ++it) {
        Select(window, *it);
        EXPECT_FALSE(Widget(window, "MainWin_ImportP12PushButton")->isEnabled()) << (*it)->text(0).toStdString();
    }
}

} // namespace
