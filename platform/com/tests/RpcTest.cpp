/*
 * Drives COM calls from a client proxy to a server stub and checks what comes back. The proxy
 * turns each method into a number and an argument list for its channel, and the stub's Invoke maps
 * the number back to an action. SetUp registers the proxy maker and opens the apartment before a
 * test creates anything. Tests that make calls hold the result of Serve in a local while they use
 * the pointer from Connect.
 */
#include "win/comserver.h"

#include "win/errors.h"
#include "win/logon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const CLSID kEchoClass = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID kEchoInterface = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};

// These numbers are the whole agreement between CEchoProxy and CEchoStub: one sends them, the
// other switches on them, so both must change together.
enum Method : DWORD { mEcho = 7, mCallerSession = 8, mFail = 9 };

// A test interface: echoes its argument, tells the caller's logon session, fails.
class IEcho : public IUnknown {
public:
    virtual HRESULT Echo(VARIANT in, VARIANT* out) = 0;
    virtual HRESULT CallerSession(VARIANT* out) = 0;
    virtual HRESULT Fail(LONG hr) = 0;

protected:
    // Protected and not virtual, so that deleting through an IEcho pointer does not compile; users
    // let go with Release.
    ~IEcho() = default;
};

class CEchoProxy final : public com::CProxy<IEcho> {
public:
    using CProxy::CProxy;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The address of the by-value parameter is sent, so no deep copy is made here, and the caller
    // still owns and clears its string or array.
    HRESULT Echo(VARIANT in, VARIANT* out) override { return Channel().Call(mEcho, {&in}, out); }
    HRESULT CallerSession(VARIANT* out) override { return Channel().Call(mCallerSession, {}, out); }
    HRESULT Fail(LONG hr) override
    {
        VARIANT code;
        VariantInit(&code);
        code.vt = VT_I4;
        code.lVal = hr;
        // No result is expected, hence the null; the answer is the HRESULT alone.
        return Channel().Call(mFail, {&code}, nullptr);
    }
};

class CEchoStub final : public com::IStub {
public:
    HRESULT Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result) override
    {
        switch (method) {
        case mEcho:
            // Copying the struct copies the BSTR or array pointer, not the data. Until the next
            // line both VARIANTs name one allocation, and clearing both would free it twice.
            result = args.at(0);
            args.at(0).vt = VT_EMPTY; // handed on to the result
            return S_OK;
        case mCallerSession: {
            // The session must be read between this call and CoRevertToSelf, since outside that
            // span the thread runs as the server. On failure there is nothing to revert.
            HRESULT hr = CoImpersonateClient();
            if (FAILED(hr))
                return hr;
            LUID session{};
            win::CurrentLogonSession(session);
            CoRevertToSelf();
            result.vt = VT_UI4;
            result.ulVal = session.LowPart;
            return S_OK;
        }
        case mFail:
            // The argument itself becomes the call's HRESULT, so Fail(E_FAIL) should reach the
            // client as E_FAIL.
            return args.at(0).lVal;
        default:
            return E_NOTIMPL;
        }
    }
};

IUnknown* MakeEchoProxy(std::shared_ptr<com::CChannel> channel) { return new CEchoProxy(std::move(channel)); }

class RpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::RegisterProxy(kEchoInterface, MakeEchoProxy);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    static IEcho* Connect()
    {
        void* object = nullptr;
        // A failed creation is recorded but does not end the calling test.
        EXPECT_EQ(CoCreateInstance(kEchoClass, nullptr, CLSCTX_SERVER, kEchoInterface, &object), S_OK);
        return static_cast<IEcho*>(object);
    }

    static std::unique_ptr<com::CLocalServer> Serve()
    {
        auto server = std::make_unique<com::CLocalServer>(kEchoClass);
        server->AddInterface(kEchoInterface, std::make_shared<CEchoStub>());
        return server;
    }
};

