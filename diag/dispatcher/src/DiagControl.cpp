// The dispatcher control: the class DiagControl, its factory and the
// library's exports.
#include "diag/DiagControl.h"

#include "diag/DiagLog.h"
#include "scu/LocaleInterface.h"
#include "win/comobject.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr LCID kUserDefaultLocale = 0x0400;
// String ids of the texts Start sends when no report comes: 30050 when the library does not load,
// 30051 when the entry is missing or unnamed, 30052 when the entry throws.
constexpr unsigned kLoadFailed = 30050;
constexpr unsigned kNoEntry = 30051;
constexpr unsigned kEntryFailed = 30052;
constexpr const char16_t* kDescription = u"Vorlent Diagnostic Control Class";

using InputEntry = void (*)(BSTR* result, UINT* length, BSTR input);

// Shared by the controls, the class factory and DllCanUnloadNow: each control adds itself in its
// constructor and leaves in its destructor, so the library stays busy while one exists.
com::CServerCount g_count;

const com::DispatchTable& Table()
{
    // Built on the first call and then shared by all controls. Each id listed here needs a case in
    // CDiagControl::Call, which reads a property's new value as a BSTR because the table declares
    // it as VT_BSTR.
    static const com::DispatchTable table({
        {diag::DISPID_Start, u"Start", DISPATCH_METHOD, {}, u"Start a test"},
        {diag::DISPID_Stop, u"Stop", DISPATCH_METHOD, {}, u"Stop a test"},
        {diag::DISPID_TestPackage, u"TestPackage", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {VT_BSTR},
         u"File spec of test to run"},
        {diag::DISPID_InputData, u"InputData", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {VT_BSTR},
         u"property InputData"},
    });
    return table;
}

std::u16string Text(unsigned id)
{
    // An id without a text gives an empty string, as building a u16string from a null pointer is
    // undefined.
    const WCHAR* text = scu::CLocaleInterface::GetLocaleStringW(id);
    return text ? std::u16string(text) : std::u16string();
}

// The fields of the text between commas; consecutive commas count as one.
std::vector<std::u16string> Fields(const std::u16string& text)
{
    // Empty fields are never stored, so positions count only real text: ",,vrlTestPackage,,
    // Report,ignored" gives "vrlTestPackage", "  Report" and "ignored", while ",,," gives no
    // field. Blanks are kept.
    std::vector<std::u16string> fields;
    std::u16string field;
    for (char16_t c : text) {
        if (c != u',') {
            field += c;
        } else if (!field.empty()) {
            fields.push_back(field);
            field.clear();
        }
    }
    // The last field has no comma behind it and is still pending here.
    if (!field.empty())
        fields.push_back(field);
    return fields;
}

// A bare name goes through the diagnostic tools' search (the program's
// folder, then <root>/lib), an absolute path loads that file; a relative path
// would load from the current folder and is refused.
HMODULE LoadPackage(const std::u16string& library)
{
    const std::string name = win::ToNarrow(library);
    // Must come before front(), which is undefined on an empty string.
    if (name.empty())
        return nullptr;
    // The absolute path has to be picked out first, because the next test turns away every name
    // with a slash in it.
    if (name.front() == '/')
        return win::LoadRegisteredLibrary(name);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return nullptr;
    return win::LoadProgramLibrary(name.c_str());
}

// Every entry is called in the form with input: the C convention lets an
// entry without input ignore the third argument. The call's function type
// differs from the entry's, which clang's function check would report.
#if defined(__clang__)
#define VRL_NO_FUNCTION_CHECK __attribute__((no_sanitize("function")))
#else
#define VRL_NO_FUNCTION_CHECK
#endif
VRL_NO_FUNCTION_CHECK void CallEntry(FARPROC address, BSTR* result, UINT* length, BSTR input)
{
    reinterpret_cast<InputEntry>(address)(result, length, input);
}

