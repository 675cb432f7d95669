#include "win/activation.h"

#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

namespace {

const com::LocalServerRegistration kServer{
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}},
    "Sample.Local",
    "/opt/videvov/bin/sample",
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}},
    {0x1C2D3E4F, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}},
};

std::string Default(const std::string& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "(none)";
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
    EXPECT_EQ(Default(clsid + "\\LocalServer32"), "/opt/videvov/bin/sample");
    EXPECT_EQ(Default(clsid + "\\ProgID"), "Sample.Local");
    EXPECT_EQ(Default(clsid + "\\TypeLib"), lib);
    EXPECT_EQ(Default("Sample.Local\\CLSID"), "{1C2D3E4F-1111-4222-8333-444455556601}");
    EXPECT_EQ(Default("Interface\\{1C2D3E4F-1111-4222-8333-444455556603}\\TypeLib"), lib);

    ASSERT_TRUE(com::UnregisterLocalServer(kServer));
    for (const std::string& key : {clsid, std::string("Sample.Local"),
                                  std::string("Interface\\{1C2D3E4F-1111-4222-8333-444455556603}")}) {
        HKEY h = nullptr;
        EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS) << key;
    }
    EXPECT_TRUE(com::UnregisterLocalServer(kServer));
}

TEST(LocalServerRegistration, Switches)
{
    using com::ServerSwitch;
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
        std::vector<char*> argv;
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(com::ServerSwitchOf(static_cast<int>(argv.size()), argv.data()), expected) << argv.back();
    }
}
