// The COM class PKCS12COM.PKCS12 from an in-process client, and the DLL's
// registration.
#include "CardSetup.h"

#include "pkcs12/com.h"
#include "win/errors.h"
#include "win/registry.h"

#include <algorithm>
#include <sstream>

namespace {

using namespace fixtures;

// A registry subtree of HKEY_CLASSES_ROOT as text: "[key]" and "name=value" lines.
void Dump(const std::u16string& key, std::ostringstream& out)
{
    // A key that cannot be opened adds no text, which is how a removed registration shows up in
    // the dump.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return;
    out << "[" << win::ToNarrow(key) << "]\n";
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // RegEnumValueW overwrites both sizes with the actual ones, so each round starts with
        // fresh values.
        DWORD nameLength = 256;
        BYTE data[1024] = {};
        // Two bytes of the zeroed buffer are held back, so at most 1022 are filled and the text
        // read below is terminated even if the stored value is not.
        DWORD size = sizeof data - 2;
        DWORD type = 0;
        if (RegEnumValueW(handle, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        // The unnamed default value of a key is written as "@". The data is printed as UTF-16 text
        // whatever its type.
        out << (nameLength ? win::ToNarrow(std::u16string(name, nameLength)) : "@") << "="
            << win::ToNarrow(reinterpret_cast<const char16_t*>(data)) << "\n";
    }
    std::vector<std::u16string> children;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, length);
    }
    RegCloseKey(handle);
    // Sorting makes the dump independent of the order in which subkeys are enumerated. The names
    // are collected first, so the parent key is closed before the recursion.
    std::sort(children.begin(), children.end());
    for (const auto& child : children)
        Dump(key + u"\\" + child, out);
}

const std::u16string kClassKey = u"CLSID\\{CF4F4A82-1B3D-417E-B6B8-074D6F8BB52A}";
const std::u16string kTypeLibKey = u"TypeLib\\{25AA438F-293B-485C-8453-116ABAE28EE4}";
const std::u16string kInterfaceKey = u"Interface\\{A076F1AD-820B-472B-A4D5-E4D8951A49DF}";

// Joins the dumps of the keys in a fixed order and replaces the paths of the test root with
// placeholders, so that the text can be compared with a stored file wherever the root lies.
std::string Registration()
{
    std::ostringstream out;
    for (const std::u16string& key : {std::u16string(u"AppID"), std::u16string(u"PKCS12COM.PKCS12"),
                                      std::u16string(u"PKCS12COM.PKCS12.1"), kClassKey, kTypeLibKey, kInterfaceKey})
        Dump(key, out);
    std::string text = out.str();
    // The library's own path goes first: once the folder inside it had been replaced, the longer
    // path would no longer be found.
    for (const std::string& path : {win::LibraryFile("vrlCPKCS12").string(), win::LibraryDir().string()})
        for (std::size_t at; (at = text.find(path)) != std::string::npos;)
            text.replace(at, path.size(), path == win::LibraryDir().string() ? "<lib>" : "<lib>/libvrlCPKCS12.so");
    return text;
}

// Adds a registered COM server to the card stage. The base SetUp must run first, because it puts
// the library where LoadLibraryA finds it; registration then writes the keys that Create looks up.
class Com : public CardTest {
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        HMODULE module = LoadLibraryA("vrlCPKCS12");
        ASSERT_NE(module, nullptr);
        registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
        // Gives back only the reference taken here. The card stage holds its own until Finish, so
        // the three function pointers stay valid during the test.
        FreeLibrary(module);
        ASSERT_TRUE(registerServer && unregisterServer && canUnloadNow);
        ASSERT_EQ(registerServer(), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override
    {
        // COM is closed while the stage still holds the library, so tests must have released their
        // objects by then.
        CoUninitialize();
        CardTest::TearDown();
    }

    // Goes through the ProgID, so it exercises the registry entries as well as the class factory.
    // A failure is recorded and may return null, which callers assert on; otherwise they own one
    // reference and must release it.
    IPKCS12* Create()
    {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"PKCS12COM.PKCS12", &clsid), S_OK);
        IPKCS12* object = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPKCS12,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }

    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

// Owns one BSTR for the length of a scope. Copying is deleted because two owners would free the
// same string.
struct Bstr {
    explicit Bstr(const std::u16string& text) : value(SysAllocString(text.c_str())) {}
    explicit Bstr(const std::string& text) : Bstr(win::ToWide(text)) {}
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR value;
};

// Takes over a string returned by the object and frees it. Null becomes "<null>", so a test can
// tell it from an empty string; SysFreeString accepts null.
std::u16string Take(BSTR text)
{
    std::u16string copy = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
    SysFreeString(text);
    return copy;
}

