// The card library's formats that are not ISO 7816-15 leave the PKI cards alone.
#include "cardsim/IsoPkiCard.h"

#include "cci/EdgeCard.h"
#include "cci/FileCard.h"
#include "cci/GscisCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

namespace cardsim {
namespace {

// Connects both variants of the PKI card and lets three other card formats look for themselves on
// the same connection. A format that finds nothing must answer none or null and leave smartCard
// with the caller, so that the next one can try.
TEST(IsoPkiProbeTest, OtherFormatsFindNoCard)
{
    for (bool secureMessaging : {false, true}) {
        SCOPED_TRACE(secureMessaging ? "with secure messaging" : "without secure messaging");
        std::unique_ptr<iop::CSmartCard> smartCard = iop::testing::ConnectFileSystemCard(CIsoPkiCard(secureMessaging));
        EXPECT_EQ(cci::CEdgeCard::Probe(*smartCard), cci::etNone);
        EXPECT_EQ(cci::CFileCard::Make(iop::testing::kReader, smartCard), nullptr);
        EXPECT_EQ(cci::CGscisCard::Make(iop::testing::kReader, smartCard), nullptr);
        EXPECT_TRUE(smartCard);
    }
}

} // namespace
} // namespace cardsim
