// The editor over the scriptable test card: one card state shared by every
// card object the editor makes, so that a new connection sees the same card.
#pragma once

#include "EditorFixture.h"
#include "TestCard.h"

#include "vrlZeph/PinLimits.h"

class CardStateTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        RUDEdi::SetCardFactory([this] { return std::make_shared<testcard::TestCard>(card); });
        vrlZeph::g_iMaxUserPINLen = 0;
        vrlZeph::g_iMaxUnblockPINLen = 0;
    }

    void ConnectIn(std::int32_t style)
    {
        MakeEditor(style);
        events.clear();
        MsgBoxDouble::allShown.clear();
        zeph->ConnectToReader("Test Reader");
    }

    testcard::CardState card;
};
