/*
 * Tests the PIN-cache client in its two modes, asking the service or keeping PINs in the process.
 * The settings, the reported Windows version and UseLocalStore decide the mode from outside; a
 * failing service can switch the client to local later, with or without an entry in the event log.
 * ClientServiceTest runs against a service double whose next answer can be served, replayed,
 * altered or failed. Impersonation changes the calling logon session for a block, since PINs are
 * kept per session.
 */
#include "cam/CipherKey.h"
#include "cam/Errors.h"
#include "cam/LocalPinStore.h"
#include "cam/PinCacheClient.h"

#include "Support.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/SessionId.h"
#include "testing/root.h"
#include "win/logon.h"
#include "win/version.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using camtest::Bytes;
using Next = camtest::CServiceDouble::Next;

const char kReader[] = "Test Reader";

// The fallback events in the event log.
int FallbackEvents(const std::string& data = "")
{
    // With the default argument the search is for "data=" alone, so events with any data count. A
    // log that does not exist yields no lines and a count of 0.
    std::ifstream log(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("id=0xC0002002") != std::string::npos && line.find("data=" + data) != std::string::npos)
            ++count;
    return count;
}

// Runs a block as another logon session.
class Impersonation {
public:
    explicit Impersonation(const cam::CLogonId& id)
    {
        win::ImpersonateLogonSession(LUID{id.LowPart(), id.HighPart()});
    }
    // Reverting in the destructor ends the impersonation even if an exception or a failed
    // assertion leaves the block early.
    ~Impersonation() { win::RevertToSelf(); }
};

// Returns the cause of the cam exception that the action throws. If it throws nothing, the test is
// marked as failed and ccCause7 is only a filler; other exception types pass through to the test
// framework.
template <class F>
cam::CauseCode CauseOf(F action)
{
    try {
        action();
    } catch (const cam::Exception& e) {
        return e.Cause();
    }
    ADD_FAILURE() << "no PIN-cache exception";
    return cam::ccCause7;
}

TEST(CacheKeyTest, PrefixIsTheSessionNumber)
{
    // The session number is padded to ten characters, here nine spaces and the 3. A name that
    // already has the prefix is left alone, so callers may pass a reader name or a finished key.
    EXPECT_EQ(cam::CPinCacheClient(3).CacheKey("Reader"), "         3Reader");
    EXPECT_EQ(cam::CPinCacheClient(3).CacheKey("         3Reader"), "         3Reader");
    cam::CPinCacheClient caller;
    const std::string key = caller.CacheKey("Reader");
    EXPECT_EQ(key, scu::GetSessionIdString() + "Reader");
    EXPECT_EQ(caller.CacheKey(key), key);
}

TEST(ClientModeTest, LocalWhenNotAllowedOrNotNt)
{
    EXPECT_TRUE(cam::CPinCacheClient().IsLocal()); // no settings
    camtest::SetSettings(0, 30);
    EXPECT_TRUE(cam::CPinCacheClient().IsLocal());
    // Permission alone is not enough: a limit of 0 minutes keeps the client local as well.
    camtest::SetSettings(1, 0);
    EXPECT_TRUE(cam::CPinCacheClient().IsLocal());

    camtest::SetSettings(1, 30);
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222));
    cam::CPinCacheClient client(1);
    EXPECT_TRUE(client.IsLocal());
    // True tells the caller that the client is local; a client that uses the service returns false
    // here.
    EXPECT_TRUE(client.SetLogonId(cam::CLogonId(9, 9)));
    client.SetPin(kReader, 1, Bytes("1234"), false);
    EXPECT_EQ(client.GetLocal(client.CacheKey(kReader), 1, 0), Bytes("1234")); // stored as given
    EXPECT_EQ(client.GetPin(kReader, 1, 0), Bytes("1234"));
    client.ClearPin(kReader, 1);
    EXPECT_TRUE(client.GetPin(kReader, 1, 0).empty());
}

