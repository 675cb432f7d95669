/*
 * Reads, writes, deletes and lists registry keys and values, and registers programs for file
 * extensions. An object works as a cursor: its class key, section key, value key and value type
 * decide what the next call touches. Value() replaces the value type with the stored one, so a
 * read steers a later SetValue(). The association methods move the cursor themselves and write
 * through pSetClassValue(), which ends in SetValue(). Failures surface as a RegistryError, as a
 * false or default result, or in the last-error members, depending on the method.
 */
#include "install/cRegistry.h"

#include "win/environment.h"
#include "win/errors.h"
#include "win/formatmessage.h"
#include "win/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace install {
namespace {

constexpr REGSAM kFullAccess = 0x3F;

HKEY Root(std::uint32_t classKey)
{
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(classKey));
}

// SetValue() relies on the noreturn when it uses the bytes pointer after its null check. The throw
// unwinds the caller's OpenKey, which closes the handle.
[[noreturn]] void Fail(long number, const std::string& description)
{
    throw RegistryError(number, cRegistry::Source(), description);
}

// Closes the handle on returns and throws alike. Copying is deleted because two owners would close
// one handle twice.
struct OpenKey {
    HKEY key = nullptr;
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

// Numbers become decimal, bytes uppercase hex without separators: {0xAB, 0x01} gives "AB01".
// SetValue() stores text through it, so a number under a text type is written as its digits.
std::string Text(const RegValue& value)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int16_t n) const { return std::to_string(n); }
        std::string operator()(std::int32_t n) const { return std::to_string(n); }
        std::string operator()(const std::vector<std::uint8_t>& bytes) const
        {
            std::string out;
            char pair[3];
            for (std::uint8_t b : bytes) {
                std::snprintf(pair, sizeof pair, "%02X", b);
                out += pair;
            }
            return out;
        }
    };
    return std::visit(Visitor{}, value);
}

// A "%" with another "%" two or more characters after it.
bool HasReference(const std::string& text)
{
    // In "%SystemRoot%\x.dll" the signs stand at 0 and 11, which makes a reference. In "a%%b" they
    // stand at 1 and 2 with no name between them, and "50%" has no second one.
    auto first = text.find('%');
    if (first == std::string::npos)
        return false;
    auto second = text.find('%', first + 1);
    return second != std::string::npos && second > first + 1;
}

std::string ErrorText(LONG rc)
{
    // Zeroed so that the result is empty text when the system has no message for rc.
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(rc), 0,
                   buffer, sizeof buffer, nullptr);
    return buffer;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

RegistryError::RegistryError(long number, std::string source, std::string description)
    : Exception(fcOS), m_number(number), m_source(std::move(source)), m_description(std::move(description))
{
}

std::string cRegistry::Source()
{
    return std::string(program_invocation_short_name) + ".cRegistry";
}

std::string cRegistry::SetValueFailure(const RegValue& value) const
{
    return "Failed to set registry value Key: '" + std::to_string(m_classKey) + "',Section: '" + m_sectionKey +
           "',Key: '" + m_valueKey + "' to value: '" + Text(value) + "'";
}

// Opening creates nothing. Any failure counts as absent, a refusal of access too.
bool cRegistry::KeyExists() const
{
    OpenKey open;
    return RegOpenKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, KEY_QUERY_VALUE, &open.key) == ERROR_SUCCESS;
}

bool cRegistry::CreateKey()
{
    OpenKey open;
    if (RegCreateKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFullAccess,
                        nullptr, &open.key, nullptr) != ERROR_SUCCESS)
        Fail(kErrRegistry, "Failed to create registry Key: '" + m_sectionKey);
    return true;
}

// A key that still has subkeys is not deleted and leads to the throw, so children have to go
// first.
bool cRegistry::DeleteKey()
{
    if (RegDeleteKeyA(Root(m_classKey), m_sectionKey.c_str()) != ERROR_SUCCESS)
        Fail(kErrRegistry,
             "Failed to delete registry Key: '" + std::to_string(m_classKey) + "',Section: '" + m_sectionKey);
    return true;
}

// Unlike DeleteKey(), reports a missing key or value as false instead of throwing.
bool cRegistry::DeleteValue()
{
    OpenKey open;
    if (RegOpenKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, kFullAccess, &open.key) != ERROR_SUCCESS)
        return false;
    return RegDeleteValueA(open.key, m_valueKey.c_str()) == ERROR_SUCCESS;
}

