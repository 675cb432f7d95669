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
    const fs::path program = fs::canonical(MSIASSIST);
    const std::string root = "VIDEVOV_ROOT=" + videvov::testing::CurrentRoot().string();
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != program || error)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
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
        ASSERT_EQ(std::system(MSIASSIST " /RegServer"), 0);
        msiassist::RegisterShellProxy();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream(root / "tool") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \""
                                     << fifo.string() << "\"\n";
    }
    fs::permissions(root / "tool", fs::perms(0755));

    msiassist::IShell* shell = Create();
    ASSERT_NE(shell, nullptr);
    BSTR file = Bstr((root / "tool").string()), params = Bstr("a \"b c\""), dir = Bstr((root / "work").string());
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
    EXPECT_EQ(result, 2);
    EXPECT_EQ(ServersOfThisRoot(), 1);
    shell->Release();
    for (BSTR b : {file, params, dir, missing})
        SysFreeString(b);

    // The server ends once its last client has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ServersOfThisRoot() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ServersOfThisRoot(), 0);
}

TEST_F(MsiAssist, RefusesAnotherUnprivilegedUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start an unprivileged child";
    fs::path root = videvov::testing::CurrentRoot();
    fs::permissions(root, fs::perms(0755));
    fs::path marker = root / "started";
    {
        std::ofstream(root / "tool") << "#!/bin/sh\ntouch \"" << marker.string() << "\"\n";
    }
    fs::permissions(root / "tool", fs::perms(0755));
    msiassist::IShell* held = Create(); // the server runs as root
    ASSERT_NE(held, nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        void* object = nullptr;
        if (CoCreateInstance(msiassist::kShellClass, nullptr, CLSCTX_LOCAL_SERVER, msiassist::kShellInterface,
                             &object) != S_OK)
            _exit(101);
        BSTR file = Bstr((fs::path(root) / "tool").string()), none = nullptr;
        LONG show = 1, result = 0;
        HRESULT hr = static_cast<msiassist::IShell*>(object)->RunAsLoggedOnUser(&file, &none, &none, &show, &result);
        _exit(hr == E_ACCESSDENIED ? 0 : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(marker));
    held->Release();
}
