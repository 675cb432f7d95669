/*
 * Turns the description text in a program's ELF section into a version block and answers queries
 * from that block. BlockOf chains the steps: ReadSection fetches the text, Parse makes entries of
 * it and Build lays them out one after another. GetFileVersionInfoSizeA and GetFileVersionInfoA
 * each run the whole chain, so a caller asks for the size, allocates, then fetches. VerQueryValueA
 * needs no file: it walks the block by the sizes stored in it.
 */
#include "win/verres.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr char kSection[] = ".vrlversion";
constexpr char kMagic[8] = {'v', 'r', 'l', 'v', 'e', 'r', 's', 0};
constexpr DWORD kFixedSignature = 0xFEEF04BD;

// The block: magic, total size, entry count, then the entries, each a path and
// a value, both padded to 4 bytes.
struct BlockHeader {
    char magic[8];
    // Counts this header too.
    DWORD size;
    DWORD count;
};
// Stored and reported sizes can differ: an empty string stores its terminating zero, so valueBytes
// is 1, while length is 0.
struct EntryHeader {
    DWORD pathBytes;  // with the terminating zero, before padding
    DWORD valueBytes; // stored bytes, before padding
    DWORD length;     // what VerQueryValueA reports
};

// Rounds up to a multiple of 4: 13 gives 16, 12 stays 12.
constexpr DWORD Padded(DWORD bytes) { return (bytes + 3) & ~3u; }

