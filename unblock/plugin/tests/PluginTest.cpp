// vrlCmPC on a simulated personalised GSC-IS card in the embedded reader,
// loaded from the system folder through the card-module record.
#include "PluginFixture.h"

#include "cci/Card.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "iop/testing/SimulatedCard.h"
#include "win/errors.h"

#include <gtest/gtest.h>

namespace {

using iop::testing::kReader;
using namespace plugintest;

// Gives each test a newly loaded plug-in, a new simulated card and one open session, so tries
// spent in one test don't carry over. The helpers work on that session and check the return codes
// that every caller expects to be S_OK.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadPlugin();
        // Card() is virtual and called from SetUp, not from a constructor, so a derived fixture's
        // override decides which card is inserted.
        iop::testing::AddSimulatedCard(Card());
        ASSERT_EQ(Module().ConnectA(kReader, &m_session), S_OK);
        ASSERT_NE(m_session, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp fails, and then there may be no session to
        // close. Disconnecting here comes before m_module is destroyed, while the plug-in is still
        // loaded.
        if (m_session) {
            EXPECT_EQ(Module().Disconnect(m_session), S_OK);
        }
    }

    virtual cardsim::CGscisEdgeCard Card() { return PersonalisedCard(); }
    const unblock::CCardModule& Module() const { return *m_module; }

    cardsim::Bytes Challenge()
    {
        cardsim::Bytes challenge(8);
        DWORD length = 8;
        EXPECT_EQ(Module().GetChallenge(m_session, challenge.data(), &length), S_OK);
        EXPECT_EQ(length, 8u);
        return challenge;
    }
    HRESULT Unblock(const cardsim::Bytes& response, const char* newPin)
    {
        return Module().Unblock(m_session, response.data(), static_cast<DWORD>(response.size()), newPin);
    }
    bool Flag(HRESULT (unblock::CCardModule::*call)(HANDLE, BOOL*) const)
    {
        // Starts as neither TRUE nor FALSE, so a call that returns S_OK without writing the flag
        // cannot read as TRUE.
        BOOL flag = 2;
        EXPECT_EQ((Module().*call)(m_session, &flag), S_OK);
        return flag == TRUE;
    }

    std::unique_ptr<unblock::CCardModule> m_module;
    HANDLE m_session = nullptr;
};

TEST_F(PluginTest, BlockedAfterWrongPinsThenUnblockedByTheHelpDesksResponse)
{
    EXPECT_FALSE(Flag(&unblock::CCardModule::IsBlocked));
    EXPECT_TRUE(Flag(&unblock::CCardModule::IsUnblockable));
    BlockUserPin(kReader);
    EXPECT_TRUE(Flag(&unblock::CCardModule::IsBlocked));

    // One accepted response both clears the block and sets the new PIN, which is why the old PIN
    // must fail below.
    EXPECT_EQ(Unblock(Response(Challenge()), "4321"), S_OK);
    EXPECT_FALSE(Flag(&unblock::CCardModule::IsBlocked));
    EXPECT_TRUE(PkvVerifies(kReader, "4321"));
    EXPECT_FALSE(PkvVerifies(kReader, "12345678"));
}

// The length is the buffer size going in and the challenge size coming out. A null buffer only
// asks for the size, 7 bytes are refused with 122 and the length becomes 8, and a null length
// pointer gives E_POINTER.
TEST_F(PluginTest, TheChallengeBufferRules)
{
    DWORD length = 0;
    EXPECT_EQ(Module().GetChallenge(m_session, nullptr, &length), S_OK);
    EXPECT_EQ(length, 8u);
    BYTE buffer[8] = {};
    length = 7;
    EXPECT_EQ(Module().GetChallenge(m_session, buffer, &length), 122);
    EXPECT_EQ(length, 8u);
    length = 8;
    EXPECT_EQ(Module().GetChallenge(m_session, buffer, &length), S_OK);
    EXPECT_EQ(length, 8u);
    EXPECT_NE(cardsim::Bytes(buffer, buffer + 8), cardsim::Bytes(8, 0));
    EXPECT_EQ(Module().GetChallenge(m_session, buffer, nullptr), E_POINTER);
}

