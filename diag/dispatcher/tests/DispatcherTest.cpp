/*
 * Drives the dispatcher library as a COM client would: the fixture registers it, creates the
 * control by its ProgID and connects a sink that collects the event texts. Most tests set
 * TestPackage, call Start through Run and compare the one event this must produce with the
 * expected report or error text. The log is shared by all runs of a day, so its length is noted at
 * the start and only what was added is examined. The last test covers registry keys, aggregation
 * and the unload count, and takes the fixture's control apart itself.
 */
#include "diag/DiagControl.h"

#include "scu/LocaleInterface.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Export = HRESULT (*)();
using Entry = void (*)(BSTR*, UINT*);

std::string Utf8(const std::u16string& text) { return win::ToNarrow(text); }

// A client's sink of _IDiagControlEvents: keeps every WriteOutput text.
class Sink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == diag::DIID_IDiagControlEvents) {
            *object = this;
            // A reference for the caller, counted so that TearDown can notice one that is never
            // given back.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Never deletes: the sinks are a member of the fixture and a local variable, and the count
    // only serves the check in TearDown.
    ULONG Release() override { return --references; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(id, diag::DISPID_WriteOutput);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cArgs, 1u);
        EXPECT_EQ(params->rgvarg[0].vt, VT_BSTR);
        // The text must be copied here, because the control clears the argument as soon as Invoke
        // returns.
        const BSTR text = params->rgvarg[0].bstrVal;
        outputs.push_back(text ? std::u16string(text, SysStringLen(text)) : std::u16string());
        return S_OK;
    }

    ULONG references = 0;
    std::vector<std::u16string> outputs;
};

