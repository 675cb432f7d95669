/*
 * Builds and reads the byte layout of the logon user store and supplies the two settings it
 * depends on, the record key and the caller token. Texts become fixed-size fields, two fields make
 * a user record, and BuildStoreFiles joins records and passwords into the two card files. For the
 * enciphered format it runs each identity through ChainStep twice, record first, with the chaining
 * block handed from one call to the next. The settings are read from the registry at each call, so
 * a change takes effect without a restart.
 */
#include "gina/Records.h"

#include "pki/DesCipher.h"
#include "win/errors.h"
#include "win/registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace gina {

const char* const kSettingsKey = "SOFTWARE\\Vorlent\\Videvov\\GINA";

namespace {

// Built-in defaults of the two settings.
const unsigned char kDefaultRecordKey[kRecordKeySize] = {0x3B, 0x9D, 0x52, 0xE6, 0x0F, 0x71, 0xA4, 0xC8};
const char kDefaultCallerToken[] = "JvWiVv3jsB9qKdVHW37ZrPxZT6L7Wgxa9GagUFxUbvRFdbpufkvkKeE2xfskKeR6";
static_assert(sizeof(kDefaultCallerToken) == kCallerTokenLength + 1);

// A value of the settings key, or empty.
scu::SecureBytes Setting(const char* name, DWORD wanted) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    scu::SecureBytes value(256);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size());
    const LONG rv = RegQueryValueExA(key, name, nullptr, &type, value.data(), &size);
    RegCloseKey(key);
    if (rv != ERROR_SUCCESS || type != wanted)
        return {};
    value.resize(size);
    return value;
}

} // namespace

// "ab" in a 32-byte field becomes 2 text bytes, one NUL and 29 filler bytes. A text of 32 bytes or
// more fills the field and gets no NUL, so readers must stop at the field size as well. The cut
// counts bytes, not characters.
scu::SecureBytes Field(const unsigned char* text, std::size_t length, std::size_t size, const FillByte& fill) {
    scu::SecureBytes field(text, std::min(length, size));
    if (field.size() < size)
        field.append(1, 0);
    while (field.size() < size)
        field.append(1, fill());
    return field;
}

scu::SecureBytes UserRecord(const std::string& user, const std::string& domain, const FillByte& fill) {
    scu::SecureBytes record =
        Field(reinterpret_cast<const unsigned char*>(user.data()), user.size(), kFieldSize, fill);
    record.append(Field(reinterpret_cast<const unsigned char*>(domain.data()), domain.size(), kFieldSize, fill));
    return record;
}

scu::SecureBytes PasswordField(const scu::SecureBytes& password, const FillByte& fill) {
    return Field(password.data(), password.size(), kPasswordSize, fill);
}

std::string FieldText(const unsigned char* field, std::size_t size) {
    // Without a NUL, find returns the end of the field and the full size is taken.
    const unsigned char* end = std::find(field, field + size, 0);
    return std::string(reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field));
}

// A value of the wrong length is replaced without any report, and data enciphered under another
// key then deciphers to nonsense.
scu::SecureBytes RecordKey() {
    scu::SecureBytes key = Setting("RecordKey", REG_BINARY);
    if (key.size() != kRecordKeySize)
        key = scu::SecureBytes(kDefaultRecordKey, kRecordKeySize);
    return key;
}

scu::SecureBytes CallerToken() {
    scu::SecureBytes token = Setting("CallerToken", REG_SZ);
    // A REG_SZ value usually includes its terminator in the size: 64 characters arrive as 65 bytes
    // and are brought back to 64 here.
    while (!token.empty() && token[token.size() - 1] == 0)
        token.resize(token.size() - 1);
    const bool valid = token.size() == kCallerTokenLength &&
                       std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    if (!valid)
        token = scu::SecureBytes(reinterpret_cast<const unsigned char*>(kDefaultCallerToken), kCallerTokenLength);
    return token;
}

bool IsCallerToken(const char* token) {
    if (!token)
        return false;
    const scu::SecureBytes expected = CallerToken();
    // Looking one place past the valid length is enough to tell a longer token: it gives 65, which
    // is not 64.
    const std::size_t length = strnlen(token, kCallerTokenLength + 1);
    if (length != expected.size())
        return false;
    unsigned char difference = 0;
    // Differences are collected over the whole length, so the loop does not end at the first wrong
    // character.
    for (std::size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(token[i]) ^ expected[i]);
    return difference == 0;
}

bool ChainStep(pki::CDesCipher& cipher, scu::SecureBytes& iv, unsigned char* buffer, std::size_t length,
               bool encipher) {
    if (length % 8)
        return false;
    if (iv.empty())
        iv = scu::SecureBytes(8, 0);
    try {
        // This copy is needed after buffer has been overwritten: when deciphering, the last
        // ciphertext block is found in the input, not in the output.
        const scu::SecureBytes input(buffer, length);
        const scu::SecureBytes output = encipher ? cipher.Encrypt(input, pki::kModeCbc, pki::kPaddingNone, iv)
                                                 : cipher.Decrypt(input, pki::kModeCbc, pki::kPaddingNone, iv);
        if (output.size() != length)
            return false;
        std::copy(output.begin(), output.end(), buffer);
        // For a 64-byte record this keeps ciphertext bytes 56 to 63, from which the password's
        // step goes on. A zero length leaves iv as it was.
        if (length)
            iv = (encipher ? output : input).substr(length - 8, 8);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<pki::CDesCipher> RecordCipher() {
    auto cipher = std::make_unique<pki::CDesCipher>();
    cipher->SetKey(RecordKey());
    return cipher;
}

StoreFiles BuildStoreFiles(std::uint8_t format, const std::vector<Identity>& identities, const FillByte& fill) {
    // The count is a single byte; 256 identities would be stored as 0.
    if (identities.size() > 255)
        throw std::invalid_argument("a logon store holds at most 255 identities");
    StoreFiles files;
    files.userList = {format, static_cast<std::uint8_t>(identities.size())};
    // Stays null for every format but the enciphered one, so an unknown format byte is written
    // with plain records.
    std::unique_ptr<pki::CDesCipher> cipher;
    if (format == kEncipheredFormat)
        cipher = RecordCipher();
    for (const Identity& identity : identities) {
        scu::SecureBytes record = UserRecord(identity.user, identity.domain, fill);
        scu::SecureBytes password = PasswordField(identity.password, fill);
        if (cipher) {
            // A new empty iv for each identity restarts the chain at zero, which lets one identity
            // be deciphered without its neighbours. The record has to go before the password,
            // whose first block depends on the record's last.
            scu::SecureBytes iv;
            if (!ChainStep(*cipher, iv, record.data(), record.size(), true) ||
                !ChainStep(*cipher, iv, password.data(), password.size(), true))
                throw std::runtime_error("the record cipher failed");
        }
        files.userList.insert(files.userList.end(), record.begin(), record.end());
        files.passwords.insert(files.passwords.end(), password.begin(), password.end());
    }
    return files;
}

} // namespace gina
