/*
 * Checks the store's byte layout, its enciphered format and the settings lookup. The layout is
 * compared with hex written out by hand, and the cipher chain with the output of the openssl
 * command, so the cipher class is not merely tested against itself. A counting filler makes the
 * filler bytes predictable, which lets a plain and an enciphered build be compared byte for byte.
 * The settings test writes to the registry key that the code under test reads.
 */
#include "gina/Records.h"

#include "pki/DesCipher.h"
#include "win/errors.h"
#include "win/registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The counter is held by a shared pointer, so copies of the function continue one sequence: A0,
// A1, A2 and so on. A new call of Counting starts again at A0.
gina::FillByte Counting() {
    auto next = std::make_shared<unsigned char>(0xA0);
    return [next] { return (*next)++; };
}

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    while (times--)
        out += text;
    return out;
}

// The ASSERT macros return from this function only; the calling test carries on after a failure
// here.
void SetMachineValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, gina::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The ciphertext of openssl's command line for the plain bytes.
std::string OpensslDesCbc(const Bytes& plain, const scu::SecureBytes& key) {
    const std::string input = testing::TempDir() + "/plain.bin";
    FILE* file = std::fopen(input.c_str(), "wb");
    std::fwrite(plain.data(), 1, plain.size(), file);
    std::fclose(file);
    const std::string command = "openssl enc -des-cbc -nopad -K " + Hex(key.data(), key.size()) +
                                " -iv 0000000000000000 -provider legacy -provider default -in " + input +
                                " | od -An -v -tx1 | tr -d ' \\n' | tr a-f A-F";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        pclose(pipe);
    return out;
}

// For "ab" the expected field is 61 62, the NUL and 29 filler bytes from A0 to BC, 32 in all. The
// other two cases leave no room for a NUL, and FieldText must then stop at the field's end instead
// of running into the domain.
TEST(LogonRecords, FieldsEndWithNulUnlessFull) {
    const struct {
        std::string user;
        std::string expectedHex;  // the user field
    } cases[] = {
        {"ab", "616200" + Hex(Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
                                    0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
                                    0xBA, 0xBB, 0xBC}.data(), 29)},
        {std::string(32, 'u'), Repeat("75", 32)},  // no NUL
        {std::string(40, 'v'), Repeat("76", 32)},  // cut at 32
    };
    for (const auto& c : cases) {
        scu::SecureBytes record = gina::UserRecord(c.user, "DOM", Counting());
        ASSERT_EQ(record.size(), gina::kUserRecordSize);
        EXPECT_EQ(Hex(record.data(), 32), c.expectedHex) << c.user;
        EXPECT_EQ(gina::FieldText(record.data(), 32), c.user.substr(0, 32));
        EXPECT_EQ(gina::FieldText(record.data() + 32, 32), "DOM");
    }
    scu::SecureBytes password = gina::PasswordField(scu::SecureBytes(16, 'p'), Counting());
    EXPECT_EQ(gina::FieldText(password.data(), password.size()), std::string(16, 'p'));
    EXPECT_EQ(gina::PasswordField({}, Counting())[0], 0);
}

