/*
 * Tests how a server in another process is registered, started and reached over a Unix socket. The
 * first two tests cover the registry keys and the command-line switch; most of the others run the
 * real echo server program to register it, create its object with CoCreateInstance and talk to it
 * through a proxy over a channel. Each activation test registers MakeProxy before it creates an
 * object. The registry and the environment are shared, so a test that registers a server also
 * unregisters it, and the on-demand test counts on starting without a registration.
 */
#include "win/activation.h"

#include "LocalEcho.h"
#include "win/inproc.h"

#include "win/errors.h"
#include "win/registry.h"

#include "win/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The three ids differ only in their last byte: 01 for the class, 02 for the type library, 03 for
// the interface. A key written with the wrong id therefore fails the comparison. The program path
// is only compared as text and never started.
const com::LocalServerRegistration kServer{
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}},
    "Sample.Local",
    "/opt/videvov/bin/sample",
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}},
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}},
};

// A missing key and a failed read both give "(none)", so a test can check for absence with a plain
// comparison.
std::string ClassDefault(const std::string& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "(none)";
    // Zeroed so that a shorter value stored without its terminator still ends in a zero.
    char text[256] = {};
    DWORD size = sizeof text;
    LONG rc = RegQueryValueExA(h, "", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? text : "(none)";
}

} // namespace

TEST(LocalServerRegistration, WritesAndRemovesTheClassKeys)
{
    const std::string clsid = "CLSID\\{1C2D3E4F-1111-4222-8333-444455556601}";
    const std::string lib = "{1C2D3E4F-1111-4222-8333-444455556602}";
    ASSERT_TRUE(com::RegisterLocalServer(kServer));
    EXPECT_EQ(ClassDefault(clsid + "\\LocalServer32"), "/opt/videvov/bin/sample");
    EXPECT_EQ(ClassDefault(clsid + "\\ProgID"), "Sample.Local");
    EXPECT_EQ(ClassDefault(clsid + "\\TypeLib"), lib);
    EXPECT_EQ(ClassDefault("Sample.Local\\CLSID"), "{1C2D3E4F-1111-4222-8333-444455556601}");
    EXPECT_EQ(ClassDefault("Interface\\{1C2D3E4F-1111-4222-8333-444455556603}\\TypeLib"), lib);

    ASSERT_TRUE(com::UnregisterLocalServer(kServer));
    // Checking the top keys is enough, since a key that cannot be opened has no reachable subkeys.
    for (const std::string& key : {clsid, std::string("Sample.Local"),
                                  std::string("Interface\\{1C2D3E4F-1111-4222-8333-444455556603}")}) {
        HKEY h = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS) << key;
    }
    // Removing what is already gone must succeed, so that unregistering can be repeated.
    EXPECT_TRUE(com::UnregisterLocalServer(kServer));
}

TEST(LocalServerRegistration, Switches)
{
    using com::ServerSwitch;
    // A switch needs a leading slash or dash, is compared without regard to case, and may follow
    // other arguments. It must match as a whole word: "/RegServerX" gives None.
    const std::pair<std::vector<const char*>, ServerSwitch> cases[] = {
        {{"p"}, ServerSwitch::None},
        {{"p", "RegServer"}, ServerSwitch::None},
        {{"p", "/RegServer"}, ServerSwitch::RegServer},
        {{"p", "-regserver"}, ServerSwitch::RegServer},
        {{"p", "x", "/UNREGSERVER"}, ServerSwitch::UnregServer},
        {{"p", "-unregServer"}, ServerSwitch::UnregServer},
        {{"p", "-Embedding"}, ServerSwitch::Embedding},
        {{"p", "/RegServerX"}, ServerSwitch::None},
    };
    for (const auto& [args, expected] : cases) {
        // Built to look like main's argv. The strings are literals, so the cast holds only as long
        // as ServerSwitchOf just reads them.
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(com::ServerSwitchOf(static_cast<int>(argv.size()), argv.data()), expected) << argv.back();
    }
}

namespace {

// Client side of the echo interface. The numbers 1 and 2 must agree with those that the stub in
// the server program answers to.
class CLocalEchoProxy final : public com::CProxy<ILocalEcho> {
public:
    using CProxy::CProxy;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT CallerUid(VARIANT* out) override { return Channel().Call(1, {}, out); }
    HRESULT ServerPid(VARIANT* out) override { return Channel().Call(2, {}, out); }
};

// Fills the place of a stub where only the connections matter; its test makes no call through it.
class CStubForWait final : public com::IStub {
public:
    HRESULT Invoke(DWORD, std::vector<VARIANT>&, VARIANT&) override { return S_OK; }
};

// The factory given to RegisterProxy. The channel moves into the proxy, which sends its calls
// through it.
IUnknown* MakeProxy(std::shared_ptr<com::CChannel> channel) { return new CLocalEchoProxy(std::move(channel)); }

// std::system waits for the program to end, so the registry is up to date on return. The result is
// a wait status, not the bare exit code, so it is compared only with 0.
int RunServer(const std::string& arg)
{
    return std::system((std::string(LOCAL_ECHO_SERVER) + " " + arg).c_str());
}

} // namespace

