// The logon user store's bytes on the card.
//
// User list file 2000: byte 0 the format (1 plain, 2 enciphered), byte 1 the
// count, record i at 2 + 64 i: user name (32 bytes) then domain (32 bytes).
// Password file 2001: password i at 16 i (16 bytes). Each text is followed
// by a NUL when shorter than its field, the rest is filler. In format 2 an
// identity's 64-byte record and its 16-byte password are one single-DES CBC
// chain from a zero IV, without padding, under the record key.
#pragma once

#include "scu/SecureArray.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pki {
class CDesCipher;
}

namespace gina {

constexpr std::uint16_t kUserListFileId = 0x2000;
constexpr std::uint16_t kPasswordFileId = 0x2001;
constexpr std::uint8_t kPlainFormat = 1;
constexpr std::uint8_t kEncipheredFormat = 2;
constexpr std::size_t kFieldSize = 32;
constexpr std::size_t kUserRecordSize = 64;
constexpr std::size_t kPasswordSize = 16;
constexpr std::size_t kRecordKeySize = 8;
constexpr std::size_t kCallerTokenLength = 64;

constexpr std::size_t UserRecordOffset(std::size_t index) { return 2 + kUserRecordSize * index; }
constexpr std::size_t PasswordOffset(std::size_t index) { return kPasswordSize * index; }

inline bool IsStoreFormat(std::uint8_t format) { return format == kPlainFormat || format == kEncipheredFormat; }

// The source of filler bytes.
using FillByte = std::function<unsigned char()>;

// The text and a NUL, cut to size bytes and filled up to size.
scu::SecureBytes Field(const unsigned char* text, std::size_t length, std::size_t size, const FillByte& fill);
// The 64-byte user record: user name field, then domain field.
scu::SecureBytes UserRecord(const std::string& user, const std::string& domain, const FillByte& fill);
// The 16-byte password field.
scu::SecureBytes PasswordField(const scu::SecureBytes& password, const FillByte& fill);
// The bytes of a field up to its first NUL.
std::string FieldText(const unsigned char* field, std::size_t size);

// HKLM "SOFTWARE\Vorlent\Videvov\GINA": "RecordKey" (REG_BINARY, 8 bytes) and
// "CallerToken" (REG_SZ, 64 letters and digits); a missing or malformed
// value gives the built-in default.
extern const char* const kSettingsKey;
scu::SecureBytes RecordKey();
scu::SecureBytes CallerToken();
// True when token (NUL-terminated) equals the caller token.
bool IsCallerToken(const char* token);

// One step of a format-2 chain: length bytes (a multiple of 8) enciphered or
// deciphered in place in CBC mode from iv (empty: eight zero bytes), iv then
// the last ciphertext block. False on a bad length or a cipher failure.
bool ChainStep(pki::CDesCipher& cipher, scu::SecureBytes& iv, unsigned char* buffer, std::size_t length,
               bool encipher);
// A single-DES cipher under the record key.
std::unique_ptr<pki::CDesCipher> RecordCipher();

// Whole store files, for card makers and tests.
struct Identity {
    std::string user;
    std::string domain;
    scu::SecureBytes password;
};
struct StoreFiles {
    std::vector<std::uint8_t> userList;
    std::vector<std::uint8_t> passwords;
};
StoreFiles BuildStoreFiles(std::uint8_t format, const std::vector<Identity>& identities, const FillByte& fill);

} // namespace gina
