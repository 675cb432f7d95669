/*
 * Fills one settings record for the unblock dialog from a single key under HKEY_LOCAL_MACHINE. The
 * helpers each read one value and give an empty optional when it is absent or of another type, so
 * that ReadUnblockSettings can put a default in its place. ReadUnblockSettings goes to the
 * registry at each call, while GetUnblockSettings does so once and then hands out the same record
 * for the life of the process.
 */
#include "unblock/UnblockSettings.h"

#include "win/environment.h"
#include "win/errors.h"
#include "win/registry.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>

namespace unblock {
namespace {

constexpr const char* kDefaultCardModule = "vrlCmPC.dll";
constexpr const char* kDefaultLogFile = "SCUnblk.log";

std::mutex g_settingsLock;
CUnblockSettings* g_settings = nullptr;

std::optional<DWORD> Dword(HKEY key, const char* name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A value longer than four bytes makes the call itself fail. A REG_DWORD stored with fewer
    // bytes passes it, which is why the size is compared too.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    return value;
}

// The value's bytes when it has one of the types.
std::optional<std::string> Data(HKEY key, const char* name, std::initializer_list<DWORD> types)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string data(size, '\0');
    // The first call only gave the size. If the value has grown since, this one fails and the
    // value counts as absent; if it has shrunk, the resize below cuts the rest.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (std::find(types.begin(), types.end(), type) == types.end())
        return std::nullopt;
    data.resize(size);
    return data;
}

std::optional<std::string> Text(HKEY key, const char* name)
{
    std::optional<std::string> data = Data(key, name, {REG_SZ, REG_EXPAND_SZ});
    // Registry text may be stored with or without its terminator: the four bytes "abc\0" and the
    // three bytes "abc" both give "abc".
    if (data)
        data->resize(data->find('\0') == std::string::npos ? data->size() : data->find('\0'));
    return data;
}

// The strings before the first empty one.
std::optional<std::vector<std::string>> MultiText(HKEY key, const char* name)
{
    std::optional<std::string> data = Data(key, name, {REG_MULTI_SZ});
    if (!data)
        return std::nullopt;
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < data->size()) {
        std::size_t end = data->find('\0', at);
        if (end == std::string::npos)
            end = data->size();
        // For "A\0B\0\0" the strings start at 0 and 2; at 4 the end equals the start, so the list
        // is done.
        if (end == at)
            break;
        strings.push_back(data->substr(at, end - at));
        at = end + 1;
    }
    return strings;
}

std::string Expanded(const std::string& text)
{
    const DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::string expanded(size, '\0');
    if (ExpandEnvironmentStringsA(text.c_str(), expanded.data(), size) != size)
        return text;
    // The size returned counts the terminating NUL.
    expanded.resize(size - 1);
    return expanded;
}

} // namespace

CUnblockSettings ReadUnblockSettings()
{
    CUnblockSettings settings;
    HKEY key = nullptr;
    // Without the key the record stays as constructed, so the default names below apply only when
    // the key exists.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUnblockSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return settings;
    settings.Debug = Dword(key, "Debug").value_or(0) != 0;
    settings.CodeType = Dword(key, "CodeType").value_or(0);
    settings.MRU = Dword(key, "MRU").value_or(0);
    settings.CardModule = Text(key, "CardModule").value_or(kDefaultCardModule);
    settings.LogFile = Expanded(Text(key, "LogFile").value_or(kDefaultLogFile));
    settings.HelpDeskInformation = MultiText(key, "HelpDeskInformation");
    settings.MatchPinPolicy = Dword(key, "MatchPinPolicy").value_or(0);
    RegCloseKey(key);
    return settings;
}

const CUnblockSettings& GetUnblockSettings()
{
    // Held during the first read as well, so that two first callers cannot each make a record.
    std::lock_guard<std::mutex> lock(g_settingsLock);
    if (!g_settings)
        g_settings = new CUnblockSettings(ReadUnblockSettings());
    return *g_settings;
}

} // namespace unblock
