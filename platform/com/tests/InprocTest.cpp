/*
 * Tests in-process activation with a sample server library, from registration and GUID text
 * through dispatch calls, events and aggregation to unloading. The InprocTest fixture loads the
 * library, registers it through the library's own export and enters an apartment before each of
 * its tests. Create then goes through CoCreateInstance, the way a client would. CSink and COuter
 * live on the stack and expose their reference counts, so tests can check the AddRef and Release
 * calls made on them. The registry is shared, so registering anew in SetUp also repairs what the
 * unregistering test removed.
 */
#include "SampleServer.h"

#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Export = HRESULT (*)();

// The test server loaded by the test itself, for its exports.
class InprocTest : public ::testing::Test {
protected:
    // The order matters: the export can be called only once the library is loaded. A failed ASSERT
    // here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        m_module = win::LoadRegisteredLibrary(SAMPLE_SERVER);
        ASSERT_NE(m_module, nullptr);
        ASSERT_EQ(Call("DllRegisterServer"), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override
    {
        // COM gives up its unused libraries first and the fixture's own handle goes last. That
        // handle is null when SetUp could not load the library.
        CoUninitialize();
        CoFreeUnusedLibraries();
        if (m_module)
            FreeLibrary(m_module);
    }

    // Works only for exports that take no arguments and return an HRESULT. A missing export gives
    // E_NOTIMPL, so the caller's comparison fails instead of the test jumping through a null
    // pointer.
    HRESULT Call(const char* name)
    {
        auto function = reinterpret_cast<Export>(GetProcAddress(m_module, name));
        return function ? function() : E_NOTIMPL;
    }

    // Returns one reference, which the caller must release. A failure is recorded without ending
    // the test, because ASSERT needs a function returning void; callers therefore check for null
    // themselves.
    static IDispatch* Create()
    {
        IDispatch* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }

    // The fixture's own hold on the library. It keeps the exports callable even after COM has
    // freed its unused libraries.
    HMODULE m_module = nullptr;
};

// Any failure to open the key counts as absence, not only a missing key.
bool KeyExists(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

std::u16string WideClassDefault(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return u"<none>";
    WCHAR text[512] = {};
    // The size is in bytes. The array takes 1024 and one WCHAR is held back, so at most 1022 are
    // filled and the text always ends in a zero.
    DWORD size = sizeof text - sizeof(WCHAR);
    LONG status = RegQueryValueExW(handle, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
}

std::u16string Wide(const GUID& guid) { return win::ToWide(com::GuidText(guid)); }

// Invoke with BSTR arguments given in declared order.
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
               UINT* argError = nullptr)
{
    // DISPPARAMS holds arguments last first, so {a, b} is sent as {b, a}. Only the VARIANTs are
    // copied; the strings they point to still belong to the caller.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // A property put has to name its value argument DISPID_PROPERTYPUT, with a named count of 1.
    // Other calls send no names and a count of 0.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, argError);
}

// The VARIANT borrows the string without copying it, so the caller frees the BSTR itself and must
// not also clear the VARIANT.
VARIANT Text(BSTR text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text;
    return value;
}

VARIANT Number(LONG number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

TEST_F(InprocTest, RegistrationWritesAndRemovesTheClassProgIdsAndTypeLibrary)
{
    const std::u16string classKey = u"CLSID\\" + Wide(kSampleClass);
    // The expected path is brought to normal form first, so a build path with "." or ".." parts
    // still matches the registered one.
    EXPECT_EQ(WideClassDefault(classKey + u"\\InprocServer32"),
              win::ToWide(std::filesystem::path(SAMPLE_SERVER).lexically_normal().string()));
    const std::u16string typeLib = u"TypeLib\\" + Wide(kSampleLibrary) + u"\\1.0";
    EXPECT_EQ(WideClassDefault(typeLib), u"Sample 1.0 Type Library");
    // The type library's file entry must name the same file as the class's server entry.
    EXPECT_EQ(WideClassDefault(typeLib + u"\\0\\win32"), WideClassDefault(classKey + u"\\InprocServer32"));
    EXPECT_EQ(WideClassDefault(typeLib + u"\\FLAGS"), u"0");
    const std::u16string interfaceKey = u"Interface\\" + Wide(kSampleInterface);
    EXPECT_EQ(WideClassDefault(interfaceKey), u"ISample");
    EXPECT_EQ(WideClassDefault(interfaceKey + u"\\TypeLib"), Wide(kSampleLibrary));
    EXPECT_EQ(WideClassDefault(interfaceKey + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");

    // The name without a version, the one with a version and a lower-case spelling must all lead
    // to the same class.
    for (const char16_t* progId : {u"Sample.Thing", u"Sample.Thing.1", u"sample.thing"}) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, kSampleClass);
    }
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Sample.Nothing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);

    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    // The type library is checked at its id, above the 1.0 subkey, so removing just the version
    // would not pass.
    for (const std::u16string& key : {classKey, std::u16string(u"Sample.Thing"), std::u16string(u"Sample.Thing.1"),
                                      u"TypeLib\\" + Wide(kSampleLibrary), interfaceKey})
        EXPECT_FALSE(KeyExists(key)) << win::ToNarrow(key);
    EXPECT_EQ(CLSIDFromProgID(u"Sample.Thing", &clsid), CO_E_CLASSSTRING);
    IUnknown* object = nullptr;
    // The fixture still holds the library loaded, so this refusal comes from the missing
    // registration and not from a missing file.
    EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Call("DllUnregisterServer"), S_OK); // nothing left to remove
}

TEST(GuidTextTest, ParsesOnlyTheBracedForm)
{
    CLSID clsid{};
    // Lower-case hex digits are accepted and give the same id.
    EXPECT_EQ(CLSIDFromString(u"{5a3e0c71-2b1d-4c8e-9a10-63550d7e2101}", &clsid), S_OK);
    EXPECT_EQ(clsid, kSampleClass);
    // In turn: no braces, no closing brace, a sign where a digit belongs, a letter that is no hex
    // digit, and empty text. The sign matters because common number parsers would let it pass.
    for (const char16_t* bad : {u"5A3E0C71-2B1D-4C8E-9A10-63550D7E2101", u"{5A3E0C71-2B1D-4C8E-9A10-63550D7E2101",
                                u"{+A3E0C71-2B1D-4C8E-9A10-63550D7E2101}", u"{5A3E0C71-2B1D-4C8E-9A10-63550D7E21G1}",
                                u""}) {
        EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING) << win::ToNarrow(bad);
    }
    WCHAR text[39];
    // The braced form has 32 digits, 4 dashes and 2 braces, which makes 38 characters, or 39 with
    // the terminator. The result counts the terminator, and a buffer of 38 is one too short and
    // gives 0.
    EXPECT_EQ(StringFromGUID2(kSampleClass, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{5A3E0C71-2B1D-4C8E-9A10-63550D7E2101}");
    EXPECT_EQ(StringFromGUID2(kSampleClass, text, 38), 0);
}

TEST_F(InprocTest, ActivationNeedsAnApartmentAndARegisteredClass)
{
    // Takes back the CoInitialize of SetUp to try activation without an apartment. The call
    // further down restores it, so that TearDown's CoUninitialize has its match.
    CoUninitialize();
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    // The class is found here, but its objects do not offer IClassFactory. That belongs to the
    // factory, which CoGetClassObject returns.
    EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    // None of the three failed calls may leave a pointer behind.
    EXPECT_EQ(object, nullptr);

    // A registered file that is gone, or that is no server.
    ASSERT_TRUE(com::SetClassesText(u"CLSID\\" + Wide(other) + u"\\InprocServer32", nullptr, u"/no/such/lib.so"));
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_DLLNOTFOUND);
    // This case has a relative path and goes through CoGetClassObject, so both entry points are
    // shown to report a failed load with the same code.
    ASSERT_TRUE(com::SetClassesText(u"CLSID\\" + Wide(other) + u"\\InprocServer32", nullptr, u"lib/x.so"));
    EXPECT_EQ(CoGetClassObject(other, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&object)),
              CO_E_DLLNOTFOUND);
}

