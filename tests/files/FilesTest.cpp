// Every file the suite reads at run time that a person or another program can
// change, spoiled in each way a file can be: the reader answers (its data, the
// default, or an error naming the file), within a bound, without a signal,
// and what was at the path is still there afterwards. The table of answers is
// printed at the end.
#include "EntrustEnabler.h"
#include "EntrustIniFile.h"
#include "MakeCertificate.h"
#include "certstore/certstore.h"
#include "cardsim/CardImage.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "pkcs12/pkcs12.h"
#include "scu/Exception.h"
#include "testing/Child.h"
#include "testing/Planted.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/lsa.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "win/tray.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Runs each row of kFiles through each kind of damage in kSpoils. The row's good() sets up valid
// content in the test process, the file at path() is replaced by a spoilt one, and a child process
// calls read() or write() and sends its answer back through a pipe. The parent then checks how the
// child ended, what an error says, and the state of the path and of a bystander file before and
// after. good() has to run before path() and before the child starts, because it fills globals
// that the other functions use. The answers collect in Table(), which a global test environment
// prints.
extern "C" HRESULT InstallP12File(const WCHAR* file, const char* password, const WCHAR* container,
                                  const WCHAR* provider, const WCHAR* reader);

namespace {

namespace fs = std::filesystem;
using videvov::testing::CurrentRoot;

// Serves as both user and group id of the child in the permission cases, because root would pass
// the permission bits.
constexpr uid_t kNobody = 65534;

// Pads to eight digits: 5 becomes "0x00000005". The window-message row relies on this fixed width
// when it cuts the text.
std::string Hex(std::uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// The image the card image's writer saves (loaded while the test has its rights).
std::optional<cardsim::CCardImage> g_image;

// A file that cannot be opened gives an empty string, the same as an empty file, so StateOf
// settles the kind of the path first.
std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are in place for whatever runs next.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file of the table: where it lies, a good content made by its own writer,
// a line without its separator, how the suite reads it and (where the suite
// writes it) how it writes it. Read and write give the answer as text:
// "error: ..." for an error that must name the file.
struct File {
    // Key of the row in Table(), and the source of the test's name.
    const char* name;
    // A function because the path may be known only after good() has run, as in the certificate
    // row.
    fs::path (*path)();
    // Runs in the test process before every spoil, so it must work repeatedly and with nothing
    // left at the path.
    std::string (*good)();
    // Appended to the good content for Spoil::NoSeparator.
    const char* noSeparator;
    // Runs in the child, so whatever it changes in memory is lost to the test; only the returned
    // text comes back.
    std::string (*read)();
    std::string (*write)();  // null: the suite never writes it
    // Loosens the check afterwards from "unchanged" to "the old bytes are still the beginning".
    bool readAdds = false;   // its read may add lines at the end (and only there)
};

// The certificates of the certificate-store row (made while the test has its rights).
scu::Blob g_certificates[2];
// Empty until the certificate row's good() has found the file in the store's folder.
fs::path g_certificateFile;

// Adds the second certificate, or counts those the store yields. Failures come back as "code ...",
// which the test does not search for a file name.
std::string CertificateStoreAnswer(bool adding)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "MY");
    if (!store)
        return "code " + Hex(GetLastError());
    std::string answer;
    // The error code is put into the answer before the store is closed, as a later call could
    // replace the last error.
    if (adding) {
        answer = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, g_certificates[1].data(),
                                                  static_cast<DWORD>(g_certificates[1].size()), CERT_STORE_ADD_ALWAYS,
                                                  nullptr)
                     ? "written"
                     : "code " + Hex(GetLastError());
    } else {
        int count = 0;
        // Each call releases the context passed to it, so running the loop until null leaves none
        // to free.
        for (PCCERT_CONTEXT context = nullptr; (context = CertEnumCertificatesInStore(store, context));)
            ++count;
        answer = "ok: " + std::to_string(count) + " certificates";
    }
    CertCloseStore(store, 0);
    return answer;
}

// A value as the object editor reads it from its profile and key files
// (its INI class over the private-profile calls, "" for none).
std::string EditorSetting(const fs::path& file, const char* section, const char* key)
{
    char value[255] = {};
    // The default is empty, so a missing file, a missing section and a missing key all give the
    // same answer, an empty value in quotes.
    GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
    return std::string("value: \"") + value + "\"";
}

