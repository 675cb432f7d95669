/*
 * Exercises the PIN objects and PIN policies of an applet edge against a scripted applet that logs
 * what it receives. A test builds an edge for one applet version, sets replies keyed by the
 * instruction byte, calls the pin or policy, and compares the logged headers and data with literal
 * hex. The edge runs its start-up in its constructor and then clears the log, so a log holds only
 * what the test itself caused. Refusals are compared as cause codes.
 */
#include "cci/AppletEdge.h"
#include "cci/AppletEdgePin.h"

#include "Causes.h"
#include "MockCard.h"
#include "ScriptedApplet.h"

#include <gtest/gtest.h>

namespace {

using scripted::Hex;
using scripted::Reply;

class PinEdge : public cci::CAppletEdge {
public:
    // The base owns the applet through the unique_ptr, and the reference is fetched back through
    // Port(), which works because the base is built before the members. The cast holds because the
    // line above passes exactly this type.
    explicit PinEdge(const std::string& version)
        : CAppletEdge(nullptr, 3, std::make_unique<scripted::Applet>()),
          applet(static_cast<scripted::Applet&>(Port())) {
        // The version has to be in place before Initialize(), which reads it from the applet.
        applet.Version = version;
        Initialize();
        applet.ClearLog();
    }

    scripted::Applet& applet;
    cci::CCardHandle card = new mock::Card();

protected:
    cci::CCardHandle OwnerCard() override { return card; }
};

// strlen leaves out the terminating zero, so "1234" gives four bytes.
scu::SecureBytes Pin(const char* text) { return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text)); }

// The commands after the applet selections, with the plain data of secure ones.
std::vector<std::string> Trace(const scripted::Applet& applet) {
    // A command with a non-empty counter counts as secure and shows its plain data, others show
    // the data as sent. The header is printed as sent, so the class byte still tells the two
    // apart: A5 for a secure verify, C0 for a status query. Instructions 84 and 70 are dropped.
    std::vector<std::string> trace;
    for (const auto& c : applet.Log)
        if (c.select.empty() && c.ins != 0x84 && c.ins != 0x70)
            trace.push_back(Hex({c.cla, c.ins, c.p1, c.p2}) + " " + Hex(c.counter.empty() ? c.data : c.plain));
    return trace;
}

TEST(AppletEdgePin, ReferencesByVersion) {
    // Version 0100 takes 00 01 and 00 02 only; 00 03 and key PINs such as 43 05 come with 0101. A
    // reference the version lacks gives ccNotSupported, while a malformed one gives ccBadIndex.
    const struct {
        const char* version;
        std::uint8_t p1, p2;
        int cause; // -1 accepted
    } cases[] = {
        {"0100", 0x00, 0x01, -1}, {"0100", 0x00, 0x02, -1}, {"0100", 0x00, 0x03, cci::ccNotSupported},
        {"0100", 0x43, 0x00, cci::ccNotSupported}, {"0101", 0x00, 0x03, -1}, {"0101", 0x43, 0x05, -1},
        {"0107", 0x01, 0x01, cci::ccBadIndex}, {"0107", 0x3F, 0x01, cci::ccBadIndex},
        {"0107", 0x00, 0x04, cci::ccBadIndex}, {"0107", 0x00, 0x00, cci::ccBadIndex},
    };
    // Construction alone makes the check, so no command needs a scripted reply. The casts to int
    // print the bytes as numbers; streamed directly they would come out as characters.
    for (const auto& c : cases) {
        PinEdge edge(c.version);
        if (c.cause < 0)
            EXPECT_NO_THROW(cci::CPinHandle(new cci::CAppletEdgePin(edge.card, edge, c.p1, c.p2)));
        else
            EXPECT_EQ(c.cause, CauseOf([&] { cci::CAppletEdgePin pin(edge.card, edge, c.p1, c.p2); }))
                << c.version << " " << int(c.p1) << " " << int(c.p2);
    }
}

TEST(AppletEdgePin, UnblockingReferences) {
    using cci::CPinReference;
    // The inner parentheses keep the commas of the braces from splitting the macro's arguments.
    EXPECT_EQ((CPinReference{0x00, 0x02}), cci::UnblockReference({0x00, 0x01}));
    // A key PIN's unblocker has the same P2 and a P1 higher by 40: 43 becomes 83, and 7F becomes
    // BF.
    EXPECT_EQ((CPinReference{0x83, 0x07}), cci::UnblockReference({0x43, 0x07}));
    EXPECT_EQ((CPinReference{0xBF, 0x00}), cci::UnblockReference({0x7F, 0x00}));
    // These references are valid but have nothing that unblocks them, hence a different cause from
    // the malformed ones below.
    for (CPinReference none : {CPinReference{0x00, 0x02}, CPinReference{0x00, 0x03}, CPinReference{0x81, 0x00}})
        EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { cci::UnblockReference(none); }));
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { cci::UnblockReference({0xC0, 0x00}); }));
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { cci::UnblockReference({0x00, 0x05}); }));
}

