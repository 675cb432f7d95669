// Simulated ISO 7816-15 cards for the card format's tests: the application
// card with the openssl-written directory files of libs/iso/tests/fixtures,
// directory files under chosen access conditions, and hand-written DER for
// the records a test varies.
#pragma once

#include "cardsim/IsoApplicationCard.h"
#include "scu/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace ciacards {

using cardsim::Bytes;

// A file of libs/iso/tests/fixtures.
Bytes Fixture(const std::string& name);

// One DER object.
Bytes Der(std::uint8_t tag, std::initializer_list<Bytes> parts);

// The application card whose directory files a test lists one by one.
class CCardBuilder {
public:
    CCardBuilder();

    // A directory file 44 0n in the application DF, listed in the ODF under
    // the CIOChoice with its read and update conditions.
    CCardBuilder& Directory(int choice, const Bytes& content, cardsim::Access read = cardsim::acAlways,
                            cardsim::Access update = cardsim::acAlways);
    // An ODF entry whose Path names a file the card lacks.
    CCardBuilder& MissingDirectory(int choice);
    // The user's certificate in 4331, where the CDF fixture points.
    CCardBuilder& Certificate();
    // The card's side of the fixture's Diffie-Hellman key.
    CCardBuilder& DhKey();
    // CHV 1 "1234" and its unblocking key (reference 81) "87654321", padded
    // with FF to 8 bytes.
    CCardBuilder& Pins();
    cardsim::CIsoApplicationCard& Card() { return m_card; }

private:
    void AppendOdf(int choice, const std::string& fileId);

    cardsim::CIsoApplicationCard m_card;
    std::size_t m_odfEnd = 0;
    int m_nextFile = 1;
};

// The card of the four fixture directories (all readable and updatable
// without a PIN), the certificate, the PINs and, optionally, the DH key.
cardsim::CIsoApplicationCard FixtureCard(bool dhKey);

// An AODF password record: pwdFlags as a bit mask, lengths 4..8 stored in 8
// bytes padded with FF, the reference, its own authId and (when not empty)
// the authId of the PIN that unblocks it.
Bytes PasswordRecord(std::uint32_t flags, int reference, const Bytes& authId, const Bytes& unblockedBy = {},
                     int pwdType = 1);

// The simulated reader of the tests and the commands its card received.
class CTracedReader {
public:
    void Insert(const cardsim::CCardModel& card);
    // The commands since the last call, as hexadecimal lines.
    std::vector<std::string> Trace();
    static bool Sent(const std::vector<std::string>& trace, const std::string& prefix);

private:
    std::filesystem::path m_image;
    std::size_t m_traced = 0;
};

// openssl pkeyutl with a fixture key: the PKCS #1 v1.5 signature (most
// significant byte first) of the data verifies; the data enciphered.
::testing::AssertionResult OpensslVerifies(const std::string& keyPem, const scu::Blob& data,
                                           const scu::Blob& signature);
scu::Blob OpensslEncrypt(const std::string& keyPem, const scu::Blob& message);

} // namespace ciacards