// The control itself. It owns copies of both property strings and contains the connection point of
// its event. Clients that call the interface directly and clients that come through IDispatch end
// in the same code, the latter by way of Call.
class CDiagControl final
    : public com::CDispatchObject<IDiagControl, IConnectionPointContainer, ISupportErrorInfo> {
public:
    explicit CDiagControl(IUnknown* outer)
        : CDispatchObject(outer, Table()), m_events(*this, diag::DIID_IDiagControlEvents)
    {
        g_count.Add();
    }
    ~CDiagControl() override
    {
        SysFreeString(m_testPackage);
        SysFreeString(m_inputData);
        g_count.Remove();
    }

    // IDiagControl
    HRESULT Start(VARIANT_BOOL* Result) override;
    HRESULT Stop(VARIANT_BOOL* Result) override
    {
        if (!Result)
            return E_POINTER;
        *Result = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_TestPackage(BSTR* pVal) override { return Get(m_testPackage, pVal); }
    HRESULT put_TestPackage(BSTR newVal) override { return Put(m_testPackage, newVal); }
    HRESULT get_InputData(BSTR* pVal) override { return Get(m_inputData, pVal); }
    HRESULT put_InputData(BSTR newVal) override { return Put(m_inputData, newVal); }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(void** points) override
    {
        // There is no enumerator; a client has to ask FindConnectionPoint for the event interface
        // by its id.
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (!(iid == diag::DIID_IDiagControlEvents))
            return CONNECT_E_NOCONNECTION;
        // The caller gets its own reference to the point and must release it.
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == diag::IID_IDiagControl ? S_OK : S_FALSE;
    }

private:
    // Gives the pointer for an interface, or null for one not handled here, and adds no reference
    // itself. The static_casts matter: with several base classes each interface sits at its own
    // address within the object.
    IUnknown* Find(REFIID iid) override
    {
        if (iid == IID_IDispatch || iid == diag::IID_IDiagControl)
            return static_cast<IDiagControl*>(this);
        if (iid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        if (iid == IID_ISupportErrorInfo)
            return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }

    // Hands out a copy that the caller must free. A property that was never set gives S_OK with a
    // null string, so null is not a sign of failure. The length comes from the BSTR, which keeps
    // embedded zero characters.
    static HRESULT Get(BSTR stored, BSTR* value)
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (!stored)
            return S_OK;
        *value = SysAllocStringLen(stored, SysStringLen(stored));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    // A copy of the text; the old one stays when the copy cannot be made.
    static HRESULT Put(BSTR& stored, BSTR value)
    {
        // The copy is made before the old string is freed, so a failed allocation changes nothing
        // and even the stored string itself could be passed in. A null value clears the property.
        BSTR copy = nullptr;
        if (value) {
            copy = SysAllocStringLen(value, SysStringLen(value));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        SysFreeString(stored);
        stored = copy;
        return S_OK;
    }

    // Carries out a call that came through IDispatch. out may be null when the caller wants no
    // result; otherwise it is overwritten without being cleared, so it must not own anything on
    // entry.
    HRESULT Call(DISPID id, WORD kind, std::span<VARIANT* const> args, VARIANT* out) override
    {
        VARIANT_BOOL flag = VARIANT_FALSE;
        HRESULT hr = S_OK;
        switch (id) {
        case diag::DISPID_Start:
        case diag::DISPID_Stop:
            hr = id == diag::DISPID_Start ? Start(&flag) : Stop(&flag);
            if (out && SUCCEEDED(hr)) {
                out->vt = VT_BOOL;
                out->boolVal = flag;
            }
            return hr;
        case diag::DISPID_TestPackage:
        case diag::DISPID_InputData: {
            BSTR& stored = id == diag::DISPID_TestPackage ? m_testPackage : m_inputData;
            // Only a plain property put writes, and it needs args[0] to be present and to hold a
            // BSTR. Any other kind is answered as a read.
            if (kind == DISPATCH_PROPERTYPUT)
                return Put(stored, args[0]->bstrVal);
            BSTR value = nullptr;
            hr = Get(stored, &value);
            // The copy passes to out, whose owner frees it. Without out it has to be freed here or
            // it would leak; after a failed Get it is null, which SysFreeString accepts.
            if (out && SUCCEEDED(hr)) {
                out->vt = VT_BSTR;
                out->bstrVal = value;
            } else {
                SysFreeString(value);
            }
            return hr;
        }
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    void Fire(const std::u16string& text);

    com::CConnectionPoint m_events;
    // Both strings are owned by the object, and null means never set. Start hands m_inputData to
    // the entry as it is, null included, so an entry must cope with null and must not free it.
    BSTR m_testPackage = nullptr;
    BSTR m_inputData = nullptr;
};

// Splits TestPackage, loads the library, looks up and calls the entry, logs the report, fires the
// event and unloads. Each failure on that path becomes the event's text; the return value is an
// error only for a null Result.
HRESULT CDiagControl::Start(VARIANT_BOOL* Result)
{
    if (!Result)
        return E_POINTER;
    *Result = VARIANT_TRUE;
    // The fields are copies, so a sink that sets TestPackage during the event does not disturb the
    // run in progress.
    const std::vector<std::u16string> fields =
        Fields(m_testPackage ? std::u16string(m_testPackage, SysStringLen(m_testPackage)) : std::u16string());
    std::u16string text;
    HMODULE library = fields.empty() ? nullptr : LoadPackage(fields[0]);
    FARPROC entry = nullptr;
    if (!library) {
        text = Text(kLoadFailed);
    } else {
        // The entry's name: leading blanks dropped, one byte per character.
        std::string name;
        if (fields.size() > 1) {
            const std::u16string& field = fields[1];
            // "  Report" starts at index 2 and gives "Report"; a field of blanks gives npos, the
            // loop does not run and the name stays empty. Blanks at the end are kept. Only the low
            // byte of a character survives, so U+0141 would become 0x41, "A".
            for (std::size_t i = field.find_first_not_of(u' '); i != std::u16string::npos && i < field.size(); ++i)
                name += static_cast<char>(field[i] & 0xFF);
        }
        entry = name.empty() ? nullptr : GetProcAddress(library, name.c_str());
        if (!entry)
            text = Text(kNoEntry);
    }
    if (entry) {
        // The starting string keeps a variable of its own, so that the code after the call can
        // tell whether the entry put another one in its place.
        BSTR empty = SysAllocString(u"");
        BSTR result = empty;
        UINT length = 0;
        bool failed = false;
        // An exception from the entry must not leave Start, or the event would be skipped and the
        // library would stay loaded. The exception object is gone at the end of the catch block,
        // before FreeLibrary removes code it may need.
        try {
            CallEntry(entry, &result, &length, m_inputData);
        } catch (...) {
            failed = true;
        }
        // If the entry stored a new string, the starting one is freed here and the new one below;
        // if not, both names mean the same string and only the later call frees it. An entry
        // therefore must not free the string it finds.
        if (result != empty)
            SysFreeString(empty);
        if (failed) {
            text = Text(kEntryFailed);
        } else {
            // The text's length is read from the BSTR, not from the length the entry wrote. A null
            // result leaves the text empty.
            if (result)
                text.assign(result, SysStringLen(result));
            try {
                CDiagLog log(u"Vorlent.log", true, kDiagLogCap);
                // The report is passed as an argument, not as the format, so a report such as
                // "100% plain" is logged unchanged.
                log.Log(u"%s", text.c_str());
            } catch (...) {
                // The event goes out all the same.
            }
        }
        SysFreeString(result);
    }
    Fire(text);
    // Comes last: the entry's code has to stay loaded until its call and the handling of its
    // result are over.
    if (library)
        FreeLibrary(library);
    return S_OK;
}

void CDiagControl::Fire(const std::u16string& text)
{
    // Each sink in the list comes with a reference that the loop gives back. The cast needs every
    // connected sink to be an IDispatch.
    for (IUnknown* sink : m_events.Sinks()) {
        VARIANT output;
        VariantInit(&output);
        // Every sink gets a fresh copy, freed after its call. If there is no memory for it, the
        // sink still gets its event, with an error value as the argument. What Invoke returns is
        // ignored, so one failing sink does not keep the event from the next.
        output.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (output.bstrVal) {
            output.vt = VT_BSTR;
        } else {
            output.vt = VT_ERROR;
            output.scode = E_OUTOFMEMORY;
        }
        DISPPARAMS params{&output, nullptr, 1, 0};
        static_cast<IDispatch*>(sink)->Invoke(diag::DISPID_WriteOutput, IID_NULL, kUserDefaultLocale, DISPATCH_METHOD,
                                              &params, nullptr, nullptr, nullptr);
        VariantClear(&output);
        sink->Release();
    }
}

HRESULT CreateControl(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // COM lets an outer object ask only for IUnknown at creation, since it needs the inner
    // object's own IUnknown to control its lifetime.
    if (outer && !(iid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) CDiagControl(outer);
    if (!control)
        return E_OUTOFMEMORY;
    IUnknown* inner = control->Inner();
    // This reference holds the new object during QueryInterface. On success the caller's reference
    // remains after the Release; on failure the Release drops the last one and the object goes
    // away.
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(iid, object);
    inner->Release();
    return hr;
}

std::u16string GuidText(const GUID& guid) { return win::ToWide(com::GuidText(guid)); }

std::u16string ClassKey() { return u"CLSID\\" + GuidText(diag::CLSID_DiagControl); }

// Used for registering and unregistering alike, so both work on the same library id and version.
// The address of CreateControl lies in this library, which is how its own file is found.
com::TypeLibRegistration TypeLib()
{
    return {diag::LIBID_DIAGLib,
            1,
            0,
            0,
            u"Vorlent Diagnotic Type Library",
            win::ModuleFileOf(reinterpret_cast<const void*>(&CreateControl)),
            {{diag::IID_IDiagControl, u"IDiagControl"}}};
}

// HKEY_CLASSES_ROOT\<key> without values.
bool CreateClassesKey(const std::u16string& key)
{
    HKEY handle = nullptr;
    // Opens the key if it exists already, so registering again succeeds too.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr)
        != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == diag::CLSID_DiagControl))
        return CLASS_E_CLASSNOTAVAILABLE;
    // Once QueryInterface has given the caller a reference, the factory's first one is released;
    // if the interface is refused, that Release ends the factory.
    com::CClassFactory* factory = com::CClassFactory::Create(&CreateControl, g_count);
    if (!factory)
        return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_count.CanUnloadNow(); }

__attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const com::TypeLibRegistration typeLib = TypeLib();
    const std::u16string classKey = ClassKey();
    const std::u16string clsid = GuidText(diag::CLSID_DiagControl);
    const std::u16string versioned = diag::kDiagControlProgId;
    const std::u16string independent = diag::kDiagControlIndependentProgId;
    // The chain stops at the first step that fails and leaves the earlier keys in place. The class
    // key's tree is deleted before its values are written, so nothing from an earlier registration
    // lingers under it; moving that step later would wipe the new values.
    const bool written = com::SetClassesText(versioned, nullptr, kDescription)
                         && com::SetClassesText(versioned + u"\\CLSID", nullptr, clsid)
                         && com::SetClassesText(independent, nullptr, kDescription)
                         && com::SetClassesText(independent + u"\\CLSID", nullptr, clsid)
                         && com::SetClassesText(independent + u"\\CurVer", nullptr, versioned)
                         && com::DeleteClassesTree(classKey) && com::SetClassesText(classKey, nullptr, kDescription)
                         && com::SetClassesText(classKey + u"\\ProgID", nullptr, versioned)
                         && com::SetClassesText(classKey + u"\\VersionIndependentProgID", nullptr, independent)
                         && CreateClassesKey(classKey + u"\\Programmable")
                         && com::SetClassesText(classKey + u"\\InprocServer32", nullptr,
                                                win::ToWide(typeLib.file.string()))
                         && com::SetClassesText(classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment")
                         && com::SetClassesText(classKey + u"\\TypeLib", nullptr, GuidText(diag::LIBID_DIAGLib));
    if (!written)
        return SELFREG_E_CLASS;
    return com::RegisterTypeLib(typeLib);
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    const bool removed = com::DeleteClassesTree(diag::kDiagControlProgId)
                         && com::DeleteClassesTree(diag::kDiagControlIndependentProgId)
                         && com::DeleteClassesTree(ClassKey());
    // Runs even when a key could not be deleted, so the type library is not left behind; the
    // failed deletion still decides the result.
    const HRESULT hr = com::UnRegisterTypeLib(TypeLib());
    return removed ? hr : SELFREG_E_CLASS;
}

} // extern "C"