TEST(AppletEdgePin, CommandsOfTheUserPin) {
    PinEdge edge("0107");
    edge.applet.Handlers[0xE2] = [](const scripted::Command&) { return Reply{{0x02}}; };
    cci::CPinHandle pin = edge.MakePin(0);
    pin->Verify(Pin("1234"));
    // Change() first verifies the old PIN with 20 and then sends the new one with 24, so it logs
    // two commands.
    pin->Change(Pin("1234"), Pin("98765"));
    pin->Unblock(Pin("unblock"), Pin("4321"));
    pin->Reset();
    EXPECT_EQ(2, pin->Status());
    pin->SetUnblockPin(Pin("87654321"));

    // The data of 24 is a length byte, the new PIN and 02: "98765" goes as 05 3938373635 02.
    // Unblock() verifies against 00 02 but sets 00 01, Reset() sends 0000, and SetUnblockPin()
    // writes 00 02 without a verify before it.
    const std::vector<std::string> expected = {
        "A5200001 " + Hex(scu::AsBlob("1234")),
        "A5200001 " + Hex(scu::AsBlob("1234")),
        "A5240001 05" + Hex(scu::AsBlob("98765")) + "02",
        "A5200002 " + Hex(scu::AsBlob("unblock")),
        "A5240001 04" + Hex(scu::AsBlob("4321")) + "02",
        "A5240001 0000",
        "C0E20001 ",
        "A5240002 08" + Hex(scu::AsBlob("87654321")) + "02",
    };
    EXPECT_EQ(expected, Trace(edge.applet));
    EXPECT_EQ(5u, edge.applet.Marker(iop::mtPin).Value());
}

TEST(AppletEdgePin, KeyPinsAndTheSecondPin) {
    PinEdge edge("0107");
    cci::CPinHandle keyPin = edge.MakeKeyPin(3, 5);
    // Key 3, slot 5 is addressed as 43 05, and its unblocker as 83 05.
    keyPin->Unblock(Pin("9999"), Pin("1111"));
    EXPECT_EQ("A5208305 " + Hex(scu::AsBlob("9999")), Trace(edge.applet).at(0));
    EXPECT_EQ("A5244305 04" + Hex(scu::AsBlob("1111")) + "02", Trace(edge.applet).at(1));

    cci::CPinHandle second = edge.MakePin(1);
    EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { second->Unblock(Pin("1"), Pin("2")); }));
}

// A form of bytes 0 to 6, one requirement pair at 7 and 15, and bytes 29 to 31.
cci::CPinForm Form(std::initializer_list<unsigned char> head, unsigned char mask = 0, unsigned char minimum = 0) {
    // Zeroed first, so bytes that are not set read as absent. The head must stay within seven
    // bytes, as byte 7 is overwritten below. Mask i stands at 7 + i and its minimum at 15 + i.
    cci::CPinForm form{};
    std::copy(head.begin(), head.end(), form.begin());
    form[7] = mask;
    form[15] = minimum;
    form[8] = 0x04; // a mask without its minimum
    // Bytes 29 to 31 decode to the retry limit, the greatest length and the greatest history.
    form[29] = 5;
    form[30] = 8;
    form[31] = 30;
    return form;
}

TEST(AppletEdgePin, PolicyFormDecoding) {
    PinEdge edge("0107");
    cci::CAppletEdgePinPolicy policy(edge.card, edge, {0x00, 0x01});

    policy.Decode(Form({0x01, 0x00, 0x05, 0x04, 0x08, 0x03, 0x3F}, 0x01, 0x02));
    EXPECT_EQ(0u, policy.UnblockLimit()) << "byte 2 without its flag bit";
    EXPECT_TRUE(policy.ChangeAllowed());
    EXPECT_EQ(4u, policy.MinLength());
    EXPECT_EQ(8u, policy.MaxLength());
    EXPECT_EQ(3u, policy.HistoryLength());
    EXPECT_EQ(0x3Fu, policy.AllowedClasses());
    // The pair with mask 04 and minimum 0 is skipped, 01 with 02 is taken.
    EXPECT_EQ((cci::CPinClassRequirements{{0x01, 0x02}}), policy.ClassRequirements());
    EXPECT_EQ(5u, policy.MaxTries());
    EXPECT_TRUE(policy.Editable());
    EXPECT_EQ(8u, policy.Limits().MaxLength);
    EXPECT_EQ(30u, policy.Limits().MaxHistory);
    EXPECT_EQ(126u, policy.Limits().MaxCount);
    EXPECT_EQ(cci::kPinNotStated, policy.Limits().MaxTries);

    // Flag byte 03 adds the bit 02 that makes byte 2 count, and FF there means unlimited.
    policy.Decode(Form({0x03, 0x00, 0xFF}));
    EXPECT_EQ(cci::kPinUnlimited, policy.UnblockLimit());
}