// Gives each test a registered library, a live control and a connected sink.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(win::LibraryDir());
        // Makes the test package reachable by the bare name vrlTestPackage. create_symlink throws
        // if the link exists, so each test has to start with a library folder that lacks it.
        fs::create_symlink(TEST_PACKAGE, win::LibraryDir() / "libvrlTestPackage.so");
        // The fixture holds the dispatcher itself, apart from COM, so that Call can reach its
        // exports even when no object exists.
        m_module = win::LoadRegisteredLibrary(DISPATCHER);
        ASSERT_NE(m_module, nullptr);
        // Has to come before CLSIDFromProgID and CoCreateInstance, which find the class through
        // the registry.
        ASSERT_EQ(Call("DllRegisterServer"), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(diag::kDiagControlIndependentProgId, &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, diag::IID_IDiagControl,
                                   reinterpret_cast<void**>(&m_control)),
                  S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(m_control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(diag::DIID_IDiagControlEvents, &m_point), S_OK);
        container->Release();
        ASSERT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);
        // Taken last, so that Added returns only what the test itself causes.
        m_logBefore = Log();
    }
    void TearDown() override
    {
        // The pointers are checked because a failed assertion can end SetUp early and because the
        // last test releases both and sets them to null.
        if (m_point) {
            m_point->Unadvise(m_cookie);
            m_point->Release();
        }
        if (m_control)
            m_control->Release();
        // Fails if the control kept a reference, whether from Advise or from sending an event.
        EXPECT_EQ(m_sink.references, 0u);
        CoUninitialize();
        CoFreeUnusedLibraries();
        if (m_module)
            FreeLibrary(m_module);
    }

    HRESULT Call(const char* name)
    {
        auto function = reinterpret_cast<Export>(GetProcAddress(m_module, name));
        // A missing export gives E_NOTIMPL, which fails the caller's check instead of crashing on
        // a null pointer.
        return function ? function() : E_NOTIMPL;
    }

    // Runs the package and gives the event's text.
    std::u16string Run(const std::u16string& package)
    {
        BSTR text = SysAllocString(package.c_str());
        EXPECT_EQ(m_control->put_TestPackage(text), S_OK);
        // Can be freed before Start because the control keeps its own copy.
        SysFreeString(text);
        VARIANT_BOOL result = VARIANT_FALSE;
        const std::size_t before = m_sink.outputs.size();
        EXPECT_EQ(m_control->Start(&result), S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        // Exactly one event per Start, on success and on failure alike, and it has arrived by the
        // time Start returns.
        EXPECT_EQ(m_sink.outputs.size(), before + 1);
        return m_sink.outputs.empty() ? std::u16string() : m_sink.outputs.back();
    }

    // Today's log beside the test program, where the control writes.
    static fs::path LogFile()
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The numbers have no leading zeros, and the struct counts years from 1900 and months from
        // 0: tm_year 100, tm_mon 0 and tm_mday 5 become 2000, 1 and 5.
        return fs::read_symlink("/proc/self/exe").parent_path()
               / ("Vorlent-" + std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-"
                  + std::to_string(local.tm_mday) + ".log");
    }
    static std::string Log()
    {
        // A log that does not exist yet reads as an empty string, which suits the first run of a
        // day.
        std::ifstream in(LogFile(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // What the runs of this test added to the log.
    std::string Added() const
    {
        const std::string now = Log();
        // If the day changes during a test, LogFile names a new and possibly shorter file; then
        // all of it counts as added.
        return now.size() >= m_logBefore.size() ? now.substr(m_logBefore.size()) : now;
    }
    // Only for ids that have a text, since a null pointer must not reach the string's constructor.
    static std::u16string Resource(unsigned id) { return scu::CLocaleInterface::GetLocaleStringW(id); }

    HMODULE m_module = nullptr;
    IDiagControl* m_control = nullptr;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
    Sink m_sink;
    // The whole log as it stood at the end of SetUp; only its length is used.
    std::string m_logBefore;
};

TEST_F(DispatcherTest, RunsTheEntryAndLogsItsReport)
{
    BSTR input = SysAllocString(u"Virtual PCD 00 00");
    ASSERT_EQ(m_control->put_InputData(input), S_OK);
    SysFreeString(input);
    // Empty fields drop out, leaving "vrlTestPackage", "  Report" and "ignored"; the blanks before
    // the entry's name are skipped and the third field is not used.
    EXPECT_EQ(Run(u",,vrlTestPackage,,  Report,ignored"), u"report of Virtual PCD 00 00");
    const std::string added = Added();
    const std::string closing = scu::CLocaleInterface::GetLocaleStringA(30054);
    // The report must be followed directly by the log's closing text, so the check covers the end
    // of the log entry as well.
    EXPECT_NE(added.find(" \treport of Virtual PCD 00 00\n" + closing), std::string::npos) << added;

    // A second run: a second event and a second report.
    EXPECT_EQ(Run(u"vrlTestPackage,NoInput"), u"100% plain");
    const std::string twice = Added();
    EXPECT_NE(twice.find(" \t100% plain\n" + closing), std::string::npos) << twice;
    EXPECT_EQ(m_sink.outputs.size(), 2u);

    // The property reads back as it was set, however often Start ran.
    BSTR package = nullptr;
    ASSERT_EQ(m_control->get_TestPackage(&package), S_OK);
    EXPECT_EQ(std::u16string(package), u"vrlTestPackage,NoInput");
    SysFreeString(package);
    VARIANT_BOOL stopped = VARIANT_FALSE;
    EXPECT_EQ(m_control->Stop(&stopped), S_OK);
    EXPECT_EQ(stopped, VARIANT_TRUE);
}

TEST_F(DispatcherTest, InputDataNeverSetIsANullInput)
{
    // Starts as a non-null value so that the check proves get_InputData really writes null.
    BSTR data = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(m_control->get_InputData(&data), S_OK);
    EXPECT_EQ(data, nullptr);
    // The control passes the null on to the entry, which answers it with a text of its own.
    EXPECT_EQ(Run(u"vrlTestPackage,Report"), u"report of nothing");
    // An entry that leaves no text reports an empty one.
    EXPECT_EQ(Run(u"vrlTestPackage,Nothing"), u"");
}

TEST_F(DispatcherTest, FailuresGiveTheirTextsAndLogNothing)
{
    const auto absolute = videvov::RootDir() / "libvrlTestPackage.so";
    // Copies of the package at the root and in "sub", with the root as current folder, make the
    // relative paths below point to real files. They can then fail only because the control
    // refuses such paths, not because the file is missing.
    fs::copy_file(TEST_PACKAGE, absolute);
    fs::create_directories(videvov::RootDir() / "sub");
    fs::copy_file(TEST_PACKAGE, videvov::RootDir() / "sub" / "libvrlTestPackage.so");
    // The current folder belongs to the whole process, so it is restored at the end of the test.
    const fs::path cwd = fs::current_path();
    fs::current_path(videvov::RootDir());
    const struct {
        std::u16string package;
        unsigned text;
    } cases[] = {
        {u"vrlTestPackage,NoSuchEntry", 30051},
        {u"vrlTestPackage", 30051},        // no entry name
        {u"vrlTestPackage,   ", 30051},    // blanks only
        {u"vrlNoSuchLibrary,Report", 30050},
        {u"vrlTestPackage ,Report", 30050}, // blanks before the comma stay in the name
        {u"sub/libvrlTestPackage.so,Report", 30050}, // relative: not from the current folder
        {u"./libvrlTestPackage.so,Report", 30050},
        {u"", 30050},
        {u",,,", 30050},
        {u"vrlTestPackage,Throwing", 30052},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.package));
        EXPECT_EQ(Run(c.package), Resource(c.text));
    }
    // Covers every case above, including the entry that throws: only a call that returns normally
    // reaches the log.
    EXPECT_EQ(Added(), "");
    // An absolute path loads that file.
    EXPECT_EQ(Run(win::ToWide(absolute.string()) + u",Report"), u"report of nothing");
    fs::current_path(cwd);
}

