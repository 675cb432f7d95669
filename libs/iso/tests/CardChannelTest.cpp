/*
 * Runs CCard against a scripted card and compares, line for line, what goes out: class bits, Le,
 * chained pieces, GET RESPONSE rounds and secure messaging. A test queues answers with Then, calls
 * the channel and reads back Sent; Clear separates steps that share one card. FakeSession leaves
 * visible traces of its calls: an EE in front of wrapped data, and lists of what it was given. Its
 * flags and callback let a test make set-up or unwrapping fail, or send commands in the middle of
 * a set-up. A session must be attached before protection can be enabled.
 */
#include "iso/Card.h"
#include "iso/SecureMessaging.h"

#include "Cause.h"
#include "Hex.h"
#include "ScriptedCard.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using iso::CCard;
using iso::CCommandAPDU;
using iso::CResponseAPDU;
using iso::test::Bytes;
using iso::test::Hex;
using iso::test::CardStatusOf;
using iso::test::ScriptedCard;
using Lines = std::vector<std::string>;

// A session that marks what it wraps and unwraps, so the tests see where the
// channel called it.
class FakeSession : public iso::CSecureMessaging {
public:
    explicit FakeSession(int level) : m_level(level) {}

    int Level() const override { return m_level; }
    bool IsEstablished() const override { return established; }
    void Invalidate() override { established = false; }
    void Establish(iso::CCard* card) override
    {
        // Counted before anything can throw, so failed attempts count too. The callback then runs
        // while established is still false, so commands it sends meet a session that is not ready.
        ++establishCalls;
        if (onEstablish)
            onEstablish(*card);
        if (failEstablish)
            throw iso::Exception(iso::ccSecureMessagingError);
        established = true;
    }
    CCommandAPDU Wrap(const CCommandAPDU& command, int le) override
    {
        wrappedLe.push_back(le);
        CCommandAPDU wrapped = command;
        // The marker is added even when there is no data, so a wrapped command without data shows
        // up as [EE].
        Bytes data = Hex("EE");
        data.append(command.Data());
        wrapped.SetData(data);
        return wrapped;
    }
    CResponseAPDU Unwrap(const CResponseAPDU& response) override
    {
        // Recorded with its status word and ahead of the failure, so a test sees the call even
        // when unwrapping throws.
        unwrapped.push_back(response.Encode());
        if (failUnwrap)
            throw iso::Exception(iso::ccSecureMessagingError);
        // Drops the first data byte, the counterpart of the EE. The data must hold at least one
        // byte, since substr(1) throws on an empty string.
        return CResponseAPDU(response.Status(), response.Data().substr(1));
    }

    // Starts out true, so a test has to clear it to see a set-up on demand.
    bool established = true;
    bool failEstablish = false;
    bool failUnwrap = false;
    int establishCalls = 0;
    std::function<void(iso::CCard&)> onEstablish;
    std::vector<int> wrappedLe;
    std::vector<Bytes> unwrapped;

private:
    int m_level;
};

class ChannelTest : public ::testing::Test {
protected:
    // Declared before iso, which holds its address and is therefore destroyed first.
    ScriptedCard card;
    CCard iso{&card};
};

TEST_F(ChannelTest, LeByteFollowsTheExpectedLength)
{
    // Execute caps the length at 256, which is written as 00. A plain cut to one byte would turn
    // 300 (0x12C) into 2C.
    const std::pair<int, const char*> cases[] = {
        {0, "00 CA 01 02 Le 00"}, {1, "00 CA 01 02 Le 01"}, {255, "00 CA 01 02 Le FF"},
        {256, "00 CA 01 02 Le 00"}, {300, "00 CA 01 02 Le 00"},
    };
    for (const auto& [le, line] : cases) {
        card.Clear();
        iso.Execute(CCommandAPDU(0x00, 0xCA, 0x01, 0x02), le);
        EXPECT_EQ(card.Sent(), Lines{line}) << le;
    }
    card.Clear();
    // ExecuteWithLe does not cap: it sends the low byte as it is, so 0x105 becomes 05.
    iso.ExecuteWithLe(CCommandAPDU(0x00, 0xCA, 0x01, 0x02), 0x105);
    iso.ExecuteWithLe(CCommandAPDU(0x00, 0xCA, 0x01, 0x02), 0);
    iso.ExecuteNoResponse(CCommandAPDU(0x00, 0xCA, 0x01, 0x02));
    iso.ExecuteMaxResponse(CCommandAPDU(0x00, 0xCA, 0x01, 0x02));
    EXPECT_EQ(card.Sent(), (Lines{"00 CA 01 02 Le 05", "00 CA 01 02 Le 00", "00 CA 01 02 Le 00",
                                  "00 CA 01 02 Le 00"}));
}

