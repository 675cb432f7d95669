/*
 * Builds simulated cards in memory, connects to them and checks which edge type ProbeEdgeType
 * reports for their contents. Cards with applications come from CardWithApplications, which turns
 * a list of AIDs into named DFs, and a table pairs each card with the expected type. Two further
 * tests cover an incomplete file system and the mapping from edge type to family.
 */
#include "cci/EdgeProbe.h"

#include "Causes.h"

#include "cardsim/FileSystemCard.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

using cardsim::CFileSystemCard;

namespace {

cardsim::Bytes Name(const scu::Blob& aid) { return cardsim::Bytes(aid.begin(), aid.end()); }

// A card whose applications are DFs named by their AIDs.
CFileSystemCard CardWithApplications(std::initializer_list<scu::Blob> aids) {
    CFileSystemCard card;
    // The file ids only have to differ, so they count up: three AIDs land in 3F00/5F01, 3F00/5F02
    // and 3F00/5F03.
    int id = 0x5F01;
    for (const scu::Blob& aid : aids) {
        char path[16];
        std::snprintf(path, sizeof path, "3F00/%04X", id++);
        card.AddDf(path, Name(aid));
    }
    return card;
}

const scu::Blob kGscis = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
const scu::Blob kGscisSecond = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xA0, 0x00};

TEST(EdgeProbe, FindsTheEdgeOfEachCard) {
    // Several cards match more than one type, which pins the order of preference: the card with
    // both GSC-IS AIDs also holds the applet AID, and the applet AID wins over the applet name.
    const struct {
        const char* what;
        CFileSystemCard card;
        cci::EdgeType type;
    } cases[] = {
        {"file system", iop::testing::StandardFileSystemCard(), cci::etFileSystem},
        {"both GSC-IS AIDs", CardWithApplications({kGscis, kGscisSecond, cci::kAppletAid}), cci::etGscisBoth},
        {"first GSC-IS AID", CardWithApplications({kGscis, cci::kAppletName}), cci::etGscis},
        {"second GSC-IS AID only", CardWithApplications({kGscisSecond}), cci::etNone},
        {"applet AID", CardWithApplications({cci::kAppletAid, cci::kAppletName}), cci::etAppletByAid},
        {"applet name", CardWithApplications({cci::kAppletName}), cci::etAppletByName},
        {"nothing", CFileSystemCard(), cci::etNone},
    };
    for (const auto& c : cases) {
        auto card = iop::testing::ConnectFileSystemCard(c.card);
        EXPECT_EQ(c.type, cci::ProbeEdgeType(*card)) << c.what;
    }
}

TEST(EdgeProbe, PartOfTheFileSystemLayoutIsNotEnough) {
    CFileSystemCard card;
    card.AddEf("3F00/0000", 16);
    card.AddDf("3F00/3F11");
    card.AddEf("3F00/3F11/0020", 64);
    auto connected = iop::testing::ConnectFileSystemCard(card);
    EXPECT_EQ(cci::etNone, cci::ProbeEdgeType(*connected));
}

TEST(EdgeProbe, Families) {
    EXPECT_EQ(1, cci::EdgeFamily(1));
    EXPECT_EQ(2, cci::EdgeFamily(3));
    EXPECT_EQ(3, cci::EdgeFamily(7));
    // Type 8 belongs to no family and throws instead of returning a default.
    EXPECT_EQ(cci::ccNoCardFormat, CauseOf([] { cci::EdgeFamily(8); }));
    EXPECT_EQ(14u, cci::kAppletAid.size());
}

} // namespace
