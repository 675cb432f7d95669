// An editor with a recording message box and fake card objects, in the test's own root.
#pragma once

#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "ax/CommonDialog.h"
#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "testing/root.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace profiletest {

// One MessageLog signal. The signal passes references, so the texts are copied here to outlast it.
struct Logged {
    QString title, message, action;
    bool error;
};

// An INI text as "Section/Key=value" entries, in file order.
inline std::vector<std::string> Entries(const std::string& text)
{
    // Under "[Pins]" the line "MaxPIN=14" becomes "Pins/MaxPIN=14". Lines starting with ';' and
    // lines without '=' are dropped, empty values such as "CardLabel=" stay, and duplicates are
    // kept, so a doubled key shows in a comparison.
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        // The test for an empty line has to come first, since front() needs at least one
        // character.
        if (!line.empty() && line.front() == '[')
            section = line.substr(1, line.find(']') - 1);
        else if (line.find('=') != std::string::npos && line.front() != ';')
            entries.push_back(section + "/" + line);
    }
    return entries;
}

// Gives each test a new editor, with fakes put in place before it is built and hooks that write to
// log and trapped. A derived fixture calls this SetUp before its own steps and this TearDown after
// them.
class ProfileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set ahead of the editor's construction, so that card objects made there are already
        // fakes.
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::ZeroRecordValues();
        // In force only while the editor is built. The cast to MsgBoxDouble below relies on
        // ksmMsgBox having been made by this factory.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<vrlZeph::Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        box = static_cast<MsgBoxDouble*>(zeph->ksmMsgBox);
        QObject::connect(zeph.get(), &vrlZeph::Zeph::MessageLog,
                         [this](QString& t, QString& m, QString& a, bool& e) { log.push_back({t, m, a, e}); });
        root = QString::fromStdString(videvov::testing::CurrentRoot().string());
        // The hook captures this, so TearDown must remove it before the fixture is gone.
        errortrap::SetDialogHook([this](const errortrap::Report& report) { trapped.push_back(report.number); });
    }
    void TearDown() override
    {
        // SetUp installs no file dialog hook, but a test may, and it would otherwise carry over
        // into the next one.
        ax::SetFileDialogHook({});
        errortrap::SetDialogHook({});
    }

    QString Path(const QString& name) const { return root + "/" + name; }
    static std::string Text(const QString& path)
    {
        // Binary mode keeps line endings as they are on disk. A file that can't be opened gives an
        // empty string, not an error.
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void Put(const QString& path, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return. An existing file is replaced, but the folder must already exist.
        std::ofstream(path.toStdString(), std::ios::binary) << text;
    }
    // What a strict configparser reads: "Section/Key=value" entries, or "error" lines.
    static std::vector<std::string> Python(const QString& path)
    {
        // The script stands in single quotes for the shell, so it uses only double quotes itself.
        // Strict mode turns a repeated section or key into an error, optionxform = str keeps the
        // case of keys, and without interpolation a '%' is plain text. A parse error is printed
        // and exits with 0, so it comes back as a line.
        const std::string command = "/usr/bin/python3 -c 'import configparser, sys\n"
                                    "c = configparser.ConfigParser(interpolation=None, strict=True)\n"
                                    "c.optionxform = str\n"
                                    "try:\n"
                                    "    c.read(sys.argv[1])\n"
                                    "except configparser.Error as e:\n"
                                    "    print(\"error \" + type(e).__name__); sys.exit(0)\n"
                                    "for s in c.sections():\n"
                                    "    for k, v in c.items(s):\n"
                                    "        print(s + \"/\" + k + \"=\" + v)' '" +
                                    path.toStdString() + "'";
        FILE* python = popen(command.c_str(), "r");
        std::vector<std::string> out;
        char buffer[1024];
        while (python && fgets(buffer, sizeof buffer, python)) {
            std::string line = buffer;
            // fgets leaves the newline on; without it the lines have the same form as those from
            // Entries.
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            out.push_back(line);
        }
        // A failed popen counts as -1 and fails the test too. EXPECT is needed here, as ASSERT
        // can't be used in a function that returns a value.
        EXPECT_EQ(python ? pclose(python) : -1, 0);
        return out;
    }
    std::vector<QString> Messages() const
    {
        std::vector<QString> messages;
        for (const Logged& entry : log)
            messages.push_back(entry.message);
        return messages;
    }

    // Initialised with the fixture, before SetUp, because Qt needs its application object before
    // the first widget.
    QApplication& application = qttesting::Application();
    std::unique_ptr<vrlZeph::Zeph> zeph;
    // Belongs to the editor and is valid only as long as zeph is.
    MsgBoxDouble* box = nullptr;
    std::vector<Logged> log;
    std::vector<long> trapped; // the error numbers that reached the error trap
    QString root;
};

// The files a new profile of each kind gives.
inline const std::string kNewJava = R"([Personalization]
NumIDs=1
NumIDs2048=0
PubSpace=1
PriSpace=1
CAPI=1
PKCS11=1
ProtectedMode=0
KeyGen=0
SetCardLabel=0
CardLabel=
Comment=
[Pins]
MaxPIN=14
MinPIN=1
MaxRepeat=0
MaxRepeatChar=1
AllCharAllow=0
AlphanumericAllow=1
AlphanumericRequire=0
AlphabeticAllow=1
AlphabeticRequire=0
LowercaseAllow=1
LowercaseRequire=0
UppercaseAllow=1
UppercaseRequire=0
NumberAllow=1
NumberRequire=0
NonAlphaAllow=1
NonAlphaRequire=0
NonPrintAllow=0
NonPrintRequire=0
NonAsciiAllow=0
NonAsciiRequire=0
PINAttempts=8
AllowPINChange=1
HistoryPIN=0
AllowUnblock=1
RestrictUnblock=0
RestrictUnblockTimes=1
AllowOffline=1
RestrictOffline=1
RestrictOfflineTimes=15
MaxPINUnblock=14
MinPINUnblock=1
MaxRepeatUnblock=0
MaxRepeatCharUnblock=1
AllCharAllowUnblock=0
AlphanumericAllowUnblock=1
AlphanumericRequireUnblock=0
AlphabeticAllowUnblock=1
AlphabeticRequireUnblock=0
LowercaseAllowUnblock=1
LowercaseRequireUnblock=0
UppercaseAllowUnblock=1
UppercaseRequireUnblock=0
NumberAllowUnblock=1
NumberRequireUnblock=0
NonAlphaAllowUnblock=1
NonAlphaRequireUnblock=0
NonPrintAllowUnblock=0
NonPrintRequireUnblock=0
NonAsciiAllowUnblock=0
NonAsciiRequireUnblock=0
UnblockAttempts=8
AllowPINChangeUnblock=1
HistoryPINUnblock=0
UserPIN=48261537
UnblockPIN=73950284
InitPIN=0
[GINA]
UseGINA=0
NumIDs=1
EncryptCard=0
)";

// Unlike the Java profile it has CardOptimization and the two TransPort keys, and its [Pins]
// section holds no length or character rules.
inline const std::string kNewFile = R"([Personalization]
NumIDs=1
NumIDs2048=0
PubSpace=1
PriSpace=1
CAPI=1
PKCS11=1
ProtectedMode=0
KeyGen=0
CardOptimization=1
SetCardLabel=0
CardLabel=
SetTransPort=0
TransPort=
Comment=
[Pins]
PINAttempts=8
UnblockAttempts=8
UserPIN=48261537
UnblockPIN=73950284
InitPIN=0
[GINA]
UseGINA=0
NumIDs=1
EncryptCard=0
)";

} // namespace profiletest