// Gives exceptions the "error: " prefix that makes the test look for the file name. One without a
// description becomes "error: ?", which fails that check.
std::string ErrorOf(const std::function<std::string()>& body)
{
    try {
        return body();
    } catch (const scu::Exception& error) {
        return std::string("error: ") + (error.DescriptionA() ? error.DescriptionA() : "?");
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// The position of a row is the test parameter. The lambdas capture nothing, as they must to
// convert to the plain function pointers of File, so state shared between them sits in globals.
const File kFiles[] = {
    {"readers.conf", [] { return iop::CSimulatedReaders::ConfigFile(); },
     [] {
         iop::testing::AddSimulatedCard();
         return Bytes(iop::CSimulatedReaders::ConfigFile());
     },
     "Videvov Simulated Reader 0 card.img\n",
     [] {
         return ErrorOf([] { return "ok: " + std::to_string(iop::CSimulatedReaders::List().size()) + " readers"; });
     },
     [] {
         return ErrorOf([] {
             iop::CSimulatedReaders::Add("Added Reader", "/nowhere.img");
             return std::string("written");
         });
     }},
    {"registry store", [] { return videvov::RootDir() / "registry" / "machine.reg"; },
     [] {
         HKEY key = nullptr;
         RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FilesTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                         nullptr);
         // The size of 5 counts the four letters of "kept" and the terminating zero.
         RegSetValueExA(key, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("kept"), 5);
         RegCloseKey(key);
         return Bytes(videvov::RootDir() / "registry" / "machine.reg");
     },
     "[SOFTWARE\\FilesTest]\n\"Value\" \"kept\"\n",
     [] {
         HKEY key = nullptr;
         // Opens and does not create, so a store whose key was lost shows as an error code instead
         // of being filled again by the read.
         LONG rv = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FilesTest", 0, KEY_READ, &key);
         if (rv != ERROR_SUCCESS)
             return "code " + std::to_string(rv);
         // Zeroed beforehand, so that a short value is terminated when it is turned into a string.
         char value[64] = {};
         DWORD size = sizeof value, type = 0;
         rv = RegQueryValueExA(key, "Value", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
         RegCloseKey(key);
         return rv == ERROR_SUCCESS ? std::string("ok: ") + value : "code " + std::to_string(rv);
     },
     [] {
         HKEY key = nullptr;
         // A subkey that good() did not make, so the call has something new to store.
         LONG rv = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\FilesTest\\New", 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr);
         if (rv == ERROR_SUCCESS)
             RegCloseKey(key);
         return rv == ERROR_SUCCESS ? std::string("written") : "code " + std::to_string(rv);
     }},
    {"private-profile file", [] { return CurrentRoot() / "ini" / "settings.ini"; },
     [] {
         fs::create_directories(CurrentRoot() / "ini");
         WritePrivateProfileStringA("Section", "Key", "kept", (CurrentRoot() / "ini" / "settings.ini").c_str());
         return Bytes(CurrentRoot() / "ini" / "settings.ini");
     },
     "[Section]\nKey kept\n",
     [] {
         char value[64] = {};
         // The default differs from the stored "kept", so the answer shows whether the entry
         // survived the damage.
         GetPrivateProfileStringA("Section", "Key", "default", value, sizeof value,
                                  (CurrentRoot() / "ini" / "settings.ini").c_str());
         return std::string("value: ") + value;
     },
     [] {
         BOOL ok = WritePrivateProfileStringA("Section", "Other", "new",
                                              (CurrentRoot() / "ini" / "settings.ini").c_str());
         return ok ? std::string("written") : "code " + std::to_string(GetLastError());
     }},
    {"entrust.ini", [] { return fs::path(entrust::DefaultSettingsFile()); },
     [] { return std::string("[General]\nName=x\n[Entrust Settings]\nCacheLevel=2\n"); },
     "[Entrust Settings]\nCacheLevel 2\n",
     [] {
         entrust::CEntrustIniFile file(entrust::DefaultSettingsFile());
         auto lines = file.Read();
         // A null result means the read failed, and the text then comes from the reader object
         // itself; no exception is involved, hence no ErrorOf here.
         return lines ? "ok: " + std::to_string(lines->size()) + " lines" : "error: " + file.LastError();
     },
     [] { return std::string(entrust::Enable("/opt/", nullptr) ? "written" : "false"); }},
    {"card image", [] { return CurrentRoot() / "cards" / "card.img"; },
     [] {
         auto image = iop::testing::AddSimulatedCard();
         auto text = Bytes(image);
         g_image = cardsim::CCardImage::Load(image);
         // The row spoils this copy under "cards", not the image that the simulated card was added
         // with.
         Put(CurrentRoot() / "cards" / "card.img", text);
         return text;
     },
     "model\n",
     [] { return ErrorOf([] { cardsim::CCardImage::Load(CurrentRoot() / "cards" / "card.img"); return std::string("ok"); }); },
     [] {
         return ErrorOf([] {
             g_image->Save(CurrentRoot() / "cards" / "card.img");
             return std::string("written");
         });
     }},
    {"lsa/domains.conf", [] { return videvov::RootDir() / "lsa" / "domains.conf"; },
     [] { return std::string("role = member\nprimary-domain = CORP\n"); }, "role member\n",
     [] {
         LSA_HANDLE policy = nullptr;
         LSA_OBJECT_ATTRIBUTES attributes{};
         NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, 0x1, &policy);
         void* info = nullptr;
         // Asked only when the policy was opened, so the status reported is that of the first call
         // that failed.
         if (status == 0)
             status = LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &info);
         // Memory and handle are each released only if they were obtained, since either call may
         // have failed.
         if (info)
             LsaFreeMemory(info);
         if (policy)
             LsaClose(policy);
         return "status " + Hex(static_cast<std::uint32_t>(status));
     },
     nullptr},
    {"tray record", [] { return videvov::UserDir("tray") / ("session-" + std::to_string(win::CurrentSessionId())) / "changes"; },
     [] { return std::string("0 10 1 1024 0 a tip\n"); }, "0\n",
     [] { return "ok: " + std::to_string(win::ReadTrayRecords().size()) + " records"; },
     nullptr},
    {"PKCS#12 input", [] { return CurrentRoot() / "import.p12"; },
     [] { return std::string("\x30\x03\x02\x01\x03", 5); }, "not a PKCS#12 file\n",
     [] {
         // The installer takes a wide path. Its result code is reported as it is, so a refusal
         // counts as an answer here, not as an error text.
         const std::u16string file = win::ToWide((CurrentRoot() / "import.p12").string());
         return "result " + Hex(static_cast<std::uint32_t>(InstallP12File(file.c_str(), "password", nullptr, nullptr, nullptr)));
     },
     nullptr},
    {"window-message names", [] { return videvov::RootDir() / "winmsg" / "messages"; },
     [] {
         RegisterWindowMessageA("FilesTestKept");
         return Bytes(videvov::RootDir() / "winmsg" / "messages");
     },
     "FilesTestUnended",
     // A name it lacks is added; the names before it keep their numbers.
     [] {
         // The new name is registered first and the older ones are looked up after it, so the
         // answer shows their numbers as they stand once the file has been extended.
         const UINT added = RegisterWindowMessageA("FilesTestAdded");
         if (!added)
             return "code " + std::to_string(GetLastError());
         const UINT kept = RegisterWindowMessageA("FilesTestKept"), unended = RegisterWindowMessageA("FilesTestUnended");
         // Dropping six characters leaves the last four digits: "0x0000C001" becomes "C001".
         // Registered messages lie between 0xC000 and 0xFFFF, so nothing is lost.
         return "ok: kept " + Hex(kept).substr(6) + ", unended " + Hex(unended).substr(6) + ", added " +
                Hex(added).substr(6);
     },
     [] {
         const UINT id = RegisterWindowMessageA("FilesTestNew");
         return id ? std::string("written") : "code " + std::to_string(GetLastError());
     },
     true},
    {"certificate store", [] { return g_certificateFile; },
     [] {
         // Made once and kept, since good() is called again for every spoil.
         if (g_certificates[0].empty()) {
             g_certificates[0] = videvov::certstore::testing::MakeCertificate("/CN=Files Test Kept");
             g_certificates[1] = videvov::certstore::testing::MakeCertificate("/CN=Files Test Added");
         }
         HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "MY");
         EXPECT_NE(store, nullptr) << GetLastError();
         CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, g_certificates[0].data(),
                                          static_cast<DWORD>(g_certificates[0].size()), CERT_STORE_ADD_ALWAYS, nullptr);
         CertCloseStore(store, 0);
         // The name of the stored file is not known here, so the row's path is found by its
         // extension.
         for (const auto& entry : fs::recursive_directory_iterator(videvov::RootDir() / "certstore" / "machine"))
             if (entry.path().extension() == ".cer")
                 g_certificateFile = entry.path();
         return Bytes(g_certificateFile);
     },
     "\n",  // no lines: a byte past the certificate
     [] { return CertificateStoreAnswer(false); }, [] { return CertificateStoreAnswer(true); }},
    {".cpf profile", [] { return CurrentRoot() / "profiles" / "card.cpf"; },
     [] { return std::string("[Personalization]\nNumIDs=2\n[Pins]\nMaxPIN=8\n"); }, "[Pins]\nMaxPIN 8\n",
     [] { return EditorSetting(CurrentRoot() / "profiles" / "card.cpf", "Personalization", "NumIDs"); },
     // The loader writes a missing key's default back.
     [] {
         // "MinPIN" is not in the good content, so this has to add a line.
         BOOL ok = WritePrivateProfileStringA("Pins", "MinPIN", "4", (CurrentRoot() / "profiles" / "card.cpf").c_str());
         return ok ? std::string("written") : "code " + std::to_string(GetLastError());
     }},
    {".dkf key file", [] { return CurrentRoot() / "keys" / "card.dkf"; },
     [] {
         return std::string("[Diversified]\nUseMulti=0\nSetting=S|01;S|02;S|03;S|04;S|05;S|06;S|07;S|08;S|09;S|0A;"
                            "S|0B;S|0C;S|0D;S|0E;S|0F;S|10\n");
     },
     "[Diversified]\nSetting S|01\n",
     // Fewer than 16 entries are bad data to the editor.
     [] {
         // The whole good value fits: 16 entries of 4 characters and 15 separators are 79
         // characters.
         char value[255] = {};
         GetPrivateProfileStringA("Diversified", "Setting", "", value, sizeof value,
                                  (CurrentRoot() / "keys" / "card.dkf").c_str());
         const std::string layout = value;
         // Entries are separators plus one, and an empty value counts as 0. The good value has 15
         // separators and gives 16. Cut in half, the 113-byte file keeps 56 bytes, 23 of them from
         // the value, with 4 separators: that makes 5 entries.
         return "entries: " + std::to_string(layout.empty() ? 0 : std::count(layout.begin(), layout.end(), ';') + 1);
     },
     nullptr},
};

