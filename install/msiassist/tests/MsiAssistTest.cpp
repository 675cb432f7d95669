/*
 * Tests the msiAssist server from outside, through COM, with the real program started as its own
 * process. The fixture registers the server and the proxy before each test, and Create() then
 * fetches an early-bound object. From there the tests follow a call to its effects: a script that
 * is run or not run, the result code, the caller's unchanged arguments, and the server process
 * appearing and ending. Late binding through IDispatch is checked against the same method.
 */
#include "msiassist/Shell.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/inproc.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/verres.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool ClassesKeyExists(const std::string& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// The caller owns the string and frees it with SysFreeString, or with VariantClear once it sits in
// a VARIANT.
BSTR Bstr(const std::string& text)
{
    std::u16string wide = win::ToWide(text);
    return SysAllocStringLen(reinterpret_cast<const WCHAR*>(wide.c_str()), static_cast<UINT>(wide.size()));
}

std::string Narrow(BSTR b)
{
    return win::ToNarrow(std::u16string_view(reinterpret_cast<const char16_t*>(b), SysStringLen(b)));
}

// The msiAssist servers that serve this test's root (started by COM with its environment).
int ServersOfThisRoot()
{
    // The exe links in /proc hold resolved paths, so the program's path has to be resolved before
    // the two are compared.
    const fs::path program = fs::canonical(MSIASSIST);
    const std::string root = "VIDEVOV_ROOT=" + videvov::testing::CurrentRoot().string();
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        // Entries that aren't processes, or that ended meanwhile, set error instead of throwing
        // and are skipped.
        if (fs::read_symlink(entry.path() / "exe", error) != program || error)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        // Variables in environ are separated by NUL bytes. Matching the root's variable keeps
        // servers started for other test roots out of the count.
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == root)
                ++count;
    }
    return count;
}

class MsiAssist : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order counts for the tests: the class must be registered and the proxy known before
        // Create() asks COM for the object.
        ASSERT_EQ(std::system(MSIASSIST " /RegServer"), 0);
        msiassist::RegisterShellProxy();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // Hands the caller a reference to release. The EXPECTs don't stop the test, so the result can
    // be null and callers assert on it first.
    msiassist::IShell* Create()
    {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"msiAssist.Shell", &clsid), S_OK);
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, msiassist::kShellInterface, &object), S_OK);
        return static_cast<msiassist::IShell*>(object);
    }
};

} // namespace

TEST_F(MsiAssist, RegistrationSwitches)
{
    const std::string clsid = "CLSID\\{A3D9F940-5A32-4F93-B9A9-AFA0D61B34C8}";
    EXPECT_TRUE(ClassesKeyExists(clsid + "\\LocalServer32"));
    EXPECT_TRUE(ClassesKeyExists("msiAssist.Shell\\CLSID"));
    EXPECT_TRUE(ClassesKeyExists("Interface\\{7ED99C0B-5B28-43A6-9781-B88646E58666}\\TypeLib"));
    // Written with a dash and in capitals on purpose: the switch is recognised in this form as
    // well as in "/UnregServer".
    ASSERT_EQ(std::system(MSIASSIST " -UNREGSERVER"), 0);
    EXPECT_FALSE(ClassesKeyExists(clsid));
    EXPECT_FALSE(ClassesKeyExists("msiAssist.Shell"));
    EXPECT_FALSE(ClassesKeyExists("Interface\\{7ED99C0B-5B28-43A6-9781-B88646E58666}"));

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(MSIASSIST, &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(MSIASSIST, 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\OLESelfRegister", &value, &length));
}

TEST_F(MsiAssist, RunsTheFileAndLeavesTheArgumentsAlone)
{
    fs::path root = videvov::testing::CurrentRoot();
    fs::create_directory(root / "work");
    fs::path fifo = root / "fifo";
    // The FIFO replaces polling: opening it for reading waits until the script opens it for
    // writing, and reading ends when the script closes it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The script writes its working directory and then each argument in brackets, so the
        // parameters a "b c" must arrive as the two lines [a] and [b c]. The temporary stream
        // closes at the end of the statement, before the script is run.
        std::ofstream(root / "tool") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \""
                                     << fifo.string() << "\"\n";
    }
    fs::permissions(root / "tool", fs::perms(0755));

    msiassist::IShell* shell = Create();
    ASSERT_NE(shell, nullptr);
    BSTR file = Bstr((root / "tool").string()), params = Bstr("a \"b c\""), dir = Bstr((root / "work").string());
    // Keeps the original pointers, to show later that the call did not swap the caller's strings.
    BSTR const f0 = file, p0 = params, d0 = dir;
    LONG show = msiassist::SW_SHOWMAXIMIZED, result = 0;
    ASSERT_EQ(shell->RunAsLoggedOnUser(&file, &params, &dir, &show, &result), S_OK);
    EXPECT_GT(result, 32);
    std::ifstream in(fifo);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), (root / "work").string() + "\n[a]\n[b c]\n");
    EXPECT_EQ(file, f0);
    EXPECT_EQ(params, p0);
    EXPECT_EQ(dir, d0);
    EXPECT_EQ(Narrow(params), "a \"b c\"");
    EXPECT_EQ(show, msiassist::SW_SHOWMAXIMIZED);

    BSTR missing = Bstr((root / "none").string());
    ASSERT_EQ(shell->RunAsLoggedOnUser(&missing, &params, &dir, &show, &result), S_OK);
    // 2 is the code for a file not found; the call itself still succeeds.
    EXPECT_EQ(result, 2);
    // Both calls were served by one process, which lives on while shell is held.
    EXPECT_EQ(ServersOfThisRoot(), 1);
    shell->Release();
    for (BSTR b : {file, params, dir, missing})
        SysFreeString(b);

    // The server ends once its last client has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server ends in its own time after the Release, so the test looks every 20 ms and gives
    // up after 10 seconds.
    while (ServersOfThisRoot() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ServersOfThisRoot(), 0);
}

