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

#include <QProcess>

namespace {

using iop::testing::kVirtualReader;
using namespace oldformat;

class Personalize4KPcsc : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        // The box factory in use before is kept for TearDown to put back.
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        dialogs.Start();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-morvalis-4k"), false));
        image = videvov::RootDir() / "pcsc.card";
    }
    void TearDown() override
    {
        // The editor is destroyed first, while the bridged card and its reader are still up, and
        // only then does the base class take them down.
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
        CBridgedCardTest::TearDown();
    }

    // Reads the saved image afresh at each call, so it shows the card as it is at that moment.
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
    // Hex entry is chosen before the text is set, because the sixteen digits are meant as eight
    // bytes.
    zeph->optAsciiHex4K[1]->SetValue(true);
    zeph->txtTransportKey4K->SetText("0102030405060708");
    ASSERT_TRUE(zeph->cmdPersonalize4K->isEnabled());
    // Drops what was shown while connecting, so that index 0 below is the confirmation and index 1
    // the completion notice.
    MsgBoxDouble::Reset();
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(1)); // the confirmation
    // Started after the connection, so the trace opens with the run's own key check.
    cardsim::StartTrace(image);
    zeph->cmdPersonalize4K_Click();
    ASSERT_GE(MsgBoxDouble::allShown.size(), 2u);
    EXPECT_EQ(MsgBoxDouble::allShown[1].text, "Finished creating files for this card");
    // The commands after the last write belong to reading the finished card again and are cut off.
    EXPECT_EQ(UpToLastWrite(cardsim::ReadTrace(image)), GoldenTrace());
    ExpectLines(WithoutSecrets(Files()), WithoutSecrets(GoldenFiles()));
    EXPECT_EQ(zeph->m_strUserPIN, "48261537");
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), 3);
    EXPECT_EQ(zeph->m_iTransCount, 0);

    // Another PC/SC client reads the IC file's name.
    ASSERT_TRUE(zeph->DisconnectFromReader());
    QProcess scriptor;
    scriptor.start("scriptor", {"-r", kVirtualReader});
    ASSERT_TRUE(scriptor.waitForStarted());
    // Selects the master file, then file 0005 below it, and reads 0C, that is 12, bytes: the
    // length of "MyPrivateKey".
    scriptor.write("00 A4 00 00 02 3F 00\n00 A4 08 00 02 00 05\n00 B0 00 00 0C\n");
    scriptor.closeWriteChannel();
    ASSERT_TRUE(scriptor.waitForFinished(20000));
    const QString out = QString::fromLatin1(scriptor.readAllStandardOutput());
    EXPECT_TRUE(out.contains("4D 79 50 72 69 76 61 74 65 4B 65 79")) << out.toStdString();
}

} // namespace
