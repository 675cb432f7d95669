// Outside clients see the readers of pcscd after the embedded ones: the card
// bridge plugs a simulated card into vsmartcard-vpcd's virtual reader. Needs
// the pcscd test fixture (pcscd runs as root); skips otherwise.
#include "BridgedCard.h"
#include "Cards.h"
#include "Clients.h"
#include "Cryptoki.h"
#include "GscisCards.h"
#include "SideBySide.h"

#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/GscisProxy.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <cstring>

namespace {

using iop::testing::kVirtualReader;

class PcscClients : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::CSimulatedReaders::RemoveCard("Reader A");
        Insert(cards::Fixed());
    }
};

TEST_F(PcscClients, Pkcs11DumpListsTheVirtualReaderAfterTheEmbeddedOne)
{
    std::string output;
    ASSERT_EQ(clients::DumpSlotList(output), 0) << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "1\t"), "1\tReader A" + std::string(56, ' ') + "\n") << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "2\t"),
              "2\t" + std::string(kVirtualReader) + std::string(64 - std::string(kVirtualReader).size(), ' ') + "\n")
        << output;
}

TEST_F(PcscClients, PyKcs11ReadsTheTokenInTheVirtualReader)
{
    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "slot 2 "),
              "slot 2 [" + std::string(kVirtualReader) +
                  "] [Vorlent] CKF_HW_SLOT CKF_REMOVABLE_DEVICE CKF_TOKEN_PRESENT\n")
        << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "token 2 "),
              "token 2 [Videvov File System Card] [Vorlent] [Videvov File Sys] [5644000012345678]\n")
        << output;
    EXPECT_EQ(clients::LinesStartingWith(output, "token 1 "), "token 1 CKR_TOKEN_NOT_PRESENT\n") << output;
}

// A card of the GSC-IS PKI applet format, the last one a connection asks
// for: every other format's probe has seen the card before.
class PcscGscisCard : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(gscistest::PkiCard()); }
};

// Another process's PKCS#11 poll connects to the card and probes it; this
// process's login on its own connection survives it.
TEST_F(PcscGscisCard, ALoginSurvivesAnotherProcesssPoll)
{
    cci::CCardHandle card(kVirtualReader);
    cci::CPrivateKeyHandle key = card->PrivateKeys(4)[0];
    const std::string pin = "123456";
    card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>(pin.data()), pin.size()));

    std::string output;
    ASSERT_EQ(clients::PyKcs11Slots(output), 0) << output;
    EXPECT_NE(output.find("[GSC-IS card] [Vorlent] [Videvov GSC PKI] [5644C00000000001]"), std::string::npos)
        << output;
    EXPECT_NO_THROW(key->RawOperation(scu::Blob(128, 1)));
}

// The module in this process, over the virtual reader: once the token is
// known its queries send nothing to the card, until another card comes.
class PcscModule : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(cards::Fixed()); }
    void TearDown() override
    {
        C_Finalize(nullptr);
        CBridgedCardTest::TearDown();
    }

    CK_SLOT_ID VirtualSlot()
    {
        CK_SLOT_ID ids[8];
        CK_ULONG count = 8;
        EXPECT_EQ(C_GetSlotList(CK_FALSE, ids, &count), CKR_OK);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_SLOT_INFO info;
            EXPECT_EQ(C_GetSlotInfo(ids[i], &info), CKR_OK);
            const std::string reader(kVirtualReader);
            if (std::memcmp(info.slotDescription, reader.data(), reader.size()) == 0)
                return ids[i];
        }
        ADD_FAILURE() << "no slot for the virtual reader";
        return 0;
    }
};

TEST_F(PcscModule, AKnownTokensQueriesSendNothingUntilAnotherCardComes)
{
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    const CK_SLOT_ID slot = VirtualSlot();
    CK_TOKEN_INFO cold, warm;
    ASSERT_EQ(C_GetTokenInfo(slot, &cold), CKR_OK);

    cardsim::StartTrace(Image());
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(C_GetSlotInfo(slot, &slotInfo), CKR_OK);
    EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
    ASSERT_EQ(C_GetTokenInfo(slot, &warm), CKR_OK);
    EXPECT_EQ(cardsim::ReadTrace(Image()), std::vector<std::string>{});
    EXPECT_EQ(std::memcmp(&cold, &warm, sizeof cold), 0);

    Remove();
    ASSERT_NO_FATAL_FAILURE(Insert(cardsim::CIsoPkiCard(), "second.card"));
    ASSERT_EQ(C_GetTokenInfo(slot, &warm), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(warm.label), 16), "Videvov PKI card");
}

// Every card model in the virtual reader through pcscd, three programs side
// by side on it (see SideBySide.h).
class PcscSideBySide : public iop::testing::CBridgedCardTest,
                       public ::testing::WithParamInterface<sidebyside::Case> {
protected:
    void InsertCard() override
    {
        gscistest::InstallGscProxy();
        Insert(*GetParam().make());
    }
    void TearDown() override
    {
        cci::UnloadGscProxy();
        CBridgedCardTest::TearDown();
    }
};

TEST_P(PcscSideBySide, NothingFailsThatSucceedsAloneAndEveryWriteIsSeen)
{
    sidebyside::Expect(sidebyside::Run(kVirtualReader, Image(), GetParam().model, 1500), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, PcscSideBySide, ::testing::ValuesIn(sidebyside::Cases()),
                         [](const auto& info) { return sidebyside::TestName(info.param); });

} // namespace