TEST(LocalServerActivation, StartsTheRegisteredServerOnDemand)
{
    com::RegisterProxy(kLocalEchoInterface, MakeProxy);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalEchoClass, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &object),
              HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)); // not registered

    ASSERT_EQ(RunServer("/RegServer"), 0);
    EXPECT_EQ(ClassDefault("Videvov.LocalEcho\\CLSID"), "{6B7C8D9E-1A2B-4C3D-8E4F-506172839401}");
    // Taking the class id from the ProgID instead of the constant puts the registered name to use
    // as well.
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Videvov.LocalEcho", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &object), S_OK);
    auto* echo = static_cast<ILocalEcho*>(object);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(echo->CallerUid(&out), S_OK);
    EXPECT_EQ(out.ulVal, getuid());
    ASSERT_EQ(echo->ServerPid(&out), S_OK);
    // A different process id proves that the object lives outside the test process.
    EXPECT_NE(out.ulVal, static_cast<ULONG>(getpid()));
    echo->Release();

    // Registered to run as the interactive user: a client outside logind
    // (its Unix session) starts the server as itself.
    setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);
    // The class's AppID value leads to the AppID key, and that key holds RunAs, so both have to be
    // written.
    ASSERT_TRUE(com::SetClassesText(u"CLSID\\{6B7C8D9E-1A2B-4C3D-8E4F-506172839401}", u"AppID",
                                    u"{6B7C8D9E-1A2B-4C3D-8E4F-506172839404}"));
    ASSERT_TRUE(com::SetClassesText(u"AppID\\{6B7C8D9E-1A2B-4C3D-8E4F-506172839404}", u"RunAs", u"Interactive User"));
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &object), S_OK);
    echo = static_cast<ILocalEcho*>(object);
    ASSERT_EQ(echo->CallerUid(&out), S_OK);
    EXPECT_EQ(out.ulVal, getuid());
    echo->Release();
    unsetenv("VIDEVOV_LOGON_SOURCE");

    ASSERT_EQ(RunServer("-unregserver"), 0);
    EXPECT_EQ(ClassDefault("Videvov.LocalEcho\\CLSID"), "(none)");
    CoUninitialize();
}

// The client binds only once the server it started has added its interfaces.
TEST(LocalServerActivation, AStartedServerIsBoundOnceItServes)
{
    com::RegisterProxy(kLocalEchoInterface, MakeProxy);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(RunServer("/RegServer"), 0);
    // Reaches the started server through its environment and makes it wait 300 ms before it adds
    // its interface.
    setenv("VIDEVOV_ECHO_SLOW_START", "1", 1);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalEchoClass, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &object), S_OK);
    unsetenv("VIDEVOV_ECHO_SLOW_START");
    // The creation is checked with EXPECT, not ASSERT, so the cleanup below runs after a failure
    // too, and the pointer may then be null.
    if (object)
        static_cast<ILocalEcho*>(object)->Release();
    EXPECT_EQ(RunServer("-unregserver"), 0);
    CoUninitialize();
}

// A server that is ending takes the connection, then goes away with it: the
// client starts a server of its own and binds to that one.
TEST(LocalServerActivation, AServerEndingAsItIsReachedIsReplaced)
{
    com::RegisterProxy(kLocalEchoInterface, MakeProxy);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(RunServer("/RegServer"), 0);

    // The socket path is named after the class id. The test takes this place before the client
    // looks there.
    const auto endpoint = videvov::RootDir() / "com" / com::GuidText(kLocalEchoClass);
    std::filesystem::create_directories(endpoint.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminator must fit the fixed sun_path. The address starts zeroed and the
    // copy leaves out the last byte, so the text stays terminated.
    ASSERT_LT(endpoint.string().size(), sizeof address.sun_path);
    endpoint.string().copy(address.sun_path, sizeof address.sun_path - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Plays the ending server. The path is unlinked before the connection closes, so when the
    // client notices the loss the old endpoint is already gone and a new server can take its
    // place.
    std::thread ending([&] {
        int fd = accept(listener, nullptr, nullptr);
        unlink(endpoint.c_str());
        close(listener);
        if (fd >= 0)
            close(fd);
    });

    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalEchoClass, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &object), S_OK);
    // The thread ends only after it has accepted a connection, so the join also shows that the
    // client did reach the old endpoint.
    ending.join();
    if (object) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(static_cast<ILocalEcho*>(object)->ServerPid(&out), S_OK);
        EXPECT_NE(out.ulVal, static_cast<ULONG>(getpid()));
        static_cast<ILocalEcho*>(object)->Release();
    }
    EXPECT_EQ(RunServer("-unregserver"), 0);
    CoUninitialize();
}

TEST(LocalServerActivation, WaitForLastClientReturnsWhenTheLastConnectionCloses)
{
    com::RegisterProxy(kLocalEchoInterface, MakeProxy);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // This server runs in the test process itself, and the test writes no registration for it.
    com::CLocalServer server(kLocalEchoClass);
    server.AddInterface(kLocalEchoInterface, std::make_shared<CStubForWait>());
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(CoCreateInstance(kLocalEchoClass, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &a), S_OK);
    // A second object makes the wait account for more than one client.
    ASSERT_EQ(CoCreateInstance(kLocalEchoClass, nullptr, CLSCTX_LOCAL_SERVER, kLocalEchoInterface, &b), S_OK);
    static_cast<IUnknown*>(a)->Release();
    static_cast<IUnknown*>(b)->Release();
    server.WaitForLastClient(); // would hang if a connection stayed counted
    CoUninitialize();
}
