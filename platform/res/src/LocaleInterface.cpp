/*
 * Serves texts by numeric id from a table that is parsed once, on the first lookup or language
 * query, and kept until the program ends. The public getters go through Find and Table to Loaded,
 * which locates the file and parses it. The table isn't changed after that, so the pointers handed
 * out stay valid and repeated lookups give the same address.
 */
#include "scu/LocaleInterface.h"

#include "win/text.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace scu {
namespace {

struct Text {
    std::string narrow;
    std::u16string wide;
};

// "\n", "\t" and "\\" escapes in the resource file.
std::string Unescape(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // An unknown escape loses its backslash and keeps the character, so "\q" gives "q". A
        // backslash at the very end has no character after it and is kept as it is.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[++i];
            out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// An empty variable counts as unset. The filesystem calls take an error code, so a failure to read
// the link moves on to the source tree path instead of throwing.
std::filesystem::path FindResourceFile()
{
    if (const char* env = std::getenv("VIDEVOV_RESOURCES"); env && *env)
        return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = exe.parent_path() / ".." / "share" / "videvov" / "vrlIRes.txt";
        if (std::filesystem::exists(beside, ec))
            return beside;
    }
    return VIDEVOV_SOURCE_RESOURCES;
}

struct Resources {
    std::unordered_map<unsigned int, Text> table;
    std::string language = "ENU";
};

constexpr char kLanguageKeyword[] = "language ";

// Lines are "<id> <text>" and one optional "language <abbreviation>"; blank
// lines and lines starting with '#' are skipped.
Resources Load(const std::filesystem::path& file)
{
    Resources resources;
    auto& table = resources.table;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Searching backwards from position 0 can match only at the start of the line. sizeof
        // counts the closing zero, so it is 10 here and the cut starts at 9: "language DEU" gives
        // "DEU".
        if (line.rfind(kLanguageKeyword, 0) == 0) {
            std::string abbreviation = line.substr(sizeof kLanguageKeyword - 1);
            if (!abbreviation.empty())
                resources.language = abbreviation;
            continue;
        }
        std::size_t pos = 0;
        unsigned long id = 0;
        try {
            // For "16017 The" pos becomes 5, one blank is skipped and the text starts at 6;
            // further blanks belong to the text. A line without a leading number throws and is
            // passed over.
            id = std::stoul(line, &pos);
        } catch (const std::exception&) {
            continue;
        }
        if (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        std::string text = Unescape(line.substr(pos));
        // Assignment lets the last line of a repeated id win.
        table[static_cast<unsigned int>(id)] = Text{text, win::ToWide(text)};
    }
    return resources;
}

const Resources& Loaded()
{
    // A local static is initialised once even when several threads arrive together.
    static const auto resources = Load(FindResourceFile());
    return resources;
}

const std::unordered_map<unsigned int, Text>& Table() { return Loaded().table; }

const Text* Find(unsigned int id)
{
    const auto& table = Table();
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

} // namespace

const char* CLocaleInterface::GetLocaleStringA(unsigned int id)
{
    const Text* text = Find(id);
    return text ? text->narrow.c_str() : nullptr;
}

const WCHAR* CLocaleInterface::GetLocaleStringW(unsigned int id)
{
    const Text* text = Find(id);
    return text ? text->wide.c_str() : nullptr;
}

std::filesystem::path CLocaleInterface::ResourceFile() { return FindResourceFile(); }

const char* CLocaleInterface::LanguageAbbreviation() { return Loaded().language.c_str(); }

} // namespace scu
