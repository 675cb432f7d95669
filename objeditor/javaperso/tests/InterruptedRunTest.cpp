// Java-card personalisations interrupted (the card pulled at the retry
// dialog, or torn at a command of the run), the card put back and the
// editor connected again: no value the run set, and never the built-in
// personalisation PIN, verifies on the card from outside the editor, the
// editor never shows the unfinished card as personalised, and the person can
// personalise the card again.
#include "PersoInterruption.h"
#include "JavaCardRun.h"

#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/frmSetPIN.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

using vrlZeph::Zeph;
using vrlZeph::javaperso::kDefaultPersoPin;

constexpr const char* kModels[] = {"java-32k", "java-dev-32k"};

class InterruptedRunTest : public CardRunTest {
protected:
    void PullCard()
    {
        iop::CSimulatedReaders::RemoveCard(iop::testing::kReader);
        system->RaiseCardRemoved(iop::testing::kReader);
    }
    void PutBack() { iop::CSimulatedReaders::InsertCard(iop::testing::kReader); }

    // The card back in the reader and the editor connected to it again, as
    // a person does after the run ended.
    void ComeBack()
    {
        if (zeph->m_bConnected)
            system->RaiseCardRemoved(iop::testing::kReader);
        PutBack();
        MsgBoxDouble::Reset();
        events.clear();
        Connect();
    }
    using CardRunTest::Connect;
    // The editor connected again, the page's user PIN typed where it is asked.
    void Connect() { editorinterruption::ConnectTypingPin(*zeph, dialogs, "1234"); }

    // After the run and the editor's next connection: the card's lock free,
    // the built-in PIN dead on the card, and the editor either showing a
    // finished card whose page PIN verifies or a card to personalise; then a
    // new run finishes.
    void ExpectSafeAndGoOn(const std::string& where)
    {
        SCOPED_TRACE(where);
        ASSERT_FALSE(ImageLocked(image));
        ComeBack();
        ASSERT_FALSE(HasFatalFailure());
        const bool shownPersonalised = zeph->m_CardState == 2;
        const bool tabSaysRepersonalize = zeph->vsTabMain->tabText(Zeph::TabPersonalize) == "Repersonalize";
        zeph->DisconnectFromReader();
        ASSERT_FALSE(ImageLocked(image));
        EXPECT_FALSE(VerifiesOnCard(1, kDefaultPersoPin));
        EXPECT_FALSE(VerifiesOnCard(0, kDefaultPersoPin));
        if (shownPersonalised) {
            // Only a run that got past the invalidation is a finished card.
            EXPECT_TRUE(tabSaysRepersonalize);
            EXPECT_TRUE(VerifiesOnCard(0, "1234"));
        }
        // The person goes on: connect and personalise again.
        Connect();
        FillSuitePage(*zeph);
        ShowJavaPage(*zeph);
        MsgBoxDouble::Reset();
        events.clear();
        dialogs.actions.clear();
        zeph->cmdPersonalize->click();
        EXPECT_EQ(ShownTexts().filter("Personalization completed!").size(), 1)
            << ShownTexts().join(" | ").toStdString() << " / " << events.join(" | ").toStdString() << " "
            << zeph->cmdPersonalize->isEnabled() << zeph->m_bPersonalizing << zeph->vsTabMain->isEnabled() << zeph->m_bConnected << " trapped " << trapped.size() << " visible " << zeph->cmdPersonalize->isVisible();
        zeph->DisconnectFromReader();
        EXPECT_FALSE(VerifiesOnCard(1, kDefaultPersoPin));
        EXPECT_TRUE(VerifiesOnCard(0, "1234"));
        trapped.clear();
    }
};

// The card pulled while "Set PIN Failure" is open (and, in a second pass, put
// back at once), then Retry with a PIN the policy takes, or Abort.
TEST_F(InterruptedRunTest, ACardPulledAtTheRetryDialog)
{
    for (const char* model : kModels) {
        for (const bool back : {false, true}) {
            for (const bool retry : {true, false}) {
                const std::string where = std::string(model) + (back ? " put back" : " left out") +
                                          (retry ? ", Retry" : ", Abort");
                Connect(model);
                zeph->m_MinPIN = "6";
                dialogs.actions.push_back([this, back, retry](QWidget* w) {
                    auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
                    ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
                    PullCard();
                    if (back)
                        PutBack();
                    if (retry) {
                        dialog->txtPIN->setText("123456");
                        dialog->cmdMain[0]->click();
                    } else {
                        dialog->cmdMain[1]->click();
                    }
                });
                zeph->cmdPersonalize->click();
                EXPECT_EQ(dialogs.seen.count("frmSetPIN"), 1) << where;
                dialogs.seen.clear();
                EXPECT_EQ(events.count("PersoCompleted"), 0) << where;
                zeph->m_MinPIN = "4";
                ExpectSafeAndGoOn(where);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The card torn at one command of the run after another (the power lost
// after part of the command reached the card), from the first applet
// instance, which holds the personalisation PIN, to the run's end.
class TornRunTest : public InterruptedRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TornRunTest, ACardTornAtEachWriteOfTheRun)
{
    {
        const char* model = GetParam();
        // The commands of an uninterrupted run, in order.
        Connect(model);
        cardsim::StartTrace(image);
        zeph->cmdPersonalize->click();
        ASSERT_EQ(events.count("PersoCompleted"), 1) << ShownTexts().join('|').toStdString();
        const QStringList trace = Masked(cardsim::ReadTrace(image));
        std::filesystem::remove(image.string() + ".trace");
        // The first INSTALL for install (84 E6 0C, or 0C and 04 with the channel's class).
        const qsizetype first = trace.indexOf(QRegularExpression("^84E6(0C|04).*"));
        ASSERT_GE(first, 0);
        // The writes: installs, loads, PINs, policies, the label, keys.
        const std::vector<qsizetype> points =
            editorinterruption::TornPoints(trace, first, {"E6", "E8", "24", "30", "D6", "D8"});
        std::printf("%s: %zu of %lld commands torn\n", model, points.size(), static_cast<long long>(trace.size()));
        for (const qsizetype at : points) {
            const std::string where = std::string(model) + " torn at command " + std::to_string(at) + " " +
                                      trace[at].left(8).toStdString();
            Connect(model);
            cardsim::InjectFault(image, {-1, cardsim::Fault::fkTorn, 4, static_cast<unsigned>(at)});
            zeph->cmdPersonalize->click();
            ExpectSafeAndGoOn(where);
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TornRunTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param) == "java-32k" ? "java32k" : "javadev32k"; });

} // namespace
