// Connecting to the simulated cards of every editor model, in both styles,
// through the real card objects.
#include "EditorFixture.h"

#include "vrlZeph/PinLimits.h"

#include "errortrap/ErrorTrap.h"

#include "cardsim/CardModel.h"
#include "cardsim/EditorCards.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"
#include "qttesting/Layout.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace {

using vrlZeph::AdminStyle;
using vrlZeph::UserStyle;
using vrlZeph::Zeph;

struct ModelCase {
    const char* model;
    bool personalised;
    std::int32_t style;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.model << (c.personalised ? " personalised" : " blank") << (c.style == AdminStyle ? " admin" : " user");
}

class SimulatedCardTest : public EditorTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SimulatedCardTest, ConnectsRecognisesAndChecksThePin)
{
    const ModelCase& c = GetParam();
    const cardsim::EditorModel* model = cardsim::FindEditorModel(c.model);
    ASSERT_NE(model, nullptr);
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*model, c.personalised));
    RUDEdi::SetCardFactory({});
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    MakeEditor(c.style);
    events.clear();
    std::vector<long> trapped;
    auto previousTrap = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    errortrap::SetDialogHook(previousTrap);
    // No member of any format reaches the error trap (the older format has no label).
    EXPECT_TRUE(trapped.empty()) << trapped.front();

    EXPECT_EQ(events.first(), "Connected card");
    EXPECT_EQ(events.mid(1, 2), (QStringList{"StatusMsg Reading card", "ButtonConnect False"}));
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, c.personalised ? 2 : 1);
    EXPECT_EQ(zeph->m_bPINVerified, c.personalised);
    EXPECT_EQ(zeph->vsTabMain->tabText(Zeph::TabPersonalize), c.personalised ? "Repersonalize" : "Personalize");
    const bool admin = c.style == AdminStyle;
    const QString lead = admin ? "\r\n   " : "";
    EXPECT_EQ(zeph->frmTab[0]->Caption(),
              lead + (c.personalised ? "personalized"
                                     : "The card is not personalized correctly, this view is not avaiable"));
    // The unblock frame of the family shows in AdminStyle only.
    EXPECT_EQ(zeph->fraPINS[model->javaCard ? 1 : 2]->Visible(), admin);
    EXPECT_FALSE(zeph->fraPINS[model->javaCard ? 2 : 1]->Visible());
    EXPECT_EQ(zeph->comChange[6]->Visible(), model->javaCard);
    if (c.personalised) {
        EXPECT_GT(vrlZeph::g_iMaxUserPINLen, 0);
        EXPECT_EQ(zeph->txtChange[1]->MaxLength(), vrlZeph::g_iMaxUserPINLen);
        EXPECT_EQ(zeph->txtChange[model->javaCard ? 4 : 8]->MaxLength(), vrlZeph::g_iMaxUnblockPINLen);
        EXPECT_EQ(events.count("StatusMsg Getting Card Information"), 1);
        EXPECT_TRUE(zeph->m_bCardSpaceRead);
        EXPECT_TRUE(zeph->lblSpace[0]->Caption().endsWith(" bytes used")) << zeph->lblSpace[0]->Caption().toStdString();
        // The fixed layout of the 4K card has no public space: the older-format warning, no pies.
        const bool olderFormat = std::string_view(c.model) == "fs-morvalis-4k";
        EXPECT_EQ(zeph->lblV1Warning->Visible(), olderFormat);
        EXPECT_EQ(zeph->m_cardPaneCalls.filter("picTabs(1)").size(), olderFormat ? 0 : 2);
    }
    if (admin && !model->javaCard) {
        const int available = zeph->shpSpace[5]->Tag().toInt();
        // The root's size and its two directories' totals, each a multiple of 4;
        // a blank card starts 40 bytes down and never shows less than 1.
        if (c.personalised) {
            EXPECT_EQ(available % 4, 0);
        } else {
            EXPECT_GE(available, 1);
        }
        EXPECT_EQ(zeph->lblSpace[2]->Caption(), "0 / " + zeph->shpSpace[5]->Tag() + " bytes");
        EXPECT_TRUE(zeph->m_cardPaneCalls.contains("DrawPie picFileSpace shpSpace(4) shpSpace(5) 1 True"));
    }
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_TRUE(zeph->DisconnectFromReader());
    EXPECT_EQ(zeph->m_CardState, 0);
}

