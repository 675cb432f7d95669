/*
 * Tests the message cipher derived from a logon session: its paddings, the seal and its stamp, the
 * key material, and agreement with other programs. DerivedKeyHex rebuilds the expected key from
 * cam::KeyMaterial with plain SHA-1, and the openssl command line encrypts under it for
 * comparison. A second process, the tool named by CAM_SEAL_TOOL, seals a message that this process
 * must open. Both commands run through OutputOf, which returns what they printed.
 */
#include "cam/CipherKey.h"
#include "cam/Errors.h"

#include "Support.h"

#include "scu/OsException.h"
#include "scu/Strings.h"
#include "win/errors.h"
#include "win/version.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

const cam::CLogonId kAliceLogon(0x1234, 1);
const cam::CLogonId kBobLogon(0x1235, 1);

// Reads until the pipe ends, in pieces of at most 255 characters, so a longer line is joined
// again. A pipe that cannot be opened gives an empty string.
std::string OutputOf(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    return output;
}

std::string Hex(const scu::SecureBytes& bytes) { return scu::AsHexString(scu::Blob(bytes.data(), bytes.size())); }

scu::SecureBytes FromHex(const std::string& hex)
{
    scu::Blob blob = scu::BlobFromHexString(hex);
    return scu::SecureBytes(blob.data(), blob.size());
}

// The key as the derivation defines it: SHA-1 of the material H, then the
// first 24 bytes of SHA-1(0x36-pad ^ H) || SHA-1(0x5C-pad ^ H).
std::string DerivedKeyHex(const cam::CLogonId& id)
{
    scu::SecureBytes material = cam::KeyMaterial(id);
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(material.data(), material.size(), hash);
    std::array<unsigned char, 64> inner, outer;
    inner.fill(0x36);
    outer.fill(0x5C);
    // The 20 hash bytes change only the front of each pad; the other 44 bytes stay 0x36 or 0x5C
    // and are hashed with the rest.
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        inner[i] ^= hash[i];
        outer[i] ^= hash[i];
    }
    unsigned char key[2 * SHA_DIGEST_LENGTH];
    SHA1(inner.data(), inner.size(), key);
    SHA1(outer.data(), outer.size(), key + SHA_DIGEST_LENGTH);
    // The 24 bytes are the whole inner digest of 20 and the first 4 of the outer one, the key
    // length of triple DES with three keys.
    return Hex(scu::SecureBytes(key, 24));
}

TEST(CipherKeyTest, EncryptAddsTwoPaddingsAndRoundTrips)
{
    cam::CCipherKey& cipher = cam::CCipherKey::ForLogonId(kAliceLogon);
    // The addresses are compared because ForLogonId must hand out the same object for the same
    // session.
    EXPECT_EQ(&cipher, &cam::CCipherKey::ForLogonId(kAliceLogon));
    EXPECT_EQ(cipher.LogonId(), kAliceLogon);
    // Each of the two paddings adds 1 to 8 bytes: 0 bytes grow to 8 and then 16, 8 bytes to 16 and
    // then 24, and 7 bytes to 8 and then 16.
    EXPECT_EQ(cipher.Encrypt(scu::SecureBytes()).size(), 16u);
    EXPECT_EQ(cipher.Encrypt(scu::SecureBytes(8, 1)).size(), 24u);
    EXPECT_EQ(cipher.Encrypt(scu::SecureBytes(7, 1)).size(), 16u);
    EXPECT_TRUE(cipher.Decrypt(scu::SecureBytes()).empty());

    // Lengths 0 to 40 cover each remainder of the 8-byte block and five full block ends.
    for (std::size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        scu::SecureBytes pin(length);
        for (std::size_t i = 0; i < length; ++i)
            pin[i] = static_cast<unsigned char>('0' + i % 10);
        EXPECT_EQ(cipher.Decrypt(cipher.Encrypt(pin)), pin);
        cam::CMessageStamp stamp;
        EXPECT_EQ(cipher.Open(cipher.Seal(pin), stamp), pin);
        EXPECT_EQ(stamp.Random().size(), 4u);
        EXPECT_GT(stamp.Time(), 0u);
    }
    // Each message is a chain of its own.
    EXPECT_EQ(cipher.Encrypt(camtest::Bytes("1234")), cipher.Encrypt(camtest::Bytes("1234")));
    EXPECT_NE(cipher.Encrypt(camtest::Bytes("1234")), cam::CCipherKey::ForLogonId(kBobLogon).Encrypt(camtest::Bytes("1234")));
}

