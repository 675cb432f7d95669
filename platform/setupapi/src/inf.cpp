/*
 * Reads an INF text file into sections of lines of fields and converts GUIDs between text and
 * binary. ReadInf splits each line as it goes, then expands %name% references once the whole file
 * is in memory, and checks the signature last. Section and Value then look things up in the
 * result, ignoring case. Fields keep one layout throughout: index 0 is the key or empty, and
 * values start at index 1.
 */
#include "inf.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/setupapi.h"
#include "win/text.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace setupapi {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Splits a line into its key (before an unquoted '=') and comma-separated
// fields, dropping a ';' comment; quotes keep commas, '=' and ';', and "" is a quote.
InfLine SplitLine(const std::string& text) {
    // Example: Class = "Smart Card", x ; note gives the fields Class, Smart Card and x with hasKey
    // set, while a, b gives an empty field, a and b.
    InfLine line;
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false, sawQuote = false, keyDone = false;
    auto finish = [&] {
        // A field that had quotes is kept as it is, so blanks inside the quotes survive; others
        // are trimmed.
        parts.push_back(sawQuote ? current : Trim(current));
        current.clear();
        sawQuote = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // This test must come before the one for a closing quote, or a doubled quote would end
            // the quoted run.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            // Drops the blanks between the separator and the opening quote. A second quoted run in
            // the same field skips this, so text already gathered keeps its blanks.
            if (!sawQuote)
                current = Trim(current);
            quoted = sawQuote = true;
        } else if (c == ';') {
            // The rest is a comment; what was gathered so far is still finished below the loop.
            break;
        } else if (c == '=' && !keyDone && parts.empty()) {
            // An '=' makes a key only before the first comma and only once; a later one is
            // ordinary text.
            line.hasKey = keyDone = true;
            finish();
        } else if (c == ',') {
            finish();
        } else if (!(sawQuote && (c == ' ' || c == '\t'))) {
            current += c;
        }
    }
    finish();
    // The empty key keeps the values at index 1 and up, as on a line with a key.
    if (!line.hasKey)
        parts.insert(parts.begin(), std::string());
    line.fields = std::move(parts);
    return line;
}

std::string Substitute(const std::string& text, const std::map<std::string, std::string>& strings) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // "%%" gives one percent sign, an unknown %name% stays as written, and a lone '%' copies
        // the rest of the text. Replacements are not expanded again.
        const auto end = text.find('%', i + 1);
        if (end == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        if (name.empty()) {
            out += '%';
        } else {
            auto it = strings.find(win::FoldCase(name));
            out += it != strings.end() ? it->second : text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

} // namespace

// The pointer leads into `sections` and holds only until that vector changes.
const InfSection* InfFile::Section(const std::string& name) const {
    for (const auto& section : sections)
        if (win::EqualNoCase(section.name, name))
            return &section;
    return nullptr;
}

std::optional<std::string> InfFile::Value(const std::string& section, const std::string& key,
                                          std::size_t index) const {
    const InfSection* s = Section(section);
    if (s == nullptr)
        return std::nullopt;
    // The first line with the key decides: if it has too few fields the result is empty, even when
    // a later line has the same key.
    for (const auto& line : s->lines)
        if (line.hasKey && win::EqualNoCase(line.fields[0], key))
            return index < line.fields.size() ? std::optional(line.fields[index]) : std::nullopt;
    return std::nullopt;
}

DWORD ReadInf(const std::string& path, InfFile& inf) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ERROR_FILE_NOT_FOUND;
    inf.path = path;
    inf.sections.clear();
    std::string raw;
    InfSection* current = nullptr;
    while (std::getline(in, raw)) {
        // Trimming also removes the '\r' that getline leaves on lines ending in CR LF.
        const std::string text = Trim(raw);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            const auto close = text.find(']');
            const std::string name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = nullptr;
            // A section name that appears again continues the earlier section, so each name occurs
            // once in the result.
            for (auto& s : inf.sections)
                if (win::EqualNoCase(s.name, name))
                    current = &s;
            if (current == nullptr) {
                inf.sections.push_back({name, {}});
                // Taken anew after push_back, which may move the sections and leave older pointers
                // dangling.
                current = &inf.sections.back();
            }
            continue;
        }
        if (current != nullptr)
            current->lines.push_back(SplitLine(text));
    }
    // Expansion waits until here because [Strings] may stand at the end of the file. For a
    // repeated name the last value wins.
    std::map<std::string, std::string> strings;
    if (const InfSection* s = inf.Section("Strings"))
        for (const auto& line : s->lines)
            if (line.hasKey && line.fields.size() > 1)
                strings[win::FoldCase(line.fields[0])] = line.fields[1];
    for (auto& section : inf.sections)
        if (!win::EqualNoCase(section.name, "Strings"))
            for (auto& line : section.lines)
                for (auto& field : line.fields)
                    field = Substitute(field, strings);
    // Checked after expansion, so the signature may itself come from a %name%.
    const auto signature = inf.Value("Version", "Signature");
    if (!signature || !(win::EqualNoCase(*signature, "$Windows NT$") ||
                        win::EqualNoCase(*signature, "$Chicago$") ||
                        win::EqualNoCase(*signature, "$Windows 95$")))
        return ERROR_WRONG_INF_STYLE;
    return 0;
}

bool ParseGuid(const std::string& text, GUID& guid) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return false;
    // Checking the digits first means std::stoul below has only hex text to read and cannot throw.
    // The GUID is written only after all checks, so a failed parse leaves it untouched.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23 && !std::isxdigit(static_cast<unsigned char>(t[i])))
            return false;
    auto hex = [&](std::size_t at, std::size_t n) {
        return static_cast<unsigned long>(std::stoul(t.substr(at, n), nullptr, 16));
    };
    guid.Data1 = static_cast<DWORD>(hex(0, 8));
    guid.Data2 = static_cast<WORD>(hex(9, 4));
    guid.Data3 = static_cast<WORD>(hex(14, 4));
    // The fourth group starts at 19 and gives two bytes; the last twelve digits start at 24 and
    // give six.
    guid.Data4[0] = static_cast<BYTE>(hex(19, 2));
    guid.Data4[1] = static_cast<BYTE>(hex(21, 2));
    for (std::size_t i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<BYTE>(hex(24 + 2 * i, 2));
    return true;
}

std::string GuidText(const GUID& g) {
    char text[40];
    // The text takes 38 characters and a terminating zero, which fits the 40 bytes.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

} // namespace setupapi
