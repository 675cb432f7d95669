// A record that cannot be read in the middle of the store keeps its place in
// the list, so that Remove passes the record index of the entry selected.
#include "EditorFixture.h"

#include "testing/root.h"
#include "win/folders.h"
#include "win/root.h"

#include <dlfcn.h>

#include <fstream>

namespace {

using vrlZeph::Zeph;

// Runs the identity list against a fake module that stands in the test's own root directory. The
// module and its file are put in place before the editor is made; the test then selects the third
// entry, clicks Remove and asks the module which index it received.
class UnreadableIdentityTest : public EditorTest {};

TEST_F(UnreadableIdentityTest, PositionsStayRecordIndices)
{
    std::filesystem::create_directories(videvov::RootDir() / "lib");
    std::filesystem::create_symlink(FAKE_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
    char folder[260] = {};
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    std::ofstream(std::string(folder, length) + "/vrlgina.dll") << "module";

    RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
    MakeEditor();
    auto card = std::dynamic_pointer_cast<cardobjects::testing::FakeCard>(zeph->m_cciCard);
    card->iop->nativeCard = 0x1234;
    card->readers << "Reader";
    ASSERT_TRUE(card->Connect("Reader"));
    zeph->m_CardState = 2;
    std::int16_t tab = Zeph::TabGINA;
    zeph->SetTab(tab);
    QStringList entries;
    for (int i = 0; i < zeph->lstGINA->ListCount(); ++i)
        entries << zeph->lstGINA->List(i);
    EXPECT_EQ(entries, (QStringList{"D\\first", "<unreadable identity>", "D\\third"}));

    // Index 2 is the third entry. Had the unreadable record been left out of the list, the same
    // identity would stand at 1 and the wrong record would go.
    zeph->lstGINA->SetListIndex(2);
    zeph->lstGINA_Click();
    zeph->cmdGINA[4]->click();
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so the index is read from
    // the instance the editor called.
    void* fake = dlopen(FAKE_HGINA, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    auto removed = reinterpret_cast<int (*)()>(dlsym(fake, "FakeRemovedIndex"));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed(), 2);
    dlclose(fake);
}

} // namespace
