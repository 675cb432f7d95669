/*
 * Drives the SetupAPI calls through whole scenarios: reading INF files, listing devices and their
 * properties, registering and removing a root device, copying packages and updating drivers. The
 * fixture writes INF files into the current test root, the st helpers seed the device tree, the
 * calls act on both, and the helpers read the outcome back from the store. Tests that write to the
 * device tree begin with NEEDS_ROOT and are skipped for other users. Failures are checked by
 * return value first and then by GetLastError, before another call can change it.
 */
#include "win/setupapi.h"
#include "win/setupapi_testing.h"

#include "testing/root.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
namespace st = setupapi::testing;

namespace {

// Links the two halves of a test: Package writes it into the INF and AddDevice gives it to the
// devices, so a set opened with the INF's class finds the seeded devices.
const char* const kGuid = "{50DD5230-BA8A-11D1-BF5D-0000F805F530}";

class SetupApi : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fs::path(videvov::testing::CurrentRoot()); }

    std::string Inf(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned and opened. A name used twice in one test overwrites the first
        // file.
        std::ofstream(path) << text;
        return path.string();
    }

    std::string Package(const std::string& name, const std::string& id, const std::string& version) {
        return Inf(name, std::string("[Version]\nSignature=\"$Windows NT$\"\nClass=SmartCardReader\n"
                                     "ClassGUID=") +
                             kGuid + "\nDriverVer=01/02/2006," + version +
                             "\n[Manufacturer]\n%Mfg%=Models\n[Models]\n%Desc%=Install," + id +
                             "\n[Strings]\nMfg=\"Maker\"\nDesc=\"Reader\"\n");
    }

    fs::path dir_;
};

// GTEST_SKIP returns from the enclosing function, so this belongs directly in the test body, ahead
// of the first write to the tree; those writes throw when refused.
#define NEEDS_ROOT()                                                                               \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "the machine store needs uid 0"

// Returns the field's text, or the last error in angle brackets, so one table can hold both values
// and failures. Index 0 is the key and the values count from 1.
std::string Field(HINF inf, const char* section, const char* key, DWORD index) {
    INFCONTEXT context{};
    if (!SetupFindFirstLineA(inf, section, key, &context))
        return "<" + std::to_string(GetLastError()) + ">";
    char buffer[128];
    DWORD size = 0;
    if (!SetupGetStringFieldA(&context, index, buffer, sizeof buffer, &size))
        return "<" + std::to_string(GetLastError()) + ">";
    return buffer;
}

