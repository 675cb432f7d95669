// The simulated file-system cards of both layouts, their images, RSA test
// keys, and the outside checks (openssl, Python) of what the card holds.
#pragma once

#include "cci/KeyValue.h"

#include <gtest/gtest.h>

#include "cardsim/FileSystemCard.h"
#include "cardsim/FileSystemLayouts.h"

#include <filesystem>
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

// A fresh RSA key of bits with exponent 65537; its public half as a PEM
// file in the test's root.
struct TestKey {
    cci::CRsaPrivateKeyValue Private;
    cci::CRsaPublicKeyValue Public;
    std::filesystem::path PublicPem;
};
TestKey MakeTestKey(unsigned bits, const std::string& name);

// The SHA-1 DigestInfo of a message, big-endian as openssl reads it.
scu::Blob DigestInfo(const std::string& message);
scu::Blob Reversed(scu::Blob bytes);

// openssl pkeyutl verifies a PKCS #1 v1.5 signature (big-endian) of the
// data; the command's output on failure.
::testing::AssertionResult OpensslVerifies(const TestKey& key, const scu::Blob& data, const scu::Blob& signature);

// Python's zlib.crc32 of the bytes.
std::uint32_t PythonCrc32(const scu::Blob& bytes);

} // namespace fscards