TEST_F(DispatcherTest, TheSummaryAsTheInformationLibraryGivesIt)
{
    fs::create_symlink(DIAGINFO_LIBRARY, win::LibraryDir() / "libvrlDiag.so");
    HMODULE information = LoadLibraryA("vrlDiag");
    ASSERT_NE(information, nullptr);
    // Called here with two arguments, as the entry is declared; the control calls the same entry
    // with three.
    auto entry = reinterpret_cast<Entry>(GetProcAddress(information, "GetSummaryInfo"));
    ASSERT_NE(entry, nullptr);
    BSTR direct = nullptr;
    UINT length = 0;
    entry(&direct, &length);
    ASSERT_NE(direct, nullptr);
    // Uses the length the entry reports, while the control takes it from the BSTR, so the
    // comparison below also needs the two to agree.
    const std::u16string expected(direct, length);
    SysFreeString(direct);
    // Released before Run, which makes the control load the library by its own search.
    FreeLibrary(information);
    EXPECT_EQ(Run(u"vrlDiag,GetSummaryInfo"), expected);
    // Keeps the comparison from passing on two empty texts.
    EXPECT_NE(expected.find(u"pcsc-lite;"), std::u16string::npos);
}

TEST_F(DispatcherTest, AutomationThroughIDispatch)
{
    // Lower case on purpose: the lookup must find "TestPackage" regardless of case.
    OLECHAR name[] = u"testpackage";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(m_control->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, diag::DISPID_TestPackage);

    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"vrlTestPackage,NoInput");
    // Automation requires the new value of a property put to be a named argument with this special
    // id.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS putParams{&value, &put, 1, 1};
    EXPECT_EQ(m_control->Invoke(diag::DISPID_TestPackage, IID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr,
                                nullptr, nullptr),
              S_OK);
    VariantClear(&value);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // No arguments are passed; the result of Start comes back through the VARIANT instead of a
    // pointer parameter.
    EXPECT_EQ(m_control->Invoke(diag::DISPID_Start, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    ASSERT_EQ(m_sink.outputs.size(), 1u);
    EXPECT_EQ(m_sink.outputs[0], u"100% plain");
    // result can be reused without clearing, as the VT_BOOL in it owns no memory. Afterwards it
    // holds a string, which the VariantClear below frees.
    EXPECT_EQ(m_control->Invoke(diag::DISPID_TestPackage, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"vrlTestPackage,NoInput");
    VariantClear(&result);

    ISupportErrorInfo* errors = nullptr;
    ASSERT_EQ(m_control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(diag::IID_IDiagControl), S_OK);
    // Error information is claimed for IDiagControl alone, although the object also answers to
    // IDispatch.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    errors->Release();
}

bool KeyExists(const std::u16string& key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

std::u16string Value(const std::u16string& key, const char16_t* name = nullptr)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return u"<none>";
    WCHAR buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
}

TEST_F(DispatcherTest, RegistrationAggregationAndUnloading)
{
    // The text form of CLSID_DiagControl, written out so that the test also checks how the control
    // formats its ids.
    const std::u16string clsid = u"{24E33DCE-CDEE-4129-9AD4-1BB6B8191FCC}";
    const std::u16string classKey = u"CLSID\\" + clsid;
    EXPECT_EQ(Value(u"Vorlent.Diag.DiagControl.1"), u"Vorlent Diagnostic Control Class");
    EXPECT_EQ(Value(u"Vorlent.Diag.DiagControl.1\\CLSID"), clsid);
    EXPECT_EQ(Value(u"Vorlent.Diag.DiagControl\\CLSID"), clsid);
    EXPECT_EQ(Value(u"Vorlent.Diag.DiagControl\\CurVer"), u"Vorlent.Diag.DiagControl.1");
    EXPECT_EQ(Value(classKey), u"Vorlent Diagnostic Control Class");
    EXPECT_EQ(Value(classKey + u"\\ProgID"), u"Vorlent.Diag.DiagControl.1");
    EXPECT_EQ(Value(classKey + u"\\VersionIndependentProgID"), u"Vorlent.Diag.DiagControl");
    EXPECT_TRUE(KeyExists(classKey + u"\\Programmable"));
    EXPECT_EQ(Value(classKey + u"\\InprocServer32"), win::ToWide(fs::absolute(DISPATCHER).string()));
    EXPECT_EQ(Value(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Value(classKey + u"\\TypeLib"), u"{2894F638-86F2-40EC-B639-4F792BBC7145}");
    EXPECT_EQ(Value(u"TypeLib\\{2894F638-86F2-40EC-B639-4F792BBC7145}\\1.0"), u"Vorlent Diagnotic Type Library");

    // An outer object must ask for IUnknown.
    Sink outer;
    IUnknown* inner = nullptr;
    EXPECT_EQ(CoCreateInstance(diag::CLSID_DiagControl, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&inner)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(diag::CLSID_DiagControl, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&inner)),
              S_OK);
    // Ends the aggregated control; if it lived on, the first S_OK expected from DllCanUnloadNow
    // below would not come.
    inner->Release();

    // Busy while an object or a lock lives.
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    m_point->Unadvise(m_cookie);
    m_point->Release();
    // Set to null, like m_control below, so that TearDown does not release them again.
    m_point = nullptr;
    m_control->Release();
    m_control = nullptr;
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(diag::CLSID_DiagControl, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Only the lock is left now, and it alone must keep the library busy.
    factory->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    ASSERT_EQ(CoGetClassObject(diag::CLSID_DiagControl, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock counts for the library and not for one factory reference, so it can be undone
    // through a factory fetched anew.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);

    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    for (const std::u16string& key : {std::u16string(u"Vorlent.Diag.DiagControl.1"), std::u16string(u"Vorlent.Diag.DiagControl"),
                                      classKey, std::u16string(u"TypeLib\\{2894F638-86F2-40EC-B639-4F792BBC7145}")})
        EXPECT_FALSE(KeyExists(key)) << Utf8(key);
    // Unregistering must remove only the control's own keys and leave the shared parent key alone.
    EXPECT_TRUE(KeyExists(u"CLSID"));
}

} // namespace
