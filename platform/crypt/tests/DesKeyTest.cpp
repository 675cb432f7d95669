/*
 * Checks DES and 3DES keys through import, mode and IV settings, encryption and decryption. The
 * fixture holds one context and one current key; its helpers all work on that key, so the order of
 * calls matters: Import, then SetMode, then the data. A non-final call leaves a CBC chain running
 * for the next call, and several tests use a final call or a fresh import to get back to the IV.
 * The rest covers padding and refused input.
 */
#include "crypt/crypt.h"

#include "Context.h"

#include "scu/AuxProvider.h"
#include "scu/OsException.h"
#include "scu/Strings.h"
#include "win/errors.h"
#include "win/lasterror.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using scu::Blob;

// 24 bytes, three whole DES blocks, so non-final calls accept it without padding.
const Blob kPlain = scu::BlobFromHexString("54686520717566636B2062726F776E20666F78206A756D70");
const Blob kIv = scu::BlobFromHexString("1234567890ABCDEF");
// Three different 8-byte DES keys in a row; the single DES tests take the first with substr(0, 8).
const Blob kKey3 = scu::BlobFromHexString("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");

class DesKeyTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the key goes while m_provider is still open.
    ~DesKeyTest() override
    {
        if (m_key)
            CryptDestroyKey(m_key);
    }

    // Replaces the current key. The generated blob supplies the 12-byte header and room for a key
    // of that algorithm; the key's bytes are written over that room in reverse, as the blob format
    // wants them. The size check catches a key of the wrong length.
    HCRYPTKEY Import(ALG_ID algorithm, const Blob& key)
    {
        scu::SecureBytes blob = scu::SecureGenerateRawKeyBlob(m_provider, algorithm);
        EXPECT_EQ(blob.size(), 12 + key.size());
        std::reverse_copy(key.begin(), key.end(), blob.begin() + 12);
        if (m_key)
            CryptDestroyKey(m_key);
        m_key = 0;
        EXPECT_TRUE(CryptImportKey(m_provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &m_key));
        return m_key;
    }

    // The IV is set in ECB mode too, where it has no effect on the result. SetMode does not
    // restart a chain that is already running.
    void SetMode(DWORD mode, const Blob& iv = kIv)
    {
        ASSERT_TRUE(CryptSetKeyParam(m_key, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0));
        ASSERT_TRUE(CryptSetKeyParam(m_key, KP_IV, iv.data(), 0));
    }

    // Works on its own copy, enlarged by 8 bytes because a final call can add up to one block: 24
    // bytes become 32, and none become 8. length goes in as the size of the text and comes back as
    // the size of the result.
    Blob Encrypt(Blob data, bool final)
    {
        DWORD length = static_cast<DWORD>(data.size());
        data.resize(data.size() + 8);
        EXPECT_TRUE(CryptEncrypt(m_key, 0, final, 0, data.data(), &length, static_cast<DWORD>(data.size())))
            << std::hex << GetLastError();
        data.resize(length);
        return data;
    }

    // Two calls in this order.
    Blob EncryptInTwo(const Blob& data, std::size_t split)
    {
        Blob head = Encrypt(data.substr(0, split), false);
        return head + Encrypt(data.substr(split), false);
    }

    // Decrypts in place; a final call also removes the padding, so the result can be shorter than
    // the input.
    Blob Decrypt(Blob data, bool final)
    {
        DWORD length = static_cast<DWORD>(data.size());
        EXPECT_TRUE(CryptDecrypt(m_key, 0, final, 0, data.data(), &length)) << std::hex << GetLastError();
        data.resize(length);
        return data;
    }

    Context m_provider;
    HCRYPTKEY m_key = 0;
};

