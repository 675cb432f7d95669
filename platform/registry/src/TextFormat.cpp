/*
 * Turns a tree of keys into the text of a store file and parses that text back. Writing goes depth
 * first, a key's values before its subkeys, and escapes names and strings so that the separators
 * of a line stay unambiguous. Parsing remembers the key of the last bracket line and adds the
 * value lines after it to that key. Both directions share the type names and the %XX escapes, so a
 * change on one side needs its counterpart on the other. Text that breaks a rule throws through
 * Corrupt.
 */
#include "TextFormat.h"

#include "ValueData.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/registry.h"

#include <charconv>

namespace videvov::registry {
namespace {

// ParseStore compares the first line with this byte for byte, so a changed header makes existing
// files corrupt.
constexpr std::string_view kHeader = "# Videvov registry store, format 1";

// Characters written as %XX besides '%' and the control characters.
constexpr std::string_view kKeyReserved = "\\";
// An '=' would end the name too early, and a leading '[' or '#' would make the line read as a key
// or a comment.
constexpr std::string_view kValueNameReserved = "=[#";
constexpr std::string_view kTextReserved = "";
constexpr std::string_view kListReserved = "|";

struct NamedType {
    DWORD type;
    std::string_view name;
};

constexpr NamedType kTypeNames[] = {
    {REG_NONE, "none"},     {REG_SZ, "sz"},       {REG_EXPAND_SZ, "expand_sz"},
    {REG_BINARY, "binary"}, {REG_DWORD, "dword"}, {REG_MULTI_SZ, "multi_sz"},
};

[[noreturn]] void Corrupt() { throw scu::OsException(ERROR_REGISTRY_CORRUPT); }

constexpr char kHexDigits[] = "0123456789abcdef";

// The byte written as two hex digits at the start of `text`, or -1.
int HexByte(std::string_view text)
{
    unsigned value = 0;
    if (text.size() < 2)
        return -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + 2, value, 16);
    return error == std::errc() && end == text.data() + 2 ? static_cast<int>(value) : -1;
}

std::string Escape(std::string_view text, std::string_view reserved)
{
    std::string out;
    for (char c : text) {
        // Unsigned, because a UTF-8 byte in a signed char is negative and would count as a control
        // character.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' || reserved.find(c) != reserved.npos) {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto raw = static_cast<unsigned char>(text[i]);
        if (raw < 0x20 || raw == 0x7F)
            Corrupt();
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int escaped = HexByte(text.substr(i + 1));
        if (escaped < 0)
            Corrupt();
        out += static_cast<char>(escaped);
        i += 2;
    }
    return out;
}

// Gives one part more than there are separators, so empty text yields one empty part. The views
// point into the caller's text.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == text.npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    for (BYTE b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
    }
    return out;
}

Bytes ParseHex(std::string_view text)
{
    if (text.size() % 2)
        Corrupt();
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int byte = HexByte(text.substr(i));
        if (byte < 0)
            Corrupt();
        bytes.push_back(static_cast<BYTE>(byte));
    }
    return bytes;
}

std::string TypeName(DWORD type)
{
    for (const auto& named : kTypeNames)
        if (named.type == type)
            return std::string(named.name);
    return "type(" + std::to_string(type) + ")";
}

DWORD ParseTypeName(std::string_view name)
{
    for (const auto& named : kTypeNames)
        if (named.name == name)
            return named.type;
    constexpr std::string_view open = "type(";
    if (!name.starts_with(open) || !name.ends_with(")"))
        Corrupt();
    // "type(99)" has 8 characters, and 8 - 5 - 1 leaves the 2 digits.
    auto digits = name.substr(open.size(), name.size() - open.size() - 1);
    DWORD type = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        Corrupt();
    return type;
}

// A dword of four bytes is written most significant byte first; one of any
// other size falls back to the numbered form.
bool HasDwordForm(const Value& value) { return value.type == REG_DWORD && value.data.size() == 4; }

std::string FormatType(const Value& value)
{
    // ParseValue takes the numbered form as unnamed and so reads the bytes in stored order,
    // without the length check for a dword.
    return value.type == REG_DWORD && !HasDwordForm(value) ? "type(4)" : TypeName(value.type);
}