// Most kinds change what lies at the path. NoRead keeps the good content but takes all permission
// bits away, and NoCreate leaves the path empty in a folder that others cannot write to.
enum class Spoil { Empty, Truncated, Junk, NoSeparator, Overlong, Fifo, Link, Folder, NoRead, NoCreate };

struct SpoilCase {
    Spoil spoil;
    const char* name;
};

// The order here is the order of the lines printed for each file; the names are the inner keys of
// Table().
const SpoilCase kSpoils[] = {
    {Spoil::Empty, "empty"},          {Spoil::Truncated, "truncated"},
    {Spoil::Junk, "binary junk"},     {Spoil::NoSeparator, "a line without its separator"},
    {Spoil::Overlong, "overlong line"}, {Spoil::Fifo, "a FIFO"},
    {Spoil::Link, "a symbolic link"}, {Spoil::Folder, "a folder"},
    {Spoil::NoRead, "no permission to read"}, {Spoil::NoCreate, "no permission to create"},
};

// What is at a path: its kind and, for a file, its bytes.
std::string StateOf(const fs::path& path)
{
    // lstat and not stat, so that a link is reported as a link and not as its target.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return "none";
    // Settled before any read of the content, because opening a FIFO for reading waits for a
    // writer.
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISDIR(info.st_mode))
        return "folder";
    // Gives only where the link points; changes to the content behind it are caught by comparing
    // the victim file.
    if (S_ISLNK(info.st_mode))
        return "link to " + fs::read_symlink(path).string();
    // The prefix keeps an empty file ("file ") apart from a missing one ("none").
    return "file " + Bytes(path);
}