std::optional<std::string> ReadSection(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header;
    // The entry size must match because the table is read straight into an array of Elf64_Shdr.
    // The index check covers the lookup of the name table below and also turns away a file with no
    // sections.
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!in.read(reinterpret_cast<char*>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return std::nullopt;
    // Gives nothing when the file ends before the section does.
    auto read = [&in](const Elf64_Shdr& section) -> std::optional<std::string> {
        std::string bytes(section.sh_size, '\0');
        in.seekg(static_cast<std::streamoff>(section.sh_offset));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return std::nullopt;
        return bytes;
    };
    auto names = read(sections[header.e_shstrndx]);
    if (!names)
        return std::nullopt;
    for (const auto& section : sections) {
        // sh_name is an offset into the name table; one beyond its end is passed over rather than
        // read. The string's own terminator stops strcmp at the end of the table.
        if (section.sh_name < names->size() && std::strcmp(names->c_str() + section.sh_name, kSection) == 0
            && section.sh_type == SHT_PROGBITS) {
            // The text ends at its first zero byte. A zero left at the end would reach Parse as an
            // unknown keyword and spoil the description.
            auto text = read(section);
            if (text)
                text->resize(std::strlen(text->c_str()));
            return text;
        }
    }
    return std::nullopt;
}

struct Entry {
    std::string path;
    std::string value;
    DWORD length;
};

// A decimal number, or a hex one after "0x".
std::optional<DWORD> Number(std::istringstream& words)
{
    std::string word;
    if (!(words >> word))
        return std::nullopt;
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose the base, so "0x40004" gives 262148. stoul throws on a
        // word that is no number, which the catch turns into no value.
        const unsigned long value = std::stoul(word, &used, 0);
        // Refuses trailing characters, as in "3x", and values that would be cut when stored in a
        // DWORD.
        if (used != word.size() || value > 0xFFFFFFFFul)
            return std::nullopt;
        return static_cast<DWORD>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Packs two 16-bit parts: 5 and 2 give 0x00050002, 26 and 0 give 0x001A0000.
DWORD VersionPart(DWORD high, DWORD low) { return (high << 16) | (low & 0xFFFF); }

// The entries the description text names, in its order.
std::optional<std::vector<Entry>> Parse(const std::string& text)
{
    // These values stand for whatever the text does not declare; the versions and the subtype stay
    // 0.
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = kFixedSignature;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileOS = 0x00040004; // VOS_NT_WINDOWS32
    fixed.dwFileType = 1;        // VFT_APP
    std::string table;
    // Strings wait here until all lines are read, because their paths need the table name and
    // TRANSLATION may come after them.
    std::vector<Entry> strings;
    std::optional<Entry> translation;

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        DWORD a = 0, b = 0, c = 0, d = 0;
        // With fewer than four numbers the condition fails, no later branch matches the keyword,
        // and the last one rejects the whole description. PRODUCTVERSION and TRANSLATION work the
        // same way.
        if (keyword == "FILEVERSION" && words >> a >> b >> c >> d) {
            fixed.dwFileVersionMS = VersionPart(a, b);
            fixed.dwFileVersionLS = VersionPart(c, d);
        } else if (keyword == "PRODUCTVERSION" && words >> a >> b >> c >> d) {
            fixed.dwProductVersionMS = VersionPart(a, b);
            fixed.dwProductVersionLS = VersionPart(c, d);
        } else if (keyword == "FILEOS" || keyword == "FILETYPE" || keyword == "FILESUBTYPE") {
            auto number = Number(words);
            if (!number)
                return std::nullopt;
            (keyword == "FILEOS" ? fixed.dwFileOS : keyword == "FILETYPE" ? fixed.dwFileType : fixed.dwFileSubtype) =
                *number;
        } else if (keyword == "TRANSLATION" && words >> std::hex >> a >> b) {
            // For "TRANSLATION 0409 04b0" the value is the two words 0x0409 and 0x04b0, and the
            // table name is "040904b0". A later TRANSLATION line replaces an earlier one.
            WORD pair[2] = {static_cast<WORD>(a), static_cast<WORD>(b)};
            translation = Entry{"\\VarFileInfo\\Translation", std::string(reinterpret_cast<char*>(pair), 4), 4};
            // Eight hex digits and the terminating zero.
            char name[9];
            std::snprintf(name, sizeof name, "%04x%04x", a & 0xFFFF, b & 0xFFFF);
            table = name;
        } else if (keyword == "STRING") {
            // Skips the six letters and the one separator after them. The name ends at the first
            // '=', so a value may contain more of them.
            std::string rest = line.substr(line.find("STRING") + 7);
            auto equals = rest.find('=');
            if (equals == std::string::npos)
                return std::nullopt;
            std::string value = rest.substr(equals + 1);
            // The text "5.02.0026.0" has 11 characters and reports 12.
            DWORD length = value.empty() ? 0 : static_cast<DWORD>(value.size() + 1);
            strings.push_back(Entry{rest.substr(0, equals), value + '\0', length});
        } else if (!keyword.empty()) {
            // Blank lines pass; an unknown keyword fails the whole text.
            return std::nullopt;
        }
    }

    std::vector<Entry> entries;
    // Present in every block, even when the text is empty.
    entries.push_back(Entry{"\\", std::string(reinterpret_cast<char*>(&fixed), sizeof fixed), sizeof fixed});
    if (translation)
        entries.push_back(*translation);
    // Strings need a translation to name their table, as in a compiled resource.
    for (auto& entry : strings) {
        if (!table.empty())
            entries.push_back(Entry{"\\StringFileInfo\\" + table + "\\" + entry.path, entry.value, entry.length});
    }
    return entries;
}

std::string Build(const std::vector<Entry>& entries)
{
    // Leaves room for the header, which is written last, when size and count are known.
    std::string block(sizeof(BlockHeader), '\0');
    for (const auto& entry : entries) {
        EntryHeader header{static_cast<DWORD>(entry.path.size() + 1), static_cast<DWORD>(entry.value.size()),
                           entry.length};
        block.append(reinterpret_cast<const char*>(&header), sizeof header);
        // pathBytes counts the terminating zero but path.size() does not, so at least one zero
        // follows. The path "\" has pathBytes 2, padded to 4: one character and three zeros.
        block.append(entry.path).append(Padded(header.pathBytes) - entry.path.size(), '\0');
        block.append(entry.value).append(Padded(header.valueBytes) - entry.value.size(), '\0');
    }
    BlockHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.size = static_cast<DWORD>(block.size());
    header.count = static_cast<DWORD>(entries.size());
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

std::optional<std::string> BlockOf(LPCSTR file)
{
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto text = ReadSection(file);
    // A file that can't be read, has no such section or has a bad description ends in the same
    // error.
    auto entries = text ? Parse(*text) : std::nullopt;
    if (!entries) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    return Build(*entries);
}

} // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle)
{
    // Set even when the call fails; GetFileVersionInfoA ignores the handle.
    if (handle)
        *handle = 0;
    auto block = BlockOf(file);
    return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD length, LPVOID data)
{
    auto block = BlockOf(file);
    if (!block)
        return FALSE;
    // Nothing is copied unless the whole block fits.
    if (!data || length < block->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length)
{
    const auto* bytes = static_cast<const char*>(block);
    BlockHeader header;
    if (!bytes || !subBlock || !value || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied out, as the caller's buffer may have any alignment. The call is given no size, so the
    // buffer must hold a whole block as GetFileVersionInfoA wrote it.
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::size_t offset = sizeof header;
    for (DWORD i = 0; i < header.count; ++i) {
        EntryHeader entry;
        std::memcpy(&entry, bytes + offset, sizeof entry);
        const char* path = bytes + offset + sizeof entry;
        const char* data = path + Padded(entry.pathBytes);
        // The result points into the caller's block and is valid only as long as that is. The
        // first match wins, so of two strings with the same name the earlier one is found.
        if (win::EqualNoCase(path, subBlock)) {
            *value = const_cast<char*>(data);
            *length = entry.length;
            return TRUE;
        }
        // Must step over the same padding that Build adds, or the next header is read from the
        // wrong place.
        offset += sizeof entry + Padded(entry.pathBytes) + Padded(entry.valueBytes);
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
}