// What a person sees on the card tab of a personalised card: the object chart
// and both space pies (saved as zeph-card-tab.png in the folder that
// VIDEVOV_SCREENSHOTS names, else in the test's own root).
TEST_F(EditorTest, TheCardTabOfAPersonalisedCardShowsTheChartAndBothPies)
{
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
    RUDEdi::SetCardFactory({});
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    MakeEditor(AdminStyle);
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    ASSERT_NE(zeph->chartObjects, nullptr);
    EXPECT_EQ(zeph->m_cardPaneCalls.filter("picTabs(1)").size(), 2);
    zeph->vsTabMain->SetCurrTab(Zeph::TabCard);
    zeph->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(zeph->chartObjects->isVisible());
    EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
    const char* folder = std::getenv("VIDEVOV_SCREENSHOTS");
    const std::filesystem::path shot =
        std::filesystem::path(folder ? folder : videvov::testing::CurrentRoot().string()) / "zeph-card-tab.png";
    EXPECT_TRUE(zeph->grab().save(QString::fromStdString(shot.string())));
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

// Every tab and page the control lets a person reach, each page of the
// personalisation strip included: every text whole, no control cut off or
// hidden behind another. With VIDEVOV_SCREENSHOTS set, each is kept there as
// shot-tab-page.png for a look.
void ExpectEveryTabAndPageWhole(Zeph& zeph, const std::string& shot = "zeph")
{
    const char* folder = std::getenv("VIDEVOV_SCREENSHOTS");
    zeph.show();
    for (std::int16_t tab = 0; tab < zeph.vsTabMain->NumTabs(); ++tab) {
        if (!zeph.vsTabMain->TabEnabled(tab))
            continue;
        zeph.vsTabMain->SetCurrTab(tab);
        const int pages = tab == Zeph::TabPersonalize ? zeph.vsTabPerso->NumTabs() : 1;
        for (int page = 0; page < pages; ++page) {
            if (tab == Zeph::TabPersonalize)
                zeph.vsTabPerso->setCurrentIndex(page);
            QCoreApplication::processEvents();
            EXPECT_EQ(qttesting::LayoutFaults(zeph), std::vector<std::string>()) << "tab " << tab << ", page " << page;
            if (folder)
                zeph.grab().save(QString::fromStdString(std::string(folder) + "/" + shot + "-" + std::to_string(tab) +
                                                        "-" + std::to_string(page) + ".png"));
        }
    }
}

TEST_F(EditorTest, EveryTabAndPageShowsItsTextsInFull)
{
    RUDEdi::SetCardFactory({});
    MakeEditor(AdminStyle);
    ExpectEveryTabAndPageWhole(*zeph);
}

// The same with each model connected, in both styles: the card tab's captions
// and chart, the PIN tab's frames of the family, the pages that follow the card.
TEST_P(SimulatedCardTest, EveryTabAndPageShowsItsTextsInFull)
{
    const ModelCase& c = GetParam();
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), c.personalised));
    RUDEdi::SetCardFactory({});
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    MakeEditor(c.style);
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    std::ostringstream name;
    PrintTo(c, &name);
    std::string shot = name.str();
    std::replace(shot.begin(), shot.end(), ' ', '-');
    ExpectEveryTabAndPageWhole(*zeph, shot);
    EXPECT_TRUE(zeph->DisconnectFromReader());
}

std::vector<ModelCase> AllModels()
{
    std::vector<ModelCase> cases;
    for (const auto& model : cardsim::EditorModels())
        for (bool personalised : {true, false})
            if (personalised || !model.javaCard) // a blank Java card is not simulated
                for (std::int32_t style : {AdminStyle, UserStyle})
                    cases.push_back({model.name, personalised, style});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, SimulatedCardTest, ::testing::ValuesIn(AllModels()));

