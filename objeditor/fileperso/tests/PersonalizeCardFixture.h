// The file-card page over a blank simulated file-system card, through the
// real card objects: a profile that passes the page's checks, the host's
// events, the card image's dump and its faults.
#pragma once

#include "EditorFixture.h"

#include "vrlZeph/modMain.h"

#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "win/localtime.h"

#include <QFile>
#include <QProcess>

#include <filesystem>

namespace fileperso {

inline constexpr const char* kFirstKey = "0102030405060708";
inline constexpr const char* kNewKey = "A1A2A3A4A5A6A7A8";

// The image as `vrlMakeCard dump` prints it.
inline QStringList Dump(const std::filesystem::path& image)
{
    QProcess tool;
    tool.start(VRL_MAKE_CARD, {"dump", QString::fromStdString(image.string())});
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return QString::fromLatin1(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

inline QStringList Golden(const char* name)
{
    QFile file(QString(FIXTURES) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The profile of a run: 1024-bit keys, the logon part with 3 IDs, a new transport key and a label.
inline void FillFilePage(vrlZeph::Zeph& z, const char* transportKey = kFirstKey)
{
    z.m_NumIDs = "2";
    z.m_NumIDs_2048 = "0";
    z.m_PubSpace = "300";
    z.m_PriSpace = "400";
    z.m_KeyGen = 0;
    z.m_FavorSpeed = vrlZeph::Signing_Speed;
    z.m_CAPI = 1;
    z.m_PKCS11 = 1;
    z.m_ProtectedMode = 0;
    z.m_PINAttempts = "3";
    z.m_UnblockAttempts = "5";
    z.m_SetTransPort = 1;
    z.m_TransPort = kNewKey;
    z.chkPersoFile[0]->SetValue(1);
    z.txtPersoFile[0]->SetText("Test Card One");
    z.chkPersoFile[1]->SetValue(0);
    z.txtPersoFile[1]->SetText("5678");
    z.txtPersoFile[2]->SetText("11223344");
    z.optAsciiHex[1]->SetValue(true);
    z.txtTransportKey[0]->SetText(transportKey);
    z.SetGINAUserEX(vrlZeph::Admin_GINA);
    z.chkPersoGinaFile[0]->SetValue(1);
    z.txtNumUserIDFile[0]->SetText("3");
}

class PersonalizeCardTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        m_previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        SYSTEMTIME day{};
        day.wYear = 2005;
        day.wMonth = 12;
        day.wDay = 31;
        day.wHour = 10;
        win::FreezeLocalTime(day);
    }
    void TearDown() override
    {
        win::ReleaseLocalTime();
        errortrap::SetDialogHook(m_previousTrap);
        EditorTest::TearDown();
    }

    // A card of the model (blank unless personalised) in the simulated reader, the editor connected to it.
    void Connect(const char* model, bool personalised = false)
    {
        memory = std::string(model) == "fs-16k" ? 16384 : 8192;
        image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), personalised));
        RUDEdi::SetCardFactory({});
        MakeEditor();
        using vrlZeph::Zeph;
        QObject::connect(zeph.get(), &Zeph::PersoCompleted, [this] { events << "PersoCompleted"; });
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString&, QString& m, QString&, bool&) { messages << m; });
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        FillFilePage(*zeph);
        ShowPage();
    }
    void ShowPage()
    {
        zeph->SetMsgPersoMsg(2);     // the erase question answered OK
        zeph->SetMsgStandardMsg(1);  // the completion notice answered OK
        zeph->vsTabMain->SetTabEnabled(vrlZeph::Zeph::TabPersonalize, true);
        zeph->vsTabMain->SetCurrTab(vrlZeph::Zeph::TabPersonalize);
        zeph->vsTabPerso->SetCurrTab(0);
        // The card's memory as the available figure: the card pane reads it
        // from the master file's free memory, which blank cards report as 0.
        if (zeph->shpSpace[5]->Tag() == "1")
            zeph->shpSpace[5]->SetTag(QString::number(memory));
        zeph->UpdateTotalGraph();
        events.clear();
        messages.clear();
        MsgBoxDouble::Reset();
    }
    void Click() { zeph->cmdPersonalizeFile->click(); }
    void Fault(int ins, cardsim::Fault::Kind kind, unsigned value = 0)
    {
        cardsim::InjectFault(image, {ins, kind, value});
    }
    QStringList Trace() const
    {
        QStringList lines;
        for (const std::string& line : cardsim::ReadTrace(image))
            lines << QString::fromStdString(line).toUpper().remove(' ');
        return lines;
    }
    QStringList Boxes() const { return ShownTexts(); }

    std::filesystem::path image;
    int memory = 0;
    std::vector<long> trapped;
    QStringList messages;

private:
    errortrap::DialogHook m_previousTrap;
};

} // namespace fileperso