TEST(AppletEdgePin, PolicyOfVersion0101TakesTheRetryLimitFromE4) {
    PinEdge edge("0101");
    edge.applet.Handlers[0x32] = [](const scripted::Command&) { return Reply{scu::Blob(32, 0)}; };
    // Bytes 2 and 3 each pack two retry limits. 53 gives 5 to PIN 00 01 and 3 to 00 02 and 00 03;
    // 9A gives 9 to key PINs and 10 to their unblockers.
    edge.applet.Handlers[0xE4] = [](const scripted::Command&) {
        scu::Blob counts(18, 0);
        counts[0] = 12;
        counts[1] = 4;
        counts[2] = 0x53;
        counts[3] = 0x9A;
        return Reply{counts};
    };
    const struct {
        cci::CPinReference reference;
        std::uint32_t tries;
    } cases[] = {{{0x00, 0x01}, 5}, {{0x00, 0x02}, 3}, {{0x00, 0x03}, 3}, {{0x41, 0x00}, 9}, {{0x81, 0x00}, 10}};
    for (const auto& c : cases) {
        cci::CAppletEdgePinPolicy policy(edge.card, edge, c.reference);
        policy.Read();
        EXPECT_EQ(c.tries, policy.MaxTries()) << int(c.reference.P1) << int(c.reference.P2);
        EXPECT_EQ(12u, policy.Limits().MaxLength);
        EXPECT_EQ(4u, policy.Limits().MaxHistory);
    }
    EXPECT_EQ("C0E60000 ", Trace(edge.applet).at(0));
    EXPECT_EQ("C0320001 ", Trace(edge.applet).at(1));
    EXPECT_EQ("C0E40000 ", Trace(edge.applet).at(2));
}

TEST(AppletEdgePin, TheFirstAppletHasAFixedPolicy) {
    PinEdge edge("0100");
    edge.applet.Handlers[0xEC] = [](const scripted::Command&) { return Reply{{0x08}}; };
    cci::CPinHandle pin = edge.MakePin(0);
    cci::CPinPolicyHandle policy = pin->Policy();
    EXPECT_EQ(8u, policy->MaxLength());
    EXPECT_EQ(1u, policy->MinLength());
    EXPECT_EQ(cci::kPinNotStated, policy->UnblockLimit());
    EXPECT_EQ(cci::kPinNotStated, policy->MaxTries());
    EXPECT_FALSE(policy->Editable());
    EXPECT_EQ(0u, pin->UnblockPolicy()->UnblockLimit());
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { policy->Write(); }));
    // Comparing addresses shows that the pin hands out the same policy object each time.
    EXPECT_EQ(&*policy, &*pin->Policy());
}

// The form written back, and the checks that keep a bad record off the card.
class WritablePolicy : public cci::CAppletEdgePinPolicy {
public:
    using CAppletEdgePinPolicy::CAppletEdgePinPolicy;
    // Fills the protected list directly, so that a test can go past what the form holds.
    void Require(std::size_t count) {
        m_requirements.assign(count, cci::CPinClassRequirement{cci::pcDigit, 1});
    }
};

TEST(AppletEdgePin, PolicyWriting) {
    PinEdge edge("0107");
    WritablePolicy policy(edge.card, edge, {0x00, 0x01});
    policy.Decode(Form({0x01, 0x00, 0x05, 0x04, 0x08, 0x03, 0x3F}));
    policy.SetUnblockLimit(cci::kPinUnlimited);
    policy.SetAllowedClasses(cci::pcDigit | cci::pcLower);
    policy.Require(2);
    policy.Write();
    ASSERT_EQ(1u, edge.applet.WithIns(0x30).size());
    EXPECT_EQ("C0300001 32", edge.applet.Headers().back());
    // Unlimited unblocking becomes FF in byte 2, digit with lower becomes 05 in byte 6, and the
    // two requirements become masks 04 04 and minimums 01 01. Bytes 23 to 31 go out as zeros,
    // although the decoded form had 5, 8 and 30 at its end.
    EXPECT_EQ("0700FF04080305" "0404000000000000" "0101000000000000" "000000000000000000",
              Hex(edge.applet.WithIns(0x30)[0]->data));
    EXPECT_EQ(1u, edge.applet.Marker(iop::mtPin).Value()) << "other processes learn of the new policy";

    edge.applet.ClearLog();
    // The form has room for eight requirement pairs, so nine are refused.
    policy.Require(9);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { policy.Write(); }));
    policy.Require(1);
    // The form gave a retry limit of 5 and another value is refused. It is put back below, so that
    // only the zero length can cause the last refusal.
    policy.SetMaxTries(4);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { policy.Write(); }));
    policy.SetMaxTries(5);
    policy.SetMinLength(0);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { policy.Write(); }));
    // The checks run before anything is sent, so a refused write leaves the card as it was.
    EXPECT_TRUE(edge.applet.Log.empty());
}

} // namespace
