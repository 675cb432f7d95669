// The card pulled (and put back) while the PIN check's "try again?" question
// is open, on simulated cards through the real card objects: the question's
// answer acts on no card, no second connection starts under it, and the
// editor connects again afterwards.
#include "EditorFixture.h"

#include "cardsim/EditorCards.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <QCoreApplication>

namespace {

constexpr const char* kPulledReader = iop::testing::kReader;

constexpr const char* kStaleRetry = "Verify Failed\r\n\r\nDo you want to try again?";
constexpr const char* kStaleNotice = "Could not verify PIN -- disconnecting from card";

class PulledQuestionTest : public EditorTest {
protected:
    TrappedErrors trapped;
};

TEST_F(PulledQuestionTest, TheStaleRetryQuestionEndsTheCheckAndStartsNoConnectionUnderIt)
{
    struct Case {
        const char* model;
        bool putBack;
        int answer;
    };
    const Case cases[] = {
        {"java-32k", true, ax::vbYes}, {"java-32k", true, ax::vbNo}, {"java-32k", false, ax::vbYes},
        {"fs-16k", true, ax::vbYes},   {"fs-16k", false, ax::vbNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.putBack ? " put back " : " pulled ") +
                     (c.answer == ax::vbYes ? "Yes" : "No"));
        MsgBoxDouble::Reset();
        trapped.numbers.clear();
        const auto image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(c.model), true));
        RUDEdi::SetCardFactory({});
        MakeEditor(vrlZeph::AdminStyle);
        zeph->SetAutoConnect(true);
        // A wrong PIN; then, were a second entry to show, another wrong one.
        dialogs.actions = {DialogScript::EnterPin("9999"), DialogScript::EnterPin("9999")};
        dialogs.seen.clear();
        MsgBoxDouble::script = {
            [&](MsgBoxDouble& box) {
                QMetaObject::invokeMethod(
                    &box,
                    [&] {
                        iop::CSimulatedReaders::RemoveCard(kPulledReader);
                        system->RaiseCardRemoved(kPulledReader);
                        if (c.putBack) {
                            iop::CSimulatedReaders::InsertCard(kPulledReader);
                            system->RaiseCardInserted(kPulledReader);
                        }
                        box.Reply(c.answer);
                    },
                    Qt::QueuedConnection);
                return box.Wait();
            },
            ax::vbYes, // an auto-connect prompt, were one to show
        };
        zeph->ConnectToReader(kPulledReader);
        QCoreApplication::processEvents();

        EXPECT_TRUE(trapped.numbers.empty()) << trapped.numbers.front();
        EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"});
        EXPECT_EQ(ShownTexts(), (QStringList{kStaleRetry, kStaleNotice}));
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_FALSE(zeph->m_bPINVerified);
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_EQ(zeph->m_iAutoPrompts, 0);
        EXPECT_TRUE(zeph->m_forms.empty());
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        EXPECT_FALSE(ImageLocked(image));

        // The person connects again with the right PIN.
        if (!c.putBack)
            iop::CSimulatedReaders::InsertCard(kPulledReader);
        MsgBoxDouble::script.clear();
        dialogs.actions = {DialogScript::EnterPin("1234")};
        EXPECT_TRUE(zeph->ConnectToReader(kPulledReader));
        EXPECT_TRUE(zeph->m_bConnected);
        EXPECT_TRUE(zeph->m_bPINVerified);
        EXPECT_EQ(zeph->m_CardState, 2);
        dialogs.actions.clear();
    }
}

} // namespace