TEST_F(ChannelTest, LongDataGoesOutInChainedPiecesOf255)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // 600 splits into 255 + 255 + 90. Size 0 still sends one APDU, without data.
    const Case cases[] = {
        {0, {0}}, {255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        card.Clear();
        Bytes data(c.size);
        // Counting bytes make a piece cut at the wrong position or sent out of order show up in
        // the comparison.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i);
        // Pieces before the last get a bare 90 00; the data of the answer comes with the last one.
        for (std::size_t n = 1; n < c.pieces.size(); ++n)
            card.Then(0x9000);
        card.Then(0x9000, "AA BB");
        // The caller's 0x04 class bit is not sent on; the channel sets the class itself, with 0x10
        // on pieces that have a successor.
        CResponseAPDU response = iso.Execute(CCommandAPDU(0x04, 0xDA, 0x01, 0x02, data), 255);
        EXPECT_EQ(response.Data(), Hex("AA BB"));

        Lines expected;
        std::size_t position = 0;
        for (std::size_t n = 0; n < c.pieces.size(); ++n) {
            bool last = n + 1 == c.pieces.size();
            std::string line = last ? "00 DA 01 02" : "10 DA 01 02";
            if (c.pieces[n])
                line += " [" + iso::test::ToHex(data.substr(position, c.pieces[n])) + "]";
            line += last ? " Le FF" : " Le 00";
            expected.push_back(line);
            position += c.pieces[n];
        }
        EXPECT_EQ(card.Sent(), expected);
        // Intermediate pieces expect no data and pass a buffer of 0. The last one gets 256
        // although Le is 255.
        std::vector<std::size_t> buffers(c.pieces.size(), 0);
        buffers.back() = 256;
        EXPECT_EQ(card.BufferSizes(), buffers);
    }
}

TEST_F(ChannelTest, GetResponseCollectsTheRemainingData)
{
    // The low byte of a 61xx status becomes the next Le: 61 10 asks for 16 bytes, while 61 00 asks
    // for 256 and goes out as Le 00.
    card.Then(0x6110, "01 02");
    card.Then(0x6100, std::string(16 * 2, '3'));
    card.Then(0x9000, "04");
    // The chaining bit 0x10 given by the caller is cleared, as this command is a single piece.
    CResponseAPDU response = iso.ExecuteMaxResponse(CCommandAPDU(0x10, 0xCA, 0x00, 0x66));
    EXPECT_EQ(card.Sent(), (Lines{"00 CA 00 66 Le 00", "00 C0 00 00 Le 10", "00 C0 00 00 Le 00"}));
    EXPECT_EQ(card.BufferSizes(), (std::vector<std::size_t>{256, 16, 256}));
    Bytes expected = Hex("01 02");
    expected.append(Bytes(16, 0x33));
    expected.append(Hex("04"));
    EXPECT_EQ(response.Data(), expected);
    EXPECT_EQ(response.Status(), 0x9000);

    // A refusal of GET RESPONSE reaches the caller.
    card.Then(0x6102, "01");
    card.Then(0x6F00);
    EXPECT_EQ(CardStatusOf([&] { iso.ExecuteMaxResponse(CCommandAPDU(0, 0xCA, 0, 0)); }), 0x6F00);
}

TEST_F(ChannelTest, GetResponseStopsAfter256Rounds)
{
    // One byte per answer: the 256th GET RESPONSE may still end the answer; a card
    // that has more even then is refused.
    for (bool endsInTime : {true, false}) {
        card.Clear();
        // The first of these answers belongs to the command itself, the other 255 to GET RESPONSE.
        // The answer queued after the loop is thus the one to the 256th GET RESPONSE, which makes
        // 257 APDUs and 257 bytes.
        for (int answer = 0; answer < 256; ++answer)
            card.Then(0x6101, "01");
        card.Then(endsInTime ? 0x9000 : 0x6101, "01");
        if (endsInTime)
            EXPECT_EQ(iso.ExecuteMaxResponse(CCommandAPDU(0, 0xCA, 0, 0)).Data(), Bytes(257, 0x01));
        else
            EXPECT_ISO_CAUSE(iso.ExecuteMaxResponse(CCommandAPDU(0, 0xCA, 0, 0)), iso::ccBadData);
        EXPECT_EQ(card.Sent().size(), 257u);
    }
}

