// The older small card's page through a real pcscd: a blank simulated card in
// the virtual reader gets the fixed layout with the same commands and files as
// in process, and the card's IC file is read back through PC/SC.
#include "BridgedCard.h"
#include "EditorOverPcsc.h"
#include "OldFormatGolden.h"

#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"

namespace {

using iop::testing::kVirtualReader;
using namespace oldformat;

class Personalize4KPcsc : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        dialogs.Start();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis-4k"), false));
        image = videvov::RootDir() / "pcsc.card";
    }
    void TearDown() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        ScriptedBox::Reset();
        CBridgedCardTest::TearDown();
    }

    Lines Files() const
    {
        Lines out;
        for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines)
            out.push_back(line.Format());
        return out;
    }

    std::unique_ptr<vrlZeph::Zeph> zeph;
    std::filesystem::path image;
    DialogScript dialogs;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_F(Personalize4KPcsc, BlankCardGetsTheFixedLayout)
{
    zeph = std::make_unique<vrlZeph::Zeph>();
    zeph->InitProperties();
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    zeph->optAsciiHex4K[1]->SetValue(true);
    zeph->txtTransportKey4K->SetText("0102030405060708");
    ASSERT_TRUE(zeph->cmdPersonalize4K->isEnabled());
    ScriptedBox::Reset();
    ScriptedBox::script.push_back(ScriptedBox::Answer(1)); // the confirmation
    cardsim::StartTrace(image);
    zeph->cmdPersonalize4K_Click();
    ASSERT_GE(ScriptedBox::shown.size(), 2u);
    EXPECT_EQ(ScriptedBox::shown[1].text, "Finished creating files for this card");
    EXPECT_EQ(UpToLastWrite(cardsim::ReadTrace(image)), GoldenTrace());
    ExpectLines(WithoutSecrets(Files()), WithoutSecrets(GoldenFiles()));
    EXPECT_EQ(zeph->m_strUserPIN, "48261537");
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), 3);
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

} // namespace
