/*
 * Finds the library registered for a class, loads it and gets objects from its factory; it also
 * supplies the class factory such libraries use and writes or removes their registry entries. An
 * activation reads the InprocServer32 text, gets the class object through a process-wide list of
 * loaded libraries and calls CreateInstance on it. One mutex guards that list: lookups add to it,
 * and CoFreeUnusedLibraries takes idle entries out. Registry access goes under HKEY_CLASSES_ROOT.
 */
#include "win/inproc.h"

#include "inproc.h"

#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace com {
namespace {

std::u16string Wide(const std::string& text) { return win::ToWide(text); }

// Asks for the size first, then for the data. Nothing comes back for a missing key, a missing
// value or a type other than the two text types; a null valueName reads the key's default value.
// REG_EXPAND_SZ text is returned as stored, with its variables unexpanded.
std::optional<std::u16string> ReadClassesText(const std::u16string& key, const char16_t* valueName)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::u16string> text;
    if (RegQueryValueExW(handle, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The size is in bytes: "AB" with its zero takes 6, so the buffer gets 6 / 2 + 1 = 4
        // characters. The spare one ends text that was stored without a zero, and WideLength then
        // cuts the result to 2.
        std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
        size = static_cast<DWORD>(value.size() * sizeof(WCHAR));
        if (RegQueryValueExW(handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size)
            == ERROR_SUCCESS) {
            value.resize(win::WideLength(value.c_str()));
            text = value;
        }
    }
    RegCloseKey(handle);
    return text;
}

// A library loaded for its classes, kept until CoFreeUnusedLibraries finds it idle.
struct LoadedLibrary {
    std::filesystem::path file;
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    // Null when the library has no such export; it then stays loaded.
    LPFNCANUNLOADNOW canUnloadNow;
};

std::mutex g_libraryLock;
std::vector<LoadedLibrary>& Libraries()
{
    static auto* libraries = new std::vector<LoadedLibrary>; // lives as long as the process
    return *libraries;
}

HRESULT ClassObjectOf(const std::filesystem::path& file, REFCLSID clsid, REFIID iid, void** object)
{
    std::unique_lock lock(g_libraryLock);
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    for (const LoadedLibrary& library : Libraries())
        if (library.file == file)
            getClassObject = library.getClassObject;
    if (!getClassObject) {
        HMODULE module = win::LoadRegisteredLibrary(file);
        if (!module)
            return CO_E_DLLNOTFOUND;
        getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
        if (!getClassObject) {
            FreeLibrary(module);
            return CO_E_ERRORINDLL;
        }
        auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
        Libraries().push_back({file, module, getClassObject, canUnloadNow});
    }
    // The library may ask for another class object from inside this call, and the mutex is not
    // recursive, so it has to be free by then.
    lock.unlock();
    return getClassObject(clsid, iid, object);
}

} // namespace

namespace detail {

std::optional<std::filesystem::path> InprocServerOf(REFCLSID clsid)
{
    auto file = ReadClassesText(u"CLSID\\" + Wide(GuidText(clsid)) + u"\\InprocServer32", nullptr);
    if (!file || file->empty())
        return std::nullopt;
    return std::filesystem::path(win::ToNarrow(*file));
}

HRESULT CreateInproc(const std::filesystem::path& file, REFCLSID clsid, IUnknown* outer, REFIID iid, void** object)
{
    IClassFactory* factory = nullptr;
    HRESULT hr = ClassObjectOf(file, clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory is needed for one call only: its reference is dropped whether or not the object
    // was made.
    factory->Release();
    return hr;
}

} // namespace detail

// S_FALSE is a success code too, so callers must compare with S_OK instead of using SUCCEEDED.
HRESULT CServerCount::CanUnloadNow() const { return Idle() ? S_OK : S_FALSE; }

CClassFactory* CClassFactory::Create(Creator creator, CServerCount& count)
{
    return new (std::nothrow) CClassFactory(creator, count);
}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ++m_references; }

