// The program's start without a resource manager: one critical box and 1.
#include "Helpers.h"
#include "MyApp.h"

#include "scu/OsException.h"
#include "win/module.h"
#include "win/winscard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

TEST(Start, NoResourceManagerShowsOneCriticalBox)
{
    // The platform must be set before WinMain runs, since Qt picks its platform plugin when the
    // application object is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "ksv-runtime-XXXXXX").string();
    // mkdtemp replaces the six X in place, so runtime then holds the name of the real directory.
    ASSERT_TRUE(mkdtemp(runtime.data()));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(SCRIPTED_WINSCARD, win::LibraryFile("winscard.dll"));
    std::filesystem::create_directories(win::LibraryDir().parent_path() / "winscard");
    std::ofstream(win::LibraryDir().parent_path() / "winscard" / "script") << "establish 8010001D\n";

    std::vector<std::pair<QString, int>> boxes;
    SetMessageBoxHook([&](const QString& text, int kind, QWidget*) { boxes.push_back({text, kind}); });
    char name[] = "vrlKSV";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(ksv::WinMain(1, argv), 1);
    // The hook captures boxes by reference, so it is removed while the vector still exists.
    SetMessageBoxHook({});
    // An ASSERT, because boxes[0] is read below.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, mkCritical);
    // Going through DWORD keeps a negative constant from being sign-extended where unsigned long
    // is wider.
    scu::OsException expected(static_cast<unsigned long>(static_cast<DWORD>(SCARD_E_NO_SERVICE)));
    EXPECT_EQ(boxes[0].first, AnsiToQString(expected.DescriptionA()));
}

} // namespace