TEST(ClientModeTest, LocalPinsAreEncryptedUnderTheCaller)
{
    cam::CPinCacheClient client(1);
    client.UseLocalStore();
    EXPECT_TRUE(client.IsLocal());
    // A client that was built for the service but turned local.
    camtest::SetSettings(1, 30);
    cam::CPinCacheClient turned(2);
    turned.UseLocalStore();
    turned.SetPin(kReader, 2, Bytes("9876"), false);
    // GetLocal returns the bytes as stored, which are not the PIN here; GetPin decrypts them.
    EXPECT_NE(turned.GetLocal(turned.CacheKey(kReader), 2, 0), Bytes("9876"));
    EXPECT_EQ(turned.GetPin(kReader, 2, 0), Bytes("9876"));
}

TEST(ClientModeTest, ChangedPinMarkerHidesTheLocalPin)
{
    auto card = iop::testing::ConnectFileSystemCard();
    cam::CPinCacheClient client(1);
    client.SetPinFor(*card, 1, Bytes("1234"), false);
    EXPECT_EQ(client.GetPinFor(*card, 1, 0), Bytes("1234"));
    // A cached PIN belongs to the marker the card had when it was put. Once the marker moves on,
    // nothing is returned until a PIN is put again under the new one.
    card->UpdateMarker(iop::mtPin);
    EXPECT_TRUE(client.GetPinFor(*card, 1, 0).empty());
    client.SetPinFor(*card, 1, Bytes("4321"), false);
    EXPECT_EQ(client.GetPinFor(*card, 1, 0), Bytes("4321"));
    client.ClearPinFor(*card, 1);
    EXPECT_TRUE(client.GetPinFor(*card, 1, 0).empty());
}

TEST(ClientModeTest, WithoutServiceTheClientFallsBackOnce)
{
    camtest::SetSettings(1, 30);
    cam::CPinCacheClient client(1);
    // Building the client does not reveal that the service is absent. The first SetPin finds out,
    // turns the client local and still keeps the PIN, so the GetPin after it succeeds.
    EXPECT_FALSE(client.IsLocal());
    client.SetPin(kReader, 1, Bytes("1234"), false);
    EXPECT_TRUE(client.IsLocal());
    EXPECT_EQ(client.GetPin(kReader, 1, 0), Bytes("1234"));
    client.ClearPin(kReader, 1);
    EXPECT_EQ(FallbackEvents("24040780"), 1); // 0x80070424, least significant byte first
    // Counted without a data filter, so an extra event of another kind of failure would show too;
    // the calls after the fallback are local and log nothing.
    EXPECT_EQ(FallbackEvents(), 1);
}

class ClientServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings must be written before the client is built, because without them it starts
        // out local.
        camtest::SetSettings(1, 30);
        m_service = camtest::CServiceDouble::Start();
        m_client = std::make_unique<cam::CPinCacheClient>(1);
        ASSERT_FALSE(m_client->IsLocal());
    }

    std::shared_ptr<camtest::CServiceDouble> m_service;
    std::unique_ptr<cam::CPinCacheClient> m_client;
    const cam::CLogonId m_other{0x777, 1};
};

TEST_F(ClientServiceTest, PinsPerIdentity)
{
    m_client->SetPin(kReader, 1, Bytes("mine"), false);
    // A request for the caller's own session carries no owner tag; under impersonation the message
    // names the other session.
    EXPECT_FALSE(m_service->LastOwnerTag());
    {
        Impersonation other(m_other);
        m_client->SetPin(kReader, 1, Bytes("theirs"), false);
        EXPECT_EQ(m_service->LastOwnerTag(), m_other);
        EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("theirs"));
    }
    EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("mine"));
    EXPECT_TRUE(m_client->GetPin(kReader, 2, 0).empty());

    // A clear acts on the sending session only.
    m_client->ClearPin(kReader, 1);
    EXPECT_TRUE(m_client->GetPin(kReader, 1, 0).empty());
    {
        Impersonation other(m_other);
        EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("theirs"));
    }
    // A flagged put replaces every identity's PIN of the type.
    m_client->SetPin(kReader, 1, Bytes("only"), true);
    Impersonation other(m_other);
    EXPECT_TRUE(m_client->GetPin(kReader, 1, 0).empty());
    EXPECT_FALSE(m_client->IsLocal());
    EXPECT_EQ(FallbackEvents(), 0);
}