TEST_F(PluginTest, AWrongResponseGives13AndCostsAnXAuthTry)
{
    BlockUserPin(kReader);
    Challenge();
    EXPECT_EQ(Unblock(cardsim::Bytes(8, 0x5A), "4321"), 13);
    EXPECT_EQ(XAuthTries(kReader), 2);
    EXPECT_EQ(Unblock(Response(Challenge()), "4321"), S_OK); // restores them
    EXPECT_EQ(XAuthTries(kReader), 3);

    // The successful unblock put the count back to 3, so three wrong responses bring it to 0.
    for (int i = 0; i < 3; ++i) {
        Challenge();
        EXPECT_EQ(Unblock(cardsim::Bytes(8, 0x5A), "4321"), 13);
    }
    EXPECT_EQ(XAuthTries(kReader), 0);
    // With no tries left even the right response gets 13, the same code as a wrong one, so the
    // code alone doesn't tell the two apart.
    EXPECT_EQ(Unblock(Response(Challenge()), "5678"), 13); // none left
    EXPECT_EQ(Unblock(Response(Challenge(), cardsim::Bytes(16, 0x01)), "5678"), 13);
    // The PIN from the one successful unblock still holds; none of the refused attempts changed
    // it.
    EXPECT_TRUE(PkvVerifies(kReader, "4321"));
}

TEST_F(PluginTest, ANewPinAgainstThePolicyIsRejected)
{
    // The policy: 4 to 8 digits.
    for (const char* pin : {"12", "123456789", "abcd", ""}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(Unblock(Response(Challenge()), pin), static_cast<HRESULT>(SCARD_E_INVALID_CHV));
    }
    EXPECT_TRUE(PkvVerifies(kReader, "12345678"));

    BOOL matches = TRUE;
    // Here a PIN that breaks the policy is a normal answer: the call returns S_OK and reports
    // FALSE, where Unblock returns an error.
    for (const auto& [pin, expected] : {std::pair{"4321", TRUE}, {"12", FALSE}, {"123456789", FALSE}, {"abcd", FALSE}}) {
        EXPECT_EQ(Module().m_matchPinPolicy(m_session, pin, &matches), S_OK);
        EXPECT_EQ(matches, expected) << pin;
    }
    // The old entry must be gone afterwards, which shows that the call replaces the list and
    // doesn't append to it.
    std::vector<std::string> lines = {"left over"};
    EXPECT_EQ(Module().m_pinPolicyDescriptionA(m_session, &lines), S_OK);
    std::vector<std::u16string> wide;
    EXPECT_EQ(Module().m_pinPolicyDescriptionW(m_session, &wide), S_OK);
    // The braces matter: with parentheses this line would declare a function taking a parameter
    // named kReader.
    cci::CCardHandle card{std::string(kReader)};
    EXPECT_EQ(lines, card->Pin(0)->Policy()->DescribeA());
    EXPECT_EQ(wide, card->Pin(0)->Policy()->DescribeW());
}

TEST_F(PluginTest, OnlyLiveSessionsCount)
{
    BYTE buffer[8];
    DWORD length = 8;
    BOOL flag = FALSE;
    std::vector<std::string> lines;
    HANDLE other = nullptr;
    ASSERT_EQ(Module().m_connectW(u"Videvov Simulated Reader 0", &other), S_OK);
    EXPECT_NE(other, m_session);
    EXPECT_EQ(Module().Disconnect(other), S_OK);
    // A handle already closed, a null one, and an address that was never a session. The casts give
    // the list a single element type.
    for (HANDLE handle : {other, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(&flag)}) {
        EXPECT_EQ(Module().IsBlocked(handle, &flag), E_HANDLE);
        EXPECT_EQ(Module().IsUnblockable(handle, &flag), E_HANDLE);
        // Asking for the size also needs a live session, so the handle is rejected even when the
        // buffer is null.
        EXPECT_EQ(Module().GetChallenge(handle, nullptr, &length), E_HANDLE);
        EXPECT_EQ(Module().GetChallenge(handle, buffer, &length), E_HANDLE);
        EXPECT_EQ(Module().Unblock(handle, buffer, 8, "4321"), E_HANDLE);
        EXPECT_EQ(Module().m_matchPinPolicy(handle, "4321", &flag), E_HANDLE);
        EXPECT_EQ(Module().m_pinPolicyDescriptionA(handle, &lines), E_HANDLE);
        EXPECT_EQ(Module().Disconnect(handle), E_HANDLE);
    }
    HANDLE none = nullptr;
    EXPECT_EQ(Module().ConnectA("No Such Reader", &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
}

// Runs the same setup with a default card that never had SetXAuthKey called on it.
class PluginWithoutXAuthKeyTest : public PluginTest {
protected:
    cardsim::CGscisEdgeCard Card() override { return cardsim::CGscisEdgeCard(); }
};

TEST_F(PluginWithoutXAuthKeyTest, TheCardIsNotUnblockable)
{
    EXPECT_FALSE(Flag(&unblock::CCardModule::IsUnblockable));
    // The card still gives a challenge, but the unblock fails with E_FAIL and not 13, which keeps
    // a card without the key distinct from a wrong response.
    EXPECT_EQ(Unblock(Response(Challenge()), "4321"), E_FAIL);
}

} // namespace
