/*
 * Holds a fixed table of applet load files, with the package, applets and roles of each, and
 * answers questions from it. FindSuiteLoadFile looks up by file name, SuiteAppletOf by package and
 * applet identifier, and WriteSuiteLoadFiles turns each entry into a file on disk. All three go
 * through SuiteLoadFiles, which builds the table at its first call.
 */
#include "cardsim/SuiteLoadFiles.h"

#include <fstream>
#include <stdexcept>

namespace cardsim {
namespace {

// Puts the shared five-byte prefix before the given bytes, so Rid({0x01}) is six bytes long.
Bytes Rid(std::initializer_list<std::uint8_t> rest)
{
    Bytes aid = {0xA0, 0x00, 0x00, 0x01, 0x16};
    aid.insert(aid.end(), rest);
    return aid;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RidText(const std::string& text)
{
    Bytes aid = Rid({});
    const Bytes name = Text(text);
    aid.insert(aid.end(), name.begin(), name.end());
    return aid;
}

} // namespace

// These are built during program start, and the table copies them. SuiteLoadFiles must therefore
// not be called from another source file's static initializers, where they may still be empty.
const Bytes kSuitePkiApplet = Text("VOZEZUZIR");
const Bytes kSuiteLogonApplet = Text("RIZIVOD");
const Bytes kSuitePkiInstance = RidText("VOZEZUZIR");
const Bytes kSuiteKeyApplet = RidText("VOZEZUZIK");
const Bytes kSuiteLogonInstance = RidText("RIZIVODUS");

const std::vector<SuiteLoadFile>& SuiteLoadFiles()
{
    using A = SuiteApplet;
    // The lambda runs once. The helpers inside capture its locals by reference, which works
    // because they are used only before it returns.
    static const std::vector<SuiteLoadFile> files = [] {
        const Bytes auth = Rid({0x01}), share = Rid({0x02}), pin = Rid({0x03, 0x01}), pki = Rid({0x04, 0x01});
        const Bytes gina = Rid({0x05, 0x01}), first = Rid({0x10});
        const Bytes authApplet = Rid({0x01, 0x01}), shareApplet = Rid({0x02, 0x01}), pinApplet = Rid({0x03, 0x02});
        const Bytes pinInstance = Rid({0x03, 0x03});
        // The minor number has to agree with the name by hand: pki-0106.ijc goes with 1 and 6.
        auto pkiFile = [&](const char* name, std::uint8_t minor) {
            return SuiteLoadFile{name, false, {pki, 1, minor, {kSuitePkiApplet}, 2000}, {A::Pki}, kSuitePkiApplet,
                                 kSuitePkiInstance};
        };
        auto pinFile = [&](const char* name, std::uint8_t minor) {
            return SuiteLoadFile{name, false, {pin, 1, minor, {pinApplet}, 1000}, {A::PinManager}, pinApplet,
                                 pinInstance};
        };
        // The roles must match the applets in number and order, because SuiteAppletOf reads
        // roles[i] for applets[i]. Entries that share a package must give the same applet the same
        // role, since the first match decides.
        return std::vector<SuiteLoadFile>{
            {"auth-0100.ijc", false, {auth, 1, 0, {authApplet}, 600}, {A::AuthInterface}, authApplet, {}},
            {"share-0100.ijc", false, {share, 1, 0, {shareApplet}, 400}, {A::Share}, shareApplet, {}},
            pinFile("pinmanager-0101.ijc", 1),
            pinFile("pinmanager-0102.ijc", 2),
            pinFile("pinmanager-0103.ijc", 3),
            pkiFile("pki-0106.ijc", 6),
            pkiFile("pki-0107.ijc", 7),
            {"gina-0100.ijc", false, {gina, 1, 0, {kSuiteLogonApplet}, 520}, {A::LogonStore}, kSuiteLogonApplet,
             kSuiteLogonInstance},
            {"pki1-0101.ijc", true, {first, 1, 1, {kSuitePkiApplet, kSuiteLogonApplet}, 2400}, {A::Pki, A::LogonStore},
             {}, {}},
        };
    }();
    return files;
}

// The name must match exactly, including case. The pointer leads into the static table, so it
// stays valid and must not be freed; null means no such file.
const SuiteLoadFile* FindSuiteLoadFile(const std::string& file)
{
    for (const SuiteLoadFile& entry : SuiteLoadFiles())
        if (file == entry.file)
            return &entry;
    return nullptr;
}

// The package is needed as well as the applet: kSuitePkiApplet is in both the pki and the
// first-generation package, and only the latter sets the flag to true. When the result is None,
// firstGeneration is left as it was.
SuiteApplet SuiteAppletOf(const Bytes& package, const Bytes& applet, bool* firstGeneration)
{
    for (const SuiteLoadFile& entry : SuiteLoadFiles()) {
        // Several entries can share a package, so the search goes on after one without the applet.
        if (entry.spec.package != package)
            continue;
        for (std::size_t i = 0; i < entry.spec.applets.size(); ++i)
            if (entry.spec.applets[i] == applet) {
                if (firstGeneration)
                    *firstGeneration = entry.firstGeneration;
                return entry.roles[i];
            }
    }
    return SuiteApplet::None;
}

void WriteSuiteLoadFiles(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    for (const SuiteLoadFile& entry : SuiteLoadFiles()) {
        const Bytes bytes = MakeLoadFile(entry.spec);
        const std::filesystem::path path = folder / entry.file;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the check below also catches errors that show up only
        // then. Files written before a failure stay in the folder.
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace cardsim
