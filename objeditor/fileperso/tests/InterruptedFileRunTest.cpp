// File-card personalisations torn at one command after another (the power
// lost after part of the command reached the card), the card put back and
// the editor connected again: a card the editor shows as personalised takes
// a key and a container, one it does not is offered for personalisation, and
// a new run finishes either way.
#include "PersoInterruption.h"
#include "PersonalizeCardFixture.h"

#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "iop/SimulatedReaders.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fileperso {
namespace {

// Empty when the card library, on a connection of its own, takes a key and
// a container on the card after the user PIN; else what it said.
std::string KeyAndContainerFit(const char* pin)
{
    try {
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>(pin), std::strlen(pin)));
        cci::CContainerHandle container(card, 1);
        cci::CPrivateKeyHandle key(card, 2);
        return {};
    } catch (const scu::Exception& e) {
        return e.DescriptionA() ? e.DescriptionA() : "a card-library error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class InterruptedFileRunTest : public PersonalizeCardTest {
protected:
    using PersonalizeCardTest::Connect;
    // The editor connected again, the page's user PIN typed where it is asked.
    void Connect() { editorinterruption::ConnectTypingPin(*zeph, dialogs, "5678"); }
    // The card back, the editor connected again; then the run again, with
    // the card's transport key, whichever of the two it holds.
    void ExpectRecognisedAndGoOn(const std::string& where)
    {
        SCOPED_TRACE(where);
        ASSERT_FALSE(ImageLocked(image));
        if (zeph->m_bConnected)
            system->RaiseCardRemoved(iop::testing::kReader);
        iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
        MsgBoxDouble::Reset();
        Connect();
        const bool shownPersonalised = zeph->m_CardState == 2;
        EXPECT_EQ(zeph->frmTab[vrlZeph::Zeph::TabPIN]->text() == "\r\n   personalized", shownPersonalised);
        zeph->DisconnectFromReader();
        if (shownPersonalised) {
            EXPECT_EQ(KeyAndContainerFit("5678"), "");
        }
        Connect();
        for (const char* key : {kFirstKey, kNewKey}) {
            FillFilePage(*zeph, key);
            ShowPage();
            Click();
            if (events.count("PersoCompleted") == 1)
                break;
        }
        EXPECT_EQ(events.count("PersoCompleted"), 1) << Boxes().join(" | ").toStdString();
        zeph->DisconnectFromReader();
        EXPECT_EQ(KeyAndContainerFit("5678"), "");
        trapped.clear();
    }
};

class TornFileRunTest : public InterruptedFileRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TornFileRunTest, ACardTornAtEachWriteOfTheRun)
{
    {
        const char* model = GetParam();
        Connect(model);
        cardsim::StartTrace(image);
        Click();
        ASSERT_EQ(events.count("PersoCompleted"), 1) << Boxes().join('|').toStdString();
        const QStringList trace = Trace();
        std::filesystem::remove(image.string() + ".trace");
        // From the creation of the credentials directory on: before it the
        // card holds no layout of the suite.
        const qsizetype first = trace.indexOf(QRegularExpression("^80E00000153F11.*"));
        ASSERT_GE(first, 0) << trace.join('\n').toStdString();
        // The writes: creates, updates, PIN and key changes.
        const std::vector<qsizetype> points = editorinterruption::TornPoints(trace, first, {"E0", "D6", "24"});
        std::printf("%s: %zu of %lld commands torn\n", model, points.size(), static_cast<long long>(trace.size()));
        for (const qsizetype at : points) {
            const std::string where =
                std::string(model) + " torn at command " + std::to_string(at) + " " + trace[at].left(8).toStdString();
            Connect(model);
            cardsim::InjectFault(image, {-1, cardsim::Fault::fkTorn, 4, static_cast<unsigned>(at)});
            Click();
            ExpectRecognisedAndGoOn(where);
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TornFileRunTest, ::testing::Values("fs-morvalis", "fs-16k"),
                         [](const auto& info) { return std::string(info.param) == "fs-16k" ? "fs16k" : "fsmorvalis"; });

} // namespace
} // namespace fileperso
