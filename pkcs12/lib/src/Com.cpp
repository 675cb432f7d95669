// CPKCS12, the library's COM class, its factory and the COM exports.
#include "Core.h"

#include "pkcs12/com.h"

#include "win/comobject.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

#include <new>

namespace pkcs12 {
namespace {

constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorNoUnicodeTranslation = 1113;

// Counts the living objects and is handed to the class factory too; DllCanUnloadNow answers from
// it.
com::CServerCount g_count;

// 0 stays; a negative result passes; a Win32 error becomes 0x80040000 + e.
HRESULT Map(HRESULT result)
{
    // Results from 0x80000000 up are negative as HRESULT and pass unchanged, such as 0x8004000D. A
    // positive 8 becomes 0x80040008, and 1113, which is 0x459, becomes 0x80040459.
    if (result <= 0)
        return result;
    return LibraryResult(static_cast<DWORD>(result));
}

using SecureText = scu::SecureArray<char>;

// The UTF-8 form of a text, terminated, in a wiping buffer; 0 or a Win32 error.
DWORD ToSecureNarrow(const WCHAR* text, SecureText& narrow)
{
    if (!text)
        return kErrorInvalidParameter;
    try {
        // Built aside, so `narrow` keeps its old content when the conversion fails.
        SecureText made;
        const std::size_t length = win::WideLength(text);
        for (std::size_t i = 0; i < length; ++i) {
            char32_t c = text[i];
            // A high surrogate followed by a low one is joined into one character, and ++i steps
            // over the second half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // surrogate without its partner has no UTF-8 form and ends the conversion with 1113.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            else if (c >= 0xD800 && c <= 0xDFFF)
                return kErrorNoUnicodeTranslation;
            char bytes[4];
            std::size_t count = 0;
            // One to four bytes, depending on the size of the code point. U+20AC takes the
            // three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
            if (c < 0x80) {
                bytes[count++] = static_cast<char>(c);
            } else if (c < 0x800) {
                bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            made.append(bytes, count);
            // The text may be a password, so the copy on the stack is wiped after each character.
            scu::SecureZero(bytes, sizeof bytes);
        }
        // The terminator counts towards the size, so even an empty text gives a buffer that is not
        // empty. That lets m_password.empty() mean "no password", as distinct from a password of
        // no characters.
        made.append(1, '\0');
        narrow = std::move(made);
        return 0;
    } catch (const std::bad_alloc&) {
        return kErrorNotEnoughMemory;
    }
}

const com::DispatchTable& Table()
{
    // Made on first use and never deleted, so the reference handed to each object stays valid
    // until the process ends. The ids and argument lists here must agree with the switch in
    // CPKCS12::Call.
    static const com::DispatchTable* table = new com::DispatchTable({
        {1, u"InstallPFX", DISPATCH_METHOD, {VT_BSTR},
         u"Installs a Base64-encoded PKCS #12 message onto a smart card."},
        {2, u"InstallFilePFX", DISPATCH_METHOD, {VT_BSTR}, u"Installs PKCS #12 contained in a file onto a smart card."},
        {3, u"InstallPFXEx", DISPATCH_METHOD, {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR},
         u"Installs a Base64-encoded PKCS #12 message into a smart card container using the specified password."},
        {4, u"InstallFilePFXEx", DISPATCH_METHOD, {VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR},
         u"Installs PKCS #12 contained in a file into the specified smart card container using the specified "
         u"password."},
        {5, u"Container", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {VT_BSTR},
         u"Gets the container specification determining where PKCS #12 messages are installed."},
        {6, u"Password", DISPATCH_PROPERTYPUT, {VT_BSTR}, u"Sets the password used to unprotect the PKCS #12"},
        {7, u"Provider", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {VT_BSTR},
         u"Gets the cryptographic service provider (CSP) used to install PKCS #12 messages."},
    });
    return *table;
}

// Holds container, provider and password as properties for InstallPFX and InstallFilePFX; the Ex
// methods take all three as arguments and leave the properties alone. Both kinds end in the static
// helpers Base64 and File, which call the library's exports and map their results.
class CPKCS12 final : public com::CDispatchObject<IPKCS12> {
public:
    // Paired with Remove in the destructor, so the count covers the object's whole life.
    explicit CPKCS12(IUnknown* outer) : CDispatchObject(outer, Table()) { g_count.Add(); }
    ~CPKCS12() override
    {
        SysFreeString(m_container);
        SysFreeString(m_provider);
        g_count.Remove();
    }

    // The constructor cannot report that allocating the default provider failed, so Create asks
    // here before it hands the object out.
    bool Ready() const { return m_provider != nullptr; }

    HRESULT InstallPFX(BSTR pfxBase64) override
    {
        if (!pfxBase64)
            return E_POINTER;
        // The container is null until put_Container sets one, and Base64 then answers 0x80040057.
        return Base64(pfxBase64, m_password.empty() ? nullptr : m_password.data(), m_container, m_provider);
    }
    HRESULT InstallFilePFX(BSTR fileName) override
    {
        if (!fileName)
            return E_POINTER;
        return File(fileName, m_password.empty() ? nullptr : m_password.data(), m_container, m_provider);
    }
    HRESULT InstallPFXEx(BSTR pfxBase64, BSTR password, BSTR container, BSTR provider) override
    {
        if (!pfxBase64)
            return E_POINTER;
        // Has to live until the install call returns, because only a pointer into it is passed on.
        // A null password stays null, meaning none, while an empty one is passed as an empty text.
        SecureText narrow;
        if (password)
            if (DWORD error = ToSecureNarrow(password, narrow))
                return Map(static_cast<HRESULT>(error));
        return Base64(pfxBase64, password ? narrow.data() : nullptr, container, provider);
    }
    HRESULT InstallFilePFXEx(BSTR fileName, BSTR password, BSTR container, BSTR provider) override
    {
        if (!fileName)
            return E_POINTER;
        SecureText narrow;
        if (password)
            if (DWORD error = ToSecureNarrow(password, narrow))
                return Map(static_cast<HRESULT>(error));
        return File(fileName, password ? narrow.data() : nullptr, container, provider);
    }
    HRESULT get_Container(BSTR* container) override
    {
        if (!container)
            return E_POINTER;
        *container = SysAllocString(m_container ? m_container : u"");
        return *container ? S_OK : LibraryResult(kErrorNotEnoughMemory);
    }
    HRESULT put_Container(BSTR container) override
    {
        // The argument belongs to the caller, so a copy is kept. Null clears the container, and
        // InstallPFX and InstallFilePFX then refuse until another is set.
        BSTR copy = container ? SysAllocStringLen(container, SysStringLen(container)) : nullptr;
        SysFreeString(m_container);
        m_container = copy;
        return S_OK;
    }
    HRESULT put_Password(BSTR password) override
    {
        // The old password goes first, so null clears it and a text that cannot be converted
        // leaves none set instead of the previous one.
        m_password = SecureText();
        if (!password)
            return S_OK;
        SecureText narrow;
        if (DWORD error = ToSecureNarrow(password, narrow))
            return Map(static_cast<HRESULT>(error));
        m_password = std::move(narrow);
        return S_OK;
    }
    HRESULT get_Provider(BSTR* provider) override
    {
        if (!provider)
            return E_POINTER;
        // A new BSTR the caller frees with SysFreeString.
        *provider = SysAllocString(m_provider ? m_provider : kDefaultProvider);
        return *provider ? S_OK : LibraryResult(kErrorNotEnoughMemory);
    }
    HRESULT put_Provider(BSTR provider) override
    {
        // Null brings back the default provider. The copy is checked before the old text is freed,
        // so when memory runs out the previous provider stays in force.
        BSTR copy = provider ? SysAllocStringLen(provider, SysStringLen(provider)) : SysAllocString(kDefaultProvider);
        if (!copy)
            return LibraryResult(kErrorNotEnoughMemory);
        SysFreeString(m_provider);
        m_provider = copy;
        return S_OK;
    }

private:
    IUnknown* Find(REFIID iid) override
    {
        // One pointer serves both ids, because IPKCS12 derives from IDispatch.
        return iid == IID_IDispatch || iid == IID_IPKCS12 ? static_cast<IPKCS12*>(this) : nullptr;
    }

    static HRESULT Base64(BSTR text, const char* password, const WCHAR* container, const WCHAR* provider)
    {
        // Stricter than the exports, which accept null for both. An empty text is not null and
        // passes this check.
        if (!container || !provider)
            return Map(kErrorInvalidParameter);
        SecureText narrow;
        // The export takes narrow text. The converted copy holds the whole message, private key
        // included, so it too sits in a wiping buffer.
        if (DWORD error = ToSecureNarrow(text, narrow))
            return Map(static_cast<HRESULT>(error));
        return Map(InstallP12Base64(narrow.data(), password, container, provider, nullptr));
    }
    static HRESULT File(BSTR file, const char* password, const WCHAR* container, const WCHAR* provider)
    {
        if (!container || !provider)
            return Map(kErrorInvalidParameter);
        // The file name stays UTF-16, as the export takes it, so no conversion is needed. The last
        // argument is the reader, for which the interface has no parameter.
        return Map(InstallP12File(file, password, container, provider, nullptr));
    }

    // Carries out a call by DISPID. `args` is indexed and read as bstrVal on the strength of the
    // argument list declared for that id in Table(), so the two must change together. Only ids 5
    // and 7 can be both read and written, so only they look at `kind`.
    HRESULT Call(DISPID id, WORD kind, std::span<VARIANT* const> args, VARIANT* out) override
    {
        const bool put = kind == DISPATCH_PROPERTYPUT;
        switch (id) {
        case 1: return InstallPFX(args[0]->bstrVal);
        case 2: return InstallFilePFX(args[0]->bstrVal);
        case 3: return InstallPFXEx(args[0]->bstrVal, args[1]->bstrVal, args[2]->bstrVal, args[3]->bstrVal);
        case 4: return InstallFilePFXEx(args[0]->bstrVal, args[1]->bstrVal, args[2]->bstrVal, args[3]->bstrVal);
        case 5:
            if (put)
                return put_Container(args[0]->bstrVal);
            // The type is set before the getter fills in the text. If the allocation fails, `out`
            // holds a null BSTR, which is still a valid empty string.
            out->vt = VT_BSTR;
            return get_Container(&out->bstrVal);
        case 6: return put_Password(args[0]->bstrVal);
        case 7:
            if (put)
                return put_Provider(args[0]->bstrVal);
            out->vt = VT_BSTR;
            return get_Provider(&out->bstrVal);
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    BSTR m_container = nullptr;
    BSTR m_provider = SysAllocString(kDefaultProvider);
    SecureText m_password; // terminated; empty: no password
};

HRESULT Create(IUnknown* outer, REFIID iid, void** object)
{
    auto* made = new (std::nothrow) CPKCS12(outer);
    if (!made)
        return E_OUTOFMEMORY;
    IUnknown* inner = made->Inner();
    // Holds a reference across QueryInterface. On success the caller's own reference keeps the
    // object alive after Release; when the query fails or Ready() is false, Release drops the last
    // one and the object goes away.
    inner->AddRef();
    HRESULT hr = made->Ready() ? inner->QueryInterface(iid, object) : E_OUTOFMEMORY;
    inner->Release();
    return hr;
}

std::u16string Text(const GUID& guid) { return win::ToWide(com::GuidText(guid)); }

// Used for registering and unregistering alike, so both name the same library, version and
// language. The address of Create lies in this module, which makes the lookup find the library's
// own file and not the host program's.
com::TypeLibRegistration TypeLib()
{
    return {LIBID_PKCS12COM, 1, 0, 0x409, u"PKCS12COM 1.0 Type Library",
            win::ModuleFileOf(reinterpret_cast<const void*>(&Create)), {{IID_IPKCS12, u"IPKCS12"}}};
}

constexpr char16_t kDescription[] = u"CPKCS12 Object";
// The versioned name; kIndependentProgId stays the same across versions and points here through
// its CurVer key.
constexpr char16_t kProgId[] = u"PKCS12COM.PKCS12.1";
constexpr char16_t kIndependentProgId[] = u"PKCS12COM.PKCS12";
constexpr char16_t kAppName[] = u"VRLCPKCS12";
constexpr char16_t kAppKey[] = u"AppID\\VRLCPKCS12.DLL";

} // namespace
} // namespace pkcs12

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The output is already null at this point, so a caller that asks for another class does not
    // keep a stale pointer.
    if (!(clsid == CLSID_PKCS12))
        return CLASS_E_CLASSNOTAVAILABLE;
    com::CClassFactory* factory = com::CClassFactory::Create(&pkcs12::Create, pkcs12::g_count);
    if (!factory)
        return E_OUTOFMEMORY;
    // The factory starts with a reference of its own, released after the query: on success the
    // caller's reference remains, on failure the factory is freed.
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

HRESULT DllCanUnloadNow() { return pkcs12::g_count.CanUnloadNow(); }

HRESULT DllRegisterServer()
{
    using namespace pkcs12;
    const com::TypeLibRegistration typeLib = TypeLib();
    // Checked before the first write, so nothing is registered when the library's path cannot be
    // found.
    if (typeLib.file.empty())
        return SELFREG_E_CLASS;
    const std::u16string clsid = Text(CLSID_PKCS12);
    const std::u16string classKey = u"CLSID\\" + clsid;
    const std::u16string progId = kProgId;
    const std::u16string independent = kIndependentProgId;
    // The chain stops at the first write that fails and does not take back the earlier ones;
    // DllUnregisterServer removes those keys. The class key and both ProgIDs refer to each other,
    // so clients can start from either name or from the CLSID.
    const bool written =
        com::SetClassesText(u"AppID", nullptr, kAppName) && com::SetClassesText(kAppKey, u"AppID", u"")
        && com::SetClassesText(progId, nullptr, kDescription) && com::SetClassesText(progId + u"\\CLSID", nullptr, clsid)
        && com::SetClassesText(independent, nullptr, kDescription)
        && com::SetClassesText(independent + u"\\CLSID", nullptr, clsid)
        && com::SetClassesText(independent + u"\\CurVer", nullptr, progId)
        && com::SetClassesText(classKey, nullptr, kDescription)
        && com::SetClassesText(classKey + u"\\ProgID", nullptr, progId)
        && com::SetClassesText(classKey + u"\\VersionIndependentProgID", nullptr, independent)
        && com::SetClassesText(classKey + u"\\Programmable", nullptr, u"")
        && com::SetClassesText(classKey + u"\\InprocServer32", nullptr, win::ToWide(typeLib.file.string()))
        && com::SetClassesText(classKey + u"\\InprocServer32", u"ThreadingModel", u"Free")
        && com::SetClassesText(classKey + u"\\TypeLib", nullptr, Text(LIBID_PKCS12COM));
    if (!written)
        return SELFREG_E_CLASS;
    // Comes last, so the type library is registered only once all the class keys are in place.
    return com::RegisterTypeLib(typeLib);
}

HRESULT DllUnregisterServer()
{
    using namespace pkcs12;
    // Stops at the first tree that cannot be deleted and leaves the rest, but the AppID value and
    // the type library below are still dealt with.
    const bool removed = com::DeleteClassesTree(u"CLSID\\" + Text(CLSID_PKCS12))
                         && com::DeleteClassesTree(kProgId) && com::DeleteClassesTree(kIndependentProgId)
                         && com::DeleteClassesTree(kAppKey);
    // The application name on the AppID key itself, when it is still ours.
    HKEY appId = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ | KEY_SET_VALUE, &appId) == ERROR_SUCCESS) {
        WCHAR name[32] = {};
        // Keeps one WCHAR of the zeroed buffer out of reach, so the name is terminated even if the
        // stored value is not: 62 of 64 bytes, or 31 characters. A longer value makes the query
        // fail and is left alone.
        DWORD size = sizeof name - sizeof(WCHAR);
        if (RegQueryValueExW(appId, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS
            && std::u16string(name) == kAppName)
            RegDeleteValueW(appId, nullptr);
        RegCloseKey(appId);
    }
    HRESULT hr = com::UnRegisterTypeLib(TypeLib());
    // A class key that could not be deleted outranks the result for the type library.
    return removed ? hr : SELFREG_E_CLASS;
}

} // extern "C"
