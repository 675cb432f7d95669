// The check that a run which a pulled card stopped let go of everything.
#pragma once

#include "EditorFixture.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <filesystem>

// After a run that the card, pulled in the middle of a command, stopped: the
// run let go of the card (its image unlocked, no transaction open) and of the
// page (no progress or write events, the status emptied, the tabs enabled, no
// completion); the card, taken out and put back, connects again. progress:
// what the last ProgVisible said; events: the editor's, as EditorTest keeps them.
inline void ExpectPulledCardLetGo(vrlZeph::Zeph& zeph, QStringList& events, cardobjects::testing::FakeSystem& system,
                                  const std::filesystem::path& image, bool progress)
{
    ASSERT_FALSE(ImageLocked(image));
    EXPECT_FALSE(progress);
    EXPECT_EQ(zeph.m_iopCardWriteEvents, nullptr);
    EXPECT_EQ(events.filter("StatusMsg").value(events.filter("StatusMsg").size() - 1), "StatusMsg ");
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(zeph.m_iTransCount, 0);
    EXPECT_TRUE(zeph.vsTabMain->isEnabled());
    EXPECT_EQ(events.count("PersoCompleted"), 0);
    system.RaiseCardRemoved(iop::testing::kReader);
    EXPECT_FALSE(zeph.m_bConnected);
    iop::CSimulatedReaders::InsertCard(iop::testing::kReader);
    events.clear();
    EXPECT_TRUE(zeph.ConnectToReader(iop::testing::kReader));
    EXPECT_TRUE(zeph.m_bConnected);
    EXPECT_TRUE(events.filter("Connect Failed").isEmpty()) << events.join(" | ").toStdString();
}