TEST_F(MsiAssist, RefusesAnotherUnprivilegedUser)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start an unprivileged child";
    fs::path root = videvov::testing::CurrentRoot();
    // The unprivileged child must be able to reach the tool; otherwise a missing marker would
    // prove nothing about the server's refusal.
    fs::permissions(root, fs::perms(0755));
    fs::path marker = root / "started";
    {
        std::ofstream(root / "tool") << "#!/bin/sh\ntouch \"" << marker.string() << "\"\n";
    }
    fs::permissions(root / "tool", fs::perms(0755));
    // Holding this reference keeps the root server alive while the child, under uid 65534,
    // connects to it.
    msiassist::IShell* held = Create(); // the server runs as root
    ASSERT_NE(held, nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // Groups and gid go first, because after setuid the child no longer has the right to
        // change them. The exit codes tell the parent which step failed: 100 dropping privileges,
        // 101 creating the object, 102 a wrong answer from the call.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        void* object = nullptr;
        if (CoCreateInstance(msiassist::kShellClass, nullptr, CLSCTX_LOCAL_SERVER, msiassist::kShellInterface,
                             &object) != S_OK)
            _exit(101);
        BSTR file = Bstr((fs::path(root) / "tool").string()), none = nullptr;
        LONG show = 1, result = 0;
        HRESULT hr = static_cast<msiassist::IShell*>(object)->RunAsLoggedOnUser(&file, &none, &none, &show, &result);
        // _exit leaves the child without running the test program's own exit handlers.
        _exit(hr == E_ACCESSDENIED ? 0 : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refusal must come before the launch, not just be reported after it.
    EXPECT_FALSE(fs::exists(marker));
    held->Release();
}

// A script host's way: the object by IDispatch, the method by name, the
// variables passed by reference.
TEST_F(MsiAssist, AnswersLateBoundCalls)
{
    fs::path root = videvov::testing::CurrentRoot();
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(msiassist::kShellClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object), S_OK);
    auto* shell = static_cast<IDispatch*>(object);

    // The small first letter is deliberate: names are looked up without regard to case.
    std::u16string name = u"runAsLoggedOnUser", unknown = u"Open";
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(name.data())};
    DISPID id = 0;
    ASSERT_EQ(shell->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, msiassist::kRunAsLoggedOnUserId);
    names[0] = reinterpret_cast<LPOLESTR>(unknown.data());
    DISPID none = 0;
    EXPECT_EQ(shell->GetIDsOfNames(IID_NULL, names, 1, 0, &none), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(none, DISPID_UNKNOWN);

    VARIANT file, params, dir, show;
    for (VARIANT* v : {&file, &params, &dir, &show})
        VariantInit(v);
    file.vt = params.vt = dir.vt = VT_BSTR;
    file.bstrVal = Bstr((root / "none").string());
    params.bstrVal = Bstr("x");
    dir.bstrVal = Bstr(root.string());
    show.vt = VT_I4;
    show.lVal = msiassist::SW_SHOW;
    VARIANT refs[4];
    VARIANT* targets[4] = {&show, &dir, &params, &file}; // the last argument first
    for (int i = 0; i < 4; ++i) {
        VariantInit(&refs[i]);
        // Each argument refers to a VARIANT of the caller, as script variables do, so the server
        // side has to follow the reference to find the BSTR or LONG.
        refs[i].vt = VT_BYREF | VT_VARIANT;
        refs[i].pvarVal = targets[i];
    }
    DISPPARAMS call{refs, nullptr, 4, 0};
    VARIANT result;
    // Starts at a number that is no valid index here, so the 3 expected below must come from
    // Invoke.
    UINT argError = 99;
    ASSERT_EQ(shell->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &call, &result, nullptr, &argError), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 2);
    EXPECT_EQ(Narrow(file.bstrVal), (root / "none").string());
    EXPECT_EQ(show.lVal, msiassist::SW_SHOW);

    // A number where the file belongs: the file is the last of rgvarg.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    refs[3].pvarVal = &number;
    EXPECT_EQ(shell->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &call, &result, nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 3u);
    // Three of the four arguments: the count alone must make the call fail.
    DISPPARAMS tooFew{refs, nullptr, 3, 0};
    EXPECT_EQ(shell->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &tooFew, &result, nullptr, &argError),
              DISP_E_BADPARAMCOUNT);

    // The early-bound proxy is the same object's dual interface.
    msiassist::IShell* early = Create();
    ASSERT_NE(early, nullptr);
    void* half = nullptr;
    // QueryInterface adds a reference of its own, which is why half and early are released
    // separately.
    ASSERT_EQ(early->QueryInterface(IID_IDispatch, &half), S_OK);
    DISPID again = 0;
    names[0] = reinterpret_cast<LPOLESTR>(name.data());
    EXPECT_EQ(static_cast<IDispatch*>(half)->GetIDsOfNames(IID_NULL, names, 1, 0, &again), S_OK);
    EXPECT_EQ(again, id);
    static_cast<IDispatch*>(half)->Release();
    early->Release();
    shell->Release();
    // These three own their strings. The entries of refs only point at them and show holds a plain
    // number, so neither needs clearing.
    for (VARIANT* v : {&file, &params, &dir})
        VariantClear(v);
}