TEST_F(EditorTest, AnIsoCardIsRefusedWithItsSpacedAtr)
{
    // A card whose ATR the card table does not know.
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), false,
                                                            cardsim::Bytes{0x3B, 0x02, 0x14, 0x50}));
    RUDEdi::SetCardFactory({});
    MakeEditor(AdminStyle);
    events.clear();
    EXPECT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_CardState, 0);
    ASSERT_EQ(MsgBoxDouble::allShown.size(), 1u);
    EXPECT_TRUE(MsgBoxDouble::allShown[0].text.contains("(3B 02 14 50)."));
    EXPECT_TRUE(zeph->frmTab[0]->Caption().contains("Card is unrecognized -- "));
}

TEST_F(EditorTest, ARemovalDuringThePinEntryAfterTheAutoConnectPromptClosesItAndDisconnects)
{
    std::vector<long> trapped;
    auto previousTrap = errortrap::SetDialogHook([&](const errortrap::Report& r) { trapped.push_back(r.number); });
    setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
    vrlZeph::SetMsgBoxFactory({});
    iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
    RUDEdi::SetCardFactory({});
    MakeEditor(AdminStyle);
    zeph->SetAutoConnect(true);
    QStringList prompt, after;
    dialogs.actions = {DialogScript::Press("&Yes", &prompt),
                       [this](QWidget* w) {
                           EXPECT_EQ(w->objectName(), "frmEnterPIN");
                           system->RaiseCardRemoved(iop::testing::kReader);
                       },
                       [&after](QWidget* w) {
                           for (QLabel* label : w->findChildren<QLabel*>())
                               after << label->text();
                           w->close();
                       }};
    system->RaiseCardInserted(iop::testing::kReader);
    QCoreApplication::processEvents();
    errortrap::SetDialogHook(previousTrap);
    EXPECT_TRUE(trapped.empty()) << trapped.front();
    EXPECT_TRUE(prompt.join(" ").contains("Do you want to connect to it?")) << prompt.join(" | ").toStdString();
    // The entry closed by the removal; then only the PIN check's own notice, no unblock question.
    EXPECT_EQ(dialogs.seen.size(), 3) << dialogs.seen.join(", ").toStdString() << after.join(" | ").toStdString();
    EXPECT_TRUE(after.join(" ").contains("Could not verify PIN -- disconnecting from card"))
        << after.join(" | ").toStdString();
    EXPECT_TRUE(zeph->m_forms.empty());
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_EQ(zeph->m_iTransCount, 0);
    EXPECT_EQ(zeph->m_iAutoPrompts, 0);
    EXPECT_EQ(zeph->m_CardState, 0);
}

// Without a card each pane's caption says so where a person sees it: above the
// page's contents (which the tab switch hides), not behind the digital-ID tree.
TEST_F(EditorTest, TheCardStateCaptionShowsOnEachPane)
{
    MakeEditor(AdminStyle);
    zeph->resize(400, 454);
    zeph->show();
    for (std::int16_t tab : {Zeph::TabCard, Zeph::TabPIN, Zeph::TabDigitalIDs}) {
        SCOPED_TRACE(tab);
        zeph->vsTabMain->SetCurrTab(tab);
        QCoreApplication::processEvents();
        ax::Label* caption = zeph->frmTab[static_cast<std::size_t>(tab)];
        EXPECT_TRUE(caption->isVisible());
        EXPECT_TRUE(caption->text().contains("Not connected")) << caption->text().toStdString();
        // The widget a person sees at the caption's text is the caption.
        QWidget* page = caption->parentWidget();
        const QRect text = caption->contentsRect().intersected(
            caption->fontMetrics().boundingRect(caption->rect(), caption->alignment(), caption->text()));
        caption->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        EXPECT_EQ(page->childAt(caption->mapTo(page, text.center())), caption);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        EXPECT_FALSE(caption->visibleRegion().isEmpty());
    }
}

} // namespace
