/*
 * Carries a client's call of _Shell to the server: the proxy packs the four arguments into
 * VARIANTs, sends them under the method's number and unpacks the LONG that comes back.
 * RegisterShellProxy makes the proxy known to COM in the calling process.
 */
#include "msiassist/Shell.h"

#include "win/dualrpc.h"
#include "win/errors.h"

namespace msiassist {
namespace {

// The VARIANT borrows the caller's BSTR, so it must not be cleared; that would free a string the
// caller still owns.
VARIANT Text(BSTR* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text ? *text : nullptr;
    return v;
}

class CShellProxy final : public com::CDualProxy<IShell> {
public:
    explicit CShellProxy(std::shared_ptr<com::CChannel> channel) : CDualProxy(std::move(channel), kShellInterface) {}

    HRESULT RunAsLoggedOnUser(BSTR* file, BSTR* parameters, BSTR* directory, LONG* showCmd, LONG* result) override
    {
        if (!result)
            return E_POINTER;
        VARIANT f = Text(file), p = Text(parameters), d = Text(directory), s;
        VariantInit(&s);
        s.vt = VT_I4;
        s.lVal = showCmd ? *showCmd : 0;
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = Channel().Call(kRunAsLoggedOnUser, {&f, &p, &d, &s}, &out);
        if (SUCCEEDED(hr))
            *result = out.lVal;
        VariantClear(&out);
        return hr;
    }
};

IUnknown* MakeProxy(std::shared_ptr<com::CChannel> channel) { return new CShellProxy(std::move(channel)); }

} // namespace

void RegisterShellProxy()
{
    com::RegisterProxy(kShellInterface, MakeProxy);
}

} // namespace msiassist
