// A file-card personalisation through the page's Personalize button, on blank
// simulated file-system cards through the real card objects.
#include "PersonalizeCardFixture.h"

#include <QTextStream>

namespace fileperso {
namespace {

TEST_F(PersonalizeCardTest, Scratch)
{
    Connect("fs-morvalis");
    QTextStream(stdout) << zeph->GetshpSpaceTag(4) << " of " << zeph->GetshpSpaceTag(5) << "\n";
    Click();
    QTextStream(stdout) << Dump(image).join('\n') << "\n---\n" << events.join('\n') << "\n---\n" << messages.join('\n') << "\n---\n" << Boxes().join('\n') << "\n";
    EXPECT_TRUE(trapped.empty());
}

} // namespace
} // namespace fileperso