TEST_F(SetupApi, InfLinesFieldsQuotesCommentsAndStrings) {
    HINF inf = SetupOpenInfFileA(
        Inf("a.inf", "; head\n[version]\nsignature = \"$CHICAGO$\"\nClass = Ports ; comment\n"
                     "[Models]\n%Desc% = Install, \"a,b;c\" , id2 ,\n plain line\n"
                     "[Empty]\n[strings]\ndesc = \"Quoted \"\"x\"\"\"\n")
            .c_str(),
        nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    // The model line ends in a comma, so field 4 exists and is empty, while field 5 is past the
    // end and gives error 87. Quotes keep the comma and semicolon of "a,b;c" in one field, and a
    // doubled quote stands for a single one. A null key takes the section's first line; "plain
    // line" has no equals sign, so looking it up as a key fails.
    struct Row {
        const char* section;
        const char* key;
        DWORD index;
        std::string expected;
    } rows[] = {
        {"VERSION", "CLASS", 1, "Ports"},
        {"Models", nullptr, 0, "Quoted \"x\""},
        {"Models", nullptr, 1, "Install"},
        {"Models", nullptr, 2, "a,b;c"},
        {"Models", nullptr, 3, "id2"},
        {"Models", nullptr, 4, ""},
        {"Models", nullptr, 5, "<87>"},
        {"Models", "plain line", 0, "<" + std::to_string(ERROR_LINE_NOT_FOUND) + ">"},
        {"Empty", nullptr, 0, "<" + std::to_string(ERROR_LINE_NOT_FOUND) + ">"},
        {"Missing", nullptr, 0, "<" + std::to_string(ERROR_SECTION_NOT_FOUND) + ">"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Field(inf, row.section, row.key, row.index), row.expected)
            << row.section << " " << row.index;

    INFCONTEXT context{};
    ASSERT_TRUE(SetupFindFirstLineA(inf, "Version", "Class", &context));
    // "Ports" needs 6 bytes with its zero, so 3 are too few; the call must still report the full
    // size.
    char small[3];
    DWORD needed = 0;
    EXPECT_FALSE(SetupGetStringFieldA(&context, 1, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 6u);
    SetupCloseInfFile(inf);
}

TEST_F(SetupApi, OpenRefusesAFileWithoutSignatureAndAMissingFile) {
    // The file exists and has a [Version] section; the absent Signature alone has to give the
    // style error, distinct from the missing file below.
    EXPECT_EQ(SetupOpenInfFileA(Inf("n.inf", "[Version]\nClass=Ports\n").c_str(), nullptr,
                                INF_STYLE_WIN4, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRONG_INF_STYLE);
    EXPECT_EQ(SetupOpenInfFileA((dir_ / "none.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SetupApi, InfClassAndClassGuidsByName) {
    NEEDS_ROOT();
    GUID guid{};
    char name[64];
    ASSERT_TRUE(SetupDiGetINFClassA(Package("p.inf", "id", "1.0.0.0").c_str(), &guid, name,
                                    sizeof name, nullptr));
    EXPECT_STREQ(name, "SmartCardReader");
    // The first group and the last byte of the GUID text, which show that it was parsed from end
    // to end.
    EXPECT_EQ(guid.Data1, 0x50DD5230u);
    EXPECT_EQ(guid.Data4[7], 0x30);

    // An INF without ClassGUID still succeeds. guid holds the previous result here, so the zero
    // below shows that the call overwrote it.
    const std::string noGuid = Inf("q.inf", "[Version]\nSignature=$Windows NT$\nClass=Ports\n");
    ASSERT_TRUE(SetupDiGetINFClassA(noGuid.c_str(), &guid, name, sizeof name, nullptr));
    EXPECT_EQ(guid.Data1, 0u);
    // The lookup by name needs the class in the store first. It is then asked for as "ports" to
    // show that case does not matter.
    st::RegisterClass("{4D36E978-E325-11CE-BFC1-08002BE10318}", "Ports");
    DWORD count = 0;
    ASSERT_TRUE(SetupDiClassGuidsFromNameA("ports", &guid, 1, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(guid.Data1, 0x4D36E978u);
}

TEST_F(SetupApi, DeviceSetsPropertiesAndNodeStatus) {
    NEEDS_ROOT();
    // One present device with a driver, one of the same class that is not present, and one of
    // another class. A set of present devices must hold only the first, a set without the flag the
    // first two.
    st::AddDevice({"USB\\VID_1\\1", {"USB\\VID_1&PID_2", "USB\\VID_1"}, kGuid, true, "1.0.0.0"});
    st::AddDevice({"USB\\VID_1\\2", {"USB\\VID_1&PID_2"}, kGuid, false});
    st::AddDevice({"USB\\VID_9\\1", {"other"}, "{00000000-0000-0000-0000-000000000001}", true});
    GUID guid{};
    char name[64];
    SetupDiGetINFClassA(Package("p.inf", "id", "1.0.0.0").c_str(), &guid, name, sizeof name, nullptr);

    // DWORD{0} gives both list elements one type, which the deduction of the list needs.
    for (DWORD flags : {DIGCF_PRESENT, DWORD{0}}) {
        HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVINFO_DATA data{sizeof data};
        DWORD index = 0;
        std::vector<ULONG> statuses;
        // The loop ends when the enumeration fails, so the error after it must be checked to tell
        // the end of the set from a real failure.
        for (; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
            ULONG status = 0, problem = 0;
            statuses.push_back(CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0));
        }
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        // A device that is not present is still listed without DIGCF_PRESENT, but its node status
        // is CR_NO_SUCH_DEVINST.
        const std::vector<ULONG> expected =
            flags ? std::vector<ULONG>{CR_SUCCESS} : std::vector<ULONG>{CR_SUCCESS, CR_NO_SUCH_DEVINST};
        EXPECT_EQ(statuses, expected);
        SetupDiDestroyDeviceInfoList(set);
    }

    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data{sizeof data};
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // Too small on purpose: the failed call reports the size, which the second call then uses.
    BYTE small[8];
    DWORD needed = 0, type = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, small,
                                                   sizeof small, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> ids(needed);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, ids.data(),
                                                  needed, &needed));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The length is given because the text holds zeros: 15 + 1 for the first id, 9 + 1 for the
    // second and 1 to end the list make 27.
    EXPECT_EQ(std::string(ids.begin(), ids.end()), std::string("USB\\VID_1&PID_2\0USB\\VID_1\0\0", 27));
    char driver[64];
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_DRIVER, &type,
                                                  reinterpret_cast<BYTE*>(driver), sizeof driver, nullptr));
    // rfind from position 0 is a prefix test: the driver value starts with the class GUID,
    // followed by the driver's number.
    EXPECT_EQ(std::string(driver).rfind(kGuid, 0), 0u);
    DWORD flags = 0x21;
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_CONFIGFLAGS,
                                                  reinterpret_cast<BYTE*>(&flags), sizeof flags));
    // Read from the registry and not through the set. AddDevice stored 0, so 0x21 can only come
    // from the call above.
    EXPECT_EQ(st::ConfigFlags("USB\\VID_1\\1"), 0x21u);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, RootDeviceIsRegisteredAndRemoved) {
    NEEDS_ROOT();
    GUID guid{};
    char name[64];
    SetupDiGetINFClassA(Package("p.inf", "id", "1.0.0.0").c_str(), &guid, name, sizeof name, nullptr);
    HDEVINFO set = SetupDiCreateDeviceInfoList(&guid, nullptr);
    SP_DEVINFO_DATA data{sizeof data};
    // With DICD_GENERATE_ID the name is only the stem: "SmartCardReader" becomes
    // ROOT\SMARTCARDREADER\0000.
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, name, &guid, nullptr, nullptr, DICD_GENERATE_ID, &data));
    // The written zero and the literal's own zero end the string and the list, so sizeof gives 8 +
    // 2 = 10 bytes of valid REG_MULTI_SZ data.
    const BYTE id[] = "yvellbus\0";
    ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, id, sizeof id));
    // Creating the device and setting its property touch only the set; DIF_REGISTERDEVICE is what
    // puts it in the tree.
    EXPECT_FALSE(st::DeviceExists("ROOT\\SMARTCARDREADER\\0000"));
    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data));
    EXPECT_TRUE(st::DeviceExists("ROOT\\SMARTCARDREADER\\0000"));
    EXPECT_EQ(st::HardwareIds("ROOT\\SMARTCARDREADER\\0000"), std::vector<std::string>{"yvellbus"});
    ULONG status = 0, problem = 0;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0), CR_SUCCESS);

    // Created while the first is registered, so the generated id has to move on and give another
    // DevInst.
    SP_DEVINFO_DATA second{sizeof second};
    ASSERT_TRUE(SetupDiCreateDeviceInfoA(set, name, &guid, nullptr, nullptr, DICD_GENERATE_ID, &second));
    EXPECT_NE(second.DevInst, data.DevInst);

    ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
    EXPECT_FALSE(st::DeviceExists("ROOT\\SMARTCARDREADER\\0000"));
    // The set is still open, yet the removed device's DevInst must no longer resolve.
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0), CR_NO_SUCH_DEVINST);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, CopyOemInfNamesPackagesAndRefusesADuplicateWhenAsked) {
    const std::string a = Package("a.inf", "a", "1.0.0.0");
    const std::string b = Package("b.inf", "b", "1.0.0.0");
    char dest[512];
    ASSERT_TRUE(SetupCopyOEMInfA(a.c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, dest, sizeof dest,
                                 nullptr, nullptr));
    EXPECT_EQ(fs::path(dest).filename(), "oem0.inf");
    ASSERT_TRUE(SetupCopyOEMInfA(b.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
    // Copying the same package again succeeds without SP_COPY_NOOVERWRITE but adds no file: the
    // list below still has two names. With the flag the same copy fails, although the stored name
    // oem0.inf differs from a.inf.
    EXPECT_TRUE(SetupCopyOEMInfA(a.c_str(), nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(SetupCopyOEMInfA(a.c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE, nullptr, 0,
                                  nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(st::OemInfs(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
    EXPECT_TRUE(fs::exists(dir_ / "windows" / "inf" / "oem1.inf"));
}

TEST_F(SetupApi, UpdateDriverForMatchingPresentDevices) {
    NEEDS_ROOT();
    // The first device matches in another letter case, the second by its second id and without a
    // driver so far, and the third matches but is not present.
    st::AddDevice({"USB\\R\\1", {"usb\\yvell_rdr"}, kGuid, true, "1.0.0.0"});
    st::AddDevice({"USB\\R\\2", {"other", "USB\\YVELL_RDR"}, kGuid, true});
    st::AddDevice({"USB\\R\\3", {"USB\\YVELL_RDR"}, kGuid, false, "1.0.0.0"});
    const std::string v2 = Package("v2.inf", "USB\\YVELL_RDR", "2.0.0.0");
    // Neither TRUE nor FALSE, so the FALSE expected below must have been written by a call.
    BOOL reboot = 7;

    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\NONE", v2.c_str(), 0, &reboot));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);

    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\YVELL_RDR", v2.c_str(), 0, &reboot));
    EXPECT_EQ(reboot, FALSE);
    EXPECT_EQ(st::DriverVersion("USB\\R\\1"), "2.0.0.0");
    EXPECT_EQ(st::DriverVersion("USB\\R\\2"), "2.0.0.0");
    // The absent device keeps its version, and two updated devices share one copied package.
    EXPECT_EQ(st::DriverVersion("USB\\R\\3"), "1.0.0.0");
    EXPECT_EQ(st::OemInfs(), std::vector<std::string>{"oem0.inf"});

    const std::string v1 = Package("v1.inf", "USB\\YVELL_RDR", "1.5.0.0");
    SetLastError(5);
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\YVELL_RDR", v1.c_str(), 0, &reboot));
    EXPECT_EQ(GetLastError(), 0u);
    // INSTALLFLAG_FORCE lets the older version replace 2.0.0.0.
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "usb\\yvell_rdr", v1.c_str(),
                                                   INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(st::DriverVersion("USB\\R\\1"), "1.5.0.0");

    // The sixth value marks the device as in use, which turns the reboot result to TRUE while the
    // update itself succeeds.
    st::AddDevice({"USB\\R\\4", {"USB\\YVELL_RDR"}, kGuid, true, std::nullopt, true});
    ASSERT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\YVELL_RDR", v2.c_str(), 0, &reboot));
    EXPECT_EQ(reboot, TRUE);

    // The seventh value is the error this device's update reports; it makes the whole call fail
    // and comes back as the last error.
    st::AddDevice({"USB\\R\\5", {"USB\\YVELL_RDR"}, kGuid, true, std::nullopt, false, 0x5});
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\YVELL_RDR", v2.c_str(),
                                                    INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(GetLastError(), 5u);
}

} // namespace
