// The editor with a Java-card page whose checks all pass: a profile, keys,
// PINs, load files under the test's root and the AIDs of the applets.
#pragma once

#include "EditorFixture.h"

#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/JavaCard.h"
#include "testing/root.h"

#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "{\"" << list.join("\", \"").toStdString() << "\"}";
}
QT_END_NAMESPACE

inline constexpr const char* kFactoryKey = "404142434445464748494A4B4C4D4E4F";
inline constexpr const char* kLoaderAid = "A000000003000000";

// A load file under the test's root whose header carries the version bytes (minor at 10, major at 11).
inline QString WriteLoadFile(const char* name, int major, int minor, int size = 64)
{
    const std::filesystem::path path = videvov::testing::CurrentRoot() / name;
    QByteArray bytes(size, '\x5A');
    if (size > 10)
        bytes[10] = static_cast<char>(minor);
    if (size > 11)
        bytes[11] = static_cast<char>(major);
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

// The trace with the channel's random parts masked: the host challenge, the
// host cryptogram and every C-MAC.
inline QStringList Masked(const std::vector<std::string>& trace)
{
    QStringList lines;
    for (const std::string& raw : trace) {
        QString line = QString::fromStdString(raw).toUpper().remove(' ');
        if (line.startsWith("8050"))
            line = line.left(10) + QString(16, 'x');
        else if (line.startsWith("8482"))
            line = line.left(10) + QString(32, 'x');
        else if (line.startsWith("84") && line.size() >= 26)
            line = line.left(line.size() - 16) + QString(16, 'x');
        lines << line;
    }
    return lines;
}

inline QStringList Golden(const char* name)
{
    QFile file(QString(FIXTURES) + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    return lines;
}

// One of the suite's load files (sim/cardsim/loadfiles).
inline QString SuiteLoadFile(const char* name)
{
    return QString::fromStdString((std::filesystem::path(VIDEVOV_LOAD_FILES) / name).string());
}

// A blank java-32k card for the runs, with the card's load-file and memory checks.
inline std::unique_ptr<cardsim::CCardModel> BlankJavaCard()
{
    return cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false);
}

// The AIDs of the suite's applets as the page takes them.
inline constexpr const char* kPkiAppletAid = "564F5A455A555A4952";                 // "VOZEZUZIR"
inline constexpr const char* kPkiInstanceAid = "A000000116564F5A455A555A4952";     // A0 00 00 01 16 "VOZEZUZIR"
inline constexpr const char* kGinaAppletAid = "52495A49564F44";                    // "RIZIVOD"
inline constexpr const char* kGinaInstanceAid = "A00000011652495A49564F445553";    // A0 00 00 01 16 "RIZIVODUS"

// A profile, keys, PINs, load files and AIDs that pass both checks.
inline void FillJavaPage(vrlZeph::Zeph& z)
{
    z.m_NumIDs = "1";
    z.m_NumIDs_2048 = "0";
    z.m_PubSpace = "1000";
    z.m_PriSpace = "2000";
    z.m_KeyGen = 0;
    z.m_CAPI = 1;
    z.m_PKCS11 = 1;
    z.m_AllowUnblock = 1;
    z.m_MaxPIN = "8";
    z.m_MaxPINUnblock = "8";
    z.m_HistoryPIN = "0";
    z.m_HistoryPINUnblock = "0";
    z.m_PINAttempts = "5";
    z.m_UnblockAttempts = "10";
    z.m_AllowOffline = 0;
    z.txtPerso[1]->SetText("1234");
    z.txtPerso[2]->SetText("87654321");
    for (int i = 3; i < 6; ++i)
        z.txtPerso[i]->SetText(kFactoryKey);
    z.SetGINAUserEX(vrlZeph::No_GINA);
    z.chkPersoGina[0]->SetValue(0);
    z.txtNumUserID[0]->SetText("2");
    z.SetCapFilePath(SuiteLoadFile("pki1-0101.ijc"));
    z.SetAuthIJCPath(SuiteLoadFile("auth-0100.ijc"));
    z.SetShareIJCPath(SuiteLoadFile("share-0100.ijc"));
    z.SetPinIJCPath(SuiteLoadFile("pinmanager-0103.ijc"));
    z.SetPKIIJCPath(SuiteLoadFile("pki-0107.ijc"));
    z.SetGINAIJCPath(SuiteLoadFile("gina-0100.ijc"));
    z.SetPackageAID("A00000011610");
    z.SetAuthPackageAID("A00000011601");
    z.SetSharePackageAID("A00000011602");
    z.SetPinPackageAID("A0000001160301");
    z.SetPinAppletAID("A0000001160302");
    z.SetPinInstanceAID("A0000001160303");
    z.SetPKIPackageAID("A0000001160401");
    z.SetPKIAppletAID(kPkiAppletAid);
    z.SetPKIInstanceAID(kPkiInstanceAid);
    z.SetGINAPackageAID("A0000001160501");
    z.SetGINAAppletAID(kGinaAppletAid);
    z.SetGINAInstanceAID(kGinaInstanceAid);
    z.SetLoaderAID(kLoaderAid);
}

// The page as a user reaches it, the warning answered OK.
inline void ShowJavaPage(vrlZeph::Zeph& z)
{
    z.SetMsgPersoMsg(2);
    z.vsTabMain->SetTabEnabled(vrlZeph::Zeph::TabPersonalize, true);
    z.vsTabMain->SetCurrTab(vrlZeph::Zeph::TabPersonalize);
    z.vsTabPerso->SetCurrTab(2);
}

// The suite's load files (LOAD_FILES).
inline QString Suite(const char* file) { return QString(LOAD_FILES) + "/" + file; }

// The page with the suite's load files and AIDs.
inline void FillSuitePage(vrlZeph::Zeph& z)
{
    FillJavaPage(z);
    z.SetAuthIJCPath(Suite("auth-0100.ijc"));
    z.SetShareIJCPath(Suite("share-0100.ijc"));
    z.SetPinIJCPath(Suite("pinmanager-0103.ijc"));
    z.SetPKIIJCPath(Suite("pki-0107.ijc"));
    z.SetGINAIJCPath(Suite("gina-0100.ijc"));
    z.SetCapFilePath(Suite("pki1-0101.ijc"));
    z.SetPackageAID("A00000011610");
    z.SetPKIPackageAID("A0000001160401");
    z.SetPKIAppletAID("564F5A455A555A4952");
    z.SetPKIInstanceAID("A000000116564F5A455A555A4952");
    z.SetGINAPackageAID("A0000001160501");
    z.SetGINAAppletAID("52495A49564F44");
    z.SetGINAInstanceAID("A00000011652495A49564F445553");
    z.m_MinPIN = "4";
    z.m_MaxPIN = "8";
    z.m_MinPINUnblock = "8";
    z.m_MaxPINUnblock = "8";
    z.m_AllCharAllow = 1;
    z.m_AllCharAllowUnblock = 1;
    z.m_AllowPINChange = 1;
    z.m_PINAttempts = "3";
    z.m_UnblockAttempts = "5";
    z.chkPerso[0]->SetValue(1);
    z.txtPerso[0]->SetText("Golden card");
}


// The lines of a card image, without its checksum and with the card key the
// PKI applet draws masked.
inline QStringList ImageDump(const std::filesystem::path& image)
{
    QStringList lines;
    for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines) {
        QString text = QString::fromStdString(line.Format());
        if (text.startsWith("checksum"))
            continue;
        text.replace(QRegularExpression("( cardkey ).*$"), "\\1(drawn)");
        lines << text;
    }
    return lines;
}

// How a completed run leaves the control: the events from PersoCompleted on,
// the profile flag restored, and the card reconnected with the user PIN.
inline void ExpectCompletedRun(const vrlZeph::Zeph& z, const QStringList& events, const char* model)
{
    const qsizetype completed = events.indexOf("PersoCompleted");
    EXPECT_EQ(events.mid(completed),
              (QStringList{"PersoCompleted", "ButtonConnect True", "StatusMsg ", "ButtonConnect True"}))
        << model;
    EXPECT_TRUE(z.m_bProfileChanged) << model;
    EXPECT_TRUE(z.m_bConnected) << model;
    EXPECT_TRUE(z.m_bPINVerified) << model;
    EXPECT_EQ(z.m_strUserPIN, "1234") << model;
}

class JavaPersoTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        MakeEditor();
        Fill();
    }
    QString LoadFile(const char* name, int major, int minor, int size = 64)
    {
        return WriteLoadFile(name, major, minor, size);
    }
    void Fill() { FillJavaPage(*zeph); }
};
