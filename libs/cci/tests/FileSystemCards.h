// The simulated file-system cards of both layouts, their images, RSA test
// keys, the outside checks (openssl, Python) of what the card holds, and the
// sequences that tests run on a card both in process and through pcscd.
#pragma once

#include "cci/KeyValue.h"

#include <gtest/gtest.h>

#include "cardsim/FileSystemCard.h"
#include "cardsim/FileSystemLayouts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fscards {

// The layout with the standard card's secrets: CHV 1 "1234" (3 tries), its
// unblocking key "87654321" (10 tries), transport key and serial number.
cardsim::CFileSystemCard FixedCard();
cardsim::CFileSystemCard NativeCard();

// The card of an image, and an image rewritten from a card.
cardsim::CFileSystemCard LoadCard(const std::filesystem::path& image);
void SaveCard(const std::filesystem::path& image, const cardsim::CFileSystemCard& card);

scu::SecureBytes Secure(const char* text);

// The status word of the card error that the action raises.
std::uint16_t StatusOf(const std::function<void()>& action);

// A fresh RSA key of bits with exponent 65537; its public half as a PEM
// file in the test's root.
struct TestKey {
    cci::CRsaPrivateKeyValue Private;
    cci::CRsaPublicKeyValue Public;
    std::filesystem::path PublicPem;
};
TestKey MakeTestKey(unsigned bits, const std::string& name);
// The public half alone, as a key made on the card gives it.
TestKey PublicTestKey(const scu::Blob& modulus, const scu::Blob& exponent, const std::string& name);

// The select of a key file by path, as the card sees it.
constexpr const char* kSelect1024BitKeyFile = "00A4080C043F113F03";
constexpr const char* kSelect2048BitKeyFile = "00A4080C043F113F04";
bool Traced(const std::filesystem::path& image, const std::string& apdu);

// The SHA-1 DigestInfo of a message, big-endian as openssl reads it.
scu::Blob DigestInfo(const std::string& message);

// openssl pkeyutl verifies a PKCS #1 v1.5 signature (big-endian) of the
// data; the command's output on failure.
::testing::AssertionResult OpensslVerifies(const TestKey& key, const scu::Blob& data, const scu::Blob& signature);

// Python's zlib.crc32 of the bytes.
std::uint32_t PythonCrc32(const scu::Blob& bytes);

// CHV 1 of the file-system card in the reader (either layout, the standard
// secrets) verified, changed, blocked and unblocked, and its unblocking key
// changed; the retry counters read from the card's image.
void RunPinRoad(const std::string& reader, const std::filesystem::path& image);

// The native format's objects over the file-system edge of the native
// layout card in the reader: a container whose exchange key pair holds a
// 1024-bit key set from openssl, its public key and a certificate, and whose
// signature key pair a 2048-bit key generated on the card; all found again
// and signing on a fresh connection, each key in the key file of its size;
// a deleted key's slot no longer signs.
void RunNativeRoad(const std::string& reader, const std::filesystem::path& image);

} // namespace fscards