TEST_F(ClientServiceTest, OneShotIdentityServesOneRequest)
{
    {
        Impersonation other(m_other);
        m_client->SetPin(kReader, 2, Bytes("theirs"), false);
    }
    // The identity holds for the next request only: GetPin is served as m_other, and the ClearPin
    // after it goes out without an owner tag again.
    EXPECT_FALSE(m_client->SetLogonId(m_other));
    EXPECT_EQ(m_client->GetPin(kReader, 2, 1), Bytes("theirs"));
    EXPECT_EQ(m_service->LastOwnerTag(), m_other);
    m_client->ClearPin(kReader, 2);
    EXPECT_FALSE(m_service->LastOwnerTag());
    // Empty because the caller has put no PIN of type 2; the one read above belongs to m_other.
    EXPECT_TRUE(m_client->GetPin(kReader, 2, 0).empty());
}

TEST_F(ClientServiceTest, RepliesThatAreStaleOrBrokenAreRefused)
{
    m_client->SetPin(kReader, 1, Bytes("1234"), false);
    EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("1234"));
    // The first answer still carries the latest accepted stamp, and an equal stamp passes. After
    // one more served answer it is older than the latest, and the same replay is refused.
    m_service->SetNext(Next::ReplayFirstAnswer);
    EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("1234")); // the last accepted stamp itself
    m_service->SetNext(Next::Serve);
    EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("1234"));
    m_service->SetNext(Next::ReplayFirstAnswer);
    EXPECT_EQ(CauseOf([&] { m_client->GetPin(kReader, 1, 0); }), cam::ccBadTimeStamp);
    m_service->SetNext(Next::AlterAnswer);
    EXPECT_EQ(CauseOf([&] { m_client->GetPin(kReader, 1, 0); }), cam::ccSealBroken);
    // The third argument is limited to one byte as well, and 256 is refused with the cause for a
    // bad PIN type.
    EXPECT_EQ(CauseOf([&] { m_client->GetPin(kReader, 1, 256); }), cam::ccBadPinType);
    // The low part of a 0x8200xxxx result is a cause: 6 reaches the caller as ccMalformedRecord,
    // and the client stays with the service.
    m_service->SetNext(Next::Fail, static_cast<HRESULT>(0x82000006u));
    EXPECT_EQ(CauseOf([&] { m_client->SetPin(kReader, 1, Bytes("1"), false); }), cam::ccMalformedRecord);
    EXPECT_FALSE(m_client->IsLocal());
}

TEST_F(ClientServiceTest, RefusingServiceTurnsTheClientLocalWithoutEvent)
{
    // Cause 1 is handled differently from other causes such as 6: it does not reach the caller but
    // turns the client local, which then keeps the PIN itself.
    m_service->SetNext(Next::Fail, static_cast<HRESULT>(0x82000001u));
    m_client->SetPin(kReader, 1, Bytes("1234"), false);
    EXPECT_TRUE(m_client->IsLocal());
    EXPECT_EQ(m_client->GetPin(kReader, 1, 0), Bytes("1234"));
    EXPECT_EQ(FallbackEvents(), 0);
    EXPECT_TRUE(m_client->SetLogonId(m_other));
}

TEST_F(ClientServiceTest, SystemErrorOfTheServiceIsReported)
{
    // This PIN goes to the service, so the client no longer has it after falling back.
    m_client->SetPin(kReader, 1, Bytes("1234"), false);
    m_service->SetNext(Next::Fail, static_cast<HRESULT>(0x80004005u));
    EXPECT_TRUE(m_client->GetPin(kReader, 1, 0).empty()); // nothing in the process
    EXPECT_TRUE(m_client->IsLocal());
    // 0x80004005 with the least significant byte first is 05 40 00 80.
    EXPECT_EQ(FallbackEvents("05400080"), 1);
}

} // namespace
