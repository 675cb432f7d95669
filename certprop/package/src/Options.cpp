/*
 * Reads the settings of certificate propagation from the registry into one shared record and loads
 * the optional extension library whose exports serve as hooks. SharedCertPropOptions creates the
 * record on first use and hands out shared ownership. ReleaseCertPropOptions drops only the
 * process's own reference, so holders keep their record, and the extension stays loaded until the
 * last of them lets go. The next request after a release reads the registry afresh.
 */
#include "certprop/Options.h"

#include "win/environment.h"
#include "win/module.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kNotifyKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\ScCertProp";
constexpr char16_t kCertPropKey[] = u"SOFTWARE\\Vorlent\\Videvov\\CertProp";

// Made when the library is loaded; serialises the first creation of the record.
std::mutex g_creation;
std::shared_ptr<CCertPropOptions>* g_options = new std::shared_ptr<CCertPropOptions>; // lives as long as the process

// Owns one registry key opened for reading. A failed open leaves a null handle, so test the object
// before querying it.
class CKey {
public:
    CKey(HKEY parent, LPCWSTR name)
    {
        if (RegOpenKeyExW(parent, name, 0, KEY_READ, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~CKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;

    explicit operator bool() const { return m_key != nullptr; }
    HKEY Get() const { return m_key; }

    std::optional<DWORD> Dword(LPCWSTR name) const
    {
        DWORD value = 0, size = sizeof value;
        // The value's type isn't checked, only that it fits and fills exactly four bytes.
        if (RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS
            || size != sizeof value)
            return std::nullopt;
        return value;
    }

    // Leaves flag untouched when the value is missing, which keeps the default already in the
    // options. Any non-zero number is stored as 1.
    bool Flag(LPCWSTR name, BYTE& flag) const
    {
        auto value = Dword(name);
        if (value)
            flag = *value != 0;
        return value.has_value();
    }

    // A text value, REG_SZ or REG_EXPAND_SZ (multi: REG_MULTI_SZ). The buffer
    // is one character longer than the value (two for a multi-string), so a
    // value stored without its terminators still ends in them.
    std::optional<std::u16string> Text(LPCWSTR name, bool multi = false) const
    {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        bool text = multi ? type == REG_MULTI_SZ : (type == REG_SZ || type == REG_EXPAND_SZ);
        if (!text)
            return std::nullopt;
        const std::size_t extra = multi ? 2 : 1;
        // The size is in bytes and may be odd: 7 bytes of a single string give 4 + 1 = 5
        // characters, all zero at first.
        std::vector<char16_t> buffer((size + 1) / 2 + extra, u'\0');
        // If the value has grown since the size query, the second read fails and the result is
        // nullopt.
        DWORD bytes = size;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes)
            != ERROR_SUCCESS)
            return std::nullopt;
        if (!multi)
            return std::u16string(buffer.data());
        // Up to the empty name that ends the list, that terminator included.
        std::size_t end = 0;
        // Each step jumps over one name and its null. For "A\0BC\0\0" end goes 0, 2, 5, and the
        // result has 6 characters. An empty list gives a single null.
        while (buffer[end])
            end += std::char_traits<char16_t>::length(buffer.data() + end) + 1;
        return std::u16string(buffer.data(), end + 1);
    }

private:
    HKEY m_key = nullptr;
};

// Each step is optional: without the subkey, the name or a loadable library the hooks stay unset.
// An export the library lacks gives a null hook, so users must test a hook before calling it.
void LoadExtension(CCertPropOptions& options, const CKey& certProp)
{
    CKey extensions(certProp.Get(), u"Extensions");
    if (!extensions)
        return;
    auto name = extensions.Text(u"DllName");
    if (!name)
        return;
    options.Extension = LoadLibraryA(win::ToNarrow(*name).c_str());
    if (!options.Extension)
        return;
    auto hook = [&](const char* export_) {
        return reinterpret_cast<CertPropHook>(GetProcAddress(options.Extension, export_));
    };
    options.CreateFriendlyName = hook("CreateFriendlyName");
    options.OnCardInsertion = hook("OnCardInsertion");
    options.OnCardRemoval = hook("OnCardRemoval");
    options.OnPostExport = hook("OnPostExport");
    options.OnPostRemove = hook("OnPostRemove");
    options.OnPreExport = hook("OnPreExport");
    options.OnPreRemove = hook("OnPreRemove");
}

// Fills a fresh record, and values missing from the registry mostly leave its defaults alone. It
// runs while g_creation is held, so nothing called from here may ask for the shared options.
void Load(CCertPropOptions& options)
{
    {
        CKey notify(HKEY_LOCAL_MACHINE, kNotifyKey);
        auto enabled = notify ? notify.Dword(u"Enabled") : std::nullopt;
        // Stored as plain 0 or 1, since CScCertProp::Configure compares it with 1.
        options.Notify = enabled && *enabled != 0;
    }
    CKey key(HKEY_LOCAL_MACHINE, kCertPropKey);
    if (!key)
        return;
    key.Flag(u"Debug", options.Debug);
    key.Flag(u"IgnoreInsertions", options.IgnoreInsertions);
    key.Flag(u"IgnoreRemovals", options.IgnoreRemovals);
    // Bits outside the mask are dropped: 0x12345678 becomes 0x10000040.
    if (auto flags = key.Dword(u"Flags"))
        options.Flags = *flags & 0xF0000040u;
    if (auto purge = key.Dword(u"PurgeAtInsertion"))
        options.PurgeAtInsertion = *purge;
    key.Flag(u"PurgeAtLogoff", options.PurgeAtLogoff);
    key.Flag(u"PurgeAtLogon", options.PurgeAtLogon);
    key.Flag(u"ReplaceExistingCerts", options.ReplaceExistingCerts);
    options.DefaultCSP = key.Text(u"DefaultCSP");
    auto logFile = key.Text(u"LogFile");
    // This fallback name applies when the key exists without a LogFile value; without the key,
    // Load has already returned.
    options.LogFile = logFile ? win::ExpandEnvironment(*logFile) : u"CertProp.log";
    options.SmartCardCSPs = key.Text(u"SmartCardCSPs", true);
    // Counts characters, not names, and includes the terminators: 6 for "A\0BC\0\0".
    if (options.SmartCardCSPs)
        options.SmartCardCSPsLength = static_cast<DWORD>(options.SmartCardCSPs->size());
    key.Flag(u"AuditInsertions", options.AuditInsertions);
    key.Flag(u"AuditRemovals", options.AuditRemovals);
    key.Flag(u"AuditEventLogEnabled", options.AuditEventLogEnabled);
    key.Flag(u"AuditInsertATR", options.AuditInsertATR);
    key.Flag(u"AuditInsertCardLabel", options.AuditInsertCardLabel);
    key.Flag(u"AuditInsertCardSerialNumber", options.AuditInsertCardSerialNumber);
    key.Flag(u"AuditInsertCardType", options.AuditInsertCardType);
    if (auto audit = key.Text(u"AuditFileName"); audit && !audit->empty())
        options.AuditFileName = win::ExpandEnvironment(*audit);
    LoadExtension(options, key);
}

} // namespace

CCertPropOptions::~CCertPropOptions()
{
    // The hooks point into the extension, so they are cleared before it is unloaded.
    CreateFriendlyName = OnCardInsertion = OnCardRemoval = OnPostExport = OnPostRemove = OnPreExport = OnPreRemove =
        nullptr;
    if (Extension)
        FreeLibrary(Extension);
}

// The lock covers the whole load, so two first callers can't each build a record; the second waits
// and gets the same one.
std::shared_ptr<CCertPropOptions> SharedCertPropOptions()
{
    std::lock_guard guard(g_creation);
    if (!*g_options) {
        auto options = std::make_shared<CCertPropOptions>();
        Load(*options);
        *g_options = std::move(options);
    }
    return *g_options;
}

// The bare pointer owns nothing. It holds only while the shared record isn't released or someone
// else keeps a reference.
CCertPropOptions* GetCertPropOptions() { return SharedCertPropOptions().get(); }

void ReleaseCertPropOptions()
{
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // extension is unloaded with the mutex already free.
    std::shared_ptr<CCertPropOptions> released;
    std::lock_guard guard(g_creation);
    released.swap(*g_options);
}
