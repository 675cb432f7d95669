/*
 * Checks the reading, writing and deleting of settings in an INI file, with Python's configparser
 * as a second reader. Each test works on a path in the current test root, and the file comes into
 * being with the first successful SaveSetting. Comparing both readers separates what is stored
 * from what the class returns, which differs for long values.
 */
#include "vrlZeph/inifile.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using vrlZeph::clsIniFile;

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ini.File = QString::fromStdString((videvov::testing::CurrentRoot() / "Card.cpf").string()); }

    // What python's configparser reads from the file: "section/key=value" lines.
    std::string Python() const
    {
        // Interpolation is off so that a percent sign is plain text, and optionxform is replaced
        // because configparser would otherwise lower-case the keys and hide their stored spelling.
        std::string command = "/usr/bin/python3 -c 'import configparser, sys\n"
                              "c = configparser.ConfigParser(interpolation=None)\n"
                              "c.optionxform = str\n"
                              "c.read(sys.argv[1])\n"
                              "for s in c.sections():\n"
                              "    for k, v in c.items(s):\n"
                              "        print(s + \"/\" + k + \"=\" + v)' '" +
                              ini.File.toStdString() + "'";
        FILE* python = popen(command.c_str(), "r");
        std::string out;
        char buffer[512];
        while (python && fgets(buffer, sizeof buffer, python))
            out += buffer;
        // A failed popen is turned into -1 and so fails here. EXPECT is used because the ASSERT
        // macros return without a value, which a function returning a string can't do.
        EXPECT_EQ(python ? pclose(python) : -1, 0);
        return out;
    }

    clsIniFile ini;
};

TEST_F(IniFileTest, MissingAndEmptyReadEmpty)
{
    EXPECT_EQ(ini.GetSetting("Personalization", "NumIDs"), "");
    // Filled beforehand to show that GetSection replaces the list. Even with no keys the list
    // keeps one empty string at index 0.
    QStringList keys{"x", "y"};
    EXPECT_EQ(ini.GetSection("Personalization", keys), 0);
    EXPECT_EQ(keys, QStringList{""});
    ini.DeleteSection("Personalization"); // nothing to delete, nothing reported
    // Neither reading nor deleting may create the file.
    EXPECT_FALSE(std::filesystem::exists(ini.File.toStdString()));

    // SaveSetting returns nonzero on success. An empty value reads back just like a missing one.
    EXPECT_NE(ini.SaveSetting("Pins", "Comment", ""), 0);
    EXPECT_EQ(ini.GetSetting("Pins", "Comment"), "");
}

TEST_F(IniFileTest, WritesReadAndConfigparserAgree)
{
    EXPECT_NE(ini.SaveSetting("Personalization", "NumIDs", "1"), 0);
    EXPECT_NE(ini.SaveSetting("Personalization", "CAPI", "1"), 0);
    EXPECT_NE(ini.SaveSetting("Pins", "PINAttempts", "8"), 0);
    EXPECT_NE(ini.SaveSetting("GINA", "Users", QString::fromUtf8("J\xC3\xB6rg")), 0);
    // Section and key are matched without regard to case. The entry keeps its place and the
    // section its spelling, but the key takes the new one: "numids=2" stands where "NumIDs=1" was.
    EXPECT_NE(ini.SaveSetting("personalization", "numids", "2"), 0); // replaced in place
    EXPECT_EQ(ini.GetSetting("PERSONALIZATION", "NumIds"), "2");
    EXPECT_EQ(Python(), "Personalization/numids=2\nPersonalization/CAPI=1\nPins/PINAttempts=8\nGINA/Users=J\xC3\xB6rg\n");

    ini.DeleteSection("Pins");
    EXPECT_EQ(ini.GetSetting("Pins", "PINAttempts"), "");
    EXPECT_EQ(ini.GetSetting("GINA", "Users"), QString::fromUtf8("J\xC3\xB6rg"));
    EXPECT_EQ(Python(), "Personalization/numids=2\nPersonalization/CAPI=1\nGINA/Users=J\xC3\xB6rg\n");
}

TEST_F(IniFileTest, LongValuesAreCut)
{
    QString value(300, 'k');
    EXPECT_NE(ini.SaveSetting("Diversified", "Setting", value), 0);
    // The cut happens on reading: the file holds all 300 characters, and GetSetting returns the
    // first 254.
    EXPECT_EQ(ini.GetSetting("Diversified", "Setting"), value.left(254));
    EXPECT_EQ(Python(), "Diversified/Setting=" + std::string(300, 'k') + "\n");
}

TEST_F(IniFileTest, GetSection)
{
    for (const char* key : {"A1", "B22", "C333"})
        ini.SaveSetting("Keys", key, "v");
    QStringList keys;
    EXPECT_EQ(ini.GetSection("Keys", keys), 3);
    // Names start at index 1 and the count leaves out the empty entry at 0, so a count of 3 goes
    // with a list of 4.
    EXPECT_EQ(keys, (QStringList{"", "A1", "B22", "C333"}));

    // One-character names are listed too.
    ini.SaveSetting("Short", "X", "1");
    ini.SaveSetting("Short", "Long", "2");
    EXPECT_EQ(ini.GetSection("Short", keys), 2);
    EXPECT_EQ(keys, (QStringList{"", "X", "Long"}));
}

TEST_F(IniFileTest, AFailedWriteReturnsZero)
{
    // The folder "no" doesn't exist and SaveSetting doesn't create it, so the write fails and is
    // reported by the return value alone.
    ini.File = QString::fromStdString((videvov::testing::CurrentRoot() / "no" / "Card.cpf").string());
    EXPECT_EQ(ini.SaveSetting("S", "K", "V"), 0);
}

} // namespace
