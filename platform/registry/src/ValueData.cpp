/*
 * Converts value data between the bytes a call hands in or out and the form a store keeps. String
 * data coming in is split into strings, turned into UTF-8 and joined again as UTF-16LE, which cuts
 * it at its terminator and adds missing ones. The W form gets the stored data as it is, the A form
 * the same strings in UTF-8. SplitStrings and JoinStrings hold the terminator rules for both
 * widths.
 */
#include "ValueData.h"

#include "win/registry.h"
#include "win/text.h"

#include <string_view>

namespace videvov::registry {
namespace {

// A plain string ends at its first zero, a list at its first empty string or where the units run
// out.
template <class CharT>
std::vector<std::basic_string<CharT>> SplitStrings(DWORD type, std::basic_string_view<CharT> units)
{
    std::vector<std::basic_string<CharT>> strings;
    while (!units.empty()) {
        auto end = units.find(CharT{});
        auto string = units.substr(0, end);
        if (type == REG_MULTI_SZ && string.empty())
            break;
        strings.emplace_back(string);
        if (type != REG_MULTI_SZ || end == units.npos)
            break;
        units.remove_prefix(end + 1);
    }
    // FormatData takes the first string of a plain value, so there has to be one even for empty
    // data.
    if (type != REG_MULTI_SZ && strings.empty())
        strings.emplace_back();
    return strings;
}

template <class CharT>
std::basic_string<CharT> JoinStrings(DWORD type,
                                     const std::vector<std::basic_string<CharT>>& strings)
{
    std::basic_string<CharT> units;
    for (const auto& string : strings) {
        units += string;
        units.push_back(CharT{});
    }
    // An empty list is thus one zero unit, and the list a, b becomes a 0 b 0 0.
    if (type == REG_MULTI_SZ)
        units.push_back(CharT{});
    return units;
}

std::u16string UnitsOf(const BYTE* data, std::size_t size)
{
    // The division drops an odd last byte: 3 bytes give 1 unit.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

Bytes BytesOf(std::u16string_view units)
{
    Bytes bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

Bytes BytesOf(std::string_view units) { return Bytes(units.begin(), units.end()); }

std::vector<std::string> Narrow(const std::vector<std::u16string>& strings)
{
    std::vector<std::string> narrow;
    for (const auto& string : strings)
        narrow.push_back(win::ToNarrow(string));
    return narrow;
}

} // namespace

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

Bytes StringData(DWORD type, const std::vector<std::string>& strings)
{
    std::vector<std::u16string> wide;
    for (const auto& string : strings)
        wide.push_back(win::ToWide(string));
    // UTF-8 may spell a zero unit in a longer form: the data ends, or the
    // list's string does, where a reader of the stored units sees it end.
    const auto units = JoinStrings(type, wide);
    // The bytes 61 C0 80 7A become the units a, 0, z above; the second split keeps a, and the join
    // ends it with a zero.
    return BytesOf(JoinStrings(type, SplitStrings<char16_t>(type, units)));
}

std::vector<std::string> StringsOf(const Value& value)
{
    auto units = UnitsOf(value.data.data(), value.data.size());
    return Narrow(SplitStrings<char16_t>(value.type, units));
}

template <> Bytes DataIn<char>(DWORD type, const BYTE* data, DWORD size)
{
    if (!IsStringType(type))
        return Bytes(data, data + size);
    std::string_view units(reinterpret_cast<const char*>(data), size);
    return StringData(type, SplitStrings(type, units));
}

template <> Bytes DataIn<WCHAR>(DWORD type, const BYTE* data, DWORD size)
{
    if (!IsStringType(type))
        return Bytes(data, data + size);
    // Passing through UTF-8 gives the value the same form that the stored text will give back.
    auto units = UnitsOf(data, size);
    return StringData(type, Narrow(SplitStrings<char16_t>(type, units)));
}

template <> Bytes DataOut<char>(const Value& value)
{
    if (!IsStringType(value.type))
        return value.data;
    return BytesOf(JoinStrings(value.type, StringsOf(value)));
}

template <> Bytes DataOut<WCHAR>(const Value& value) { return value.data; }

} // namespace videvov::registry
