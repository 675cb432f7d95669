// The older small card's page on a blank simulated card in process: the
// command trace and the card's files against golden ones, reruns, a create
// refused half-way, the error table, the key box and the state after success.
#include "MsgBoxDouble.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/OldFormat.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/cRegistry.h"
#include "vrlZeph/modMain.h"

#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using vrlZeph::Zeph;
using Lines = std::vector<std::string>;
constexpr const char* kReader = iop::testing::kReader;
constexpr const char* kConfirm =
    "Personalizing your card will erase any certificates and keys that you have stored on the card.  Are you sure you "
    "want to continue?";
constexpr const char* kDone = "Finished creating files for this card";

class Personalize4K : public testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        m_previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory({});
        image = iop::testing::AddSimulatedCard(
            *cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), false));
        vrlZeph::ZeroRecordValues();
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        box = static_cast<MsgBoxDouble*>(zeph->ksmMsgBox);
        ASSERT_TRUE(zeph->ConnectToReader(kReader));
        box->shown.clear();
        QObject::connect(zeph.get(), &Zeph::ProgVisible, [this](bool& b) { progress.push_back(b ? "show" : "hide"); });
        QObject::connect(zeph.get(), &Zeph::ProgValue,
                         [this](float& v) { progress.push_back(std::to_string(static_cast<int>(v))); });
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& s) { status.push_back(s.toStdString()); });
        Key("0102030405060708");
    }
    void TearDown() override
    {
        EXPECT_TRUE(trapped.empty());
        EXPECT_EQ(zeph->m_iTransCount, 0);
        zeph.reset();
        vrlZeph::ZeroRecordValues();
        IOPLib::SetSystemFactory({});
        errortrap::SetDialogHook(m_previousHook);
    }

    void Key(const QString& key)
    {
        zeph->optAsciiHex4K[1]->click();
        zeph->txtTransportKey4K->SetText(key);
    }
    // Runs the page's command with the confirmation answered answer.
    void Run(int answer = 1)
    {
        box->answers.push_back({answer, 0});
        progress.clear();
        zeph->cmdPersonalize4K_Click();
    }
    Lines Shown() const
    {
        Lines out;
        for (const auto& s : box->shown)
            out.push_back(s.text.toStdString());
        return out;
    }
    Lines Trace() const { return cardsim::ReadTrace(image); }
    // The card's lines of its image (the files and secrets as the model saves them).
    Lines Files() const
    {
        Lines out;
        for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines)
            out.push_back(line.Format());
        return out;
    }
    static Lines Creates(const Lines& trace)
    {
        Lines out;
        for (const std::string& line : trace)
            if (line.rfind("F0E0", 0) == 0 || line.rfind("F0 E0", 0) == 0)
                out.push_back(line);
        return out;
    }

    const char* model = "fs-morvalis-4k";
    std::filesystem::path image;
    std::unique_ptr<Zeph> zeph;
    MsgBoxDouble* box = nullptr;
    std::vector<long> trapped;
    Lines progress, status;

private:
    errortrap::DialogHook m_previousHook;
};

TEST_F(Personalize4K, Probe)
{
    cardsim::StartTrace(image);
    Run();
    (void)kConfirm;
    (void)kDone;
    for (auto& l : Shown())
        std::printf("shown %s\n", l.c_str());
    for (auto& l : Trace())
        std::printf("trace %s\n", l.substr(0, 120).c_str());
    for (auto& l : Files())
        std::printf("file %s\n", l.substr(0, 160).c_str());
    for (auto& l : progress)
        std::printf("progress %s\n", l.c_str());
    for (auto& l : status)
        std::printf("status [%s]\n", l.c_str());
}

} // namespace
