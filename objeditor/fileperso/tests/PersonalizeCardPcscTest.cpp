// A file-card personalisation of blank simulated file cards in the virtual
// reader of a real pcscd: the card images equal the in-process golden ones.
// Needs the pcscd test fixture; skips otherwise.
#include "BridgedCard.h"
#include "EditorOverPcsc.h"
#include "PersonalizeCardFixture.h"

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::Zeph;

// One card model and its expected result; the two key counts go into the page as text, while
// memory is a number in bytes.
struct Model {
    const char* name;
    const char* golden;
    const char* keys1024;
    const char* keys2048;
    int memory;
};

// GoogleTest finds this by argument-dependent lookup and shows the model's name instead of the
// struct's raw bytes.
void PrintTo(const Model& model, std::ostream* os)
{
    *os << model.name;
}

class FilePersoRunPcscTest : public iop::testing::CBridgedCardTest, public testing::WithParamInterface<Model> {
protected:
    void InsertCard() override
    {
        // The previous factory is kept so that TearDown can put it back for later tests.
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam().name), false));
    }
    void TearDown() override
    {
        // The editor goes first, while the frozen clock, the box factory and the base fixture's
        // card are still in place.
        zeph.reset();
        win::ReleaseLocalTime();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
        CBridgedCardTest::TearDown();
    }

    // A member rather than a local, so TearDown controls when it dies even if an ASSERT ends the
    // test early.
    std::unique_ptr<Zeph> zeph;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_P(FilePersoRunPcscTest, GivesTheGoldenCard)
{
    // The card image carries a date stamp, so the run needs the golden file's day.
    SYSTEMTIME day{};
    day.wYear = 2005;
    day.wMonth = 12;
    day.wDay = 31;
    win::FreezeLocalTime(day);
    zeph = std::make_unique<Zeph>();
    zeph->InitProperties();
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    fileperso::FillFilePage(*zeph);
    // Must follow FillFilePage, which sets "2" and "0"; fs-16k runs with "1" and "2" instead.
    zeph->m_NumIDs = GetParam().keys1024;
    zeph->m_NumIDs_2048 = GetParam().keys2048;
    zeph->SetMsgPersoMsg(2);
    zeph->SetMsgStandardMsg(1);
    zeph->vsTabMain->SetTabEnabled(Zeph::TabPersonalize, true);
    zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
    zeph->vsTabPerso->SetCurrTab(0);
    // The card's memory as the available figure (see the in-process fixture).
    if (zeph->shpSpace[5]->Tag() == "1")
        zeph->shpSpace[5]->SetTag(QString::number(GetParam().memory));
    zeph->cmdPersonalizeFile->click();
    EXPECT_TRUE(MsgBoxDouble::allShown.empty()) << (MsgBoxDouble::allShown.empty() ? "" : MsgBoxDouble::allShown[0].text.toStdString());
    // No editor is left alive when the separate dump process reads the image.
    zeph.reset();
    EXPECT_EQ(fileperso::Dump(Image()), fileperso::Golden(GetParam().golden));
}

INSTANTIATE_TEST_SUITE_P(Models, FilePersoRunPcscTest,
                         testing::Values(Model{"fs-morvalis", "blank-fs-morvalis.dump", "2", "0", 8192},
                                         Model{"fs-16k", "blank-fs-16k.dump", "1", "2", 16384}),
                         [](const testing::TestParamInfo<Model>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // fs-16k becomes fs_16k.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
