// Certificates: Save As in both forms read back by openssl, export to the
// registry, deletion from a store, the CryptUI display and the CAPICOM branch.
#include "Fixture.h"

#include "CertificateDisplay.h"
#include "Registry.h"

#include "certstore/certstore.h"
#include "win/comerror.h"
#include "win/cryptui.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/root.h"
#include "qttesting/Layout.h"

#include <QDialog>

#include <fstream>

using namespace digidstest;
using ksvtest::PutDword;
using ksvtest::PutText;

namespace {

// Appends the fingerprint options to an openssl command and returns what it printed. The exit
// status is dropped, so a failed command can only be noticed from the text; two failures could
// compare equal, which is why callers first require the reference value to be non-empty.
std::string Fingerprint(const std::string& command)
{
    std::string output;
    openssl::Run(command + " -noout -fingerprint -sha1", output);
    return output;
}

// Reads in binary mode so that CR LF pairs reach the checks unchanged. A file that cannot be
// opened gives an empty string.
std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A certificate whose DER length leaves the given remainder modulo 48.
scu::Blob CertificateOfLength(int remainder)
{
    // The key is kept in a file and reused by later calls, so the key and signature sizes stay
    // constant and only the name and serial number change the DER length.
    const auto key = openssl::File("fixed.key");
    if (!std::filesystem::exists(key)) {
        EXPECT_EQ(0, openssl::Run("openssl genrsa -out " + key.string() + " 1024"));
    }
    // The name appears twice (issuer and subject), the serial number once.
    for (std::size_t pad = 0; pad < 40; ++pad) {
        for (std::size_t serial = 1; serial <= 2; ++serial) {
            const auto der = openssl::File("length.der");
            // The serial digits are 11 or 1111. The top bit is clear, so DER adds no leading zero
            // byte and the serial takes exactly one or two bytes.
            EXPECT_EQ(0, openssl::Run("openssl req -x509 -new -key " + key.string() + " -subj /CN=L" +
                                      std::string(pad, 'x') + " -set_serial 0x" + std::string(2 * serial, '1') +
                                      " -days 30 -outform DER -out " + der.string()));
            scu::Blob bytes = openssl::Read(der);
            if (static_cast<int>(bytes.size() % 48) == remainder)
                return bytes;
        }
    }
    // Marks the test as failed without stopping it; the caller goes on with an empty blob.
    ADD_FAILURE() << "no certificate of that length";
    return {};
}

class Certificates : public DigitalIds {
protected:
    // Saves one node through the page's button. The answer must be queued before the click,
    // because the click runs the modal dialog and returns only after the fixture's timer has
    // answered it. Assigning m_files also drops answers left from an earlier step. The window must
    // come from Start or Login, which start that timer.
    void SaveAs(ImplGscisZephMainWin& window, QTreeWidgetItem* item, const QString& file, const QString& filter)
    {
        Select(window, item);
        m_files = {{file, filter}};
        Widget(window, "MainWin_SaveAsPushButton")->click();
    }
    static QString Path(const std::string& name) { return QString::fromStdString(openssl::File(name).string()); }
};

// The fixture passes these texts to selectNameFilter, which finds an entry by its text, so they
// must match the dialog's filters character for character, including the missing space in the
// second one.
const QString kDer = "X.509 Cert (DER) (*.cer)";
const QString kPem = "X.509 Cert (Base64)(*.crt)";

TEST_F(Certificates, SavedCardCertificatesReadBackInBothForms)
{
    CardContents contents = MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    // The bytes put on the card serve as the reference: openssl fingerprints them directly, and
    // both saved forms must give the same output.
    openssl::Write(openssl::File("card.der"), contents.exchangeDer);
    const std::string expected = Fingerprint("openssl x509 -inform DER -in " + openssl::File("card.der").string());
    ASSERT_FALSE(expected.empty());
    // The default container's label carries the suffix, and its first child is the exchange
    // certificate, as the comparison with exchangeDer below confirms.
    QTreeWidgetItem* certificate = Child(CardNode(window), "alpha (Default)")->child(0);

    // The name has no ending, so the chosen filter supplies it: the same "saved" becomes saved.cer
    // here and saved.crt in the PEM step.
    SaveAs(window, certificate, Path("saved"), kDer);
    ASSERT_EQ(m_fileDialogs.size(), 1u);
    EXPECT_EQ(m_fileDialogs[0].name, "open file dialog");
    EXPECT_EQ(m_fileDialogs[0].caption, "Choose a file");
    EXPECT_EQ(openssl::Read(openssl::File("saved.cer")), contents.exchangeDer);
    EXPECT_EQ(Fingerprint("openssl x509 -inform DER -in " + openssl::File("saved.cer").string()), expected);

    SaveAs(window, certificate, Path("saved"), kPem);
    const std::string pem = FileText(openssl::File("saved.crt"));
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
    // The footer is exactly 25 characters long, so this also proves that no line break follows it.
    EXPECT_EQ(pem.substr(pem.size() - 25), "-----END CERTIFICATE-----");
    EXPECT_EQ(Fingerprint("openssl x509 -inform PEM -in " + openssl::File("saved.crt").string()), expected);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

TEST_F(Certificates, PemFilesOfFullAndPartLastLinesAndFileNames)
{
    // DER lengths whose base64 ends on a full line (46..48 modulo 48) and ones that do not.
    HCERTSTORE my = CertOpenSystemStoreA(0, "My");
    std::vector<scu::Blob> ders;
    // A base64 line of 64 characters holds 48 bytes. Remainders 46, 47 and 0 all end in 16 groups
    // of four, a full line with two, one or no pad characters. Remainder 1 leaves a line of 4
    // characters, and 20 leaves 7 groups, or 28 characters.
    for (int remainder : {46, 47, 0, 1, 20}) {
        ders.push_back(CertificateOfLength(remainder));
        CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, ders.back().data(), static_cast<DWORD>(ders.back().size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    CertCloseStore(my, 0);
    ImplGscisZephMainWin& window = Start();
    QTreeWidgetItem* folder = Child(Child(Root(window), "Registry"), "My");
    // The loop below relies on the store holding just these certificates, one node for each.
    ASSERT_EQ(folder->childCount(), static_cast<int>(ders.size()));
    for (int i = 0; i < folder->childCount(); ++i) {
        auto* node = dynamic_cast<CCertificateViewItem*>(folder->child(i));
        // The expected bytes come from the node's own context, so the test does not depend on the
        // order in which the store lists its certificates.
        scu::Blob der(node->Context()->pbCertEncoded, node->Context()->cbCertEncoded);
        SCOPED_TRACE(der.size());
        const std::string name = "store" + std::to_string(i);
        // A name that already has the filter's ending is used as it stands, while the DER save
        // below passes a bare name and gets .cer added.
        SaveAs(window, node, Path(name + ".crt"), kPem);
        const std::string text = FileText(openssl::File(name + ".crt"));
        EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos); // no empty line before the footer
        EXPECT_EQ(openssl::Run("openssl x509 -inform PEM -noout -in " + openssl::File(name + ".crt").string()), 0);
        SaveAs(window, node, Path(name), kDer);
        EXPECT_EQ(openssl::Read(openssl::File(name + ".cer")), der);
    }
    // The ending test is case-sensitive; an old longer file loses its tail.
    QTreeWidgetItem* first = folder->child(0);
    // Since .CRT does not count as .crt, the ending is added again and the file becomes
    // upper.CRT.crt.
    SaveAs(window, first, Path("upper.CRT"), kPem);
    EXPECT_TRUE(std::filesystem::exists(openssl::File("upper.CRT.crt")));
    // The old file of 5000 bytes is longer than the certificate, so without truncation its 0xAA
    // bytes would remain at the end and the comparison would fail.
    openssl::Write(openssl::File("over.cer"), scu::Blob(5000, 0xAA));
    SaveAs(window, first, Path("over.cer"), kDer);
    auto* node = dynamic_cast<CCertificateViewItem*>(first);
    EXPECT_EQ(openssl::Read(openssl::File("over.cer")), scu::Blob(node->Context()->pbCertEncoded,
                                                                   node->Context()->cbCertEncoded));
    // Cancelled: nothing written, no box.
    Select(window, first);
    // The third field is the cancel flag, which makes the fixture reject the dialog instead of
    // choosing a file.
    m_files = {{QString(), QString(), true}};
    Widget(window, "MainWin_SaveAsPushButton")->click();
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(Certificates, ExportToTheRegistryPutsTheCardCertificateIntoMyWithItsKeyProvider)
{
    CardContents contents = MakeCard();
    PutDword(kSettingsKey, "InterfaceStyle", 1);
    ImplGscisZephMainWin& window = Login();
    Select(window, Child(CardNode(window), "alpha (Default)")->child(0));
    Widget(window, "MainWin_ExportPushButton")->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Certificate exported to registry successfully.");
    EXPECT_EQ(m_boxes[0].kind, mkNone);
    HCERTSTORE my = CertOpenSystemStoreA(0, "My");
    PCCERT_CONTEXT found = nullptr;
    // Each enumeration call frees the context passed to it, so a match has to be duplicated to
    // outlive the loop. Running to the end also releases the last context.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c))
        if (scu::Blob(c->pbCertEncoded, c->cbCertEncoded) == contents.exchangeDer)
            found = CertDuplicateCertificateContext(c);
    ASSERT_NE(found, nullptr);
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size.
    EXPECT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    // The structure's string pointers refer to memory inside the buffer, so info is usable only
    // while buffer exists and keeps its storage.
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    EXPECT_EQ(std::u16string(info->pwszProvName), u"Vorlent Cryptographic Service Provider");
    EXPECT_EQ(info->dwKeySpec, 1u); // AT_KEYEXCHANGE
    // Releases the duplicate taken in the loop, which the test owns.
    CertFreeCertificateContext(found);
    CertCloseStore(my, 0);
}

TEST_F(Certificates, DeletingAStoreCertificateRemovesItsFile)
{
    HCERTSTORE ab = CertOpenSystemStoreA(0, "AddressBook");
    scu::Blob der = Certificate("Gone Friend");
    CertAddEncodedCertificateToStore(ab, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    CertCloseStore(ab, 0);
    // Lists the certificate files of this one store, whose folder name is in upper case although
    // the store was opened as AddressBook. The directory is walked anew at each call, so the same
    // lambda serves before and after the deletion.
    auto files = [] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(videvov::RootDir() / "certstore"))
            if (entry.path().extension() == ".cer" && entry.path().parent_path().filename() == "ADDRESSBOOK")
                found.push_back(entry.path());
        return found;
    };
    ASSERT_EQ(files().size(), 1u);
    ImplGscisZephMainWin& window = Start();
    QTreeWidgetItem* folder = Child(Child(Root(window), "Registry"), "AddressBook");
    Select(window, Child(folder, "Gone Friend"));
    EXPECT_TRUE(Widget(window, "MainWin_DelObjPushButton")->isEnabled());
    // A confirmation, if one is asked, is answered yes, because m_yes is empty.
    Widget(window, "MainWin_DelObjPushButton")->click();
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(files().empty());
    // The folder is looked up again from the root, so the check does not depend on the earlier
    // pointer surviving the deletion.
    EXPECT_EQ(Child(Child(Child(Root(window), "Registry"), "AddressBook"), "Gone Friend"), nullptr);
}

// What the viewer hook saw; the test passes its address as the hook's context and reads it after
// the displays.
struct Shown {
    int count = 0;
    QString title;
};

// Runs with the viewer's dialog open: records it, checks its layout at a fixed size and saves a
// picture. Accepting comes last and is essential, since otherwise the modal dialog would wait for
// a user.
void CloseViewer(QDialog* dialog, void* context)
{
    auto& shown = *static_cast<Shown*>(context);
    ++shown.count;
    shown.title = dialog->windowTitle();
    dialog->resize(560, 220);
    EXPECT_EQ(qttesting::LayoutFaults(*dialog), std::vector<std::string>());
    dialog->grab().save("ksv-cryptui-display.png");
    dialog->accept();
}

TEST_F(Certificates, DisplayingACardCertificateTwiceThroughCryptUIReadsTheCardOnce)
{
    MakeCard();
    std::filesystem::create_directories(win::LibraryDir());
    // The viewer is linked under the name by which it is loaded; the directory has to exist before
    // the link can be made.
    std::filesystem::create_symlink(CRYPTUI_LIBRARY, win::LibraryFile("CryptUI.dll"));
    // The test loads the library itself to reach the hook setter. Holding this handle keeps the
    // module, and with it the hook, loaded across both displays.
    HMODULE viewer = LoadLibraryA("CryptUI.dll");
    ASSERT_NE(viewer, nullptr);
    auto setHook = reinterpret_cast<PFN_CryptUISetDialogHook>(GetProcAddress(viewer, "CryptUISetDialogHook"));
    Shown shown;
    setHook(&CloseViewer, &shown);
    ImplGscisZephMainWin& window = Login();
    QTreeWidgetItem* certificate = Child(CardNode(window), "Stray");
    // Tracing starts after the login and the tree are done, so the trace counts only what the
    // displays send to the card.
    cardsim::StartTrace(m_image);
    window.onZephDigIdsListViewDoubleClicked(certificate);
    const std::size_t afterFirst = cardsim::ReadTrace(m_image).size();
    EXPECT_GT(afterFirst, 0u);
    Select(window, certificate);
    window.ZephDigIdsListView->setFocus();
    // The space key must open the viewer just as a double click does. The second display works
    // from the bytes the node kept, so the trace does not grow.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(window.ZephDigIdsListView, &space);
    EXPECT_EQ(cardsim::ReadTrace(m_image).size(), afterFirst);
    EXPECT_EQ(shown.count, 2);
    EXPECT_EQ(shown.title, "KSV Certificate Display");
    EXPECT_TRUE(m_boxes.empty());
    // The hook is removed while the library is still loaded and before shown, which it points to,
    // goes out of scope.
    setHook(nullptr, nullptr);
    FreeLibrary(viewer);
}

TEST_F(Certificates, WithoutCapicomOrCryptUIEveryDisplayGivesTheCapicomMessage)
{
    HCERTSTORE my = CertOpenSystemStoreA(0, "My");
    scu::Blob der = Certificate("Shown");
    CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    CertCloseStore(my, 0);
    ImplGscisZephMainWin& window = Start();
    QTreeWidgetItem* node = Child(Child(Child(Root(window), "Registry"), "My"), "Shown");
    // Displayed twice to show that a failed attempt is reported again rather than remembered and
    // passed over silently.
    window.onZephDigIdsListViewDoubleClicked(node);
    window.onZephDigIdsListViewDoubleClicked(node);
    ASSERT_EQ(m_boxes.size(), 2u);
    for (const Box& box : m_boxes) {
        EXPECT_EQ(box.text, "CAPICOM dll is either not available or not registered.");
        EXPECT_EQ(box.kind, mkCritical);
    }
    window.onZephDigIdsListViewDoubleClicked(Child(Root(window), "Registry")); // a folder shows nothing
    EXPECT_EQ(m_boxes.size(), 2u);
}

// A stand-in for CAPICOM's certificate object.
class FakeCertificate : public ICapicomCertificate {
public:
    // Kept outside the object because the console destroys the object before the test looks at the
    // results; the log must outlive it.
    struct Log {
        std::string imported;
        int displays = 0;
        HRESULT displayResult = S_OK;
        bool released = false;
    };
    explicit FakeCertificate(Log& log) : m_log(log) {}
    ~FakeCertificate() override { m_log.released = true; }
    HRESULT Import(BSTR encoded) override
    {
        // The BSTR carries raw DER bytes, not text. SysStringByteLen gives the exact byte count,
        // so zero bytes and odd lengths survive the copy.
        m_log.imported.assign(reinterpret_cast<const char*>(encoded), SysStringByteLen(encoded));
        return S_OK;
    }
    HRESULT Display() override
    {
        ++m_log.displays;
        return m_log.displayResult;
    }

private:
    Log& m_log;
};

TEST_F(Certificates, TheCapicomBranchImportsDisplaysAndReportsComErrors)
{
    CardContents contents = MakeCard();
    FakeCertificate::Log log;
    HRESULT create = S_OK;
    // The factory captures create and log by reference, so the later cases change its behaviour by
    // assigning to them. On a failed result the object stays empty.
    SetCapicomFactory([&](std::unique_ptr<ICapicomCertificate>& object) {
        if (SUCCEEDED(create))
            object = std::make_unique<FakeCertificate>(log);
        return create;
    });
    ImplGscisZephMainWin& window = Login();
    QTreeWidgetItem* certificate = Child(CardNode(window), "Stray");
    window.onZephDigIdsListViewDoubleClicked(certificate);
    EXPECT_EQ(log.imported, std::string(contents.strayDer.begin(), contents.strayDer.end()));
    EXPECT_EQ(log.displays, 1);
    EXPECT_TRUE(log.released);
    EXPECT_TRUE(m_boxes.empty());

    // COM's dispatch errors count from 0x80040200, so 0x80040205 is reported as number 5. The
    // first two rows fail in Display after a successful creation; the third fails in creation, so
    // Display is never reached.
    const struct {
        HRESULT create, display;
        QString text;
    } failures[] = {
        {S_OK, static_cast<HRESULT>(0x80040205u), "IDispatch error #5"},
        {S_OK, E_FAIL, "Unspecified error."},
        {E_POINTER, S_OK, ComErrorText(E_POINTER)}, // the interface is absent
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.text.toStdString());
        m_boxes.clear();
        create = failure.create;
        log.displayResult = failure.display;
        window.onZephDigIdsListViewDoubleClicked(certificate);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].text, failure.text);
        EXPECT_EQ(m_boxes[0].kind, mkCritical);
    }
    EXPECT_EQ(ComErrorText(E_POINTER), QString::fromStdString(win::ComErrorMessage(E_POINTER)));
    // Without this check, the third row could pass by comparing two empty texts.
    EXPECT_FALSE(ComErrorText(E_POINTER).isEmpty());
    // The factory refers to this test's locals, so it has to be removed before they go out of
    // scope.
    SetCapicomFactory({});
}

} // namespace