TEST_F(InprocTest, DispatchAnswersByNameAndById)
{
    IDispatch* object = Create();
    ASSERT_NE(object, nullptr);
    // Starts at 9 so that the 0 has to come from the call. Zero means that there is no type
    // information, which leaves callers with GetIDsOfNames and Invoke.
    UINT count = 9;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    WCHAR echo[] = u"ECHO";
    WCHAR ready[] = u"Ready";
    WCHAR nothing[] = u"Nothing";
    WCHAR argument[] = u"text";
    DISPID id = 0;
    LPOLESTR names[] = {echo, argument};
    // "ECHO" finds the member Echo, so the lookup ignores case.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    DISPID ids[2];
    // The first name is the member and those after it are its parameters. Parameter names are not
    // known here, so the call fails as a whole, yet the member's id is still filled in and the
    // other entry becomes DISPID_UNKNOWN.
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    LPOLESTR unknown[] = {nothing};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    LPOLESTR readyName[] = {ready};
    // From here on id holds the number of Ready, which the property read further down uses.
    ASSERT_EQ(object->GetIDsOfNames(IID_NULL, readyName, 1, 0, &id), S_OK);

    VARIANT result;
    BSTR hello = SysAllocString(u"hello");
    ASSERT_EQ(Invoke(object, 1, DISPATCH_METHOD, {Text(hello)}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"echo:hello");
    VariantClear(&result);
    // A method asked for as METHOD|PROPERTYGET, as scripts do; an empty argument is a null text.
    VARIANT empty;
    VariantInit(&empty);
    ASSERT_EQ(Invoke(object, 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {empty}, &result), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"echo:");
    VariantClear(&result);

    ASSERT_EQ(Invoke(object, 2, DISPATCH_PROPERTYPUT, {Text(hello)}, nullptr), S_OK);
    ASSERT_EQ(Invoke(object, 2, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(std::u16string(result.bstrVal), u"hello");
    VariantClear(&result);
    ASSERT_EQ(Invoke(object, id, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so comparing with TRUE would fail.
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    struct Refusal {
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        HRESULT expected;
    };
    // A member used the wrong way, such as a put on method 1, counts as not found. The right kind
    // of call with too few or too many arguments gives DISP_E_BADPARAMCOUNT instead.
    const Refusal refusals[] = {
        {9, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {3, DISPATCH_PROPERTYPUT, {Text(hello)}, DISP_E_MEMBERNOTFOUND},
        {1, DISPATCH_PROPERTYPUT, {Text(hello)}, DISP_E_MEMBERNOTFOUND},
        {1, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {1, DISPATCH_METHOD, {Text(hello), Text(hello)}, DISP_E_BADPARAMCOUNT},
        {2, DISPATCH_PROPERTYGET, {Text(hello)}, DISP_E_BADPARAMCOUNT},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.id);
        EXPECT_EQ(Invoke(object, refusal.id, refusal.flags, refusal.args, &result), refusal.expected);
    }
    // Starts at 99 to show that the call writes it. The value is an index into the reversed
    // argument array, so 0 is the last declared argument, here also the only one.
    UINT argError = 99;
    EXPECT_EQ(Invoke(object, 1, DISPATCH_METHOD, {Number(5)}, &result, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    // A method call with a named argument must be refused, as only a property put may name one.
    DISPID named = 7;
    VARIANT arg = Text(hello);
    DISPPARAMS params{&arg, &named, 1, 1};
    EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), DISP_E_NONAMEDARGS);
    // The same parameters now give a different error, so the interface id is checked before the
    // named arguments. It has to be IID_NULL.
    EXPECT_EQ(object->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    ISupportErrorInfo* errors = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    // S_FALSE is a success code that means no, so a FAILED test would not notice the refusal.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IConnectionPoint), S_FALSE);
    errors->Release();
    // The string was only lent to the calls above, so it is freed once, here.
    SysFreeString(hello);
    // Release returns the references left, and 0 shows that the calls above leaked none.
    EXPECT_EQ(object->Release(), 0u);
}

// An event sink: records what the source sends through DISPID 1.
class CSink final : public IDispatch {
public:
    // With events false the sink denies the event interface, which makes it one that Advise has to
    // turn away.
    explicit CSink(bool events) : m_events(events) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || (m_events && iid == kSampleEvents)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Only counts and never deletes, because the sink lives on the test's stack and its count is
    // read after the source has let go.
    ULONG Release() override { return --references; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The text is copied, since the arguments belong to the sender. Other ids or argument
        // shapes are ignored and still succeed.
        if (id == 1 && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR)
            received.push_back(params->rgvarg[0].bstrVal);
        return S_OK;
    }

    // Starts at 1 for the test's own hold, so a sink held by a source shows 2.
    ULONG references = 1;
    std::vector<std::u16string> received;

private:
    bool m_events;
};

TEST_F(InprocTest, ConnectionPointsSendEventsToAdvisedSinks)
{
    IDispatch* object = Create();
    ASSERT_NE(object, nullptr);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(kSampleEvents, &point), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, kSampleEvents);

    CSink sink(true);
    CSink stranger(false);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(&stranger, &cookie), CONNECT_E_CANNOTCONNECT);
    // The refused sink is back at 1, so the failed Advise kept no reference to it.
    EXPECT_EQ(stranger.references, 1u);
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(sink.references, 2u);

    BSTR news = SysAllocString(u"news");
    VARIANT result;
    ASSERT_EQ(Invoke(object, 4, DISPATCH_METHOD, {Text(news)}, &result), S_OK);
    // Checked right after Invoke returns, so the event has to arrive during the call, not later.
    EXPECT_EQ(sink.received, std::vector<std::u16string>{u"news"});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // A cookie is good for one Unadvise; the second finds no connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink.references, 1u);
    ASSERT_EQ(Invoke(object, 4, DISPATCH_METHOD, {Text(news)}, &result), S_OK);
    // Still one entry: the second event was not sent to the sink that had left.
    EXPECT_EQ(sink.received.size(), 1u);

    // A sink still advised is released when the object goes.
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    SysFreeString(news);
    // The connection point and the container go first, so that the object's own Release can reach
    // 0.
    point->Release();
    container->Release();
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(sink.references, 1u);
}

// An outer object that aggregates the sample and counts its own references.
class COuter final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // The outer object answers for IUnknown itself, which makes it the identity of the whole.
        // Other interfaces come from the inner object, and before that exists they are refused.
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    // The inner object's own IUnknown, which counts apart from the outer object and keeps the
    // sample alive.
    IUnknown* inner = nullptr;
    ULONG references = 1;
};

TEST_F(InprocTest, AggregationHandsTheInnerUnknownToTheOuterObject)
{
    COuter outer;
    IDispatch* notUnknown = nullptr;
    // With an outer object only IUnknown may be asked for, because the outer object needs the
    // inner one's separate unknown to control its lifetime.
    EXPECT_EQ(CoCreateInstance(kSampleClass, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&notUnknown)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(kSampleClass, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(outer.references, 2u); // the interface counts on the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM identity: asking any interface of the aggregate for IUnknown must lead to the outer
    // object.
    EXPECT_EQ(identity, &outer);
    identity->Release();
    dispatch->Release();
    EXPECT_EQ(outer.references, 1u);
    // Released after the interfaces taken from it. Its count is its own, so it reaches 0 while the
    // outer count stays at 1.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(InprocTest, LibraryStaysWhileObjectsOrLocksLive)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kSampleClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The factory is still held, yet the library reports that it may go. Only a lock or a living
    // object keeps it.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();

    IDispatch* object = Create();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    CoFreeUnusedLibraries(); // keeps the library: the object still answers
    VARIANT result;
    EXPECT_EQ(Invoke(object, 3, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    object->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    // With no object left COM may let go of the library, so the next Create also covers activation
    // after that. The fixture's handle is not affected.
    CoFreeUnusedLibraries();
    object = Create(); // loaded again
    ASSERT_NE(object, nullptr);
    object->Release();
}

} // namespace
