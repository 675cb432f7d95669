// The package's end-to-end fixtures: an applet card personalised through the
// card library with end-entity, intermediate CA and root certificates, the
// host program as a child process, and readers of the logs and stores.
#pragma once

#include "OpenSslTool.h"
#include "Registry.h"

#include "cardcsp/testing.h"
#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "certstore/certstore.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"
#include "win/module.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <openssl/x509.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that the host gets the environment of the test program, including
// variables set by a test before the start.
extern char** environ;

namespace certprop::testing {

inline std::filesystem::path Root() { return videvov::testing::CurrentRoot(); }

// A failing command is recorded as a test failure with its arguments and output, but the caller
// goes on and gets whatever was printed.
inline std::string Openssl(const std::string& arguments)
{
    std::string output;
    EXPECT_EQ(0, openssl::Run("openssl " + arguments, output)) << arguments << "\n" << output;
    return output;
}

// A key (cci value and PEM file) with its certificate (DER).
struct Identity {
    std::string name;
    cci::CRsaPrivateKeyValue key;
    std::filesystem::path keyFile;
    std::filesystem::path pemFile;
    scu::Blob der;
};

// Makes only the key. pemFile names a file that does not exist yet, and der stays empty until Sign
// or SelfSign has run.
inline Identity NewKey(const std::string& name)
{
    Identity made;
    made.name = name;
    made.key = openssl::GenerateKey(1024);
    made.keyFile = openssl::File(name + ".key");
    // GenerateKey uses the same file name each time, so the file is moved before the next key can
    // replace it.
    std::filesystem::rename(openssl::File("genrsa.pem"), made.keyFile);
    made.pemFile = openssl::File(name + ".pem");
    return made;
}

// Reads the identity's PEM file, so the certificate must have been written first. Both signing
// functions end with this step.
inline void ToDer(Identity& identity)
{
    const auto der = openssl::File(identity.name + ".der");
    Openssl("x509 -in " + identity.pemFile.string() + " -outform DER -out " + der.string());
    identity.der = openssl::Read(der);
}

// A certificate of the identity's key for subject CN `subject`, signed by
// `issuer` (its certificate and key), with the extensions of `extensions`.
inline void Sign(Identity& identity, const std::string& subject, const Identity& issuer, const std::string& extensions)
{
    // Raised before use, so the first certificate gets serial 2 and no two from this function
    // share one within a run.
    static int serial = 1;
    const auto csr = openssl::File(identity.name + ".csr"), ext = openssl::File(identity.name + ".ext");
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(ext) << extensions << "\n";
    // The subject stands inside single quotes and after a slash, so it may hold spaces but neither
    // of those two characters.
    Openssl("req -new -key " + identity.keyFile.string() + " -subj '/CN=" + subject + "' -out " + csr.string());
    Openssl("x509 -req -in " + csr.string() + " -CA " + issuer.pemFile.string() + " -CAkey " +
            issuer.keyFile.string() + " -set_serial " + std::to_string(++serial) +
            " -days 30 -extfile " + ext.string() + " -out " + identity.pemFile.string());
    ToDer(identity);
}

// Here extensions are command-line arguments such as "-addext ...", whereas Sign takes the lines
// of an extension file.
inline void SelfSign(Identity& identity, const std::string& subject, const std::string& extensions)
{
    Openssl("req -x509 -new -key " + identity.keyFile.string() + " -subj '/CN=" + subject + "' -days 30 " +
            extensions + " -out " + identity.pemFile.string());
    ToDer(identity);
}

// Every certificate the tests put on cards, made once per test program.
struct Certificates {
    Identity root, intermediate, exchange, signature, other, imposter, imposterSigner;
};

inline const Certificates& TheCertificates()
{
    // A static local is built once, on the first call, and lives until the program ends. Layouts
    // can therefore keep plain pointers into it.
    static const Certificates made = [] {
        Certificates c;
        c.root = NewKey("root");
        SelfSign(c.root, "Videvov Test Root", "-addext basicConstraints=critical,CA:TRUE");
        c.intermediate = NewKey("intermediate");
        // The order matters: an issuer needs its own certificate file before it can sign, so root
        // comes before intermediate, and intermediate before the card certificates.
        Sign(c.intermediate, "Videvov Test Intermediate", c.root, "basicConstraints=critical,CA:TRUE");
        c.exchange = NewKey("exchange");
        Sign(c.exchange, "Alpha Exchange", c.intermediate, "basicConstraints=CA:FALSE");
        c.signature = NewKey("signature");
        Sign(c.signature, "Alpha Signature", c.intermediate, "basicConstraints=CA:FALSE");
        c.other = NewKey("other");
        Sign(c.other, "Other Card", c.intermediate, "basicConstraints=CA:FALSE");
        // Equal subject and issuer common names, signed by another key.
        c.imposterSigner = NewKey("imposterSigner");
        SelfSign(c.imposterSigner, "Imposter", "-addext basicConstraints=critical,CA:TRUE");
        c.imposter = NewKey("imposter");
        // By its names this looks self-signed, but its signature fits only the key of
        // imposterSigner. Code that compares names alone would take it for a root.
        Sign(c.imposter, "Imposter", c.imposterSigner, "basicConstraints=CA:FALSE");
        return c;
    }();
    return made;
}

// Fills one key pair of a container with the private key, the public key and the certificate of
// the identity. The identity must be signed already, or der is empty.
inline void SetPair(const cci::CCardHandle& card, const cci::CKeyPairHandle& pair, const Identity& identity)
{
    cci::CPrivateKeyHandle key(card, 2);
    key->SetSign(true);
    key->SetDecrypt(true);
    key->SetKeyValue(identity.key);
    cci::CPublicKeyHandle publicKey(card, 1);
    cci::CRsaPublicKeyValue value;
    // The public half is taken from the private key value, so the two halves on the card match.
    value.Assign(identity.key.Modulus.data(), identity.key.Modulus.size(), identity.key.PublicExponent.data(),
                 identity.key.PublicExponent.size());
    publicKey->SetKeyValue(value);
    pair->SetPrivateKey(key);
    pair->SetPublicKey(publicKey);
    cci::CCertificateHandle certificate(card, 1);
    // The cast to a reference throws std::bad_cast if the certificate object cannot hold a
    // compressed value.
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(identity.der);
    pair->SetCertificate(certificate);
}

// Containers: name to (exchange, signature) identities, either may be null.
using Layout = std::vector<std::tuple<std::string, const Identity*, const Identity*>>;

// Covers a container with both pairs, one with only a signature pair and one with only an exchange
// pair.
inline Layout StandardLayout()
{
    const Certificates& c = TheCertificates();
    return {{"alpha", &c.exchange, &c.signature}, {"intermediate", nullptr, &c.intermediate}, {"root", &c.root, nullptr}};
}

inline void Personalise(const std::string& reader, const Layout& layout)
{
    cci::CCardHandle card(reader);
    // The PIN is verified before any object is written, and the logout at the end closes that
    // session again.
    card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
    for (const auto& [name, exchange, signature] : layout) {
        cci::CContainerHandle container(card, 1);
        container->SetName(name);
        // A null identity leaves this pair of the container untouched.
        if (exchange)
            SetPair(card, container->ExchangeKeyPair(), *exchange);
        if (signature)
            SetPair(card, container->SignatureKeyPair(), *signature);
    }
    card->Logout();
}

// The applet card's ATR in the card database, bound to the maker's provider.
inline void RegisterAppletCard()
{
    const std::u16string key = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\Videvov Applet";
    const cardsim::Bytes& atr = cardsim::CCryptoAppletCard::kAtr;
    // Built from a range, so zero bytes inside the ATR do not cut it short.
    SetBinary(key, u"ATR", std::basic_string<BYTE>(atr.begin(), atr.end()));
    SetText(key, u"Crypto Provider", u"Vorlent Cryptographic Service Provider");
}

// Links a built library into the root's library folder under a suite name.
inline void InstallLibrary(const std::string& name, const std::filesystem::path& file)
{
    std::filesystem::create_directories(win::LibraryDir());
    // Throws if the name is already in the library folder, so a name can be installed only once
    // per root.
    std::filesystem::create_symlink(file, win::LibraryFile(name.c_str()));
}

// A UTF-16LE log as UTF-8 lines (the byte-order mark dropped).
inline std::vector<std::string> LogLines(const std::filesystem::path& file)
{
    // A file that is not there reads as empty and gives no lines, which lets WaitForLines start
    // before the log exists.
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::u16string wide;
    // Joins the low and the high byte: FF FE becomes 0xFEFF. An odd last byte is left out, as the
    // writer may be halfway through a character. The unsigned casts keep bytes from 0x80 up from
    // turning negative.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (!wide.empty() && wide[0] == 0xFEFF)
        wide.erase(0, 1);
    std::vector<std::string> lines;
    std::string text = win::ToNarrow(wide);
    // With "one\r\ntwo" the first line ends at 3, the search goes on at 5, and the rest up to 8 is
    // the last line. A closing line break adds no empty line.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

inline std::size_t CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    // Counts lines, not hits: a line that holds the text twice counts once.
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// Waits (at most 30 s) until the file has `count` lines holding the text.
inline bool WaitForLines(const std::filesystem::path& file, const std::string& part, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The whole file is read again each round, and the count is tested before the clock, so a log
    // that is already complete passes at once.
    while (CountLines(LogLines(file), part) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The host program, driven line by line.
class CHostProcess {
public:
    explicit CHostProcess(const std::string& program)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child, in the order added: first the pipe ends become
        // descriptors 0 and 1, then the parent's ends are closed.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // If the child kept this end open, it would never see the end of its own input after the
        // parent closes m_in.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("spawn " + program);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With a copy of the write end left open here, ReadLine could not notice that the host has
        // ended.
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~CHostProcess()
    {
        // Skipped after Quit, which has already waited for the child. Otherwise the host is told
        // to stop, its input is closed, and the wait lasts until it has ended.
        if (m_pid > 0) {
            Send("quit");
            close(m_in);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        // Quit leaves this end open, so it is closed here in both cases.
        close(m_out);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    CHostProcess(const CHostProcess&) = delete;
    CHostProcess& operator=(const CHostProcess&) = delete;

    // Sends a command and returns the host's answer (empty after 60 s).
    std::string Command(const std::string& line)
    {
        // An empty answer can also mean that the host closed its output, for instance because it
        // ended.
        Send(line);
        return ReadLine();
    }

    // Ends the host with "quit"; its exit status.
    int Quit()
    {
        EXPECT_EQ(Command("quit"), "ok quit");
        close(m_in);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Tells the destructor that the child is gone and m_in is closed.
        m_pid = -1;
        // A host ended by a signal gives 128 plus the signal number, as in a shell: signal 9 gives
        // 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void Send(const std::string& line)
    {
        std::string data = line + "\n";
        (void)!write(m_in, data.data(), data.size());
    }
    std::string ReadLine()
    {
        for (;;) {
            // One read may bring part of a line or several. From "ok a\nok" this returns "ok a"
            // and keeps "ok" for the next call.
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd ready{m_out, POLLIN, 0};
            // The 60 seconds apply to each wait for data, not to the whole line.
            if (poll(&ready, 1, 60000) <= 0)
                return {};
            char chunk[256];
            ssize_t got = read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    pid_t m_pid = -1;
    // Named from the host's side: m_in is written here and m_out is read here.
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// The user's store folder: SHA-1 (file stem) to DER. The package may delete a
// file between the listing and the read: a file gone by then is not counted.
inline std::map<std::string, scu::Blob> StoreFiles(const std::string& store, uid_t uid = getuid())
{
    std::map<std::string, scu::Blob> files;
    const auto folder = Root() / "certstore" / "users" / std::to_string(uid) / store;
    std::error_code error;
    // With the error code a missing folder gives an empty listing instead of an exception, so a
    // store not yet created counts as empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".cer")
            continue;
        scu::Blob der = openssl::Read(entry.path());
        // A file that reads as empty but still exists is kept, so that Subjects reports it as a
        // failure.
        if (!der.empty() || std::filesystem::exists(entry.path()))
            files[entry.path().stem().string()] = std::move(der);
    }
    return files;
}

// The store's certificates by subject common name.
inline std::set<std::string> Subjects(const std::string& store, uid_t uid = getuid())
{
    // A set, so certificates with the same common name count once. Compare StoreFiles when the
    // number matters.
    std::set<std::string> names;
    for (const auto& [hash, der] : StoreFiles(store, uid)) {
        // d2i_X509 moves the pointer it is given, so it gets a local copy.
        const unsigned char* data = der.data();
        X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
        if (!certificate) {
            ADD_FAILURE() << "the store file " << hash << " holds no certificate";
            continue;
        }
        // Zeroed, so a certificate without a common name shows up as an empty string.
        char cn[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, cn, sizeof cn);
        names.insert(cn);
        X509_free(certificate);
    }
    return names;
}

} // namespace certprop::testing
