/*
 * Checks the building blocks beneath the card commands: status words turned into causes, BER
 * lengths and key templates, PKCS #1 padding, names and certificate data. Certificate and RSA
 * results are compared with the openssl command line, which exchanges its keys, certificates and
 * blocks with the tests through files of fixed names. Padded blocks are kept in storage order,
 * last byte first, so the RSA test reverses them on the way to and from openssl. A fake edge
 * finally shows which operand a signature hands to the card and what the base class does by
 * default.
 */
#include "cci/CardEdge.h"
#include "cci/EdgeHelpers.h"

#include "Causes.h"
#include "FakeEdge.h"
#include "../../pki/tests/OpensslTool.h"

#include "scu/LocaleInterface.h"

#include <gtest/gtest.h>

using namespace cci;
using pki::testing::Openssl;
using scu::Blob;

namespace {

Blob Bytes(const char* hex) { return scu::BlobFromHexString(hex); }

std::string Hex(const Blob& bytes) { return scu::AsHexString(bytes); }

TEST(StatusWords, SharedTableAndTheAppletsKeyNotFound) {
    const struct {
        WORD status;
        CauseCode cause;
    } table[] = {{0x6401, ccTooShort},     {0x6402, ccTooLong},         {0x6403, ccBadPinCharacter},
                 {0x6404, ccPinRejected6404}, {0x6405, ccPinRejected6405}, {0x6406, ccPinRejected6406},
                 {0x6408, ccPinExpired},   {0x6409, ccNoPin},           {0x640A, ccPinOperationUnavailable},
                 {0x6901, ccPinOperationDisabled}, {0x6985, ccKeyFunctionNotPermitted},
                 {0x6A01, ccNoKeySlot},    {0x6A02, ccUnknownAlgorithm}, {0x6A80, ccInvalidArgument}};
    // Both functions must give the same cause for every row. They part at 0x6A88, which has a
    // cause of its own only in the applet's function.
    for (const auto& row : table) {
        iop::CSmartCard::Exception error(row.status);
        EXPECT_EQ(row.cause, CauseOf([&] { ThrowFromStatusWord(error); })) << std::hex << row.status;
        EXPECT_EQ(row.cause, CauseOf([&] { ThrowFromAppletStatusWord(error); })) << std::hex << row.status;
    }
    iop::CSmartCard::Exception keyMissing(0x6A88);
    EXPECT_EQ(ccKeyNotFound, CauseOf([&] { ThrowFromAppletStatusWord(keyMissing); }));
    for (WORD status : {WORD(0x6A88), WORD(0x6982)}) {
        try {
            ThrowFromStatusWord(iop::CSmartCard::Exception(status));
        } catch (const iop::CSmartCard::Exception& e) {
            EXPECT_EQ(status, e.Status());
        }
    }
}

TEST(Tlv, LengthsTlvsAndKeyTemplates) {
    // Up to 127 the length is a single byte; from 128 a prefix 81 announces one length byte, and
    // from 256 a prefix 82 announces two.
    EXPECT_EQ("7F", Hex(MakeBerLength(127)));
    EXPECT_EQ("8180", Hex(MakeBerLength(128)));
    EXPECT_EQ("81FF", Hex(MakeBerLength(255)));
    EXPECT_EQ("820100", Hex(MakeBerLength(256)));
    EXPECT_EQ("C00107", Hex(MakeTlvByte(0xC0, 7)));
    EXPECT_EQ(Blob{0x80} + MakeBerLength(200) + Blob(200, 1), MakeTlvFromBytes(0x80, Blob(200, 1)));
    // The second argument goes into tag 80, the mode selects the byte in tag 82, and the first
    // argument comes last in tag 83: 4 + 3 + 3 bytes give the length 0A. An empty first argument
    // drops tag 83 altogether, while an empty second one still leaves 80 00.
    EXPECT_EQ("E10A8002AABB820111830101", Hex(MakeKeyTemplate(Bytes("01"), Bytes("aabb"), 4)));
    EXPECT_EQ("E1078002AABB820113", Hex(MakeKeyTemplate({}, Bytes("aabb"), 5)));
    const std::pair<int, const char*> algorithms[] = {{0, "00"}, {1, "10"}, {6, "12"}};
    for (auto [mode, algorithm] : algorithms)
        EXPECT_EQ(std::string("E10580008201") + algorithm, Hex(MakeKeyTemplate({}, {}, mode)));
    for (int mode : {2, 3, 7, -1})
        EXPECT_EQ(ccInvalidArgument, CauseOf([&] { MakeKeyTemplate({}, {}, mode); }));
}

TEST(Padding, Type1ReversedBlocks) {
    // Size index 1 means a 64-byte block. The padding takes at least 11 bytes (00, eight FF, 01,
    // 00), so 53 bytes of data just fit and 54 are refused.
    Blob block = PadPkcs1Type1Reversed(1, Blob(53, 0xAB));
    ASSERT_EQ(64u, block.size());
    EXPECT_EQ(Blob(53, 0xAB), block.substr(0, 53));
    EXPECT_EQ("00FFFFFFFFFFFFFFFF0100", Hex(block.substr(53)));
    EXPECT_EQ(ccBadLength, CauseOf([] { PadPkcs1Type1Reversed(1, Blob(54, 1)); }));
    EXPECT_EQ(256u, PadPkcs1Type1Reversed(4, Blob(3, 1)).size());
    EXPECT_EQ(ccBadValue, CauseOf([] { PadPkcs1Type1Reversed(5, Blob(3, 1)); }));
}

TEST(Padding, Type2ReversedRemoval) {
    // Storage order: message, 00, padding, 02, 00.
    auto block = [](const Blob& message, std::size_t padding) {
        return message + Blob(1, 0) + Blob(padding, 0x33) + Bytes("0200");
    };
    EXPECT_EQ(Bytes("010203"), UnpadPkcs1Type2Reversed(block(Bytes("010203"), 8)));
    EXPECT_EQ(Blob(), UnpadPkcs1Type2Reversed(block({}, 9)));
    // Seven padding bytes are one short of the minimum of eight. The cases after it have no
    // padding, no 00 separator, and block type 01 instead of 02; a block of two bytes is refused
    // for its length, not its content.
    EXPECT_EQ(ccBadData, CauseOf([&] { UnpadPkcs1Type2Reversed(block(Bytes("01"), 7)); }));
    EXPECT_EQ(ccBadData, CauseOf([] { UnpadPkcs1Type2Reversed(Bytes("000200")); }));
    EXPECT_EQ(ccBadData, CauseOf([] { UnpadPkcs1Type2Reversed(Blob(20, 0x44) + Bytes("0200")); }));
    EXPECT_EQ(ccBadData, CauseOf([] { UnpadPkcs1Type2Reversed(Blob(12, 0) + Bytes("0100")); }));
    EXPECT_EQ(ccBadLength, CauseOf([] { UnpadPkcs1Type2Reversed(Bytes("0200")); }));
}

TEST(Padding, ReverseCopyInPlaceAndApart) {
    Blob bytes = Bytes("0102030405");
    Blob other(5, 0);
    ReverseCopy(bytes.data(), other.data(), 5);
    // The copy into the other buffer has to come first, because this call overwrites its own
    // source.
    ReverseCopy(bytes.data(), bytes.data(), 5);
    EXPECT_EQ(Bytes("0504030201"), bytes);
    EXPECT_EQ(bytes, other);
}

TEST(Names, GuidTextAndJoin) {
    // The text is the MD5 digest of the bytes in plain order, with dashes after 8, 12, 16 and 20
    // digits; no group is byte-swapped.
    EXPECT_EQ("90015098-3cd2-4fb0-d696-3f7d28e17f72", MakeGuidText(scu::AsBlob("abc")));
    EXPECT_EQ("", JoinWithSpaces({}));
    EXPECT_EQ("A B", JoinWithSpaces({"A", "B"}));
    EXPECT_EQ(1, KeySizeIndex(64));
    EXPECT_EQ(4, KeySizeIndex(256));
    EXPECT_EQ(ccBadValue, CauseOf([] { KeySizeIndex(100); }));
    EXPECT_EQ(24u, KeyLength(35));
    EXPECT_EQ(ccBadValue, CauseOf([] { KeyLength(5); }));
}

// A fresh 1024-bit certificate from the openssl command line.
Blob MakeCertificate(const std::string& subject) {
    // Each call overwrites key.pem and cert.der, so openssl commands that follow work on the
    // latest certificate. The key is left unencrypted, which lets them use it without a
    // passphrase.
    Openssl("req -x509 -newkey rsa:1024 -nodes -keyout key.pem -out cert.der -outform DER -days 2 -subj '" +
            subject + "'");
    return pki::testing::ReadFile("cert.der");
}

TEST(CertificateInfo, AgreesWithOpenssl) {
    CCertificateInfo info(MakeCertificate("/CN=A/CN=B/O=Org"));
    std::string modulus = Openssl("x509 -inform DER -in cert.der -noout -modulus");
    EXPECT_EQ("Modulus=" + Hex(info.Modulus()) + "\n", modulus);
    EXPECT_EQ("A B", info.Label());
    EXPECT_EQ(MakeGuidText(info.Modulus()), info.KeyGuidText());
    // The modulus INTEGER as stored has its leading zero byte.
    pki::testing::WriteFile("raw.bin", scu::AsString(Blob(1, 0) + info.Modulus()));
    std::string sha1 = Openssl("dgst -sha1 -r raw.bin");
    // The first 40 characters of the openssl output are the 20-byte digest in hex; the file name
    // follows them.
    EXPECT_EQ(scu::BlobFromHexString(sha1.substr(0, 40)), info.KeyHash());
    EXPECT_EQ(scu::BlobFromHexString("010001"), info.PublicExponent());

    CCertificateInfo unnamed(MakeCertificate("/O=Org"));
    EXPECT_EQ(scu::CLocaleInterface::GetLocaleStringA(23056), unnamed.Label());
    EXPECT_FALSE(unnamed.Label().empty());
}

TEST(CertificateInfo, RawRsaAgreesWithOpenssl) {
    // The reversed block, turned to big-endian, is what a raw RSA private-key
    // operation of openssl sees; its type-1 recovery gives back the data.
    MakeCertificate("/CN=Raw");
    Blob data = Bytes("00112233445566778899");
    // Size index 3 goes with the 1024-bit key just made: a raw operation works on a block as long
    // as the modulus, 128 bytes.
    Blob block = PadPkcs1Type1Reversed(3, data);
    Blob bigEndian(block.rbegin(), block.rend());
    pki::testing::WriteFile("block.bin", scu::AsString(bigEndian));
    Openssl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in block.bin -out sig.bin");
    Openssl("pkeyutl -verifyrecover -inkey key.pem -pkeyopt rsa_padding_mode:pkcs1 -in sig.bin -out rec.bin");
    Blob recovered = pki::testing::ReadFile("rec.bin");
    EXPECT_EQ(Blob(data.rbegin(), data.rend()), recovered);

    // A type-2 block of openssl, reversed, loses its padding.
    pki::testing::WriteFile("msg.bin", "secret");
    Openssl("pkeyutl -encrypt -inkey key.pem -pkeyopt rsa_padding_mode:pkcs1 -in msg.bin -out enc.bin");
    Openssl("pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in enc.bin -out dec.bin");
    Blob padded = pki::testing::ReadFile("dec.bin");
    Blob reversed(padded.rbegin(), padded.rend());
    Blob message = UnpadPkcs1Type2Reversed(reversed);
    // The unpadded message stays in storage order, so the text comes out backwards.
    EXPECT_EQ("terces", scu::AsString(message));
}

TEST(EdgeBase, SignPadsAndRefusesLongDataBeforeAnyCommand) {
    fake::MemoryEdge edge;
    Blob signature = edge.Sign(1, 0, Bytes("0102"));
    // The fake edge gives back the operand it was handed, so the signature shows the padded block
    // itself.
    EXPECT_EQ(PadPkcs1Type1Reversed(1, Bytes("0102")), signature);
    // Cleared so that an operand left by the first signature cannot be taken for one sent by the
    // refused call.
    edge.LastOperand.clear();
    EXPECT_EQ(ccBadLength, CauseOf([&] { edge.Sign(1, 0, Blob(54, 1)); }));
    EXPECT_TRUE(edge.LastOperand.empty());
    CRsaPublicKeyValue key;
    EXPECT_EQ(ccNotSupported, CauseOf([&] { edge.SignEx(1, 0, Bytes("01"), key); }));
    EXPECT_EQ(ccNotSupported, CauseOf([&] { edge.GenerateSecretKey(33); }));
    EXPECT_TRUE(edge.ContainersAvailable());
    EXPECT_FALSE(edge.SupportsSecretKeys());
    EXPECT_TRUE(edge.ReadCertificate(1).empty());
}

} // namespace