RegValue cRegistry::Value()
{
    OpenKey open;
    // The result is not looked at: without an open key the query below fails too and leads to the
    // default, with m_valueType unchanged.
    RegOpenKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, KEY_QUERY_VALUE, &open.key);
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(open.key, m_valueKey.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_MORE_DATA))
        return m_default;
    // From here on the object carries the stored type. After reading a REG_MULTI_SZ, SetValue()
    // would reach its default case and throw unless another type is set.
    m_valueType = static_cast<std::int32_t>(type);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
        // A value of size 0 is the empty text.
        if (size == 0)
            return std::string();
        std::vector<char> data(size);
        RegQueryValueExA(open.key, m_valueKey.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
        // Drops the last byte, the terminator. A REG_MULTI_SZ of 'a', 0, 'b', 0, 0 has 5 bytes and
        // gives 4, inner zeros included.
        std::string text(data.data(), size ? size - 1 : 0);
        if (type == REG_EXPAND_SZ)
            return ExpandEnvStr(text);
        return text;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        std::int32_t n = 0;
        DWORD length = sizeof n;
        RegQueryValueExA(open.key, m_valueKey.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&n), &length);
        // On a little-endian machine the stored bytes 01 02 03 04 load as 0x04030201, and the swap
        // gives 0x01020304.
        return type == REG_DWORD_BIG_ENDIAN ? SwapEndian(n) : n;
    }
    default: {
        // An empty value comes back as a single zero byte, not as an empty vector.
        std::vector<std::uint8_t> data(size ? size : 1, 0);
        if (size)
            RegQueryValueExA(open.key, m_valueKey.c_str(), nullptr, &type, data.data(), &size);
        return data;
    }
    }
}

// m_valueType picks the format and the kind held by the variant has to fit it. The key is created
// before that is checked, so a refused value can leave a new, empty key behind.
void cRegistry::SetValue(const RegValue& value)
{
    OpenKey open;
    if (RegCreateKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kFullAccess,
                        nullptr, &open.key, nullptr) != ERROR_SUCCESS)
        Fail(kErrRegistry, SetValueFailure(value));
    LONG rc = ERROR_SUCCESS;
    switch (m_valueType) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::string text = Text(value);
        // The content decides between the two text types, whichever of them the caller set.
        DWORD type = HasReference(text) ? REG_EXPAND_SZ : REG_SZ;
        rc = RegSetValueExA(open.key, m_valueKey.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
        break;
    }
    case REG_BINARY: {
        auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
        if (!bytes)
            Fail(kErrRegistry, std::string());
        rc = RegSetValueExA(open.key, m_valueKey.c_str(), 0, REG_BINARY, bytes->data(),
                            static_cast<DWORD>(bytes->size()));
        break;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        // A short is widened through a signed type to keep its value: -1 becomes 0xFFFFFFFF, not
        // 0x0000FFFF. Kinds other than the two integers return without a write and without an
        // error.
        std::uint32_t n;
        if (auto* s = std::get_if<std::int16_t>(&value))
            n = static_cast<std::uint32_t>(static_cast<std::int32_t>(*s));
        else if (auto* l = std::get_if<std::int32_t>(&value))
            n = static_cast<std::uint32_t>(*l);
        else
            return;
        // Taken apart by shifts, so the stored order is little-endian on any host. Both DWORD
        // types end up as REG_DWORD.
        BYTE data[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                        static_cast<BYTE>(n >> 24)};
        rc = RegSetValueExA(open.key, m_valueKey.c_str(), 0, REG_DWORD, data, 4);
        break;
    }
    default: rc = ERROR_INVALID_DATA;
    }
    if (rc != ERROR_SUCCESS)
        Fail(kErrSetValue, SetValueFailure(value));
}

