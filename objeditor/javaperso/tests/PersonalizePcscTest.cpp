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
    // The blank card of an editor model, with the editor's rules.
    void InsertModel(const char* model)
    {
        Remove();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), false), std::string(model) + ".card");
    }
    void TearDown() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        MsgBoxDouble::Reset();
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
    // The filler load files carry no applets: the run ends at the personalisation PIN.
    EXPECT_TRUE(MsgBoxDouble::allShown.empty());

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
    // The run that ended in the trap removed the instances it made: another program finds no PKI instance.
    scriptor.write("00 A4 04 00 0E A0 00 00 01 16 56 4F 5A 45 5A 55 5A 49 52\n");
    scriptor.closeWriteChannel();
    ASSERT_TRUE(scriptor.waitForFinished(20000));
    const QString out = QString::fromLatin1(scriptor.readAllStandardOutput());
    EXPECT_TRUE(out.contains("< 6A 82")) << out.toStdString();
}

// Both generations with the suite's load files, blank and then personalised
// again: the image is the in-process golden one each time, and scriptor then
// selects the PKI instance.
TEST_F(JavaPersoPcscTest, BothGenerationsGiveTheGoldenImage)
{
    struct Case {
        const char* model;
        const char* golden;
        const char* select;
    } cases[] = {{"java-32k", "java-32k.dump", "00 A4 04 00 0E A0 00 00 01 16 56 4F 5A 45 5A 55 5A 49 52"},
                 {"java-dev-32k", "java-dev-32k.dump", "00 A4 04 00 09 56 4F 5A 45 5A 55 5A 49 52"}};
    for (const Case& c : cases) {
        InsertModel(c.model);
        zeph = std::make_unique<Zeph>();
        zeph->InitProperties();
        zeph->SetInterfaceStyle(vrlZeph::AdminStyle);
        ASSERT_TRUE(zeph->ConnectToReader(kVirtualReader)) << c.model;
        QStringList events;
        QObject::connect(zeph.get(), &Zeph::PersoCompleted, [&events] { events << "PersoCompleted"; });
        QObject::connect(zeph.get(), &Zeph::ButtonConnect,
                         [&events](bool& on) { events << QString("ButtonConnect ") + (on ? "True" : "False"); });
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [&events](QString& text) { events << "StatusMsg " + text; });
        for (const char* round : {"blank", "again"}) {
            SCOPED_TRACE(round);
            FillSuitePage(*zeph);
            zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
            zeph->chkPersoGina[0]->SetValue(1);
            ShowJavaPage(*zeph);
            zeph->m_bProfileChanged = true;
            events.clear();
            MsgBoxDouble::Reset();
            zeph->cmdPersonalize->click();
            ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u) << c.model;
            EXPECT_EQ(MsgBoxDouble::allShown[0].text, "Personalization completed!") << c.model;
            ExpectCompletedRun(*zeph, events, c.model);
            EXPECT_EQ(ImageDump(Image()), Golden(c.golden)) << c.model;
        }
        zeph.reset();

        QProcess scriptor;
        scriptor.start("scriptor", {"-r", kVirtualReader});
        ASSERT_TRUE(scriptor.waitForStarted(5000));
        scriptor.write(QByteArray(c.select) + "\n");
        scriptor.closeWriteChannel();
        ASSERT_TRUE(scriptor.waitForFinished(20000));
        const QString out = QString::fromLatin1(scriptor.readAllStandardOutput());
        EXPECT_TRUE(out.contains("< 90 00")) << c.model << out.toStdString();
    }
}

} // namespace
