// The Diffie-Hellman session's set-up values and its key agreement as the
// card sees it.
#include "Cause.h"
#include "DhGroup.h"
#include "Hex.h"
#include "ScriptedCard.h"

#include "iso/Card.h"
#include "iso/DHSecureMessaging.h"

#include "pki/Digest.h"

#include <gtest/gtest.h>

namespace iso::test {
namespace {

// Gives the chain cases a signer that isn't null, so each is refused for its own entry. Its empty
// signature is never used, because no set-up here gets as far as signing.
class NoSigner : public CIso9796 {
public:
    NoSigner() : CIso9796(pki::CDigest::kSha1, 128) {}
    Bytes Sign() override { return {}; }
};

TEST(DHSessionSetUp, RefusesMissingOrMalformedValues)
{
    CDHSecureMessaging session;
    EXPECT_ISO_CAUSE(session.SetDomainParameters(1, kP, Bytes(), kQ), ccInvalidParameter);
    EXPECT_ISO_CAUSE(session.SetDomainParameters(1, kP, kG, Bytes()), ccInvalidParameter);
    // All three values are present here, so the refusal comes from kQ standing in the place of kP
    // and not from a missing argument.
    EXPECT_ISO_CAUSE(session.SetDomainParameters(1, kQ, kG, kQ), ccInvalidParameter);
    EXPECT_ISO_CAUSE(session.SetCardKey(1, Bytes(), Hex("03")), ccInvalidParameter);

    NoSigner signer;
    // A well-formed entry: a holder reference of 12 bytes and a certificate that isn't empty. Each
    // case below spoils one thing about it, such as a reference of 11 bytes.
    const CertificateChainEntry entry{Bytes(12, 0x41), Hex("5F 37 00")};
    struct Case {
        const char* name;
        std::vector<CertificateChainEntry> chain;
        CIso9796* signer;
    } cases[] = {{"no entry", {}, &signer},
                 {"short holder reference", {{Bytes(11, 0x41), entry.certificate}}, &signer},
                 {"empty certificate", {{entry.holderReference, Bytes()}}, &signer},
                 {"no signer", {entry}, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ISO_CAUSE(session.SetCertificateChain(1, c.chain, c.signer), ccInvalidParameter);
    }

    ScriptedCard card;
    CCard iso(&card);
    iso.SetSecureMessaging(&session);
    EXPECT_ISO_CAUSE(session.Establish(&iso), ccInvalidParameter);
    session.SetDomainParameters(1, kP, kG, kQ);
    // Mutual authentication is on until switched off, and needs its values.
    EXPECT_ISO_CAUSE(session.Establish(&iso), ccInvalidParameter);
    EXPECT_ISO_CAUSE(session.Establish(nullptr), ccInvalidParameter);
    // Every refusal above came before the first command, so a badly configured session leaves the
    // card's state alone.
    EXPECT_TRUE(card.Sent().empty());
}

// A session with the card's domain parameters and no mutual authentication.
class KeyAgreement : public ::testing::Test {
protected:
    KeyAgreement()
    {
        iso.SetSecureMessaging(&session);
        session.SetDomainParameters(0x02, kP, kG, kQ);
        session.SetMutualAuthentication(false);
        // 0x09 differs from the 0x1F that a successful key agreement leaves behind, so the tests
        // can tell a raised level from a restored one.
        session.SetLevel(0x09);
        // Two answers for the two parts of the chained command. Each test queues the third, the
        // answer to the request for the card's value.
        card.Then(0x9000);
        card.Then(0x9000);
    }

    ScriptedCard card;
    CCard iso{&card};
    CDHSecureMessaging session;
};

TEST_F(KeyAgreement, SendsTheLongHostValueChained)
{
    card.Then(0x9000, ToHex(kG));  // g^1, a value of the group
    session.Establish(&iso);
    ASSERT_EQ(card.Sent().size(), 3u);
    // 9 bytes of control references and 91 82 01 00 with 256 bytes: 269 bytes in two parts.
    EXPECT_EQ(card.Sent()[0].substr(0, 52),
              "10 22 C1 A6 [95 01 C0 83 01 02 80 01 00 91 82 01 00 ");
    EXPECT_EQ(card.Sent()[1].substr(0, 12), "00 22 C1 A6 ");
    // The first part carries 255 of the 269 bytes, which leaves 14. As spaced hex they take 14 * 3
    // - 1 = 41 characters.
    EXPECT_EQ(card.Sent()[1].size(), std::string("00 22 C1 A6 [] Le 00").size() + 14 * 3 - 1);
    EXPECT_EQ(card.Sent()[2], "00 CA 02 4D [A6 02 91 00] Le 00");
    EXPECT_TRUE(session.IsEstablished());
    // Without mutual authentication the set-up replaces the chosen 0x09 by 0x1F.
    EXPECT_EQ(session.Level(), 0x1F);
    EXPECT_EQ(session.SendSequenceCounter(), Hex("00 00 00 00 00 00 00 01"));
}

TEST_F(KeyAgreement, FailureRestoresTheLevel)
{
    // The host value has already been accepted when this status arrives, so the failure hits a
    // half-finished set-up.
    card.Then(0x6A88);
    EXPECT_EQ(CardStatusOf([&] { session.Establish(&iso); }), 0x6A88);
    EXPECT_FALSE(session.IsEstablished());
    EXPECT_EQ(session.Level(), 0x09);
}

} // namespace
} // namespace iso::test
