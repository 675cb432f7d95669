// A Java-card personalisation of a blank simulated Java card in the virtual
// reader of a real pcscd: the same commands as in process, and the PKI
// instance answers a SELECT that scriptor sends afterwards. Needs the pcscd
// test fixture; skips otherwise.
#include "BridgedCard.h"
#include "EditorOverPcsc.h"
#include "JavaPersoFixture.h"

#include "cardsim/EditorCards.h"
#include "win/module.h"

#include <QProcess>

namespace {

using iop::testing::kVirtualReader;
using vrlZeph::Zeph;

class JavaPersoPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        m_previousBox = PrepareEditorOverPcsc(REAL_WINSCARD);
        Insert(*BlankJavaCard());
    }
    void TearDown() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        ScriptedBox::Reset();
        CBridgedCardTest::TearDown();
    }

    std::unique_ptr<Zeph> zeph;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
};

TEST_F(JavaPersoPcscTest, PersonalisesThroughPcscd)
{
    zeph = std::make_unique<Zeph>();
    zeph->InitProperties();
    zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
    ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader));
    FillJavaPage(*zeph);
    zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
    zeph->chkPersoGina[0]->SetValue(1);
    ShowJavaPage(*zeph);
    cardsim::StartTrace(Image());
    zeph->cmdPersonalize->click();
    EXPECT_TRUE(ScriptedBox::shown.empty());

    // The card manager's commands are the in-process ones.
    const QStringList golden = Golden("blank-java-32k.trace");
    const QStringList trace = Masked(cardsim::ReadTrace(Image()));
    const qsizetype start = trace.indexOf(golden[0]);
    ASSERT_GE(start, 0);
    EXPECT_EQ(trace.mid(start, golden.size()), golden);
    zeph.reset();

    QProcess scriptor;
    scriptor.start("scriptor", {"-r", kVirtualReader});
    ASSERT_TRUE(scriptor.waitForStarted(5000));
    scriptor.write("00 A4 04 00 0E A0 00 00 01 16 56 4F 5A 45 5A 55 5A 49 52\n"); // the PKI instance
    scriptor.closeWriteChannel();
    ASSERT_TRUE(scriptor.waitForFinished(20000));
    const QString out = QString::fromLatin1(scriptor.readAllStandardOutput());
    EXPECT_TRUE(out.contains("< 90 00")) << out.toStdString();
}

} // namespace
