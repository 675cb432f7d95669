// An in-process server for the tests: one aggregatable class with a dispatch
// table, an event source and error information for IDispatch.
#include "SampleServer.h"

#include "win/comobject.h"
#include "win/errors.h"
#include "win/module.h"

#include <new>
#include <string>

namespace {

// Raised and lowered by each CSample and handed to the class factory; DllCanUnloadNow answers from
// it.
com::CServerCount g_count;

const com::DispatchTable& Table()
{
    // The ids must match the cases in CSample::Call. Id 2 stands for both reading and writing the
    // name, so Call has to look at the kind as well.
    static const com::DispatchTable table({
        {1, u"Echo", DISPATCH_METHOD, {VT_BSTR}, u"Echoes its text."},
        {2, u"Name", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, {VT_BSTR}, u"The name."},
        {3, u"Ready", DISPATCH_PROPERTYGET, {}, u"Always true."},
        {4, u"Fire", DISPATCH_METHOD, {VT_BSTR}, u"Sends its text to the sinks."},
    });
    return table;
}

class CSample final : public com::CDispatchObject<IDispatch, IConnectionPointContainer, ISupportErrorInfo> {
public:
    explicit CSample(IUnknown* outer) : CDispatchObject(outer, Table()), m_events(*this, kSampleEvents)
    {
        g_count.Add();
    }
    ~CSample() override
    {
        // The name may still be null if it was never set, which SysFreeString accepts.
        SysFreeString(m_name);
        g_count.Remove();
    }

    HRESULT EnumConnectionPoints(void** points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (!(iid == kSampleEvents))
            return CONNECT_E_NOCONNECTION;
        // The caller receives its own reference and must release it. The connection point is a
        // member, so its storage goes when this object does.
        m_events.AddRef();
        *point = &m_events;
        return S_OK;
    }

    // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would accept
    // every interface.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IDispatch ? S_OK : S_FALSE; }

private:
    IUnknown* Find(REFIID iid) override
    {
        // Each interface base brings its own IUnknown, so the cast must name the base whose table
        // the caller will use. The sample's own interface is served by the IDispatch one.
        if (iid == IID_IDispatch || iid == kSampleInterface)
            return static_cast<IDispatch*>(this);
        if (iid == IID_IConnectionPointContainer)
            return static_cast<IConnectionPointContainer*>(this);
        if (iid == IID_ISupportErrorInfo)
            return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }

