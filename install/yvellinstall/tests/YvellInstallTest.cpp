/*
 * Runs the y-vell installer library against a simulated Windows machine and compares its result,
 * reboot flag, log and the devices and packages left behind. A fixture lays out a folder with
 * three INF packages and a link to the library, and a forked child loads the library and calls it.
 * The parent then decodes the child's exit status, parses the log in the folder and queries the
 * simulated machine. Scenarios come from one table, whose setup must run before the child starts
 * and whose check runs after it has ended; two further tests cover an unprivileged process and a
 * very long folder path.
 */
#include "yvellinstall/yvellinstall.h"

#include "testing/root.h"
#include "win/setupapi_testing.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace st = setupapi::testing;

namespace {

const std::string kReaderClass = "{50DD5230-BA8A-11D1-BF5D-0000F805F530}";
const std::string kBusClass = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";
const std::string kTokenClass = "{990A2BD7-E738-46C7-B26F-1CF8FB9F1391}";
const std::string kReaderId = "USB\\VID_0B97&PID_7762";
const std::string kTokenId = "YVELL\\TOKEN";
// An instance path is the hardware ID plus a suffix, here USB\VID_0B97&PID_7762\1. Globals in one
// file are initialised in order of definition, so the ID strings must stay above the paths built
// from them.
const std::string kReader = kReaderId + "\\1";
const std::string kToken = kTokenId + "\\1";
// The path at which the installer is expected to create the bus device on a machine that has none.
const std::string kRootBus = "ROOT\\SYSTEM\\0000";

// Builds the text of an INF file; the version ends up in its DriverVer line. Without the
// manufacturer part the [Manufacturer] and [Models] sections are absent, and the hardware ID with
// them.
std::string Package(const std::string& className, const std::string& guid, const std::string& id,
                    const std::string& version, bool withManufacturer = true) {
    std::string text = "; y-vell driver package\n[Version]\nSignature=\"$Windows NT$\"\nClass=" +
                       className + "\nClassGUID=" + guid + "\nProvider=%Mfg%\nDriverVer=12/01/2006," +
                       version + "\n";
    if (withManufacturer)
        text += "[Manufacturer]\n%Mfg%=Models\n\n[Models]\n%Desc%=Install," + id +
                ",COMPATIBLE\\ID\n";
    return text + "[Install]\nCopyFiles=Files\n\n[Strings]\nMfg=\"Vorlent\"\nDesc=\"y-vell\"\n";
}

// The defaults match no expected outcome, so a child killed by a signal, for which Run returns
// {-1, -1}, fails the comparison.
struct Outcome {
    int result = -1;
    int reboot = -1;
};

class YvellInstall : public ::testing::Test {
protected:
    void SetUp() override { SetUpIn(fs::path(videvov::testing::CurrentRoot()) / "pkg"); }

    // May be called again with another folder, as the long-path test does after SetUp has filled
    // pkg; dir_ then points to the new one. The same folder cannot be used twice, because
    // create_symlink throws when the link exists.
    void SetUpIn(const fs::path& folder) {
        dir_ = folder;
        fs::create_directories(dir_);
        // The library is loaded through this link, and its log is expected beside the link, not
        // beside the real library.
        fs::create_symlink(YVELL_LIBRARY, dir_ / "libyvellinstall.so");
        Write("yvellrdr.inf", Package("SmartCardReader", kReaderClass, kReaderId, "1.2.3.4"));
        Write("yvellbus.inf", Package("System", kBusClass, "yvellbus", "1.0.0.0"));
        Write("yvell.inf", Package("SmartCard", kTokenClass, kTokenId, "2.0.0.0"));
    }

public:
    // Public so that the table's lambdas, which are not members, can replace a package. Opening
    // truncates an existing file, and the temporary stream closes at the end of the statement, so
    // the text is on disk before Run forks.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

protected:
    // Loads the library from the case's folder in a child and calls it `calls` times.
    Outcome Run(int calls = 1, bool unprivileged = false) {
        // The parent opens the folders while it still has the rights to: the unprivileged child
        // must be able to pass through the root and create the log in the case's folder.
        if (unprivileged) {
            ::chmod(videvov::testing::CurrentRoot().c_str(), 0755);
            ::chmod(dir_.c_str(), 0777);
        }
        // A process of its own for each Run means that state the library keeps between calls
        // starts afresh, while several calls within one Run share it.
        pid_t child = ::fork();
        if (child == 0) {
            // Only the child gives up its effective uid; the parent keeps its own for the checks.
            // A failure leaves with 99, which decodes to {9, 9}.
            if (unprivileged && ::geteuid() == 0 && ::seteuid(65534) != 0)
                ::_exit(99);
            void* library = ::dlopen((dir_ / "libyvellinstall.so").c_str(), RTLD_NOW);
            auto* install = library != nullptr
                                ? reinterpret_cast<decltype(&yvellInstall)>(::dlsym(library, "yvellInstall"))
                                : nullptr;
            // 98 decodes to {9, 8}, which sets a library or symbol that could not be loaded apart
            // from the results 0, 3 and 4 expected of the installer.
            if (install == nullptr)
                ::_exit(98);
            // No scenario expects the installer to store 7, so a 7 that comes back shows that the
            // flag was left untouched.
            std::int32_t reboot = 7, result = 0;
            // The last call's result and the flag as it then stands share one exit status. _exit
            // leaves without running the exit handlers or flushing the stream buffers that fork
            // copied from the test process.
            for (int i = 0; i < calls; ++i)
                result = install(&reboot);
            ::_exit(result * 10 + reboot);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status))
            return {};
        // Status 37 gives result 3 and flag 7. This holds only while the flag is a single digit
        // and the whole number stays below 256, as the parent sees just eight bits.
        return {WEXITSTATUS(status) / 10, WEXITSTATUS(status) % 10};
    }

