/*
 * Replaces %NAME% parts of a text with values from the process environment. Expand scans the text
 * and asks Lookup for each closed name, and the narrow and wide entry points share it. Wide text
 * is narrowed first and the result widened again, because the environment holds bytes.
 */
#include "win/environment.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace {

// An exact match through getenv wins. The scan of environ, which ignores case, runs after that and
// returns the first hit in environment order.
std::optional<std::string> Lookup(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::string exact(name);
    if (const char* value = std::getenv(exact.c_str()))
        return std::string(value);
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        auto equals = line.find('=');
        if (equals != std::string_view::npos && win::EqualNoCase(line.substr(0, equals), name))
            return std::string(line.substr(equals + 1));
    }
    return std::nullopt;
}

// Values are appended without being scanned again, so a percent sign inside a value stays literal.
// An unknown name keeps both its signs.
std::string Expand(std::string_view source)
{
    std::string result;
    std::size_t at = 0;
    while (at < source.size()) {
        auto open = source.find('%', at);
        if (open == std::string_view::npos) {
            result.append(source.substr(at));
            break;
        }
        result.append(source.substr(at, open - at));
        auto close = source.find('%', open + 1);
        if (close == std::string_view::npos) {
            result.append(source.substr(open));
            break;
        }
        if (auto value = Lookup(source.substr(open + 1, close - open - 1)))
            result.append(*value);
        else
            result.append(source.substr(open, close - open + 1));
        // Scanning resumes after the closing sign even for an unknown name: with b unset,
        // "a%b%TEMP%" comes back unchanged, because "%b%" uses up the second sign.
        at = close + 1;
    }
    return result;
}

template <typename Char>
DWORD CopyExpansionOut(const std::basic_string<Char>& text, Char* buffer, DWORD size)
{
    // Counts characters of type Char with the terminating zero; a short or null buffer is left
    // untouched.
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (buffer && size >= needed)
        std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
    return needed;
}

} // namespace

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR buffer, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyExpansionOut(Expand(source), buffer, size);
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size)
{
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto narrow = win::ToNarrow(std::u16string_view(source, win::WideLength(source)));
    return CopyExpansionOut(win::ToWide(Expand(narrow)), buffer, size);
}

std::u16string win::ExpandEnvironment(const std::u16string& text)
{
    auto narrow = win::ToNarrow(text);
    return win::ToWide(Expand(narrow));
}