ULONG CClassFactory::Release()
{
    ULONG left = --m_references;
    if (!left)
        delete this;
    return left;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An outer object must ask for IUnknown: it needs the inner object's own IUnknown to control
    // its lifetime, and other interfaces would delegate to the outer one.
    if (outer && !(iid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return m_creator(outer, iid, object);
}

HRESULT CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        m_count.Add();
    else
        m_count.Remove();
    return S_OK;
}

bool SetClassesText(const std::u16string& key, const char16_t* valueName, const std::u16string& text)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &handle, nullptr)
        != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the final zero: "AB" is stored as (2 + 1) * 2 = 6.
    LONG status = RegSetValueExW(handle, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

namespace {

// Empties the key depth first, then deletes it, because RegDeleteKeyW refuses a key that still has
// subkeys. A child that cannot be deleted makes that last call fail, which is how the error gets
// back to the caller.
LONG DeleteTree(HKEY parent, const std::u16string& key)
{
    HKEY handle = nullptr;
    LONG status = RegOpenKeyExW(parent, key.c_str(), 0, KEY_ALL_ACCESS, &handle);
    if (status != ERROR_SUCCESS)
        return status;
    for (;;) {
        WCHAR name[256];
        DWORD length = 256;
        // Index 0 each time: deleting a child moves the next one into its place.
        if (RegEnumKeyExW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // Going on would find the same child at index 0 forever.
        if (DeleteTree(handle, std::u16string(name, length)) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(handle);
    return RegDeleteKeyW(parent, key.c_str());
}

bool KeyExists(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

bool HasSubkeys(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    WCHAR name[256];
    DWORD length = 256;
    bool any = RegEnumKeyExW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return any;
}

// Type library keys hold versions and locale ids in hexadecimal without leading zeros: 1033
// becomes "409".
std::u16string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return Wide(text);
}

// The automation marshaller's class, which dual interfaces name as their proxy.
const char16_t kAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

} // namespace

bool DeleteClassesTree(const std::u16string& key)
{
    // An empty name would start at HKEY_CLASSES_ROOT itself and delete the classes below it.
    if (key.empty())
        return false;
    LONG status = DeleteTree(HKEY_CLASSES_ROOT, key);
    // A key that is already gone counts as deleted, so unregistering twice succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Version 2.10 with lcid 0 gives TypeLib\{libid}\2.a\0\win32 for the file. The && chain stops at
// the first failed write, and later interfaces are then skipped too; entries already written stay.
HRESULT RegisterTypeLib(const TypeLibRegistration& typeLib)
{
    const std::u16string libid = Wide(GuidText(typeLib.libid));
    const std::u16string version = Hex(typeLib.major) + u"." + Hex(typeLib.minor);
    const std::u16string base = u"TypeLib\\" + libid + u"\\" + version;
    const std::u16string file = win::ToWide(typeLib.file.string());
    const std::u16string folder = win::ToWide(typeLib.file.parent_path().string());
    bool written = SetClassesText(base, nullptr, typeLib.name)
                   && SetClassesText(base + u"\\" + Hex(typeLib.lcid) + u"\\win32", nullptr, file)
                   && SetClassesText(base + u"\\FLAGS", nullptr, u"0")
                   && SetClassesText(base + u"\\HELPDIR", nullptr, folder);
    for (const TypeLibInterface& item : typeLib.interfaces) {
        const std::u16string key = u"Interface\\" + Wide(GuidText(item.iid));
        written = written && SetClassesText(key, nullptr, item.name)
                  && SetClassesText(key + u"\\ProxyStubClsid", nullptr, kAutomationProxy)
                  && SetClassesText(key + u"\\ProxyStubClsid32", nullptr, kAutomationProxy)
                  && SetClassesText(key + u"\\TypeLib", nullptr, libid)
                  && SetClassesText(key + u"\\TypeLib", u"Version", version);
    }
    return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const TypeLibRegistration& typeLib)
{
    const std::u16string libid = Wide(GuidText(typeLib.libid));
    const std::u16string version = Hex(typeLib.major) + u"." + Hex(typeLib.minor);
    bool removed = true;
    for (const TypeLibInterface& item : typeLib.interfaces) {
        const std::u16string key = u"Interface\\" + Wide(GuidText(item.iid));
        // Only an interface that this library registered.
        auto owner = ReadClassesText(key + u"\\TypeLib", nullptr);
        // The delete comes before && so that it runs even after an earlier failure; the result
        // still remembers that failure.
        if (owner && win::EqualNoCase(*owner, libid))
            removed = DeleteClassesTree(key) && removed;
    }
    removed = DeleteClassesTree(u"TypeLib\\" + libid + u"\\" + version) && removed;
    // Other versions share the libid key, so it goes only when none is left below it.
    if (KeyExists(u"TypeLib\\" + libid) && !HasSubkeys(u"TypeLib\\" + libid))
        removed = DeleteClassesTree(u"TypeLib\\" + libid) && removed;
    return removed ? S_OK : TYPE_E_REGISTRYACCESS;
}

} // namespace com

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    auto file = com::detail::InprocServerOf(clsid);
    if (!file)
        return REGDB_E_CLASSNOTREG;
    return com::ClassObjectOf(*file, clsid, iid, object);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    const std::string narrow = win::ToNarrow(std::u16string_view(text, win::WideLength(text)));
    unsigned parts[11];
    char end = 0;
    int length = 0;
    // 32 digits, 4 hyphens and 2 braces make 38 characters. The 12 conversions are 11 numbers and
    // the closing brace, as %n is not counted; it reports how far the scan got.
    if (narrow.size() != 38
        || std::sscanf(narrow.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c%n", &parts[0], &parts[1], &parts[2],
                       &parts[3], &parts[4], &parts[5], &parts[6], &parts[7], &parts[8], &parts[9], &parts[10], &end,
                       &length)
               != 12
        || end != '}' || length != 38)
        return CO_E_CLASSSTRING;
    // sscanf's %x takes a sign and fewer digits: the text must read back the same.
    CLSID parsed{parts[0], static_cast<WORD>(parts[1]), static_cast<WORD>(parts[2]), {}};
    for (int i = 0; i < 8; ++i)
        parsed.Data4[i] = static_cast<BYTE>(parts[3 + i]);
    // Letter case is ignored, so a GUID in small letters passes. The output is written only after
    // this test and stays as it was on failure.
    if (!win::EqualNoCase(com::GuidText(parsed), narrow))
        return CO_E_CLASSSTRING;
    *clsid = parsed;
    return S_OK;
}

int StringFromGUID2(const GUID& guid, LPOLESTR text, int size)
{
    const std::u16string wide = com::Wide(com::GuidText(guid));
    // size counts characters with the final zero: the text is 38 long, so 39 is enough and 38
    // returns 0.
    if (!text || size < static_cast<int>(wide.size() + 1))
        return 0;
    std::copy(wide.begin(), wide.end(), text);
    text[wide.size()] = u'\0';
    return static_cast<int>(wide.size() + 1);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid || !*progId)
        return E_INVALIDARG;
    std::u16string name(progId, win::WideLength(progId));
    // A name can point to its current version: "App.Doc" with CurVer "App.Doc.2" is read from
    // App.Doc.2\CLSID. One step is followed, and a name without CurVer is used as it is.
    if (auto current = com::ReadClassesText(name + u"\\CurVer", nullptr); current && !current->empty())
        name = *current;
    auto text = com::ReadClassesText(name + u"\\CLSID", nullptr);
    if (!text)
        return CO_E_CLASSSTRING;
    return CLSIDFromString(text->c_str(), clsid);
}

void CoFreeUnusedLibraries()
{
    std::lock_guard lock(com::g_libraryLock);
    auto& libraries = com::Libraries();
    for (auto it = libraries.begin(); it != libraries.end();) {
        // Only S_OK allows unloading. The lock is held here, so a library must not ask for class
        // objects from its DllCanUnloadNow.
        if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
            FreeLibrary(it->module);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}