TEST_F(ChannelTest, SecureMessagingSetsClassBitsWrapsAndUnwraps)
{
    struct Case {
        int level;
        int le;
        const char* sent;
        const char* getResponse;
    };
    // Levels with a bit of 0x18 send Le 00 whatever the caller asked for, as with 255 and 4 here;
    // the others send the caller's value. GET RESPONSE goes out with class 00 and without the EE.
    const Case cases[] = {
        {0x1F, 255, "0C 20 00 81 [EE 31 32] Le 00", "00 C0 00 00 Le 02"},
        {0x03, 255, "08 20 00 81 [EE 31 32] Le FF", "00 C0 00 00 Le 02"},
        {0x01, 0, "08 20 00 81 [EE 31 32] Le 00", "00 C0 00 00 Le 02"},
        {0x08, 4, "08 20 00 81 [EE 31 32] Le 00", "00 C0 00 00 Le 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        FakeSession session(c.level);
        iso.SetSecureMessaging(&session);
        iso.EnableSecureMessaging();
        card.Clear();
        card.Then(0x6102, "99");
        card.Then(0x9000, "AA BB");
        CResponseAPDU response = iso.Execute(CCommandAPDU(0x10, 0x20, 0x00, 0x81, Hex("31 32")), c.le);
        EXPECT_EQ(card.Sent(), (Lines{c.sent, c.getResponse}));
        // Wrap gets the caller's length, not the Le that is sent, and runs once: GET RESPONSE is
        // not wrapped.
        EXPECT_EQ(session.wrappedLe, std::vector<int>{c.le});
        bool unwraps = c.level & 0x18;
        EXPECT_EQ(session.unwrapped.size(), unwraps ? 1u : 0u);
        EXPECT_EQ(response.Data(), unwraps ? Hex("AA BB") : Hex("99 AA BB"));
        if (unwraps) {
            // Unwrapping waits until both parts are joined: 99 from the first answer, AA BB from
            // the second, then the final status. Unwrapping each part alone would break a
            // protected answer that spans several.
            EXPECT_EQ(session.unwrapped[0], Hex("99 AA BB 90 00"));
        }
    }

    // Switched off, the secure-messaging bits are cleared and the session stays unused.
    FakeSession session(0x1F);
    iso.SetSecureMessaging(&session);
    iso.DisableSecureMessaging();
    card.Clear();
    iso.ExecuteNoResponse(CCommandAPDU(0x0C, 0x20, 0x00, 0x81));
    EXPECT_EQ(card.Sent(), Lines{"00 20 00 81 Le 00"});
    EXPECT_TRUE(session.wrappedLe.empty());

    // Attaching no session switches protection off.
    iso.EnableSecureMessaging();
    iso.SetSecureMessaging(nullptr);
    card.Clear();
    iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81));
    EXPECT_EQ(card.Sent(), Lines{"00 20 00 81 Le 00"});
    EXPECT_ISO_CAUSE(iso.EnableSecureMessaging(), iso::ccInvalidParameter);
}

TEST_F(ChannelTest, SessionIsEstablishedOnDemandWithProtectionOffForItsOwnCommands)
{
    FakeSession session(0x1F);
    session.established = false;
    // This command must leave without the EE: were protection still on during set-up, it would
    // need the very session being built.
    session.onEstablish = [](CCard& through) {
        through.GetData(false, 0x02, 0x4D, Hex("A6 02 91 00"));
    };
    iso.SetSecureMessaging(&session);
    iso.EnableSecureMessaging();
    iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81));
    EXPECT_EQ(session.establishCalls, 1);
    EXPECT_EQ(card.Sent(), (Lines{"00 CA 02 4D [A6 02 91 00] Le 00", "0C 20 00 81 [EE] Le 00"}));

    // A set-up that fails leaves protection on, and the next command tries again.
    session.established = false;
    session.failEstablish = true;
    EXPECT_ISO_CAUSE(iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81)),
                     iso::ccSecureMessagingError);
    session.failEstablish = false;
    card.Clear();
    iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81));
    // One set-up from the first command, one that failed and one that succeeded make three.
    EXPECT_EQ(session.establishCalls, 3);
    EXPECT_EQ(card.Sent().back(), "0C 20 00 81 [EE] Le 00");

    // A nested command that needs the session before it is set up cannot set it up again.
    session.established = false;
    session.onEstablish = [](CCard& through) {
        // Turns protection back on inside the set-up, so the challenge needs a session that is not
        // established yet. The error prevents an endless recursion.
        through.EnableSecureMessaging();
        through.GetChallenge(0x00, 8);
    };
    EXPECT_ISO_CAUSE(iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81)),
                     iso::ccInvalidState);
}

