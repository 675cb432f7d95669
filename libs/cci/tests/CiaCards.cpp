/*
 * Prepares simulated smart cards for the card format tests and checks card results with the
 * openssl command line. CCardBuilder adds files to one card object and appends an ODF entry for
 * each directory, so the order of its calls fixes both the file identifiers and the ODF order. Der
 * and the small encoders around it produce the bytes of those entries and of password records.
 * CTracedReader puts a finished card into the reader and starts a command trace, so Insert has to
 * come before Trace. The openssl helpers pass data to the tool through files.
 */
#include "CiaCards.h"
#include "OpenSslTool.h"

#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "iso/CioValues.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ciacards {
namespace {

constexpr std::uint8_t kFiller = 0xFF;
constexpr std::uint8_t kDhKeyReference = 16; // the fixture's
constexpr const char* kCertificateFile = "3F00/5015/4331";

Bytes Padded(const std::string& pin)
{
    Bytes block(pin.begin(), pin.end());
    block.resize(8, kFiller);
    return block;
}

Bytes Length(std::size_t length)
{
    // DER wants the shortest length form: 127 is 7F, 128 is 81 80 and 300 is 82 01 2C. Two length
    // bytes are the longest form here, so content may have at most 65535 bytes.
    if (length < 0x80)
        return {static_cast<std::uint8_t>(length)};
    if (length < 0x100)
        return {0x81, static_cast<std::uint8_t>(length)};
    return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// A named-bit BIT STRING of the mask, bit 0 first.
Bytes BitString(std::uint32_t mask)
{
    // Stays -1 for an empty mask, which then encodes as 03 01 00: no unused bits and no content
    // bytes.
    int highest = -1;
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit))
            highest = bit;
    // The first content byte counts the unused low bits of the last byte. Mask 0x12 has bits 1 and
    // 4, so highest is 4, three bits are unused and the content becomes 03 48.
    Bytes content = {static_cast<std::uint8_t>(highest < 0 ? 0 : 7 - highest % 8)};
    for (int bit = 0; bit <= highest; ++bit) {
        if (bit % 8 == 0)
            content.push_back(0);
        // Named bits count from the most significant end of a byte, so bit 0 is 0x80 and bit 8 is
        // 0x80 of the second byte.
        if (mask & (1u << bit))
            content.back() |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    return Der(0x03, {content});
}

// A non-negative INTEGER content below 0x8000.
Bytes IntegerContent(int value)
{
    // From 0x80 on a second byte is needed, because a set top bit would make the INTEGER negative:
    // 200 becomes 00 C8.
    if (value < 0x80)
        return {static_cast<std::uint8_t>(value)};
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Integer(int value) { return Der(0x02, {IntegerContent(value)}); }

std::string FixturePath(const std::string& name) { return std::string(VIDEVOV_CIO_FIXTURES) + "/" + name; }

std::string FileId(int number)
{
    // Room for four hexadecimal digits and the terminator, which holds for numbers up to 255.
    char text[5];
    std::snprintf(text, sizeof text, "44%02X", number);
    return text;
}

} // namespace

Bytes Fixture(const std::string& name)
{
    std::ifstream file(std::string(VIDEVOV_CIO_FIXTURES) + "/" + name, std::ios::binary);
    if (!file)
        throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes Der(std::uint8_t tag, std::initializer_list<Bytes> parts)
{
    Bytes content;
    for (const Bytes& part : parts)
        content.insert(content.end(), part.begin(), part.end());
    Bytes der = {tag};
    Bytes length = Length(content.size());
    der.insert(der.end(), length.begin(), length.end());
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

CCardBuilder::CCardBuilder() = default;

void CCardBuilder::AppendOdf(int choice, const std::string& fileId)
{
    // The identifier text is split into its two bytes: "4401" gives 44 01.
    Bytes fid = {static_cast<std::uint8_t>(std::stoi(fileId.substr(0, 2), nullptr, 16)),
                 static_cast<std::uint8_t>(std::stoi(fileId.substr(2), nullptr, 16))};
    // For choice 4 and file 4401 the record is A4 06 30 04 04 02 44 01. The choice is added into
    // the tag byte, so it must stay below 31.
    Bytes record = Der(static_cast<std::uint8_t>(0xA0 + choice), {Der(0x30, {Der(0x04, {fid})})});
    // Records lie back to back: m_odfEnd is the offset behind the last one and moves on by the
    // length just written.
    m_card.SetContent(cardsim::CIsoApplicationCard::kOdfPath, record, m_odfEnd);
    m_odfEnd += record.size();
}

CCardBuilder& CCardBuilder::Directory(int choice, const Bytes& content, cardsim::Access read,
                                      cardsim::Access update)
{
    // The number is used up here, so the first directory gets 4401, the next 4402, whatever their
    // choices are.
    std::string fileId = FileId(m_nextFile++);
    std::string path = std::string(cardsim::CIsoApplicationCard::kApplicationPath) + "/" + fileId;
    cardsim::FileOptions options;
    options.read = read;
    options.update = update;
    // The file is made exactly as long as its content, so no filler follows the last record.
    m_card.AddEf(path, content.size(), options);
    m_card.SetContent(path, content);
    AppendOdf(choice, fileId);
    return *this;
}

CCardBuilder& CCardBuilder::MissingDirectory(int choice)
{
    // Takes a file number without adding an EF, so the ODF entry points nowhere and no later
    // directory can fill the gap.
    AppendOdf(choice, FileId(m_nextFile++));
    return *this;
}

CCardBuilder& CCardBuilder::Certificate()
{
    Bytes certificate = Fixture("user-cert.der");
    m_card.AddEf(kCertificateFile, certificate.size());
    m_card.SetContent(kCertificateFile, certificate);
    return *this;
}

CCardBuilder& CCardBuilder::DhKey()
{
    // The ISO parser has its own byte type, so the fixture is copied into it here and the group's
    // numbers are copied back by the plain lambda below.
    iso::Bytes der = [] {
        Bytes bytes = Fixture("dh-params.der");
        return iso::Bytes(bytes.data(), bytes.size());
    }();
    iso::CDomainParameters group(der);
    auto plain = [](const iso::Bytes& bytes) { return Bytes(bytes.begin(), bytes.end()); };
    m_card.SetDhKey(kDhKeyReference, plain(group.P()), plain(group.G()), plain(group.Q()));
    return *this;
}

CCardBuilder& CCardBuilder::Pins()
{
    m_card.SetChv(1, Padded("1234"), 3);
    m_card.SetUnblockKey(1, Padded("87654321"), 10);
    return *this;
}

cardsim::CIsoApplicationCard FixtureCard(bool dhKey)
{
    CCardBuilder builder;
    builder.Directory(0, Fixture("prkdf.der"))
        .Directory(1, Fixture("pukdf.der"))
        .Directory(4, Fixture("cdf.der"))
        .Directory(8, Fixture("aodf.der"))
        .Certificate()
        .Pins();
    if (dhKey)
        builder.DhKey();
    // Card() returns a reference into the local builder; the move takes the card out before the
    // builder is destroyed.
    return std::move(builder.Card());
}

Bytes PasswordRecord(std::uint32_t flags, int reference, const Bytes& authId, const Bytes& unblockedBy, int pwdType)
{
    // An empty unblockedBy adds no bytes at all, so the optional field is absent instead of being
    // an empty OCTET STRING.
    Bytes common = Der(0x30, {Der(0x0C, {{'P', 'I', 'N'}}), BitString(0),
                              unblockedBy.empty() ? Bytes() : Der(0x04, {unblockedBy})});
    // The INTEGER 4 and the two 8s are the lengths. The reference has the context tag 80 in place
    // of the INTEGER tag; reference 129 is encoded as 80 02 00 81.
    Bytes password = Der(0x30, {BitString(flags), Der(0x0A, {{static_cast<std::uint8_t>(pwdType)}}), Integer(4),
                                Integer(8), Integer(8), Der(0x80, {IntegerContent(reference)}),
                                Der(0x04, {{kFiller}})});
    return Der(0x30, {common, Der(0x30, {Der(0x04, {authId})}), Der(0xA1, {password})});
}

void CTracedReader::Insert(const cardsim::CCardModel& card)
{
    m_image = iop::testing::AddSimulatedCard(card);
    cardsim::StartTrace(m_image);
    // The trace starts anew with the inserted card, so the count of lines already handed out does
    // too.
    m_traced = 0;
}

std::vector<std::string> CTracedReader::Trace()
{
    std::vector<std::string> trace = cardsim::ReadTrace(m_image);
    // ReadTrace gives the whole trace, so the lines already returned are skipped: with 3 returned
    // and 5 present, the last 2 remain. The min keeps the start iterator within a trace shorter
    // than the old count.
    std::vector<std::string> recent(trace.begin() + static_cast<long>(std::min(m_traced, trace.size())), trace.end());
    m_traced = trace.size();
    return recent;
}

bool CTracedReader::Sent(const std::vector<std::string>& trace, const std::string& prefix)
{
    // With start position 0 rfind can match at the beginning only, which makes it a prefix test.
    for (const std::string& line : trace)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

::testing::AssertionResult OpensslVerifies(const std::string& keyPem, const scu::Blob& data,
                                           const scu::Blob& signature)
{
    // Numbers the files so that one verification does not overwrite those of another. The counter
    // has no lock, so calls must come from one thread at a time.
    static int count = 0;
    std::string name = "signed" + std::to_string(++count);
    openssl::Write(openssl::File(name + ".bin"), data);
    openssl::Write(openssl::File(name + ".sig"), signature);
    std::string output;
    if (openssl::Run("openssl pkeyutl -verify -inkey " + FixturePath(keyPem) + " -in " +
                         openssl::File(name + ".bin").string() + " -sigfile " + openssl::File(name + ".sig").string(),
                     output) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl pkeyutl: " << output;
}

scu::Blob OpensslEncrypt(const std::string& keyPem, const scu::Blob& message)
{
    openssl::Write(openssl::File("message.bin"), message);
    std::string output;
    // EXPECT is used because ASSERT cannot leave a function that returns a value; after a failed
    // run the read below is still reached.
    EXPECT_EQ(openssl::Run("openssl pkeyutl -encrypt -inkey " + FixturePath(keyPem) + " -in " +
                               openssl::File("message.bin").string() + " -out " + openssl::File("cipher.bin").string(),
                           output),
              0)
        << output;
    return openssl::Read(openssl::File("cipher.bin"));
}

} // namespace ciacards