std::string FormatData(const Value& value)
{
    if (value.type == REG_MULTI_SZ) {
        std::string out;
        for (const auto& string : StringsOf(value))
            out += (out.empty() ? "" : "|") + Escape(string, kListReserved);
        return out;
    }
    // front() is valid: for these two types StringsOf gives one string even for empty data.
    if (IsStringType(value.type))
        return Escape(StringsOf(value).front(), kTextReserved);
    // The number 300 is stored as 2c 01 00 00 and written as 0000012c.
    if (HasDwordForm(value))
        return Hex(Bytes(value.data.rbegin(), value.data.rend()));
    return Hex(value.data);
}

Bytes ParseData(DWORD type, bool named, std::string_view text)
{
    if (type == REG_MULTI_SZ && named) {
        std::vector<std::string> strings;
        // Empty text is the empty list; Split would give it one empty part, which is refused
        // below.
        if (!text.empty())
            for (auto part : Split(text, '|')) {
                if (part.empty())
                    Corrupt();
                strings.push_back(Unescape(part));
            }
        return StringData(type, strings);
    }
    if (IsStringType(type) && named)
        return StringData(type, {Unescape(text)});
    Bytes bytes = ParseHex(text);
    if (type == REG_DWORD && named) {
        if (bytes.size() != 4)
            Corrupt();
        return Bytes(bytes.rbegin(), bytes.rend());
    }
    // A string type given by number may lack its terminator; DataIn adds it, so type(1):6100 is
    // stored as 61 00 00 00.
    return IsStringType(type) ? DataIn<WCHAR>(type, bytes.data(), static_cast<DWORD>(bytes.size()))
                              : bytes;
}

void FormatKey(const Key& key, const std::string& path, std::string& out)
{
    // The root, whose path is empty, gets its [] line just when it holds values. Other keys get a
    // line even when empty, or they would be lost.
    if (!path.empty() || !key.Values().empty())
        out += "\n[" + path + "]\n";
    for (const auto& value : key.Values()) {
        out += Escape(value.name, kValueNameReserved) + "=" + FormatType(value) + ":" +
               FormatData(value) + "\n";
    }
    for (const auto& subkey : key.Subkeys()) {
        std::string name = Escape(subkey.Name(), kKeyReserved);
        FormatKey(subkey, path.empty() ? name : path + "\\" + name, out);
    }
}

Path ParseKeyPath(std::string_view text)
{
    Path path;
    if (text.empty())
        return path;
    for (auto part : Split(text, '\\')) {
        if (part.empty())
            Corrupt();
        path.push_back(Unescape(part));
    }
    return path;
}

void ParseValue(Key& key, std::string_view line)
{
    // Names have their '=' escaped, so the first one ends the name; the first ':' after it ends
    // the type, and later ones belong to the data.
    auto equals = line.find('=');
    if (equals == line.npos)
        Corrupt();
    auto rest = line.substr(equals + 1);
    auto colon = rest.find(':');
    if (colon == rest.npos)
        Corrupt();
    auto typeName = rest.substr(0, colon);
    DWORD type = ParseTypeName(typeName);
    bool named = !typeName.starts_with("type(");
    Value value{Unescape(line.substr(0, equals)), type,
                ParseData(type, named, rest.substr(colon + 1))};
    // FindValue ignores case, so a second x or X in one key is refused instead of replacing the
    // first.
    if (key.FindValue(value.name))
        Corrupt();
    key.SetValue(std::move(value));
}

} // namespace

std::string FormatStore(const Key& root)
{
    std::string out(kHeader);
    out += "\n";
    FormatKey(root, "", out);
    return out;
}

Key ParseStore(std::string_view text)
{
    auto lines = Split(text, '\n');
    // The text must end with a newline, which leaves an empty last part; a file cut inside a line
    // fails here.
    if (lines.front() != kHeader || !lines.back().empty())
        Corrupt();
    Key root;
    Key* current = nullptr;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        auto line = lines[i];
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                Corrupt();
            bool created = false;
            // Create may move keys within their vectors, so `current` holds just until the next
            // call, which sets it anew.
            current = &root.Create(ParseKeyPath(line.substr(1, line.size() - 2)), created);
        } else if (current) {
            ParseValue(*current, line);
        } else {
            Corrupt();
        }
    }
    return root;
}

} // namespace videvov::registry