// Compares the registration made in SetUp with the golden file, then unregisters. The bare AppID
// key remains, and the ProgID no longer resolves.
TEST_F(Com, RegistrationMatchesTheGoldenFileAndIsRemovedAgain)
{
    const std::string golden = Text(std::filesystem::path(GOLDEN_DIR) / "registration.txt");
    EXPECT_EQ(Registration(), golden);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(Registration(), "[AppID]\n");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"PKCS12COM.PKCS12", &clsid), CO_E_CLASSSTRING);
}

// Follows one object from its initial state through two installs to its release, checking its
// properties and the server's unload state on the way.
TEST_F(Com, ANewObjectNeedsAContainerAndKeepsTheDefaultProvider)
{
    IPKCS12* object = Create();
    ASSERT_NE(object, nullptr);
    // A live object keeps the server from being unloaded; the same call gives S_OK after the
    // release at the end.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(fixtures::Run("openssl base64 -in " + Path("user.p12") + " -out " + Path("user.b64")), 0);
    Bstr base64(Text(File("user.b64")));
    Bstr file(Path("user.p12"));
    EXPECT_EQ(object->InstallPFX(base64.value), static_cast<HRESULT>(0x80040057));
    EXPECT_EQ(object->InstallFilePFX(file.value), static_cast<HRESULT>(0x80040057));
    // No container is set here either, yet the answer is E_POINTER: a null argument is reported
    // ahead of the missing container.
    EXPECT_EQ(object->InstallPFX(nullptr), E_POINTER);
    BSTR text = nullptr;
    ASSERT_EQ(object->get_Container(&text), S_OK);
    EXPECT_EQ(Take(text), u"");
    EXPECT_EQ(object->get_Container(nullptr), E_POINTER);
    // Putting a null provider selects the default one, which the getter then returns.
    ASSERT_EQ(object->put_Provider(nullptr), S_OK);
    ASSERT_EQ(object->get_Provider(&text), S_OK);
    EXPECT_EQ(Take(text), pkcs12::kDefaultProvider);

    // With a container and the password set, both installs run.
    Bstr container(Full("com"));
    Bstr password{std::string(kPassword)};
    ASSERT_EQ(object->put_Container(container.value), S_OK);
    ASSERT_EQ(object->put_Password(password.value), S_OK);
    EXPECT_EQ(object->InstallFilePFX(file.value), S_OK);
    // Checks that the key in the container matches the one in user.pem, which a successful result
    // alone would not show.
    EXPECT_TRUE(ExchangeKeySignsFor(Full("com"), "user.pem"));
    // The second install needs a name of its own, since a key set is created new and "com" is
    // taken by now.
    Bstr other(Full("com64"));
    ASSERT_EQ(object->put_Container(other.value), S_OK);
    EXPECT_EQ(object->InstallPFX(base64.value), S_OK);
    ASSERT_EQ(object->get_Container(&text), S_OK);
    EXPECT_EQ(Take(text), win::ToWide(Full("com64")));
    ASSERT_EQ(object->put_Password(nullptr), S_OK);
    // The container "com64" already exists, but the message is parsed before a key set is
    // requested, so the password error is what comes back.
    EXPECT_EQ(object->InstallFilePFX(file.value), pkcs12::kResultBadPassword);
    // A count of 0 shows that the calls above left no extra reference behind.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// The container, provider and password travel as arguments here and none is set on the object, so
// a success cannot come from its properties.
TEST_F(Com, TheExFormsUseTheirArgumentsOnly)
{
    IPKCS12* object = Create();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(fixtures::Run("openssl base64 -in " + Path("nopass.p12") + " -out " + Path("nopass.b64")), 0);
    Bstr base64(Text(File("nopass.b64")));
    Bstr container(Full("given"));
    Bstr provider{std::u16string(pkcs12::kDefaultProvider)};
    Bstr wrong{std::string("wrong")};
    EXPECT_EQ(object->InstallPFXEx(base64.value, nullptr, container.value, provider.value), S_OK);
    EXPECT_FALSE(ExchangeCertificate(Full("given")).empty());
    BSTR text = nullptr;
    ASSERT_EQ(object->get_Container(&text), S_OK);
    EXPECT_EQ(Take(text), u""); // the object's container is untouched

    Bstr file(Path("user.p12"));
    Bstr missing(Path("missing.p12"));
    Bstr password{std::string(kPassword)};
    Bstr second(Full("givenfile"));
    // This and the next three calls fail before a key set is created, so the name "givenfile" is
    // still free for the install that succeeds after them.
    EXPECT_EQ(object->InstallFilePFXEx(file.value, wrong.value, second.value, provider.value),
              pkcs12::kResultBadPassword);
    EXPECT_EQ(object->InstallFilePFXEx(missing.value, password.value, second.value, provider.value),
              pkcs12::kResultFileNotFound);
    EXPECT_EQ(object->InstallFilePFXEx(file.value, password.value, nullptr, provider.value),
              static_cast<HRESULT>(0x80040057));
    // A null provider is refused in this form, whereas put_Provider takes it as the default.
    EXPECT_EQ(object->InstallFilePFXEx(file.value, password.value, second.value, nullptr),
              static_cast<HRESULT>(0x80040057));
    EXPECT_EQ(object->InstallFilePFXEx(file.value, password.value, second.value, provider.value), S_OK);
    EXPECT_TRUE(ExchangeKeySignsFor(Full("givenfile"), "user.pem"));
    object->Release();
}

// Invoke with arguments in declared order; a put gets its named argument.
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, std::vector<BSTR> args, VARIANT* result)
{
    // IDispatch expects the arguments last first: file, password, container, provider are passed
    // as provider, container, password, file.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        VARIANT value;
        VariantInit(&value);
        // The variants only borrow the strings. They are not cleared here, because the callers'
        // Bstr objects free them.
        value.vt = VT_BSTR;
        value.bstrVal = *it;
        reversed.push_back(value);
    }
    // A property put has to label its value with DISPID_PROPERTYPUT and count it as one named
    // argument; other calls pass none.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    // Resets the variant without freeing what it held, so a string from an earlier call must
    // already have been taken out, as Take does.
    VariantInit(result);
    return object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

