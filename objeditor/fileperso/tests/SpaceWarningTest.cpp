// A profile whose spaces cannot hold one key: the check before the run says
// so, with the figures a key needs, and the run goes on only after OK. Past
// OK, the card personalised with the editor's first spaces (1 and 1) refuses
// a key as too large for its zone.
#include "PersonalizeCardFixture.h"

#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"

namespace fileperso {
namespace {

TEST_F(PersonalizeCardTest, SpacesThatCannotHoldAKeyAreNamedBeforeTheRun)
{
    const QString warning =
        "The profile's spaces cannot hold a key: a key needs at least 21 bytes of private space (the profile has %1) "
        "and 20 bytes of public space (the profile has %2).\r\nDo you want to personalize the card all the same?";
    struct Case {
        const char* publicSpace;
        const char* privateSpace;
        int answer;     // to the warning, if it shows
        bool warned;
        bool personalised;
    } cases[] = {
        {"1", "1", 2, true, false},    // the editor's first profile, Cancel
        {"1", "1", 1, true, true},     // OK: the run as before
        {"20", "21", 2, false, true},  // a key and its container just fit
        {"19", "21", 2, true, false},
        {"20", "20", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.publicSpace) + "/" + c.privateSpace + " answered " + std::to_string(c.answer));
        Connect("fs-morvalis");
        zeph->m_PubSpace = c.publicSpace;
        zeph->m_PriSpace = c.privateSpace;
        ShowPage();
        MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(c.answer));
        Click();
        const QStringList shown = Boxes().filter("cannot hold a key");
        EXPECT_EQ(shown, c.warned ? QStringList{warning.arg(c.privateSpace).arg(c.publicSpace)} : QStringList{});
        EXPECT_EQ(events.count("PersoCompleted"), c.personalised ? 1 : 0) << Boxes().join(" | ").toStdString();
        if (!c.personalised) {
            // Cancel leaves the card as it was: blank.
            EXPECT_EQ(Dump(image).filter("3F11").size(), 0);
        }
        if (c.personalised) {
            zeph.reset();
            cci::CCardHandle card(iop::testing::kReader);
            card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>("5678"), 4));
            if (c.warned) {
                EXPECT_THROW(cci::CPrivateKeyHandle(card, 2), scu::Exception);
            } else {
                EXPECT_NO_THROW(cci::CContainerHandle(card, 1));
                EXPECT_NO_THROW(cci::CPrivateKeyHandle(card, 2));
            }
        }
        EXPECT_TRUE(trapped.empty());
    }
}

} // namespace
} // namespace fileperso
