// In-process servers: classes registered under HKEY_CLASSES_ROOT whose
// library is loaded into the caller, their class factories, and the helpers a
// server library uses to count its objects and register its keys.
//
// CoCreateInstance (win/com.h) with CLSCTX_INPROC_SERVER looks up
// CLSID\{...}\InprocServer32, loads the library it names through
// win::LoadRegisteredLibrary and asks its DllGetClassObject for the factory.
#pragma once

#include "win/com.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;
using LCID = DWORD;

constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);

class IClassFactory : public IUnknown {
public:
    // An outer object may only ask for IID_IUnknown (else CLASS_E_NOAGGREGATION
    // or E_INVALIDARG, as the class decides).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    // Keeps the library loaded while locked (counted).
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

extern const IID IID_IClassFactory; // {00000001-0000-0000-C000-000000000046}

// What a server library exports (extern "C").
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using LPFNCANUNLOADNOW = HRESULT (*)();

// The factory of an in-process class (CLSCTX_INPROC_SERVER only; no
// apartment needed). REGDB_E_CLASSNOTREG when the class has no
// InprocServer32, CO_E_DLLNOTFOUND when its library does not load,
// CO_E_ERRORINDLL when the library lacks DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object);

// HKCR\<ProgID>\CurVer (one step, when present), then <ProgID>\CLSID.
// E_INVALIDARG for null arguments, CO_E_CLASSSTRING for an unknown ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// The braced text with its terminator; the characters written (39), 0 when
// the buffer is too small.
int StringFromGUID2(const GUID& guid, LPOLESTR text, int size);

// Unloads each library loaded for CoCreateInstance whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace com {

// A server library's count of live objects and factory locks, for its
// DllCanUnloadNow.
class CServerCount {
public:
    void Add() { ++m_count; }
    void Remove() { --m_count; }
    bool Idle() const { return m_count.load() == 0; }
    // S_OK when idle, else S_FALSE.
    HRESULT CanUnloadNow() const;

private:
    std::atomic<long> m_count{0};
};

// A class factory over a creation function. The factory itself is a counted
// heap object; LockServer counts in the server's CServerCount.
class CClassFactory final : public IClassFactory {
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

    // A new factory with one reference, or null when out of memory.
    static CClassFactory* Create(Creator creator, CServerCount& count);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    CClassFactory(Creator creator, CServerCount& count) : m_creator(creator), m_count(count) {}
    ~CClassFactory() = default;

    Creator m_creator;
    CServerCount& m_count;
    std::atomic<ULONG> m_references{1};
};

// A registered type library: its HKCR keys, since there is no binary type
// library (IDispatch answers from each object's own dispatch table).
struct TypeLibInterface {
    IID iid;
    std::u16string name;
};

struct TypeLibRegistration {
    GUID libid;
    WORD major = 1;
    WORD minor = 0;
    LCID lcid = 0;
    std::u16string name;         // TypeLib\{LIBID}\<major.minor> default value
    std::filesystem::path file;  // ...\<lcid>\win32 default value
    std::vector<TypeLibInterface> interfaces; // Interface\{IID} keys of dual interfaces
};

// Writes TypeLib\{LIBID}\<major>.<minor> (name, FLAGS "0", HELPDIR the file's
// folder, <lcid in hex>\win32 the file) and Interface\{IID} for each interface
// (name, ProxyStubClsid32 of the automation marshaller, TypeLib with Version).
// TYPE_E_REGISTRYACCESS when a key cannot be written.
HRESULT RegisterTypeLib(const TypeLibRegistration& typeLib);
// Removes what RegisterTypeLib wrote, and TypeLib\{LIBID} when no other
// version is left. S_OK also when nothing was registered.
HRESULT UnRegisterTypeLib(const TypeLibRegistration& typeLib);

} // namespace com

namespace com {

// HKEY_CLASSES_ROOT\<key>, created as needed; a null value name sets the
// default value. False when the key or value cannot be written.
bool SetClassesText(const std::u16string& key, const char16_t* valueName, const std::u16string& text);
// Removes HKEY_CLASSES_ROOT\<key> with its subkeys; true also when it is absent.
bool DeleteClassesTree(const std::u16string& key);

} // namespace com