TEST_F(DesKeyTest, MatchesKnownCipherTexts)
{
    struct Case {
        ALG_ID algorithm;
        const char* key;
        DWORD mode;
        const char* plain;
        const char* cipher;
    };
    // FIPS 81, and what openssl enc -nopad computes (des-cbc, des-ede-cbc,
    // des-ede3-cbc, des-ede3-ecb) with the IV 1234567890ABCDEF.
    const Case cases[] = {
        {CALG_DES, "0123456789ABCDEF", CRYPT_MODE_ECB, "4E6F772069732074", "3FA40E8A984D4815"},
        {CALG_DES, "0123456789ABCDEF", CRYPT_MODE_CBC, "54686520717566636B2062726F776E20666F78206A756D70",
         "6126136E77F27F53B132C523D7E8EA5F14B9DBB57F7788B3"},
        {CALG_3DES_112, "0123456789ABCDEFFEDCBA9876543210", CRYPT_MODE_CBC,
         "54686520717566636B2062726F776E20666F78206A756D70", "12E5682034F16C50DBF0C5DE8DE7377C0DF952D877169174"},
        {CALG_3DES, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", CRYPT_MODE_CBC,
         "54686520717566636B2062726F776E20666F78206A756D70", "38413D4BA2325CF1141F707471AC2CED57DB530F0123B5AC"},
        {CALG_3DES, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", CRYPT_MODE_ECB,
         "54686520717566636B2062726F776E20666F78206A756D70", "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        Import(c.algorithm, scu::BlobFromHexString(c.key));
        SetMode(c.mode);
        EXPECT_EQ(scu::AsHexString(Encrypt(scu::BlobFromHexString(c.plain), false)), c.cipher);
        // The non-final Encrypt left its chain running, and setting the IV alone would not end it.
        // A fresh key makes Decrypt start from the IV.
        Import(c.algorithm, scu::BlobFromHexString(c.key));
        SetMode(c.mode);
        EXPECT_EQ(scu::AsHexString(Decrypt(scu::BlobFromHexString(c.cipher), false)), c.plain);
    }
}

TEST_F(DesKeyTest, ChainRunsAcrossCallsUntilAFinalOne)
{
    Import(CALG_3DES, kKey3);
    SetMode(CRYPT_MODE_CBC);
    Blob whole = Encrypt(kPlain, false);
    Blob pieces = EncryptInTwo(kPlain, 8);
    EXPECT_NE(whole, pieces); // the second run continued the first one's chain

    Import(CALG_3DES, kKey3);
    SetMode(CRYPT_MODE_CBC);
    pieces = EncryptInTwo(kPlain, 8);
    EXPECT_EQ(whole, pieces);

    // A final call pads with one PKCS #5 block (as openssl enc without -nopad)
    // and ends the chain, so the next call starts from the IV again.
    Encrypt(Blob(), true);
    // The text already fills its last block, so padding adds a whole one: 24 bytes give 32, and
    // the first 24 equal the unpadded result.
    Blob padded = Encrypt(kPlain, true);
    EXPECT_EQ(scu::AsHexString(padded),
              "38413D4BA2325CF1141F707471AC2CED57DB530F0123B5ACDDA77EBDE0C63614");
    EXPECT_EQ(Encrypt(kPlain, false), whole);
    // The call before was not final; this one ends its chain so that Decrypt starts from the IV.
    Encrypt(Blob(1, 0), true);
    EXPECT_EQ(Decrypt(padded, true), kPlain);
}

TEST_F(DesKeyTest, SettingTheIvDoesNotRestartARunningChain)
{
    Import(CALG_DES, kKey3.substr(0, 8));
    SetMode(CRYPT_MODE_CBC);
    Blob first = Encrypt(kPlain.substr(0, 8), false);
    // An all-zero IV set in the middle of the chain: the second block must still chain to the
    // first.
    SetMode(CRYPT_MODE_CBC, Blob(8, 0));
    Blob second = Encrypt(kPlain.substr(8, 8), false);
    // Puts the old IV back and ends the chain with an empty final call, so the 16-byte run below
    // starts from kIv and must equal the two 8-byte pieces.
    SetMode(CRYPT_MODE_CBC, kIv);
    Encrypt(Blob(), true);
    EXPECT_EQ(first + second, Encrypt(kPlain.substr(0, 16), false));
}

TEST_F(DesKeyTest, BadFinalPaddingFailsAndEndsTheChain)
{
    Import(CALG_3DES, kKey3);
    SetMode(CRYPT_MODE_CBC);
    // The text ends in 0x70, while PKCS #5 padding for 8-byte blocks ends in a value from 1 to 8.
    Blob cipher = Encrypt(kPlain, false); // its last plain block is no padding
    DWORD length = static_cast<DWORD>(cipher.size());
    Blob data = cipher;
    EXPECT_FALSE(CryptDecrypt(m_key, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    // Succeeds only if the failed final call ended the chain, so that decryption starts from the
    // IV again.
    EXPECT_EQ(Decrypt(cipher, false), kPlain);
}

TEST_F(DesKeyTest, RefusesPartialBlocksShortBuffersAndBadBlobs)
{
    Import(CALG_DES, kKey3.substr(0, 8));
    BYTE data[16] = {};
    DWORD length = 5;
    EXPECT_FALSE(CryptEncrypt(m_key, 0, FALSE, 0, data, &length, sizeof data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    // 8 bytes and a padding block need 16, but the buffer is given as 8: the call fails and
    // reports the size needed in length.
    length = 8;
    EXPECT_FALSE(CryptEncrypt(m_key, 0, TRUE, 0, data, &length, 8));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 16u);
    length = 12;
    EXPECT_FALSE(CryptDecrypt(m_key, 0, FALSE, 0, data, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    // Neither CRYPT_MODE_CBC (1) nor CRYPT_MODE_ECB (2).
    DWORD mode = 3;
    EXPECT_FALSE(CryptSetKeyParam(m_key, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0));

    scu::SecureBytes blob = scu::SecureGenerateRawKeyBlob(m_provider, CALG_3DES);
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptImportKey(m_provider, blob.data(), static_cast<DWORD>(blob.size() - 1), 0, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
    // Byte 4 is the low byte of the algorithm number, so 0x6603 turns into 0x6602.
    blob[4] = 0x02; // CALG_3DES becomes another algorithm
    EXPECT_FALSE(CryptImportKey(m_provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    EXPECT_THROW(scu::SecureGenerateRawKeyBlob(m_provider, CALG_SHA1), scu::OsException);
}

} // namespace