TEST_F(RpcTest, WithoutServerTheServiceDoesNotExist)
{
    // Starts out non-null so that the last check proves the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    // The low word 0x424 is 1060, the Win32 error for a service that does not exist; 0x8007 marks
    // a Win32 code carried in an HRESULT.
    EXPECT_EQ(CoCreateInstance(kEchoClass, nullptr, CLSCTX_SERVER, kEchoInterface, &object),
              static_cast<HRESULT>(0x80070424u));
    EXPECT_EQ(object, nullptr);
}

TEST_F(RpcTest, CallsNeedAnApartmentAndAKnownInterface)
{
    // The class is being served here, so the errors below come from the interface, the class
    // context or the apartment.
    auto server = Serve();
    void* object = nullptr;
    const IID unknown = {0x99, 0, 0, {}};
    EXPECT_EQ(CoCreateInstance(kEchoClass, nullptr, CLSCTX_SERVER, unknown, &object), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(kEchoClass, nullptr, CLSCTX_INPROC_SERVER, kEchoInterface, &object),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(kEchoClass, nullptr, CLSCTX_SERVER, kEchoInterface, &object),
              CO_E_NOTINITIALIZED);
    // Puts back the apartment closed above, so that the CoUninitialize in TearDown has its
    // partner.
    CoInitialize(nullptr);
}

TEST_F(RpcTest, VariantsTravelBothWays)
{
    auto server = Serve();
    IEcho* echo = Connect();
    ASSERT_NE(echo, nullptr);

    VARIANT in, out;
    VariantInit(&in);
    in.vt = VT_ARRAY | VT_UI1;
    in.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    // The zero in the middle would expose a transport that stops at a NUL byte, and 0xff one that
    // mishandles high bytes.
    std::memcpy(in.parray->pvData, "\x01\x00\xff", 3);
    ASSERT_EQ(echo->Echo(in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(out.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(std::memcmp(out.parray->pvData, "\x01\x00\xff", 3), 0);
    VariantClear(&in);
    VariantClear(&out);

    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(echo->Echo(in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), u"text");
    VariantClear(&in);
    VariantClear(&out);

    // VariantClear left the argument as VT_EMPTY, so this sends a VARIANT without a value.
    ASSERT_EQ(echo->Echo(in, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);

    // The stub would echo any type with S_OK, so this error has to come from carrying the VARIANT,
    // not from the stub.
    in.vt = VT_NULL;
    EXPECT_EQ(echo->Echo(in, &out), DISP_E_BADVARTYPE);
    EXPECT_EQ(echo->Fail(E_FAIL), E_FAIL);
    echo->Release();
}

TEST_F(RpcTest, ServerLearnsTheCallerFromTheSocket)
{
    // Under this setting the logon session's low part is expected to equal the Unix session id,
    // which the checks below read with getsid.
    setenv("VIDEVOV_LOGON_SOURCE", "unix", 1);
    auto server = Serve();
    IEcho* echo = Connect();
    VARIANT out;
    ASSERT_EQ(echo->CallerSession(&out), S_OK);
    EXPECT_EQ(out.ulVal, static_cast<ULONG>(getsid(0)));
    echo->Release();

    // A process of another session, whatever it impersonates itself.
    pid_t child = fork();
    if (child == 0) {
        // A forked child leads no process group, so setsid succeeds and the new session id is the
        // child's own pid. That is why the result is compared with getpid().
        setsid();
        // Claims a false session in the client: a child with pid 5000 claims 6000, yet the server
        // must still report 5000.
        win::ImpersonateLogonSession(LUID{static_cast<DWORD>(getsid(0) + 1000), 1});
        IEcho* other = Connect();
        VARIANT seen;
        bool own = other && other->CallerSession(&seen) == S_OK && seen.ulVal == static_cast<ULONG>(getpid());
        // Leaves without running the destructors or test reporting inherited from the parent. The
        // exit status is the only thing that carries the verdict back.
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit, so a child killed by a signal counts
    // as a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unsetenv("VIDEVOV_LOGON_SOURCE");
}

TEST_F(RpcTest, ImpersonationOutsideACallFails)
{
    EXPECT_EQ(CoImpersonateClient(), RPC_E_NO_CONTEXT);
}

} // namespace
