// The digital-ID objects on the fake and on a personalised applet card whose
// objects were written through the card library.
#include "DigitalIdCard.h"
#include "DigitalIdContract.h"

#include "cardobjects/Fake.h"

#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Pin.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace {

using namespace digitalid_testing;
using cardobjects::testing::FakeCard;

constexpr const char* kReader = iop::testing::kReader;

scu::SecureBytes Pin() { return scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()); }

// The expectations record a failure but do not stop, so the card is returned even if connecting or
// the PIN failed.
RUDEdi::CardPtr Connected(RUDEdi::CardPtr card)
{
    EXPECT_TRUE(card->Connect(kReader));
    EXPECT_TRUE(card->VerifyPin("1234"));
    return card;
}

struct Kind {
    const char* name;
    bool fake;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// Runs each contract check against two kinds of card, and builds the card anew for each test,
// since many checks rename or delete objects. The checks see just the Subject, whose two functions
// hide how each kind opens another connection or adds a container from outside.
class DigitalIds : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        qttesting::Application();
        if (GetParam().fake) {
            auto fake = std::make_shared<FakeCard>();
            fake->readers << kReader;
            PutObjects(*fake);
            m_subject.card = Connected(fake);
            // The fake has no second connection, so the same object is disconnected and connected
            // again. The lambda's copy of the shared pointer keeps the fake alive.
            m_subject.fresh = [fake] {
                fake->Disconnect();
                return Connected(fake);
            };
            // Adds to the fake directly, going around the lists its objects may already have read.
            m_subject.addElsewhere = [fake](const QString& label) { fake->AddContainer(label); };
            return;
        }
        // The simulated card has to be there before anything connects to the reader by name.
        m_image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107));
        {
            // The block ends the writing connection before the one under test is opened. The PIN
            // is verified first, as WriteObjects requires.
            cci::CCardHandle card(kReader);
            card->Pin(0)->Verify(Pin());
            WriteObjects(card);
        }
        m_subject.card = Connected(RUDEdi::CreateRealCard());
        // Here a fresh connection is a separate card object, opened while the first one may still
        // be connected.
        m_subject.fresh = [] { return Connected(RUDEdi::CreateRealCard()); };
        m_subject.addElsewhere = [](const QString& label) {
            // The handle is local, so this other connection lasts only until the container has
            // been named.
            cci::CCardHandle other(kReader);
            other->Pin(0)->Verify(Pin());
            cci::CContainerHandle container(other, 1);
            container->SetName(label.toStdString());
        };
    }

    Subject m_subject;
    std::filesystem::path m_image;
};

// The class googletest generates has a longer name, so the call in the body reaches the contract's
// free function of the same name.
TEST_P(DigitalIds, ItemTakesANumberOrDecimalText) { ItemTakesANumberOrDecimalText(m_subject); }
TEST_P(DigitalIds, ContainersAndTheirPairs) { ContainersAndTheirPairs(m_subject); }
TEST_P(DigitalIds, HomelessListsHoldWhatNoPairRefersTo) { HomelessListsHoldWhatNoPairRefersTo(m_subject); }
TEST_P(DigitalIds, LabelsSetByNameReadBackOnAFreshConnection)
{
    LabelsSetByNameReadBackOnAFreshConnection(m_subject);
}
TEST_P(DigitalIds, DeleteByName) { DeleteByName(m_subject); }
TEST_P(DigitalIds, MovingTheDefault) { MovingTheDefault(m_subject); }
TEST_P(DigitalIds, ClearEmptiesTheCard) { ClearEmptiesTheCard(m_subject); }
TEST_P(DigitalIds, RefreshSeesAnotherConnectionsContainer) { RefreshSeesAnotherConnectionsContainer(m_subject); }
TEST_P(DigitalIds, DecodedCertificatesAnswerTheStoreMembers) { DecodedCertificatesAnswerTheStoreMembers(m_subject); }

// The names become part of the test names, as in Objects/DigitalIds.DeleteByName/fake, and so have
// to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Objects, DigitalIds, testing::Values(Kind{"fake", true}, Kind{"applet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
