/*
 * Checks the texts that the diaginfo functions build. The first test puts separator characters
 * into field values, which must come out as blanks so that a caller can still split the joined
 * text. The second writes a service record below the root directory and reads it back through
 * CamState.
 */
#include "Texts.h"

#include <gtest/gtest.h>

namespace {

using namespace diaginfo;

TEST(DiagInfoTextsTest, SeparatorsNeverReachAField)
{
    EXPECT_EQ(Field("a|b,c;d:e"), "a b c d e");
    // A file with a path is shown by that path, one without by its name and a notice. The bar that
    // ends the name becomes the first of the two blanks.
    EXPECT_EQ(FileList({{"x", "/opt/a,b/lib:x.so"}, {"lib;y|", {}}}), "/opt/a b/lib x.so,lib y  cannot find file");
    EXPECT_EQ(ReaderNames({"Reader, one", "Two:"}), "Reader  one ,Two  ");
    EXPECT_EQ(ReaderNames({}), "");

    ReaderInfo info;
    for (std::size_t i = 0; i < info.device.size(); ++i)
        info.device[i] = {"d" + std::to_string(i), "v;" + std::to_string(i)};
    for (std::size_t i = 0; i < info.driver.size(); ++i)
        info.driver[i] = {"r:" + std::to_string(i), ""};
    const std::string text = ReaderInfoText({info, info});
    // Bars stand between fields, so 43 bars make 44 fields, 22 for each of the two readers.
    std::size_t fields = 1;
    for (char c : text)
        fields += c == '|';
    EXPECT_EQ(fields, 44u);
    EXPECT_EQ(text.substr(0, 12), "d0|v 0|d1|v ");
    EXPECT_EQ(text.find_first_of(",;:"), std::string::npos);

    // A product without a version takes three fields, the last one empty; a found product takes
    // two.
    EXPECT_EQ(SummaryText({{"Operating System", "Debian: 12"}}, {{"Videvov Client", std::nullopt}, {"pcsc-lite", "1:1.9"}}),
              "Operating System;Debian  12;Videvov Client;Product Not Found;;pcsc-lite;1 1.9");
    EXPECT_EQ(ReaderStateText({"a", "b", "c", "d", "e", "", "g|h"}, {{"R:1", "present"}}), "a|b|c|d|e||g h|R 1|present");
    EXPECT_EQ(HexBytes({0x3B, 0x8F, 0x01}), "3B 8F 01");
    EXPECT_EQ(HexBytes({}), "");
}

} // namespace

#include "Machine.h"
#include "win/root.h"

#include <filesystem>
#include <fstream>

namespace {

TEST(DiagInfoMachineStateTest, ThePinCacheServicesRecord)
{
    EXPECT_EQ(diaginfo::CamState(), "PIN cache service (RAZ) vrlCCam\nNot installed");
    std::filesystem::create_directories(videvov::RootDir() / "services");
    // The temporary stream closes at the end of this statement, so the record is complete before
    // CamState reads it.
    std::ofstream(videvov::RootDir() / "services" / diaginfo::kPinCacheService)
        << "16 3 1 4\n/usr/lib/videvov/vrlCCam --service\nVorlent PIN Cache: RAZ\n";
    EXPECT_EQ(diaginfo::CamState(), "PIN cache service (RAZ) vrlCCam\nName  Vorlent PIN Cache  RAZ\nStart type  demand\n"
                                    "Program  /usr/lib/videvov/vrlCCam --service\nState  running");
}

} // namespace
