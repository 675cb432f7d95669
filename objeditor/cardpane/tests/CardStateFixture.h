// The editor over the fake card objects: every card object the editor makes
// is another object over one fake card, so that a new connection sees the
// same card. The card starts as a personalised file-system card in "Test
// Reader" whose private-object table needs the user PIN, with 10 tries of
// its unblock PIN.
#pragma once

#include "EditorFixture.h"

#include "cardobjects/Fake.h"

#include "vrlZeph/PinLimits.h"

#include <memory>

class CardStateTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        card.readers << "Test Reader";
        iop.name = "Test Card";
        iop.cardType = 1;
        iop.atr = QByteArray::fromHex("3B0214500A");
        card.label = "Test";
        card.privateFree = card.privateTotal = card.publicFree = card.publicTotal = 0;
        card.hasPolicy = true;
        card.policies[0].maxLength = 12;
        card.policies[2].maxLength = 16;
        card.unblockTries = card.unblockTriesLeft = 10;
        SetRootSize(1000);
        files.directories["/3F00/3F11"] = {};
        files.directories["/3F00/3F12"] = {};
        files.files[kTable] = {QByteArray(64, '\0'), true};
        RUDEdi::SetCardFactory([this] { return m_card->NewObject(); });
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

    // The card's user PIN is verified already (as by an earlier connection or
    // another application), so the private-object table reads at once.
    void SetPinVerifiedOnCard(bool verified) { iop.userPinVerified = verified; }
    // The root directory with its own size; 0: no root.
    void SetRootSize(int size)
    {
        if (size > 0)
            files.directories["/3F00"].size = size;
        else
            files.directories.erase("/3F00");
    }

    static constexpr const char* kTable = "/3F00/3F11/0031";

private:
    std::shared_ptr<cardobjects::testing::FakeCard> m_card = std::make_shared<cardobjects::testing::FakeCard>();

protected:
    cardobjects::testing::FakeCard& card = *m_card;
    cardobjects::testing::FakeIopCard& iop = *card.iop;
    cardobjects::testing::FakeFileSystem& files = iop.MakeFileSystem();
};