    // The log lines after the banner, without the date and thread; empty lines dropped.
    std::vector<std::string> Log() const {
        std::ifstream in(dir_ / "yvellinstall.log");
        // Group 1 is the text after the thread number with its level word, such as "INFO, ...".
        // Lines without this prefix do not match, which is also how the empty ones drop out.
        static const std::regex line(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d  Thread:\d+, (.*)$)");
        std::vector<std::string> out;
        // Once set, this stays set, so the lines of a second call in the same log are collected as
        // well.
        bool banner = false;
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (text == "----Beginning of the session Default(module Default)----")
                banner = true;
            else if (banner && std::regex_match(text, m, line))
                out.push_back(m[1]);
        }
        return out;
    }

    fs::path dir_;
};

// A macro, not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself. The closing semicolon comes from the caller.
#define NEEDS_ROOT()                                                                               \
    if (::geteuid() != 0)                                                                          \
    GTEST_SKIP() << "the machine's device tree needs uid 0"

const std::string kAdmin = "INFO, The y-vell installer process has administration privileges.";
const std::string kFirst = "INFO, No previous installation detected - First y-vell driver installation";
const std::string kUpdate = "INFO, Previous installation detected - Update the current drivers";

// Frames the lines of a step that succeeded; empty inner lines mean that the step had no device to
// report. A step that fails has no closing line, so failing scenarios spell out their lines
// themselves.
std::vector<std::string> Steps(const std::string& what, const std::vector<std::string>& inner) {
    std::vector<std::string> out{"INFO, y-vell " + what + " ..."};
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back("INFO, y-vell " + what + " ... successfull !");
    return out;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One row of the table. The functions run only inside a test, because they work on the simulated
// machine and folder of the current case.
struct Scenario {
    const char* name;
    std::function<void(YvellInstall&)> setup;
    int calls;
    Outcome expected;
    // Built from the case's folder.
    std::function<std::vector<std::string>(const std::string&)> log;
    std::function<void()> check;
};

const std::string kAttached = "INFO, Attached device found ... This device will be updated.";

// The two lines that open the log of each call with administration rights. A log holding nothing
// else means that the call found no work to do.
std::vector<std::string> Head(const std::string& dir) {
    return {kAdmin, "INFO, Installation source directory : " + dir};
}

// With inUse set, an update succeeds but asks for a restart. A nonzero error is the code with
// which an update of this device fails.
st::Device Reader(const std::string& version, bool inUse = false, unsigned long error = 0) {
    return {kReader, {kReaderId, "USB\\CLASS_0B"}, kReaderClass, true, version, inUse, error};
}

const Scenario kScenarios[] = {
    {"FreshMachine", [](YvellInstall&) {}, 1, {0, 0},
     [](const std::string& dir) {
         // Without a reader device the run counts as a first installation. The log names only the
         // reader and bus steps, yet the check finds three packages stored.
         return Concat({Head(dir),
                        {kFirst, "INFO, y-vell reader driver pre-installation ...",
                         "INFO, y-vell reader driver pre-installation ... successfull !",
                         "INFO, y-vell bus driver installation ...",
                         "INFO, y-vell bus driver installation ... successfull !"}});
     },
     [] {
         // No bus device was there before, so the installer must have created this one itself and
         // given it the ID and driver from yvellbus.inf.
         EXPECT_EQ(st::HardwareIds(kRootBus), std::vector<std::string>{"yvellbus"});
         EXPECT_EQ(st::DriverVersion(kRootBus), "1.0.0.0");
         EXPECT_EQ(st::DevicesOfClass(kBusClass), std::vector<std::string>{kRootBus});
         EXPECT_EQ(st::OemInfs(), (std::vector<std::string>{"oem0.inf", "oem1.inf", "oem2.inf"}));
     }},
    {"ReaderUpToDate",
     [](YvellInstall&) {
         st::AddDevice(Reader("1.2.3.4"));
         st::AddDevice({kToken, {kTokenId}, kTokenClass, true, "1.0.0.0"});
     },
     1, {0, 0}, [](const std::string& dir) { return Head(dir); },
     [] {
         EXPECT_EQ(st::DriverVersion(kReader), "1.2.3.4");
         EXPECT_EQ(st::DriverVersion(kToken), "1.0.0.0");
         EXPECT_TRUE(st::OemInfs().empty());
     }},
    {"OtherVersionRunsEveryUpdate",
     [](YvellInstall&) {
         st::AddDevice(Reader("1.0.0.0"));
         st::AddDevice({kRootBus, {"yvellbus"}, kBusClass, true, "0.9.0.0"});
     },
     1, {0, 0},
     [](const std::string& dir) {
         // No token device exists, so the device step has no inner lines. The bus ID is logged in
         // capitals although the INF file and the device have it in small letters.
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Driver updated successfully for the device '" +
                                              kReaderId + "'."}),
                        Steps("bus driver update",
                              {kAttached, "INFO, Driver updated successfully for the device 'YVELLBUS'."})});
     },
     [] {
         EXPECT_EQ(st::DriverVersion(kReader), "1.2.3.4");
         EXPECT_EQ(st::DriverVersion(kRootBus), "1.0.0.0");
         // The reader and bus packages, then the token's pre-installation.
         EXPECT_EQ(st::OemInfs().size(), 3u);
     }},
    {"UnparsableInstalledVersionCountsAsOther",
     [](YvellInstall&) { st::AddDevice(Reader("1.2.3")); }, 1, {0, 0},
     [](const std::string& dir) {
         // 1.2.3 has three parts where a version needs four, so it cannot be compared and the
         // update runs as for a different version.
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Driver updated successfully for the device '" +
                                              kReaderId + "'."}),
                        Steps("bus driver update", {})});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.2.3.4"); }},
    {"UnparsablePackageVersionCountsAsOther",
     [](YvellInstall& t) {
         // This setup runs after SetUp and so overwrites the default reader package. Now the
         // package's version is the one that does not parse; the update still runs and leaves the
         // reader at 1.2.3.
         st::AddDevice(Reader("1.0.0.0"));
         t.Write("yvellrdr.inf", Package("SmartCardReader", kReaderClass, kReaderId, "1.2.3"));
     },
     1, {0, 0},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Driver updated successfully for the device '" +
                                              kReaderId + "'."}),
                        Steps("bus driver update", {})});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.2.3"); }},
    {"NotBetterIsAWarningAndSuccess",
     [](YvellInstall&) { st::AddDevice(Reader("9.0.0.0")); }, 1, {0, 0},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "WARNING, Found attached device(s)'" + kReaderId +
                                              "', but the new driver was not better than the current driver."}),
                        Steps("bus driver update", {})});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "9.0.0.0"); }},
    {"NoSuchDevinstIsLoggedAndSuccess",
     [](YvellInstall&) {
         // The device's ID begins with the reference ID, which is enough for the walk to accept
         // it. The update itself finds no device with exactly that ID, so the driver stays and the
         // result is still 0.
         st::AddDevice({kReader, {kReaderId + "&REV_0100"}, kReaderClass, true, "1.0.0.0"});
     },
     1, {0, 0},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Unable to update the driver for the device '" + kReaderId +
                                              "', no device is currently attached to the system."}),
                        Steps("bus driver update", {})});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.0.0.0"); }},
    {"UnattachedDeviceIsMarkedAndPackagePreinstalled",
     [](YvellInstall&) {
         st::AddDevice(Reader("1.0.0.0"));
         st::AddDevice({kToken, {kTokenId}, kTokenClass, false, "1.0.0.0"});
     },
     1, {0, 0},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate},
                        Steps("device driver update",
                              {"INFO, Unattached device found ... Mark this device as reinstall.",
                               "INFO, Driver pre-installation for device '" + kTokenId +
                                   "' ... successfull !"}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Driver updated successfully for the device '" +
                                              kReaderId + "'."}),
                        Steps("bus driver update", {})});
     },
     [] {
         // 0x20 is CONFIGFLAG_REINSTALL in the Windows headers, the mark that the log line speaks
         // of.
         EXPECT_EQ(st::ConfigFlags(kToken), 0x20u);
         EXPECT_EQ(st::DriverVersion(kToken), "1.0.0.0");
         // The token's package once (marked, then found there again), the reader's.
         EXPECT_EQ(st::OemInfs(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
     }},
    {"FailedRegistrationIsRemovedAgain",
     [](YvellInstall&) {
         // This device carries the bus ID and answers an update with error 5, so the bus
         // installation fails. Its class differs from kBusClass, so the check can expect that
         // class to be empty once the installer's own bus device is removed.
         st::AddDevice({"ROOT\\OTHER\\0000", {"yvellbus"}, "{00000000-0000-0000-0000-0000000000AA}",
                        true, std::nullopt, false, 5});
     },
     1, {4, 0},
     [](const std::string& dir) {
         return Concat({Head(dir),
                        {kFirst, "INFO, y-vell reader driver pre-installation ...",
                         "INFO, y-vell reader driver pre-installation ... successfull !",
                         "INFO, y-vell bus driver installation ...",
                         "ERROR, UpdateDriverForPlugAndPlayDevices  Error 5 (Access is denied.)",
                         "ERROR, y-vell bus driver pre-installation ...  Error 5 (Access is denied.)"}});
     },
     [] {
         EXPECT_FALSE(st::DeviceExists(kRootBus));
         EXPECT_TRUE(st::DevicesOfClass(kBusClass).empty());
         // The reader's package was stored before the failure and stays.
         EXPECT_EQ(st::OemInfs(), std::vector<std::string>{"oem0.inf"});
     }},
    {"IdInTheMiddleIsADifferentId",
     [](YvellInstall&) {
         st::AddDevice({kReader, {"ACME\\" + kReaderId}, kReaderClass, true, "1.0.0.0"});
     },
     1, {0, 0},
     [](const std::string& dir) {
         // ACME\USB\VID_0B97&PID_7762 contains the reference ID but does not begin with it, so the
         // device is passed over. The logged line ends in a space, which the exact comparison
         // needs.
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {"INFO, Hardware IDs are different, Reference ID = " + kReaderId +
                               ", Found ID = ACME\\" + kReaderId + " "}),
                        Steps("bus driver update", {})});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.0.0.0"); }},
    {"RestartStaysReportedForTheProcess",
     [](YvellInstall&) { st::AddDevice(Reader("1.0.0.0", true)); }, 2, {0, 1},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        Steps("reader driver update",
                              {kAttached, "INFO, Driver updated successfully for the device '" +
                                              kReaderId + "'."}),
                        Steps("bus driver update", {}), Head(dir)});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.2.3.4"); }},
    {"OtherNodeStatusEndsTheWalk",
     [](YvellInstall&) {
         st::Device odd = Reader("1.0.0.0");
         odd.nodeStatus = 0x25;
         st::AddDevice(odd);
         st::AddDevice({kReaderId + "\\2", {kReaderId}, kReaderClass, true, "1.0.0.0"});
     },
     1, {4, 0},
     [](const std::string& dir) {
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        {"INFO, y-vell reader driver update ...",
                         "ERROR, CM_Get_DevNode_Status  Error 00000025",
                         "ERROR, LocalUpdateDriver Returned ...  Error 00000025",
                         "ERROR, y-vell reader driver update ...  Error 00000025"}});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReaderId + "\\2"), "1.0.0.0"); }},
    {"Win32ErrorWithItsText",
     [](YvellInstall&) { fs::remove(fs::path(videvov::testing::CurrentRoot()) / "pkg" / "yvellrdr.inf"); },
     1, {4, 0},
     [](const std::string& dir) {
         // The missing file is met twice: the first time the error is only logged, while in the
         // pre-installation it ends the run with 4 before a package is stored. Spacing counts in
         // the comparison: one space stands before "Error 2" in the first line, two in the last.
         return Concat({Head(dir),
                        {"ERROR, SetupOpenInfFile Error 2 (The system cannot find the file specified.)",
                         kFirst, "INFO, y-vell reader driver pre-installation ...",
                         "ERROR, y-vell reader driver pre-installation ...  Error 2 (The system cannot "
                         "find the file specified.)"}});
     },
     [] { EXPECT_TRUE(st::OemInfs().empty()); }},
    {"SetupErrorWithItsName",
     [](YvellInstall& t) {
         // Without a [Manufacturer] section no hardware ID can be read from the package. That is
         // logged but does not stop the run: all three packages are stored and the result is 0.
         t.Write("yvellrdr.inf", Package("SmartCardReader", kReaderClass, kReaderId, "1.2.3.4", false));
     },
     1, {0, 0},
     [](const std::string& dir) {
         return Concat({Head(dir),
                        {"ERROR, Unable to extract the device HardwareID from the INF file : " + dir +
                             "/yvellrdr.inf,  Error E0000101 (ERROR_SECTION_NOT_FOUND)",
                         kFirst, "INFO, y-vell reader driver pre-installation ...",
                         "INFO, y-vell reader driver pre-installation ... successfull !",
                         "INFO, y-vell bus driver installation ...",
                         "INFO, y-vell bus driver installation ... successfull !"}});
     },
     [] { EXPECT_EQ(st::OemInfs().size(), 3u); }},
    {"UnknownCodeInHexAlone",
     [](YvellInstall&) { st::AddDevice(Reader("1.0.0.0", false, 0xE0009999)); }, 1, {4, 0},
     [](const std::string& dir) {
         // A code with neither a setup name nor a system text is logged as bare hex, without
         // brackets. The update, its caller and the step each add a line for the same code.
         return Concat({Head(dir), {kUpdate}, Steps("device driver update", {}),
                        {"INFO, y-vell reader driver update ...", kAttached,
                         "ERROR, Unexpected error found while trying to update the driver for the device '" +
                             kReaderId + "',  Error E0009999",
                         "ERROR, LocalUpdateDriver Returned ...  Error E0009999",
                         "ERROR, y-vell reader driver update ...  Error E0009999"}});
     },
     [] { EXPECT_EQ(st::DriverVersion(kReader), "1.0.0.0"); }},
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class YvellScenario : public YvellInstall, public ::testing::WithParamInterface<Scenario> {};

