/*
 * Drives cci::CSecureChannel against a scripted applet that logs the commands it receives and can
 * answer secure ones with chosen status words. A test loads the card key, sends through SendApdu,
 * then compares the logged headers, plain data and counters with the expected ones. The key has to
 * be loaded before a channel can open; after that the first secure command opens it by itself.
 * Opening resets the counter, and a lost channel is reopened once, so several tests check headers
 * and counters together.
 */
#include "cci/SecureChannel.h"

#include "Causes.h"
#include "ScriptedApplet.h"

#include <gtest/gtest.h>

namespace {

using scripted::Hex;

scu::SecureBytes Bytes(std::size_t length, unsigned char value) { return scu::SecureBytes(length, value); }

// A channel over a scripted applet whose key applet is selected.
struct Channel {
    // The log is cleared last, so a test's Log[0] is its own first command and not one of the key
    // loading.
    Channel() {
        applet.SelectAid(scu::BlobFromHexString("A000000116") + scu::AsBlob("VOZEZUZIK"));
        EXPECT_TRUE(channel.LoadCardKey());
        applet.ClearLog();
    }
    // Must stay above the channel: members are constructed in declaration order, and the channel
    // is built from the applet.
    scripted::Applet applet;
    cci::CSecureChannel channel{applet};
};

TEST(SecureChannel, WithoutACardKeyCommandsGoPlainAndNoChannelOpens) {
    scripted::Applet applet;
    cci::CSecureChannel channel(applet);
    EXPECT_FALSE(channel.LoadCardKey()) << "an empty answer";
    applet.SelectAid(scu::BlobFromHexString("A000000116") + scu::AsBlob("VOZEZUZIK"));
    applet.KeyReadable = false;
    EXPECT_FALSE(channel.LoadCardKey());
    // Cleared before OpenChannel, so the two headers expected below also show that the refused
    // opening sent nothing.
    applet.ClearLog();
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { channel.OpenChannel(); }));
    channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(300, 0x31), 0);
    // The 300 bytes split into 255 and 45. CLA D0 is C0 plus the chaining bit 0x10, which the last
    // block lacks.
    EXPECT_EQ((std::vector<std::string>{"D0200001 255", "C0200001 45"}), applet.Headers());
}

TEST(SecureChannel, TheFirstSecureCommandOpensTheChannel) {
    Channel c;
    c.channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(4, 0x31), 0);
    // The number after each header is the data length: the 4 plain bytes travel as 19 protected
    // ones.
    EXPECT_EQ((std::vector<std::string>{"C0840000 0", "C0700000 128", "A5200001 19"}), c.applet.Headers());
    EXPECT_EQ(8u, c.applet.Log[0].le);
    EXPECT_EQ(Hex(scu::Blob(4, 0x31)), Hex(c.applet.Log[2].plain));
    EXPECT_EQ("0000000000000000", Hex(c.applet.Log[2].counter));
}

TEST(SecureChannel, ALongSecureCommandIsChainedIn239ByteBlocks) {
    Channel c;
    c.channel.OpenChannel();
    c.applet.ClearLog();
    scu::SecureBytes data(300);
    // Varying values make swapped or shifted blocks show up when the two plain parts are joined
    // and compared.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    c.channel.SendApdu(true, 0xDA, 0x01, 0x02, data, 0);

    ASSERT_EQ(2u, c.applet.Log.size());
    EXPECT_EQ("B5DA0102", Hex({c.applet.Log[0].cla, 0xDA, 0x01, 0x02}));
    EXPECT_EQ("A5DA0102", Hex({c.applet.Log[1].cla, 0xDA, 0x01, 0x02}));
    EXPECT_EQ(239u, c.applet.Log[0].plain.size());
    EXPECT_EQ(61u, c.applet.Log[1].plain.size());
    EXPECT_EQ(scu::Blob(data.data(), data.size()), c.applet.Log[0].plain + c.applet.Log[1].plain);
    EXPECT_EQ("0000000000000000", Hex(c.applet.Log[0].counter));
    // Each block of a chain takes its own counter step, so the second of the two is sent under 2.
    EXPECT_EQ("0000000000000002", Hex(c.applet.Log[1].counter));
}

TEST(SecureChannel, TheCounterStepsByTwo) {
    Channel c;
    for (int i = 0; i < 3; ++i)
        c.channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(4, 0x31), 0);
    // Three commands go out under 0, 2 and 4, which leaves 6 for the next one.
    EXPECT_EQ("0000000000000006", Hex(scu::Blob(c.channel.SequenceCounter().begin(),
                                                c.channel.SequenceCounter().end())));
    EXPECT_EQ("0000000000000004", Hex(c.applet.Log.back().counter));

    // The counter is big-endian: FE plus 2 carries into the next byte, and the highest even value
    // wraps to zero.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"00000000000000FE", "0000000000000100"},
        {"0000000000FFFFFE", "0000000001000000"},
        {"0000000000000010", "0000000000000012"},
        {"FFFFFFFFFFFFFFFE", "0000000000000000"},
    };
    for (const auto& step : cases) {
        scu::Blob before = scu::BlobFromHexString(step.before);
        cci::CSecureChannel::Counter counter;
        std::copy(before.begin(), before.end(), counter.begin());
        cci::CSecureChannel::Advance(counter);
        EXPECT_EQ(step.after, Hex(scu::Blob(counter.begin(), counter.end()))) << step.before;
    }
}