TEST(CipherKeyTest, OpenRefusesWhatWasNotSealed)
{
    cam::CCipherKey& cipher = cam::CCipherKey::ForLogonId(kAliceLogon);
    cam::CMessageStamp stamp;
    // The header is 4 + 8 + 8 = 20 bytes, the least that Open takes: whole, it opens to empty
    // data, while its first 19 bytes are refused. Index 6, altered below, lies among the check
    // bytes at 4 to 11.
    scu::SecureBytes header{1, 2, 3, 4};
    header.append(8, cam::CCipherKey::kCheckByte);
    header.append(8, 0);
    scu::SecureBytes altered = header;
    altered[6] ^= 0xFF;
    EXPECT_TRUE(cipher.Open(cipher.Encrypt(header), stamp).empty());
    const scu::SecureBytes broken[] = {cipher.Encrypt(altered), cipher.Encrypt(header.substr(0, 19)),
                                       cipher.Encrypt(scu::SecureBytes())};
    for (const scu::SecureBytes& message : broken) {
        try {
            cipher.Open(message, stamp);
            ADD_FAILURE();
        } catch (const cam::Exception& e) {
            EXPECT_EQ(e.Cause(), cam::ccSealBroken);
        }
    }
    try {
        // 12 bytes are no multiple of the 8-byte block, which is reported as a system error and
        // not as a cam cause.
        cipher.Decrypt(scu::SecureBytes(12));
        ADD_FAILURE();
    } catch (const scu::OsException& e) {
        EXPECT_EQ(e.Error(), static_cast<DWORD>(NTE_BAD_LEN));
    }
    // Another session's key does not open the message.
    EXPECT_ANY_THROW(cam::CCipherKey::ForLogonId(kBobLogon).Open(cipher.Seal(camtest::Bytes("1234")), stamp));
}

TEST(CipherKeyTest, StampsOrderByTimeThenRandomBytes)
{
    const cam::CMessageStamp first(scu::Blob{1, 2, 3, 4}, 100);
    EXPECT_FALSE(first.IsLaterThan(first));
    // With equal times the random bytes decide; with an earlier time, as in the check for 99
    // below, larger random bytes do not help.
    EXPECT_TRUE(cam::CMessageStamp(scu::Blob{9, 9, 9, 9}, 100).IsLaterThan(first));
    EXPECT_TRUE(cam::CMessageStamp(scu::Blob{1, 2, 3, 4}, 101).IsLaterThan(first));
    EXPECT_FALSE(cam::CMessageStamp(scu::Blob{9, 9, 9, 9}, 99).IsLaterThan(first));
    EXPECT_TRUE(first.IsLaterThan(cam::CMessageStamp()));
}

TEST(CipherKeyTest, OpensslAgreesWithEncrypt)
{
    // 11 characters need 16 - 11 = 5 bytes of inner padding, each of value 5, hence the five octal
    // escapes below. openssl then pads the 16 bytes to 24 by itself.
    const std::string pin = "12345678901";
    const scu::SecureBytes ours = cam::CCipherKey::ForLogonId(kAliceLogon).Encrypt(camtest::Bytes(pin));
    // The inner PKCS #5 block written by hand, the outer one by openssl.
    const std::string theirs = OutputOf("printf '" + pin + "\\005\\005\\005\\005\\005' | openssl enc -des-ede3-cbc -K "
                                   + DerivedKeyHex(kAliceLogon) + " -iv 0000000000000000 | od -An -tx1 | tr -d ' \\n'");
    // Decoding the text and printing it again gives both sides the same notation, so letter case
    // cannot make them differ.
    EXPECT_EQ(scu::AsHexString(scu::BlobFromHexString(theirs)), Hex(ours));
}

TEST(CipherKeyTest, KeyMaterialIsTheMachineDataAfterTheSession)
{
    scu::SecureBytes material = cam::KeyMaterial(kAliceLogon);
    EXPECT_EQ(material.substr(0, 8), kAliceLogon.ToBytes());
    EXPECT_EQ(material.size(), 8u + 8u + 32u); // a file time and /etc/machine-id
    EXPECT_EQ(cam::KeyMaterial(kAliceLogon), material);
    // With the system reported as NT 4.0 the machine data drop out and the 8 session bytes remain
    // alone.
    ASSERT_TRUE(win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 4, 0, 1381));
    EXPECT_EQ(cam::KeyMaterial(kAliceLogon), kAliceLogon.ToBytes());
}

TEST(CipherKeyTest, AnotherProcessDerivesTheSameKey)
{
    // The two numbers must name the same session as kAliceLogon, or the keys differ.
    const std::string sealed = OutputOf(std::string(CAM_SEAL_TOOL) + " 0x1234 1 from-another-process");
    ASSERT_FALSE(sealed.empty());
    cam::CMessageStamp stamp;
    // The tool ends its line with a line feed, which is cut off before the hex is decoded.
    EXPECT_EQ(cam::CCipherKey::ForLogonId(kAliceLogon).Open(FromHex(sealed.substr(0, sealed.size() - 1)), stamp),
              camtest::Bytes("from-another-process"));
}

} // namespace
