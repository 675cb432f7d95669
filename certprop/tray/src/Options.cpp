/*
 * Reads the program's settings from one key under HKEY_LOCAL_MACHINE and binds the library whose
 * exports are called on session events. The options and the package each open that key themselves,
 * so either works without the other, and both hold what the registry said when they were made;
 * later changes need a new object. The package goes through fixed steps: read the names, load the
 * library, look up the exports, and unload in the destructor. A step that fails leaves null
 * pointers behind, which Call skips, so callers need no check of their own.
 */
#include "CertPropUI.h"

#include "certprop/Log.h"

#include "win/environment.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

#include <vector>

namespace {

constexpr char16_t kCertPropKey[] = u"SOFTWARE\\Vorlent\\Videvov\\CertProp";

// Leaves value as it was unless a REG_DWORD of exactly four bytes is found, so the caller's
// default survives a missing or mistyped entry.
void ReadDword(HKEY key, const char16_t* name, DWORD& value)
{
    DWORD read = 0, size = sizeof read, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof read)
        value = read;
}

// Null when the key cannot be opened; otherwise the caller has to close the handle.
HKEY OpenCertPropKey()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCertPropKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

} // namespace

// Puts UI before the extension. In a.b/c.d.log the file part starts at 4 and the last dot is at 7,
// giving a.b/c.dUI.log; in logs.d/cp the dot at 4 lies before the file part at 7, so UI goes at
// the end.
std::u16string CertPropUILogName(const std::u16string& expanded)
{
    std::u16string name = expanded;
    for (auto& c : name)
        if (c == u'\\')
            c = u'/';
    std::size_t slash = name.rfind(u'/');
    std::size_t fileStart = slash == std::u16string::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot < fileStart)
        return name + u"UI";
    return name.substr(0, dot) + u"UI" + name.substr(dot);
}

CCertPropUIOptions CCertPropUIOptions::Read()
{
    CCertPropUIOptions options;
    HKEY key = OpenCertPropKey();
    if (!key)
        return options;
    ReadDword(key, u"Enabled", options.Enabled);
    ReadDword(key, u"AuditInsertions", options.AuditInsertions);
    ReadDword(key, u"AuditRemovals", options.AuditRemovals);
    ReadDword(key, u"DebugUI", options.DebugUI);
    ReadDword(key, u"HideUI", options.HideUI);
    std::optional<std::u16string> logFile;
    DWORD type = 0;
    // LoadRegistryValueW does not look at the type, so a number stored as LogFile has to be
    // refused here or its bytes would be taken as text.
    if (RegQueryValueExW(key, u"LogFile", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
        CWinlogonNotificationPackage::LoadRegistryValueW(key, u"LogFile", logFile);
    RegCloseKey(key);
    // Variables are expanded first because their values may bring in backslashes, dots or folders
    // that the naming has to see.
    if (logFile && !logFile->empty())
        options.LogFile = CertPropUILogName(win::ExpandEnvironment(*logFile));
    if (options.LogFile.empty() && options.DebugUI)
        options.LogFile = u"CertPropUI.log";
    return options;
}

const char* const CWinlogonNotificationPackage::kEntryNames[EntryCount] = {
    "Lock", "Logoff", "Logon", "Shutdown", "StartScreenSaver", "StartShell", "Startup", "StopScreenSaver", "Unlock"};

// Asks for the size, then for the data. The extra zero byte ends a text stored without a
// terminator; on failure value stays untouched.
LONG CWinlogonNotificationPackage::LoadRegistryValueA(HKEY key, const char* name, std::optional<std::string>& value)
{
    certprop::CLogScope scope(u"CWinlogonNotificationPackage::LoadRegistryValueA");
    DWORD size = 0, type = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        std::vector<char> buffer(size + 1, '\0');
        DWORD bytes = size;
        result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
        if (result == ERROR_SUCCESS)
            value = std::string(buffer.data());
    }
    LogTrace(u"Return value is lRetVal = 0x%0.8x", static_cast<unsigned>(result));
    return result;
}

LONG CWinlogonNotificationPackage::LoadRegistryValueW(HKEY key, const char16_t* name,
                                                      std::optional<std::u16string>& value)
{
    certprop::CLogScope scope(u"CWinlogonNotificationPackage::LoadRegistryValueW");
    DWORD size = 0, type = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        // size counts bytes, so it is rounded up to whole units plus one zero: 6 bytes give 4
        // units, and 5 bytes also give 4.
        std::vector<char16_t> buffer((size + 1) / 2 + 1, u'\0');
        DWORD bytes = size;
        result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
        if (result == ERROR_SUCCESS)
            value = std::u16string(buffer.data());
    }
    LogTrace(u"Return value is lRetVal = 0x%0.8x", static_cast<unsigned>(result));
    return result;
}

CWinlogonNotificationPackage::CWinlogonNotificationPackage()
{
    certprop::CLogScope scope(u"CWinlogonNotificationPackage::CWinlogonNotificationPackage");
    LoadRegistryOptions();
}

void CWinlogonNotificationPackage::LoadRegistryOptions()
{
    certprop::CLogScope scope(u"CWinlogonNotificationPackage::LoadRegistryOptions");
    HKEY key = OpenCertPropKey();
    if (!key)
        return;
    // The default name applies only when the key exists; without the key the method has already
    // returned with no name and no module.
    if (LoadRegistryValueW(key, u"DllName", m_dllName) != ERROR_SUCCESS)
        m_dllName = u"vrlCertProp.dll";
    for (int entry = 0; entry < EntryCount; ++entry)
        LoadRegistryValueA(key, kEntryNames[entry], m_names[entry]);
    RegCloseKey(key);
    // From the suite's library folder only: a name with a path loads nothing.
    m_module = LoadLibraryA(win::ToNarrow(*m_dllName).c_str());
    if (!m_module) {
        LogTrace(u"Cannot load %s: 0x%08x", reinterpret_cast<const WCHAR*>(m_dllName->c_str()),
                 static_cast<unsigned>(GetLastError()));
        return;
    }
    for (int entry = 0; entry < EntryCount; ++entry) {
        // An entry without a name is not looked up, and an unknown export yields null, so both end
        // as a null pointer.
        if (m_names[entry])
            m_entries[entry] = reinterpret_cast<PFN_WinlogonNotify>(GetProcAddress(m_module, m_names[entry]->c_str()));
    }
}

// The entry pointers lead into the module, so they are cleared before it is unloaded.
CWinlogonNotificationPackage::~CWinlogonNotificationPackage()
{
    certprop::CLogScope scope(u"CWinlogonNotificationPackage::~CWinlogonNotificationPackage");
    for (auto& entry : m_entries)
        entry = nullptr;
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
}

void CWinlogonNotificationPackage::Call(Entry entry)
{
    static const char16_t* const kScopes[EntryCount] = {
        u"CWinlogonNotificationPackage::Lock", u"CWinlogonNotificationPackage::Logoff",
        u"CWinlogonNotificationPackage::Logon", nullptr, nullptr, nullptr, nullptr, nullptr,
        u"CWinlogonNotificationPackage::Unlock"};
    certprop::CLogScope scope(kScopes[entry]);
    // The package's functions get a null argument, so they must not rely on event details.
    if (m_entries[entry])
        m_entries[entry](nullptr);
}