TEST(SecureChannel, AChannelLostOnceIsOpenedAgain) {
    for (WORD lost : {WORD{0x6988}, WORD{0x6E00}}) {
        Channel c;
        c.channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(4, 0x31), 0);
        c.applet.ClearLog();
        // Faults are used up in order, one per secure command, so the resent command succeeds.
        c.applet.SecureFaults = {lost};
        c.channel.SendApdu(true, 0x24, 0x00, 0x01, Bytes(6, 0x32), 0);
        // The command fails under counter 2, the channel is opened anew, and the same command is
        // repeated under 0, leaving 2.
        EXPECT_EQ((std::vector<std::string>{"A5240001 19", "C0840000 0", "C0700000 128", "A5240001 19"}),
                  c.applet.Headers());
        EXPECT_EQ("0000000000000002", Hex(c.applet.Log[0].counter));
        EXPECT_EQ("0000000000000000", Hex(c.applet.Log[3].counter));
        EXPECT_EQ("0000000000000002", Hex(scu::Blob(c.channel.SequenceCounter().begin(),
                                                    c.channel.SequenceCounter().end())));
    }
}

TEST(SecureChannel, AChannelLostTwiceReachesTheCaller) {
    Channel c;
    c.applet.SecureFaults = {0x6988, 0x6988};
    try {
        c.channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(4, 0x31), 0);
        ADD_FAILURE() << "no card exception";
    } catch (const iop::CSmartCard::Exception& e) {
        EXPECT_EQ(0x6988, e.Status());
    }
    EXPECT_EQ(2u, c.applet.WithIns(0x20).size());
    // One opening for the first command and one after the first loss; the second loss starts no
    // third.
    EXPECT_EQ(2u, c.applet.WithIns(0x70).size());
    EXPECT_EQ("0000000000000000", Hex(scu::Blob(c.channel.SequenceCounter().begin(),
                                                c.channel.SequenceCounter().end())));
}

TEST(SecureChannel, RefusalsAdvanceTheCounterExceptForTheChannelsOwn) {
    const struct {
        // Status 6987 leaves the counter where it was, while the other refusals still use up a
        // step of two.
        WORD status;
        const char* counter;
    } cases[] = {{0x6987, "0000000000000000"}, {0x63C2, "0000000000000002"}, {0x6A80, "0000000000000002"}};
    for (const auto& refusal : cases) {
        Channel c;
        c.applet.SecureFaults = {refusal.status};
        EXPECT_THROW(c.channel.SendApdu(true, 0x20, 0x00, 0x01, Bytes(4, 0x31), 0), iop::CSmartCard::Exception);
        EXPECT_EQ(1u, c.applet.WithIns(0x20).size());
        EXPECT_EQ(refusal.counter, Hex(scu::Blob(c.channel.SequenceCounter().begin(),
                                                 c.channel.SequenceCounter().end())));
    }
}

TEST(SecureChannel, ALaterChainedBlockIsNotSentAgain) {
    Channel c;
    c.channel.OpenChannel();
    // The 9000 lets the first block pass, so the loss hits the second.
    c.applet.SecureFaults = {0x9000, 0x6988};
    EXPECT_THROW(c.channel.SendApdu(true, 0xDA, 0x01, 0x02, Bytes(300, 1), 0), iop::CSmartCard::Exception);
    // This one is the explicit OpenChannel above; a loss in mid-chain does not reopen.
    EXPECT_EQ(1u, c.applet.WithIns(0x70).size());
}

TEST(SecureChannel, AnOpeningAnswerOfOtherThanOneByteIsRefused) {
    struct TwoBytes : scripted::Applet {
        scu::SecureBytes Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                              const unsigned char* data, std::size_t length, std::uint16_t le) override {
            if (ins == 0x70)
                return scu::SecureBytes{0x01, 0x02};
            return Applet::Send(cla, ins, p1, p2, data, length, le);
        }
    } applet;
    applet.SelectAid(scu::BlobFromHexString("A000000116") + scu::AsBlob("VOZEZUZIK"));
    cci::CSecureChannel channel(applet);
    // A missing key gives ccBadCommand too, so this must hold for the next check to prove that the
    // two-byte answer was refused.
    ASSERT_TRUE(channel.LoadCardKey());
    EXPECT_EQ(cci::ccBadCommand, CauseOf([&] { channel.OpenChannel(); }));
    EXPECT_FALSE(channel.IsOpen());
}

} // namespace
