/*
 * Shows certificates through one of two system facilities and reads their display names.
 * CreateCapicomCertificate gives an object from the installed factory or, without one, from COM;
 * the caller then uses its Import and Display. The other way is the CryptUI viewer, whose address
 * ResolveCryptUIViewer must have stored before IsCryptUIAvailable or ShowCryptUICertificate can
 * succeed. Factory and viewer are each kept once for the process.
 */
#include "CertificateDisplay.h"

#include "Helpers.h"

#include "win/com.h"
#include "win/comerror.h"
#include "win/cryptui.h"
#include "win/dispatch.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/olerun.h"

#include <QCoreApplication>

#include <vector>

namespace {

const CLSID kCapicomCertificate = {0xE38FD381, 0x6404, 0x4041, {0xB5, 0xE9, 0xB2, 0x73, 0x92, 0x58, 0x94, 0x1F}};
const IID kICertificate2 = {0x6FE450DC, 0xAD32, 0x48D4, {0xA3, 0x66, 0x01, 0xEE, 0x7E, 0x0B, 0x13, 0x74}};

CapicomFactory& Factory()
{
    static CapicomFactory factory;
    return factory;
}

PFN_CryptUIDlgViewContext& Viewer()
{
    static PFN_CryptUIDlgViewContext viewer = nullptr;
    return viewer;
}

// ICertificate2 is a dual interface: its methods are reached by name.
class CDispatchCertificate : public ICapicomCertificate {
public:
    // Takes over the caller's reference without adding one; the destructor gives it back. Copying
    // is deleted because two copies would release the same reference twice.
    explicit CDispatchCertificate(IDispatch* object) : m_object(object) {}
    ~CDispatchCertificate() override { m_object->Release(); }
    CDispatchCertificate(const CDispatchCertificate&) = delete;
    CDispatchCertificate& operator=(const CDispatchCertificate&) = delete;

    HRESULT Import(BSTR encoded) override
    {
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = encoded; // the caller frees it
        return Call(u"Import", &argument, 1);
    }
    HRESULT Display() override { return Call(u"Display", nullptr, 0); }

private:
    // Looks up the method's number by name on each call, then invokes it. A failed lookup is
    // returned as it is, and nothing is invoked.
    HRESULT Call(const char16_t* name, VARIANT* arguments, UINT count)
    {
        // GetIDsOfNames takes a pointer to writable text, so the literal is copied.
        std::u16string text = name;
        LPOLESTR names[] = {text.data()};
        DISPID id = 0;
        HRESULT hr = m_object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        if (FAILED(hr))
            return hr;
        DISPPARAMS params{arguments, nullptr, count, 0};
        VARIANT result;
        VariantInit(&result);
        hr = m_object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        // The result may own a string or an object, so it is cleared even though its value is not
        // used.
        VariantClear(&result);
        return hr;
    }

    IDispatch* m_object;
};

} // namespace

HRESULT CreateCapicomCertificate(std::unique_ptr<ICapicomCertificate>& object)
{
    // An installed factory replaces COM altogether, and its result is passed on unchanged.
    if (Factory())
        return Factory()(object);
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(kCapicomCertificate, nullptr,
                                  CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (FAILED(hr))
        return hr;
    if (!unknown)
        return E_POINTER;
    hr = OleRun(unknown);
    if (FAILED(hr)) {
        unknown->Release();
        return hr;
    }
    IDispatch* certificate = nullptr;
    // Asks for ICertificate2 but keeps it as IDispatch, which a dual interface begins with.
    hr = unknown->QueryInterface(kICertificate2, reinterpret_cast<void**>(&certificate));
    // The queried pointer holds its own reference, so this one is dropped before the checks and no
    // return below has to do it.
    unknown->Release();
    // A missing interface and a null pointer both become E_POINTER; other failures keep their
    // code.
    if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !certificate))
        return E_POINTER;
    if (FAILED(hr))
        return hr;
    object = std::make_unique<CDispatchCertificate>(certificate);
    return S_OK;
}

// An empty function brings back creation through COM.
void SetCapicomFactory(CapicomFactory factory) { Factory() = std::move(factory); }

bool CapicomAvailableForDisplay() { return Factory() ? true : IsCapicomAvailable(); }

QString ComErrorText(HRESULT result) { return AnsiToQString(win::ComErrorMessage(result).c_str()); }

void ResolveCryptUIViewer()
{
    HMODULE library = LoadLibraryA("CryptUI.dll"); // kept loaded, as the process keeps it
    // A library that does not load and a missing export both leave the viewer null, which callers
    // see as unavailable.
    Viewer() = library ? reinterpret_cast<PFN_CryptUIDlgViewContext>(GetProcAddress(library, "CryptUIDlgViewContext"))
                       : nullptr;
}

bool IsCryptUIAvailable() { return Viewer() != nullptr; }

// False means either that no viewer is resolved or that the viewer did not return TRUE.
bool ShowCryptUICertificate(PCCERT_CONTEXT context)
{
    if (!Viewer())
        return false;
    std::u16string title = QCoreApplication::translate("CCertificateViewItem", "KSV Certificate Display").toStdU16String();
    return Viewer()(CERT_STORE_CERTIFICATE_CONTEXT, context, nullptr, title.c_str(), 0, nullptr) == TRUE;
}

// A null string means the name could not be read, an empty one that the name itself is empty.
QString GetCertDisplayName(PCCERT_CONTEXT context, DWORD type)
{
    // Without a buffer the call returns the length needed, terminator included: 6 for a name of
    // five characters.
    DWORD length = CertGetNameStringW(context, type, 0, nullptr, nullptr, 0);
    if (length == 0)
        return {};
    // The extra zeroed element is not offered to the second call, so fromUtf16 always finds a
    // terminator.
    std::vector<WCHAR> buffer(length + 1, 0);
    if (CertGetNameStringW(context, type, 0, nullptr, buffer.data(), length) == 0)
        return {};
    QString name = QString::fromUtf16(buffer.data());
    return name.isNull() ? QString("") : name; // an empty name is still a name
}