TEST_P(YvellScenario, ResultRebootLogAndTree) {
    NEEDS_ROOT();
    const Scenario& s = GetParam();
    // Setup has to come before Run, as the child works on what it finds. Run waits for the child
    // to end, so the log and the device tree are final when they are compared.
    s.setup(*this);
    const Outcome outcome = Run(s.calls);
    EXPECT_EQ(outcome.result, s.expected.result);
    EXPECT_EQ(outcome.reboot, s.expected.reboot);
    EXPECT_EQ(Log(), s.log(dir_.string()));
    s.check();
}

// The row's name becomes the end of the test's name, so it must be unique, not empty and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Scenarios, YvellScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(YvellInstall, UnprivilegedProcessGetsOneLineAndNoFlag) {
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    const Outcome outcome = Run(1, true);
    EXPECT_EQ(outcome.result, 3);
    // Still the start value from Run: a call refused for lack of rights does not write the flag.
    EXPECT_EQ(outcome.reboot, 7);
    EXPECT_EQ(Log(), std::vector<std::string>{"ERROR, The y-vell installer process has no administration "
                                              "privileges. Installation stopped."});
    EXPECT_TRUE(st::OemInfs().empty());
}

TEST_F(YvellInstall, LongFolderCutsTheErrorLineAtItsBound) {
    NEEDS_ROOT();
    fs::path folder = fs::path(videvov::testing::CurrentRoot()) / "deep";
    // Each round adds a slash and 60 characters, since one path component may have no more than
    // 255 bytes on common file systems.
    while (folder.string().size() < 480)
        folder /= std::string(60, 'f');
    SetUpIn(folder);
    Write("yvellrdr.inf", Package("SmartCardReader", kReaderClass, kReaderId, "1.2.3.4", false));
    EXPECT_EQ(Run().result, 0);
    const auto log = Log();
    // Stops the test before log[2] would read past the end of a shorter log.
    ASSERT_GE(log.size(), 3u);
    const std::string full = "Unable to extract the device HardwareID from the INF file : " +
                             folder.string() + "/yvellrdr.inf,  Error E0000101 (ERROR_SECTION_NOT_FOUND)";
    // The two head lines come first, so the error is the third. Its text has 60 characters before
    // the folder, which has at least 480, so the cut at 510 falls inside the path and the error
    // code is lost. The level word does not count towards the 510.
    EXPECT_EQ(log[2], "ERROR, " + full.substr(0, 510));
    // Log() drops empty lines, so the file is read raw here to see both line ends.
    std::ifstream in(dir_ / "yvellinstall.log");
    std::ostringstream text;
    text << in.rdbuf();
    // The cut line keeps its own line end, after which the log's line end follows.
    EXPECT_NE(text.str().find(full.substr(0, 510) + "\n\n"), std::string::npos);
}

} // namespace