    // The cases read args[0] as a BSTR without checking count or type, so they rely on the
    // arguments already matching the types listed in Table().
    HRESULT Call(DISPID id, WORD kind, std::span<VARIANT* const> args, VARIANT* out) override
    {
        switch (id) {
        case 1: {
            std::u16string text = u"echo:";
            // A null BSTR counts as an empty string: null gives "echo:" and "ab" gives "echo:ab".
            if (args[0]->bstrVal)
                text += args[0]->bstrVal;
            out->vt = VT_BSTR;
            out->bstrVal = SysAllocString(text.c_str());
            return out->bstrVal ? S_OK : E_OUTOFMEMORY;
        }
        case 2:
            // Get and put share this id. Only a kind of exactly DISPATCH_PROPERTYPUT writes; any
            // other value falls through to the read.
            if (kind == DISPATCH_PROPERTYPUT) {
                SysFreeString(m_name);
                m_name = SysAllocString(args[0]->bstrVal);
                return S_OK;
            }
            out->vt = VT_BSTR;
            // A name that was never set reads as an empty string, not as a null BSTR.
            out->bstrVal = SysAllocString(m_name ? m_name : u"");
            return S_OK;
        case 3:
            out->vt = VT_BOOL;
            out->boolVal = VARIANT_TRUE;
            return S_OK;
        case 4:
            for (IUnknown* sink : m_events.Sinks()) {
                VARIANT text;
                VariantInit(&text);
                text.vt = VT_BSTR;
                // Borrows the caller's string, so this VARIANT must not be cleared; that would
                // free memory the caller still owns.
                text.bstrVal = args[0]->bstrVal;
                DISPPARAMS params{&text, nullptr, 1, 0};
                // Calls member 1 of the sink with one positional argument. The result is ignored,
                // so a sink that fails does not keep the text from the next. The cast needs the
                // stored pointer to be the sink's IDispatch.
                static_cast<IDispatch*>(sink)->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                                                      nullptr);
                // Gives back one reference for each sink that Sinks() handed out.
                sink->Release();
            }
            return S_OK;
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    com::CConnectionPoint m_events;
    BSTR m_name = nullptr;
};

HRESULT CreateSample(IUnknown* outer, REFIID iid, void** object)
{
    auto* sample = new (std::nothrow) CSample(outer);
    if (!sample)
        return E_OUTOFMEMORY;
    IUnknown* inner = sample->Inner();
    // Holds the object through the query. If the query succeeds, the caller's reference remains
    // after the Release below; if it fails, that Release drops the last one and the object goes.
    // Counting on the inner unknown keeps this off the outer object when aggregated.
    inner->AddRef();
    HRESULT hr = inner->QueryInterface(iid, object);
    inner->Release();
    return hr;
}

std::u16string Text(const GUID& guid) { return win::ToWide(com::GuidText(guid)); }

const std::u16string kClassKey = u"CLSID\\" + Text(kSampleClass);

com::TypeLibRegistration TypeLib()
{
    // Any address inside this library finds its file, and CreateSample is one. Registering and
    // unregistering both use this description, so they name the same library and version.
    return {kSampleLibrary, 1, 0, 0, u"Sample 1.0 Type Library", win::ModuleFileOf(reinterpret_cast<void*>(&CreateSample)),
            {{kSampleInterface, u"ISample"}}};
}

} // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == kSampleClass))
        return CLASS_E_CLASSNOTAVAILABLE;
    com::CClassFactory* factory = com::CClassFactory::Create(&CreateSample, g_count);
    if (!factory)
        return E_OUTOFMEMORY;
    // The query adds the caller's reference and the Release gives up the one from Create, so a
    // refused interface leaves no factory behind.
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

HRESULT DllCanUnloadNow() { return g_count.CanUnloadNow(); }

HRESULT DllRegisterServer()
{
    const std::u16string file = win::ToWide(TypeLib().file.string());
    // The chain stops at the first write that fails, and the type library is then not registered.
    // Sample.Thing is the name without a version; its CurVer points to Sample.Thing.1.
    bool written = com::SetClassesText(kClassKey, nullptr, u"Sample Object")
                   && com::SetClassesText(kClassKey + u"\\InprocServer32", nullptr, file)
                   && com::SetClassesText(kClassKey + u"\\InprocServer32", u"ThreadingModel", u"Free")
                   && com::SetClassesText(kClassKey + u"\\ProgID", nullptr, u"Sample.Thing.1")
                   && com::SetClassesText(u"Sample.Thing.1\\CLSID", nullptr, Text(kSampleClass))
                   && com::SetClassesText(u"Sample.Thing\\CLSID", nullptr, Text(kSampleClass))
                   && com::SetClassesText(u"Sample.Thing\\CurVer", nullptr, u"Sample.Thing.1");
    if (!written)
        return SELFREG_E_CLASS;
    return com::RegisterTypeLib(TypeLib());
}

HRESULT DllUnregisterServer()
{
    bool removed = com::DeleteClassesTree(kClassKey) && com::DeleteClassesTree(u"Sample.Thing.1")
                   && com::DeleteClassesTree(u"Sample.Thing");
    // Runs even when deleting the keys failed, so the type library is not left registered for that
    // reason; the key failure still decides the returned code.
    HRESULT hr = com::UnRegisterTypeLib(TypeLib());
    return removed ? hr : SELFREG_E_CLASS;
}

} // extern "C"
