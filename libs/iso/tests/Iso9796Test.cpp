// ISO/IEC 9796-2 representatives, signed with a software RSA key and
// recovered by the verifier.
#include "Cause.h"
#include "Hex.h"

#include "iso/Iso9796.h"

#include "pki/Digest.h"
#include "pki/RsaKey.h"

#include <gtest/gtest.h>

namespace iso::test {
namespace {

constexpr int kSha1 = pki::CDigest::kSha1;

Bytes Sha1(const Bytes& data)
{
    return pki::CDigest(kSha1, data).Digest();
}

// Signs by running the raw private-key operation over the representative, with no further padding,
// so the raw public-key operation gives the same bytes back. It keeps a reference, so the key must
// outlive the signer.
class RsaSigner : public CIso9796 {
public:
    explicit RsaSigner(const pki::CRsaKey& key)
        : CIso9796(kSha1, static_cast<std::size_t>(key.ModulusLength())), m_key(key)
    {
    }
    Bytes Sign() override { return m_key.PrivateEncryptRaw(Representative()); }

private:
    const pki::CRsaKey& m_key;
};

TEST(Iso9796, RepresentativeHeadersFollowTheMessageLength)
{
    struct Verifier23 : CIso9796 {
        Verifier23() : CIso9796(kSha1, 24) {}
        Bytes Sign() override { return Bytes(); }
    } signer; // capacity 2
    // The 24 bytes hold one header byte, 20 of SHA-1 digest and one trailer byte, which leaves 2
    // for the message.
    ASSERT_EQ(signer.Capacity(), 2u);

    // A message that fills the capacity exactly gets header A4 and no padding.
    signer.SetMessage(Hex("11 22"));
    Bytes exact = Hex("A4 11 22");
    exact.append(Sha1(Hex("11 22")));
    exact.append(1, 0xBC);
    EXPECT_EQ(signer.Representative(), exact);
    EXPECT_TRUE(signer.TrailingPart().empty());

    // One byte more than fits: the header becomes 6A, the first two bytes are recoverable and 33
    // has to travel beside the signature. The digest still covers all three.
    signer.SetMessage(Hex("11 22 33"));
    Bytes partial = Hex("6A 11 22");
    partial.append(Sha1(Hex("11 22 33")));
    partial.append(1, 0xBC);
    EXPECT_EQ(signer.Representative(), partial);
    EXPECT_EQ(signer.TrailingPart(), Hex("33"));

    // Header 4B marks a message shorter than the capacity. BB fills the unused room and BA ends
    // the padding, so an empty message gives BB BA.
    signer.SetMessage(Bytes());
    Bytes shorter = Hex("4B BB BA");
    shorter.append(Sha1(Bytes()));
    shorter.append(1, 0xBC);
    EXPECT_EQ(signer.Representative(), shorter);
}

TEST(Iso9796, VerifierRecoversWhatTheSignerSigned)
{
    // A representative starting A4 must stay below the modulus.
    pki::CRsaKey key;
    Bytes modulus;
    unsigned long exponent = 0;
    // A modulus that starts with A4 itself is dropped too, since the later bytes would then decide
    // which number is larger.
    do {
        key.Generate(1024, 65537);
        key.GetPublicKey(modulus, exponent);
    } while (modulus[0] <= 0xA4);
    pki::CRsaKey publicKey;
    publicKey.SetPublicKey(modulus, exponent);

    RsaSigner signer(key);
    // With 128 bytes the capacity is 106, so the lengths 5, 106 and 146 cover the padded, the
    // exactly filled and the partly recovered message.
    for (std::size_t length : {std::size_t(5), signer.Capacity(), signer.Capacity() + 40}) {
        SCOPED_TRACE(length);
        Bytes message(length, 0x5A);
        // The differing first byte shows up a recovery that starts at the wrong place.
        message[0] = 0x01;
        signer.SetMessage(message);
        CIso9796Verifier verifier(false, kSha1, modulus.size());
        verifier.SetRepresentative(publicKey.PublicDecryptRaw(signer.Sign()));
        verifier.SetTrailingPart(signer.TrailingPart());
        EXPECT_EQ(verifier.WholeMessage(), message);

        // The surplus byte must be refused both after a real trailing part and where the whole
        // message was recovered and none belongs.
        Bytes wrongTail = signer.TrailingPart();
        wrongTail.append(1, 0x00);
        verifier.SetTrailingPart(wrongTail);
        EXPECT_ISO_CAUSE(verifier.Verify(), ccSecureMessagingError);
    }
}

TEST(Iso9796, VerifierRefusesMalformedRepresentatives)
{
    // The capacity is 2 again, so the one-byte message 11 is preceded by BA alone.
    CIso9796Verifier verifier(false, kSha1, 24);
    Bytes good = Hex("4B BA 11");
    good.append(Sha1(Hex("11")));
    good.append(1, 0xBC);
    verifier.SetRepresentative(good);
    EXPECT_EQ(verifier.WholeMessage(), Hex("11"));

    auto changed = [&](std::size_t at, unsigned char value) {
        Bytes r = good;
        r[at] = value;
        return r;
    };
    const Bytes cases[] = {
        good.substr(1),       // not k bytes
        changed(0, 0x4A),     // unknown header
        changed(1, 0xBB),     // no BA
        changed(2, 0x12),     // digest of another message
        changed(23, 0xCC),    // trailer other than BC
        [&] { Bytes r = good; r[0] = 0x6A; return r; }(), // 6A with no trailing part
    };
    for (const Bytes& r : cases) {
        SCOPED_TRACE(ToHex(r));
        verifier.SetRepresentative(r);
        EXPECT_ISO_CAUSE(verifier.Verify(), ccSecureMessagingError);
    }
    // The representative is valid again, so only the trailing part is at fault: header 4B says
    // that the whole message was recovered.
    verifier.SetRepresentative(good);
    verifier.SetTrailingPart(Hex("00"));
    EXPECT_ISO_CAUSE(verifier.Verify(), ccSecureMessagingError);
}

TEST(Iso9796, VerifierLimits)
{
    // 22 bytes are used up by header, digest and trailer, so 23 is the smallest length that can
    // carry a message byte.
    EXPECT_ISO_CAUSE(CIso9796Verifier(false, kSha1, 22), ccInvalidParameter);
    EXPECT_EQ(CIso9796Verifier(false, kSha1, 23).Capacity(), 1u);
    EXPECT_ISO_CAUSE(CIso9796Verifier(true, kSha1, 128), ccNotSupported);
    CIso9796Verifier verifier(false, kSha1, 128);
    EXPECT_ISO_CAUSE(verifier.Sign(), ccNotSupported);
}

} // namespace
} // namespace iso::test