// A section that cannot be opened is no error here: longest stays 0, the first enumeration call
// fails, and the caller gets an empty list and true.
bool cRegistry::EnumerateValues(std::vector<std::string>& names, std::int32_t& count) const
{
    names.clear();
    count = 0;
    OpenKey open;
    RegOpenKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, KEY_QUERY_VALUE, &open.key);
    DWORD longest = 0;
    RegQueryInfoKeyA(open.key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                     nullptr, nullptr);
    std::vector<char> buffer(longest + 1);
    for (DWORD index = 0;; ++index) {
        // Reset on each pass, because the call replaces it with the length of the name it found.
        DWORD length = static_cast<DWORD>(buffer.size());
        if (RegEnumValueA(open.key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(buffer.data(), length);
        ++count;
    }
    return true;
}

// Stricter than EnumerateValues(): a failed open or an error midway throws with the system's
// message. After an error midway the list holds the names read so far.
bool cRegistry::EnumerateSections(std::vector<std::string>& names, std::int32_t& count) const
{
    names.clear();
    count = 0;
    OpenKey open;
    LONG rc = RegOpenKeyExA(Root(m_classKey), m_sectionKey.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &open.key);
    if (rc != ERROR_SUCCESS)
        Fail(kErrEnumerate, ErrorText(rc));
    char buffer[256];
    for (DWORD index = 0;; ++index) {
        rc = RegEnumKeyA(open.key, index, buffer, 255);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        if (rc != ERROR_SUCCESS)
            Fail(kErrEnumerate, ErrorText(rc));
        // The call is offered 255 bytes, so the last one is free for a terminator that bounds
        // strlen().
        buffer[255] = '\0';
        names.emplace_back(buffer, std::strlen(buffer));
        ++count;
    }
    return true;
}

// Writes the text twice, under HKeyClassesRoot and under the machine's classes: section ".vdoc"
// also goes to "SOFTWARE\Classes\.vdoc". The caller sets value key and type beforehand. The class
// key is left at HKeyLocalMachine afterwards.
void cRegistry::pSetClassValue(const std::string& text)
{
    std::string section = m_sectionKey;
    m_classKey = HKeyClassesRoot;
    SetValue(text);
    m_classKey = HKeyLocalMachine;
    m_sectionKey = "SOFTWARE\\Classes\\" + section;
    // Without the catch a failing second write would leave the prefixed section in the object.
    try {
        SetValue(text);
    } catch (...) {
        m_sectionKey = section;
        throw;
    }
    m_sectionKey = section;
}

void cRegistry::CreateEXEAssociation(const std::string& exePath, const std::string& className,
                                     const std::string& classDescription, const std::string& association,
                                     const std::string& openText, bool supportPrint, const std::string& printText,
                                     bool supportNew, const std::string& newText, bool supportInstall,
                                     const std::string& installText, std::int32_t defaultIconIndex)
{
    // Trims blanks, then adds whichever quotes are missing. An empty path ends as a pair of
    // quotes, and the size check below keeps a lone quote from counting as both.
    std::string path = exePath;
    auto begin = path.find_first_not_of(' ');
    path = begin == std::string::npos ? std::string() : path.substr(begin, path.find_last_not_of(' ') - begin + 1);
    if (path.empty() || path.front() != '"')
        path.insert(path.begin(), '"');
    if (path.size() < 2 || path.back() != '"')
        path.push_back('"');

    // An empty name addresses the key's default value. Setting name and type once is enough, since
    // pSetClassValue() changes neither.
    m_valueKey.clear();
    m_valueType = REG_SZ;
    auto put = [this](const std::string& key, const std::string& text) {
        m_sectionKey = key;
        pSetClassValue(text);
    };
    // The quotes keep a file name with spaces together as one argument. Its single percent sign
    // does not by itself make the command a REG_EXPAND_SZ.
    const std::string arg = Quoted("%1");
    put("." + association, className);
    put(className, classDescription);
    put(className + "\\shell\\open", openText.empty() ? "&Open" : openText);
    put(className + "\\shell\\open\\command", path + " " + arg);
    if (supportPrint) {
        put(className + "\\shell\\print", printText.empty() ? "&Print" : printText);
        put(className + "\\shell\\print\\command", path + " /p " + arg);
    }
    if (supportInstall) {
        put(className + "\\shell\\add", installText.empty() ? "&Install " + association : installText);
        put(className + "\\shell\\add\\command", path + " /a " + arg);
    }
    if (supportNew) {
        put(className + "\\shell\\new", newText.empty() ? "&New" : newText);
        put(className + "\\shell\\new\\command", path + " /n " + arg);
    }
    // A negative index means no icon entry; 0 is a valid index.
    if (defaultIconIndex >= 0)
        put(className + "\\DefaultIcon", path + "," + std::to_string(defaultIconIndex));
}

// Takes name, caption and command in groups of three, one verb a group. The two refusals go to the
// last-error members, cleared first so that an old error does not linger; a failing write still
// throws.
void cRegistry::CreateAdditionalEXEAssociations(const std::string& className, const std::vector<std::string>& items)
{
    m_lastErrorNumber = 0;
    m_lastErrorDescription.clear();
    if (items.size() % 3 != 0) {
        m_lastErrorNumber = kErrItemCount;
        m_lastErrorDescription =
            "Invalid parameter list passed to CreateAdditionalEXEAssociations - expected Name/Text/Command";
        return;
    }
    // The cursor moves after the count check, so a bad list leaves it alone, while an unknown
    // class leaves it on that class.
    m_classKey = HKeyClassesRoot;
    m_sectionKey = className;
    if (!KeyExists()) {
        m_lastErrorNumber = kErrNoClass;
        m_lastErrorDescription = "Error - attempt to create additional associations before class defined.";
        return;
    }
    m_valueKey.clear();
    m_valueType = REG_SZ;
    for (std::size_t i = 0; i < items.size(); i += 3) {
        std::string verb = className + "\\shell\\" + items[i];
        m_sectionKey = verb;
        pSetClassValue(items[i + 1]);
        m_sectionKey = verb + "\\command";
        pSetClassValue(items[i + 2]);
    }
}

std::int32_t cRegistry::SwapEndian(std::int32_t n)
{
    // Unsigned, so right shifts bring in zeros instead of sign bits. 0x11223344 is rebuilt from
    // 0x11, 0x2200, 0x330000 and 0x44000000 as 0x44332211.
    auto u = static_cast<std::uint32_t>(n);
    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
    return static_cast<std::int32_t>(u);
}

std::string cRegistry::ExpandEnvStr(const std::string& text)
{
    // The first call gives the size needed, terminator included. If the environment grew before
    // the second, used exceeds size and the text comes back unexpanded, as on failure.
    DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::vector<char> buffer(size);
    DWORD used = ExpandEnvironmentStringsA(text.c_str(), buffer.data(), size);
    if (used == 0 || used > size)
        return text;
    return std::string(buffer.data());
}

} // namespace install