TEST_F(ChannelTest, SecurityStatusOnTheFirstPieceReestablishesOnce)
{
    FakeSession session(0x03);
    iso.SetSecureMessaging(&session);
    iso.EnableSecureMessaging();
    // With the EE in front this makes 301 bytes, sent as 255 + 46.
    Bytes data(300, 0x11);

    card.Then(0x6982);
    card.Then(0x9000);
    card.Then(0x9000);
    iso.ExecuteNoResponse(CCommandAPDU(0x00, 0xD6, 0x00, 0x00, data));
    EXPECT_EQ(session.establishCalls, 1);
    EXPECT_EQ(card.Sent().size(), 3u);
    // Two wraps for three APDUs: the whole command is wrapped once per attempt and cut into pieces
    // afterwards. The resend must wrap anew because the session was set up again in between.
    EXPECT_EQ(session.wrappedLe.size(), 2u);

    // Refused on the resend too: no second set-up.
    card.Clear();
    card.Then(0x6982);
    card.Then(0x6982);
    EXPECT_EQ(CardStatusOf([&] { iso.ExecuteNoResponse(CCommandAPDU(0x00, 0xD6, 0x00, 0x00, data)); }),
              0x6982);
    EXPECT_EQ(session.establishCalls, 2);
    // Just the first piece, sent twice; the second piece never leaves.
    EXPECT_EQ(card.Sent().size(), 2u);

    // Refused on a later piece: not retried.
    card.Clear();
    card.Then(0x9000);
    // The card has already accepted the first piece here, so the set-up count stays at 2 and the
    // error goes straight to the caller.
    card.Then(0x6982);
    EXPECT_EQ(CardStatusOf([&] { iso.ExecuteNoResponse(CCommandAPDU(0x00, 0xD6, 0x00, 0x00, data)); }),
              0x6982);
    EXPECT_EQ(session.establishCalls, 2);
    EXPECT_EQ(card.Sent().size(), 2u);

    // Without protection 69 82 is just the card's answer.
    iso.DisableSecureMessaging();
    card.Clear();
    card.Then(0x6982);
    EXPECT_EQ(CardStatusOf([&] { iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81)); }),
              0x6982);
    EXPECT_EQ(session.establishCalls, 2);
}

TEST_F(ChannelTest, ProtectedErrorAnswerIsUnwrappedAndDroppedBeforeTheCardErrorRaises)
{
    FakeSession session(0x1F);
    // The failed unwrapping must not hide the card's own status: the caller sees 6A 80, not the
    // secure-messaging error.
    session.failUnwrap = true;
    iso.SetSecureMessaging(&session);
    iso.EnableSecureMessaging();
    card.Then(0x6A80, "99 02 6A 80");
    EXPECT_EQ(CardStatusOf([&] { iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81)); }),
              0x6A80);
    EXPECT_EQ(session.unwrapped, std::vector<Bytes>{Hex("99 02 6A 80 6A 80")});

    // No data in the error answer: nothing to unwrap.
    card.Then(0x6A80);
    // failUnwrap is still set, but the count staying at 1 shows that Unwrap was not called.
    CardStatusOf([&] { iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81)); });
    EXPECT_EQ(session.unwrapped.size(), 1u);
}

TEST(ChannelWithoutCardTest, RaisesInvalidState)
{
    CCard iso;
    EXPECT_ISO_CAUSE(iso.ExecuteNoResponse(CCommandAPDU(0x00, 0x84, 0x00, 0x00)), iso::ccInvalidState);
    EXPECT_ISO_CAUSE(iso.Reset(), iso::ccInvalidState);
}

TEST_F(ChannelTest, ResetInvalidatesTheSessionAndCopiesShareCardAndSession)
{
    FakeSession session(0x1F);
    iso.SetSecureMessaging(&session);
    iso.EnableSecureMessaging();
    // The copy takes over the card, the session and the enabled protection, so resetting through
    // it reaches the shared card and invalidates the shared session.
    CCard copy(iso);
    copy.Reset();
    EXPECT_EQ(card.Sent(), Lines{"reset"});
    EXPECT_FALSE(session.established);
    // The session is no longer established, so this command sets it up again before it is wrapped.
    copy.ExecuteNoResponse(CCommandAPDU(0x00, 0x20, 0x00, 0x81));
    EXPECT_EQ(card.Sent().back(), "0C 20 00 81 [EE] Le 00");
}

} // namespace