// The second identity has a user name and a password that fill their fields, so records without a
// NUL are covered too.
TEST(LogonRecords, FormatTwoIsOneDesChainOfRecordAndPassword) {
    const std::vector<gina::Identity> identities = {{"alice", "WORK", {'s', 'e', 'c', 'r', 'e', 't'}},
                                                    {std::string(32, 'b'), "HOME", scu::SecureBytes(16, 'q')}};
    // Each build gets its own counter starting at A0. With a shared one the filler would differ
    // and the plain files would not be the plaintext of the enciphered ones.
    const gina::StoreFiles plain = gina::BuildStoreFiles(gina::kPlainFormat, identities, Counting());
    const gina::StoreFiles enciphered = gina::BuildStoreFiles(gina::kEncipheredFormat, identities, Counting());
    ASSERT_EQ(enciphered.userList.size(), 2 + 2 * gina::kUserRecordSize);
    EXPECT_EQ(enciphered.userList[0], 2);
    EXPECT_EQ(enciphered.userList[1], 2);
    for (std::size_t i = 0; i < identities.size(); ++i) {
        // One identity's chain is 64 record bytes followed by 16 password bytes, 80 in all, taken
        // from two files. Handing them to openssl in one piece shows that the password continues
        // the record's chain, and a separate run for each identity shows that the chain starts
        // afresh.
        Bytes chain(plain.userList.begin() + static_cast<long>(gina::UserRecordOffset(i)),
                    plain.userList.begin() + static_cast<long>(gina::UserRecordOffset(i) + 64));
        chain.insert(chain.end(), plain.passwords.begin() + static_cast<long>(16 * i),
                     plain.passwords.begin() + static_cast<long>(16 * i + 16));
        const std::string expected =
            Hex(&enciphered.userList[gina::UserRecordOffset(i)], 64) + Hex(&enciphered.passwords[16 * i], 16);
        EXPECT_EQ(OpensslDesCbc(chain, gina::RecordKey()), expected) << i;
    }
}

TEST(LogonRecords, SettingsOverrideTheDefaults) {
    // The defaults have to be read before anything is written to the key, as they are compared
    // with the results later on.
    const scu::SecureBytes defaultKey = gina::RecordKey();
    const scu::SecureBytes defaultToken = gina::CallerToken();
    EXPECT_EQ(defaultKey.size(), 8u);
    EXPECT_EQ(defaultToken.size(), 64u);
    EXPECT_TRUE(gina::IsCallerToken(std::string(defaultToken.begin(), defaultToken.end()).c_str()));
    EXPECT_FALSE(gina::IsCallerToken(nullptr));
    // One character short and one too many, on either side of the valid 64.
    EXPECT_FALSE(gina::IsCallerToken(std::string(defaultToken.begin(), defaultToken.end() - 1).c_str()));
    EXPECT_FALSE(gina::IsCallerToken((std::string(defaultToken.begin(), defaultToken.end()) + "x").c_str()));

    // Malformed values keep the defaults.
    const unsigned char shortKey[7] = {1, 2, 3, 4, 5, 6, 7};
    SetMachineValue("RecordKey", REG_BINARY, shortKey, sizeof shortKey);
    // 14 characters and the NUL make 15 bytes; the length alone rules the value out.
    SetMachineValue("CallerToken", REG_SZ, "not-64-letters", 15);
    EXPECT_EQ(Hex(gina::RecordKey().data(), 8), Hex(defaultKey.data(), 8));
    EXPECT_EQ(gina::CallerToken().size(), 64u);

    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string token(64, 'Z');
    SetMachineValue("RecordKey", REG_BINARY, key, sizeof key);
    // The size 65 counts the NUL, which CallerToken strips before it checks the length.
    SetMachineValue("CallerToken", REG_SZ, token.c_str(), 65);
    EXPECT_EQ(Hex(gina::RecordKey().data(), 8), "0102030405060708");
    EXPECT_TRUE(gina::IsCallerToken(token.c_str()));
    // A valid setting replaces the default instead of being accepted beside it.
    EXPECT_FALSE(gina::IsCallerToken(std::string(defaultToken.begin(), defaultToken.end()).c_str()));
}

// 12 leaves a remainder of 4 and is refused before iv is touched, so the next step still begins
// with an empty iv, that is, from zero.
TEST(LogonRecords, ChainStepRefusesPartialBlocks) {
    auto cipher = gina::RecordCipher();
    scu::SecureBytes iv;
    unsigned char buffer[12] = {};
    EXPECT_FALSE(gina::ChainStep(*cipher, iv, buffer, 12, true));
    EXPECT_TRUE(gina::ChainStep(*cipher, iv, buffer, 8, true));
    EXPECT_EQ(Hex(iv.data(), 8), Hex(buffer, 8));  // the chain goes on from the last block
}

} // namespace