// Looks up each member's id by name, then uses the ids for puts, gets and method calls. The odd
// spellings "installfilepfxex" and "PROVIDER" show that the lookup ignores case.
TEST_F(Com, EveryMemberAnswersByNameAndById)
{
    IPKCS12* object = Create();
    ASSERT_NE(object, nullptr);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    const std::vector<std::pair<std::u16string, DISPID>> members = {
        {u"InstallPFX", 1}, {u"InstallFilePFX", 2}, {u"InstallPFXEx", 3}, {u"installfilepfxex", 4},
        {u"Container", 5},  {u"Password", 6},       {u"PROVIDER", 7}};
    for (const auto& [name, id] : members) {
        // GetIDsOfNames takes non-const strings, so the const table entry is copied.
        std::u16string copy = name;
        LPOLESTR names[] = {copy.data()};
        DISPID found = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &found), S_OK);
        EXPECT_EQ(found, id) << win::ToNarrow(name);
    }

    VARIANT result;
    Bstr container(Full("bydispatch"));
    Bstr password{std::string(kPassword)};
    Bstr provider{std::u16string(pkcs12::kDefaultProvider)};
    Bstr file(Path("user.p12"));
    ASSERT_EQ(Invoke(dispatch, 5, DISPATCH_PROPERTYPUT, {container.value}, &result), S_OK);
    ASSERT_EQ(Invoke(dispatch, 5, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(Take(result.bstrVal), win::ToWide(Full("bydispatch")));
    // The password can be put but not read back.
    EXPECT_EQ(Invoke(dispatch, 6, DISPATCH_PROPERTYGET, {}, &result), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(Invoke(dispatch, 6, DISPATCH_PROPERTYPUT, {password.value}, &result), S_OK);
    // A null string has the same effect as in put_Provider: the default provider is selected.
    ASSERT_EQ(Invoke(dispatch, 7, DISPATCH_PROPERTYPUT, {nullptr}, &result), S_OK);
    ASSERT_EQ(Invoke(dispatch, 7, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(Take(result.bstrVal), pkcs12::kDefaultProvider);
    EXPECT_EQ(Invoke(dispatch, 2, DISPATCH_METHOD, {file.value}, &result), S_OK);
    EXPECT_TRUE(ExchangeKeySignsFor(Full("bydispatch"), "user.pem"));

    ASSERT_EQ(fixtures::Run("openssl base64 -in " + Path("user.p12") + " -out " + Path("user.b64")), 0);
    Bstr base64(Text(File("user.b64")));
    Bstr second(Full("second"));
    Bstr third(Full("third"));
    Bstr fourth(Full("fourth"));
    // Only InstallPFX uses this property; the two Ex calls name their containers themselves, which
    // gives three separate key sets to look for below.
    ASSERT_EQ(Invoke(dispatch, 5, DISPATCH_PROPERTYPUT, {second.value}, &result), S_OK);
    EXPECT_EQ(Invoke(dispatch, 1, DISPATCH_METHOD, {base64.value}, &result), S_OK);
    EXPECT_EQ(Invoke(dispatch, 3, DISPATCH_METHOD, {base64.value, password.value, third.value, provider.value},
                     &result),
              S_OK);
    EXPECT_EQ(Invoke(dispatch, 4, DISPATCH_METHOD, {file.value, password.value, fourth.value, provider.value},
                     &result),
              S_OK);
    // One argument where four are declared is refused by count, before an install starts.
    EXPECT_EQ(Invoke(dispatch, 4, DISPATCH_METHOD, {file.value}, &result), DISP_E_BADPARAMCOUNT);
    const auto names = Containers(kReader);
    // Looks for the key sets on the reader itself, by the bare container names without the reader
    // part.
    for (const char* name : {"second", "third", "fourth"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // QueryInterface added a reference of its own, so both pointers are released.
    dispatch->Release();
    object->Release();
}

} // namespace