std::map<std::string, std::map<std::string, std::string>>& Table()
{
    // Made at the first call, so it does not depend on the order in which globals are set up. The
    // outer key is the file, the inner one the spoil.
    static std::map<std::string, std::map<std::string, std::string>> table;
    return table;
}

class FilesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FilesTest, EverySpoiltFileIsAnsweredAndKept)
{
    const File& file = kFiles[GetParam()];
    // Becoming another user takes root, and that user must also be able to reach the test's
    // folder.
    const bool root = geteuid() == 0 && videvov::testing::RootClosedToOthers().empty();
    for (const SpoilCase& spoil : kSpoils) {
        SCOPED_TRACE(std::string(file.name) + ", " + spoil.name);
        const std::string good = file.good();
        // Asked after good(), which may only then have decided the path.
        const fs::path path = file.path();
        fs::create_directories(path.parent_path());
        std::error_code ignored;
        // Clears what good() left, so that a FIFO, link or folder can be planted, and so that
        // NoCreate starts with nothing there.
        fs::remove_all(path, ignored);
        const fs::path victim = CurrentRoot() / "victim";
        // The victim has the good content, so a reader that follows the link finds a valid file.
        // It is present for every spoil, not just the link.
        Put(victim, good);
        bool asNobody = false;
        bool writing = false;
        switch (spoil.spoil) {
        case Spoil::Empty: Put(path, ""); break;
        // The half is rounded down: 5 bytes of good content leave 2.
        case Spoil::Truncated: Put(path, good.substr(0, good.size() / 2)); break;
        // The length is given because the text starts with a zero byte and would otherwise be
        // taken as empty.
        case Spoil::Junk: Put(path, std::string("\x00\xff\x01\x80\x1b[2J garbage \xc3\x28\n\x00", 22)); break;
        case Spoil::NoSeparator: Put(path, good + file.noSeparator); break;
        // Adds 140,002 bytes: two runs of 70,000, the equals sign and the line end.
        case Spoil::Overlong: Put(path, good + std::string(70000, 'a') + "=" + std::string(70000, 'b') + "\n"); break;
        // A reader that opens this and waits would hang; the time limit on the child turns that
        // into a failed check.
        case Spoil::Fifo: ASSERT_EQ(videvov::testing::Plant(videvov::testing::Planted::Fifo, path), ""); break;
        case Spoil::Link: ASSERT_EQ(videvov::testing::Plant(videvov::testing::Planted::Link, path, victim), ""); break;
        case Spoil::Folder: ASSERT_EQ(videvov::testing::Plant(videvov::testing::Planted::Folder, path), ""); break;
        case Spoil::NoRead:
            Put(path, good);
            fs::permissions(path, fs::perms::none);
            asNobody = true;
            break;
        case Spoil::NoCreate:
            // Others may enter and list the folder but not create in it, so the missing file stays
            // missing unless the rights are ignored.
            fs::permissions(path.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                     fs::perms::group_exec | fs::perms::others_read |
                                                     fs::perms::others_exec);
            asNobody = true;
            // Rows without a writer run their reader on the missing file instead.
            writing = file.write != nullptr;
            break;
        }
        if (asNobody && !root) {
            // Recorded, so that the printed table shows the case as not run instead of leaving it
            // out.
            Table()[file.name][spoil.name] = "(skipped: needs root and a root open to others)";
            continue;
        }
        // Lets the other user pass through the root to paths below it, without being able to list
        // it.
        if (asNobody)
            fs::permissions(CurrentRoot(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        // Taken by the parent, which still has its rights, after the damage is done and before the
        // child can touch anything.
        const std::string before = StateOf(path), victimBefore = StateOf(victim);
        int answer[2];
        ASSERT_EQ(pipe(answer), 0);
        auto outcome = videvov::testing::RunChild(
            [&] {
                close(answer[0]);
                // The group goes first, because a process that has given up user 0 may no longer
                // change it. Setting the real, effective and saved ids together leaves no way back
                // to root.
                if (asNobody && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
                    return 3;
                const std::string text = writing ? file.write() : file.read();
                // Exit codes 3 (rights not dropped) and 4 (answer not fully sent) separate trouble
                // in the test itself from an answer.
                return write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
            },
            std::chrono::seconds(20));
        // Without this the parent would hold a write end of its own, and reading could never reach
        // the end of the data.
        close(answer[1]);
        std::string text;
        char block[4096];
        // The child is done by now, so its answer is already in the pipe. Not blocking keeps the
        // test from waiting on another process that may still hold the write end.
        fcntl(answer[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(answer[0], block, sizeof block)) > 0;)
            text.append(block, static_cast<std::size_t>(n));
        close(answer[0]);
        // Closes the root to others again before the next spoil.
        if (asNobody)
            fs::permissions(CurrentRoot(), fs::perms::owner_all);
        // Undoes what NoCreate set, or confirms the same mode after any other spoil, so the next
        // good() finds a usable folder.
        fs::permissions(path.parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);

        // Covers a signal, a timeout and the child's own codes 3 and 4 in a single comparison.
        EXPECT_EQ(outcome.Describe(), "exit 0") << text;
        // The enabler's "line too long" is its own fixed text, which names no file.
        if (text.starts_with("error: ") && text != "error: A line of the settings file is too long.") {
            // Looks for the last part of the path only, so a message may give the full path or
            // just the name.
            EXPECT_NE(text.find(path.filename().string()), std::string::npos) << "the error names no file: " << text;
        }
        // What was there is still there: a spoilt file is never taken for
        // nothing and overwritten (a write adds, it does not remove).
        const std::string after = StateOf(path);
        // Writing happens only under NoCreate, where the path was cleared, so the state before it
        // is "none".
        if (writing && before == "none") {
            EXPECT_EQ(after, "none") << "created without permission";
        } else if (!writing && file.readAdds && before.starts_with("file ")) {
            // Added lines start at a line's start: the last line is ended first.
            EXPECT_TRUE(after.starts_with(before) &&
                        (before == "file " || before.ends_with('\n') || after[before.size()] == '\n'))
                << "before: " << before << "\nafter: " << after;
        } else if (!writing) {
            // Exact equality for all other reads: a FIFO, folder or link must be the same kind as
            // before, and a file must have the same bytes.
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(StateOf(victim), victimBefore) << "the link's target changed";
        std::string cell = outcome.Describe() == "exit 0" ? text : outcome.Describe() + " " + text;
        // 137 characters and three dots make 140, the longest cell.
        if (cell.size() > 140)
            cell = cell.substr(0, 137) + "...";
        // The prefix marks cells that came from write(), since most of the table shows answers of
        // read().
        Table()[file.name][spoil.name] = (writing ? "write: " : "") + cell;
        fs::remove_all(path, ignored);
    }
}

// The end of the range is excluded, so a row added to kFiles is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(EveryFile, FilesTest, ::testing::Range<std::size_t>(0, std::size(kFiles)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = kFiles[info.param].name;
                             // GoogleTest accepts only letters, digits and underscores here:
                             // "PKCS#12 input" becomes "PKCS_12_input". Row names must still
                             // differ after this replacement.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The table of answers, for the record.
class PrintTable : public ::testing::Environment {
public:
    // Called once after all tests have run, when the table is complete.
    void TearDown() override
    {
        for (const auto& [file, cases] : Table()) {
            std::printf("\n%s\n", file.c_str());
            // Walks kSpoils and not the inner map, which would sort by name. A spoil without an
            // entry, as after a failed ASSERT, is passed over.
            for (const SpoilCase& spoil : kSpoils)
                if (auto it = cases.find(spoil.name); it != cases.end())
                    std::printf("  %-30s %s\n", spoil.name, it->second.c_str());
        }
    }
};

// The variable exists so that the registration runs before main starts the tests. GoogleTest owns
// the environment from then on, so it must not be deleted here.
const auto* const g_table = ::testing::AddGlobalTestEnvironment(new PrintTable);

} // namespace
