/*
 * Keeps the list of simulated readers in a text file and switches their cards in and out. The list
 * is read from disk on each query, so edits by another process are seen at once. Card presence is
 * not in that file but in the reader's shared state, and a reader counts as holding a card only
 * when both agree. Changes to the list read it whole, alter it in memory and write it back.
 */
#include "iop/SimulatedReaders.h"

#include "ReaderState.h"
#include "iop/Errors.h"
#include "win/fd.h"
#include "win/root.h"

#include <cerrno>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace iop {
namespace {

std::string Trim(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Replaces the whole file, so only the entries survive, not comments or blank lines. The text goes
// to a temporary file beside the target, named with the process id, and the rename then swaps it
// in; readers see the old list or the new one.
void Write(const std::vector<std::pair<std::string, std::filesystem::path>>& readers)
{
    auto file = CSimulatedReaders::ConfigFile();
    std::filesystem::create_directories(file.parent_path());
    auto temp = file;
    temp += ".tmp" + std::to_string(getpid());
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream out(temp, std::ios::trunc);
        out << "# Simulated readers: <reader name> = <card image>\n";
        for (const auto& [name, image] : readers)
            out << name << " = " << image.string() << "\n";
        out.flush();
        if (!out)
            throw Exception(ccReaderConfiguration, file.string() + ": cannot be written");
    }
    std::filesystem::rename(temp, file);
}

} // namespace

std::filesystem::path CSimulatedReaders::ConfigFile() { return videvov::RootDir() / "iop" / "readers.conf"; }

std::vector<std::pair<std::string, std::filesystem::path>> CSimulatedReaders::List()
{
    std::vector<std::pair<std::string, std::filesystem::path>> readers;
    auto file = ConfigFile();
    auto text = win::ReadRegularFile(file);
    // A missing file means no simulated readers; other read errors are reported.
    if (!text && errno == ENOENT)
        return readers;
    if (!text)
        throw Exception(ccReaderConfiguration, file.string() + ": " + win::FileErrorText(errno));
    std::istringstream in(*text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        // Splits at the last " = ". In /r/iop/readers.conf, "Desk 1 = a.img" gives the name "Desk
        // 1" and the image /r/iop/a.img.
        auto eq = text.rfind(" = ");
        std::string name = eq == std::string::npos ? std::string() : Trim(text.substr(0, eq));
        std::string image = eq == std::string::npos ? std::string() : Trim(text.substr(eq + 3));
        if (name.empty() || image.empty())
            throw Exception(ccReaderConfiguration,
                            file.string() + ":" + std::to_string(number) + ": not \"<reader> = <image>\"");
        std::filesystem::path path(image);
        readers.emplace_back(name, path.is_absolute() ? path : file.parent_path() / path);
    }
    return readers;
}

std::optional<std::filesystem::path> CSimulatedReaders::ImageOf(const std::string& reader)
{
    for (const auto& [name, image] : List())
        if (name == reader)
            return image;
    return std::nullopt;
}

void CSimulatedReaders::Add(const std::string& reader, const std::filesystem::path& image)
{
    // These names could not be read back: "=" and "#" have a meaning in the file, and outer blanks
    // are trimmed.
    if (reader.empty() || reader.find_first_of("=#\n") != std::string::npos || Trim(reader) != reader)
        throw Exception(ccInvalidParameter, "reader name \"" + reader + "\"");
    auto readers = List();
    bool found = false;
    for (auto& [name, path] : readers)
        if (name == reader) {
            path = image;
            found = true;
        }
    if (!found)
        readers.emplace_back(reader, image);
    Write(readers);
}

void CSimulatedReaders::RemoveCard(const std::string& reader) { detail::CReaderState::For(reader).SetPresent(false); }

void CSimulatedReaders::InsertCard(const std::string& reader) { detail::CReaderState::For(reader).SetPresent(true); }

void CSimulatedReaders::InsertCard(const std::string& reader, const std::filesystem::path& image)
{
    auto& state = detail::CReaderState::For(reader);
    // The card goes out before the image changes and comes back afterwards, so users of the reader
    // see a card change. If Add throws, the reader stays empty.
    state.SetPresent(false);
    Add(reader, image);
    state.SetPresent(true);
}

bool CSimulatedReaders::IsCardPresent(const std::string& reader)
{
    return ImageOf(reader) && detail::CReaderState::For(reader).Present();
}

} // namespace iop
