// The save question of a changed profile and a Java-card run whose PIN the
// retry dialog gave: the run's own disconnection asks nothing, the PIN the
// run wrote back into the page is no change of the profile, and a profile
// the person changed before the run is asked about when the tab is left
// after it.
#include "JavaCardRun.h"

#include "vrlZeph/frmSetPIN.h"

namespace {

using vrlZeph::Zeph;

constexpr const char* kSaveQuestion = "Personalization profile has changed. Do you want to save?";

TEST_F(CardRunTest, TheSaveQuestionComesAfterARetriedRunAndOnlyForTheProfile)
{
    for (const char* model : {"java-32k", "java-dev-32k"}) {
        for (const bool changedBefore : {false, true}) {
            SCOPED_TRACE(std::string(model) + (changedBefore ? " changed before" : " unchanged"));
            Connect(model);
            zeph->m_MinPIN = "6";
            zeph->m_bProfileChanged = changedBefore;
            dialogs.actions.push_back([](QWidget* w) {
                auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
                ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
                dialog->txtPIN->setText("123456");
                dialog->cmdMain[0]->click();
            });
            zeph->cmdPersonalize->click();
            EXPECT_TRUE(ShownTexts().filter(kSaveQuestion).isEmpty()) << ShownTexts().join(" | ").toStdString();
            EXPECT_EQ(ShownTexts().last(1), QStringList{"Personalization completed!"});
            EXPECT_EQ(zeph->m_bProfileChanged, changedBefore);
            // The person leaves the tab.
            MsgBoxDouble::Reset();
            zeph->vsTabMain->SetCurrTab(Zeph::TabDigitalIDs);
            EXPECT_EQ(ShownTexts(), changedBefore ? QStringList{kSaveQuestion} : QStringList{});
            dialogs.seen.clear();
            EXPECT_TRUE(trapped.empty());
        }
    }
}

} // namespace
