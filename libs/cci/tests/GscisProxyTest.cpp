// The GSC-IS proxy library: its loading, and the suite's own proxy over the
// simulated GSC-IS card-edge card.
#include "GscisCards.h"

#include "cci/GscisProxy.h"

#include "cardsim/GscisEdgeCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"
#include "win/errors.h"

#include <gtest/gtest.h>

namespace {

using gscistest::TestIdentity;

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

scu::SecureBytes Secure(const cardsim::Bytes& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

// Fills a PIN up to the fixed 8-byte field with 0xFF: "1234" becomes 31 32 33 34 FF FF FF FF. A
// text longer than 8 characters would be cut by the resize.
scu::SecureBytes Padded(const std::string& pin)
{
    scu::SecureBytes padded = Secure(pin);
    padded.resize(8, 0xFF);
    return padded;
}

// ADD_FAILURE is used because a fatal assertion can't stand in a function that returns a value;
// the 0 afterwards merely satisfies the return type. An exception of another type passes through
// and fails the test by itself.
unsigned long OsErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const scu::OsException& e) {
        return e.Cause();
    }
    ADD_FAILURE() << "no system error";
    return 0;
}

// The card-status twin of OsErrorOf. A call that succeeds is recorded as a failure even when the
// caller ignores the returned status.
std::uint16_t StatusOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const iop::CSmartCard::Exception& e) {
        return e.Status();
    }
    ADD_FAILURE() << "no card refusal";
    return 0;
}

TEST(GscisProxyLoadTest, AMissingLibraryOrEntryPointIsASystemError)
{
    // A library left loaded by an earlier test would hide the missing file, so it goes first.
    cci::UnloadGscProxy();
    EXPECT_EQ(OsErrorOf(cci::LoadGscProxy), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(OsErrorOf([] { cci::NewGscProxyCard(); }), ERROR_MOD_NOT_FOUND);

    // This variant of the library can be loaded but lacks the entry point, which moves the error
    // from "module not found" to "procedure not found".
    gscistest::InstallGscProxy(VRL_NO_PROXY_EXPORT);
    EXPECT_EQ(OsErrorOf(cci::LoadGscProxy), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(OsErrorOf([] { cci::NewGscProxyCard(); }), ERROR_PROC_NOT_FOUND);
    cci::UnloadGscProxy();
}

class GscisProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gscistest::InstallGscProxy();
        m_image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard());
        m_smartCard = iop::CIOP::Connect(iop::testing::kReader, false);
        m_proxy = cci::MakeGscProxyCard(*m_smartCard);
        // The tests start with the edge applet selected; one that needs the access control applet
        // has to select it itself.
        Card().SelectApplet(cci::kGscisEdgeAid);
    }

    void TearDown() override
    {
        // The proxy card's code lives in the library, so the object must be gone before the
        // library is unloaded. The connection it was built on is still open here and closes with
        // the fixture.
        m_proxy.reset();
        cci::UnloadGscProxy();
    }

    gsc::ICard& Card() { return m_proxy->Card(); }
    gsc::IAccessControl& AccessControl() { return m_proxy->Card().AccessControl(); }

    std::filesystem::path m_image;
    std::unique_ptr<iop::CSmartCard> m_smartCard;
    cci::CGscProxyCardPtr m_proxy;
};

TEST_F(GscisProxyTest, AReplyThatNeverEndsIsRefusedAfter64KiB)
{
    // Every answer from here on says that more bytes wait.
    for (int answer = 0; answer < 300; ++answer)
        cardsim::InjectFault(m_image, {-1, cardsim::Fault::fkStatus, 0x61FF});
    // 61 FF announces 255 more bytes, so 300 such answers promise 76,500 bytes, more than the
    // 65,536 allowed. The faults therefore can't run out before the limit is met, and the caller
    // sees 6F00.
    EXPECT_EQ(StatusOf([&] { Card().GetProperties(2, {0x01}); }), 0x6F00);
}

TEST_F(GscisProxyTest, ContainersWithTheirPropertiesAndRecords)
{
    EXPECT_EQ(Card().GetProperties(2, {0x01}), (scu::Blob{0, 0, 0, 0x01, 0x01}));
    std::vector<std::uint16_t> ids = Card().ListContainers();
    // The order is compared too, and the record check below relies on it.
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{0xA000, 0xA001, 0xA002, 0xA003, 0xA004, 0x0101, 0x0102, 0x0103,
                                               0x0104, 0x0201, 0xDB00}));
    std::optional<gsc::ContainerProperties> key = Card().Properties(0x0201);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ValueBufferSize, 2048);
    // This is not a count of bytes: the key generated in the same container by a later test has a
    // 256-byte modulus. The length is reported although no key is in use yet.
    EXPECT_EQ(key->KeyLength, 32);
    EXPECT_FALSE(key->InUse);
    EXPECT_EQ(key->TagBufferSize, 256);
    std::optional<gsc::ContainerProperties> capabilities = Card().Properties(0xDB00);
    ASSERT_TRUE(capabilities);
    EXPECT_TRUE(capabilities->InUse);
    EXPECT_EQ(capabilities->KeyLength, 0);
    // A container the card does not have gives an empty optional, not an exception.
    EXPECT_FALSE(Card().Properties(0x0301));
    // With a null buffer the call returns the number of records, which sizes the vector for the
    // second call.
    std::size_t count = Card().ListContainerRecords(nullptr, 0);
    std::vector<gsc::ContainerRecord> records(count);
    EXPECT_EQ(Card().ListContainerRecords(records.data(), records.size()), ids.size());
    // Index 9 is the tenth container in the list above, 0x0201.
    EXPECT_EQ(records[9].Id, 0x0201);
    EXPECT_EQ(records[9].Flag, 1);
    // 300 bytes exceed the 256 that one short response can carry, so the challenge has to be
    // gathered from several.
    EXPECT_EQ(Card().GetChallenge(300).size(), 300u);
}

TEST_F(GscisProxyTest, BuffersAndCertificateElements)
{
    EXPECT_EQ(StatusOf([&] { Card().SelectContainer({0xA0, 0x09}); }), 0x6A82);
    Card().SelectContainer({0xA0, 0x01});
    // 600 bytes don't fit in one short command, so both the write and the read go in pieces. The
    // counting pattern repeats after 256 bytes, so a piece put at a wrong offset shows up unless
    // it is off by a multiple of 256.
    scu::Blob long_(600, 0);
    for (std::size_t i = 0; i < long_.size(); ++i)
        long_[i] = static_cast<unsigned char>(i);
    Card().UpdateBuffer(0, gsc::btValue, 2, long_);
    EXPECT_EQ(Card().ReadBuffer(gsc::btValue, 2, 600), long_);
    // The length is stored low byte first: 0x07 * 256 + 0xFE = 1792 + 254 = 2046. The write above
    // began at offset 2 and so left it alone.
    EXPECT_EQ(Card().ReadBuffer(gsc::btValue, 0, 2), (scu::Blob{0xFE, 0x07})); // 2046 bytes follow
    // The length field and the 2046 bytes after it end at 2048; two bytes from offset 2047 would
    // reach 2049, so the card refuses the read.
    EXPECT_EQ(StatusOf([&] { Card().ReadBuffer(gsc::btValue, 2047, 2); }), 0x6B00);

    scu::Blob tags, values;
    scu::Blob certificate(300, 0xC3);
    // AddElement appends to both buffers at once, so an element keeps the same place in the tag
    // list and in the values.
    Card().AddElement(0x70, certificate, tags, values);
    Card().AddElement(0x71, scu::AsBlob("20260101"), tags, values);
    // Positions count from 1, which leaves 0 free to mean that the tag is absent.
    EXPECT_EQ(Card().FindTag(0x71, tags), 2);
    EXPECT_EQ(Card().FindTag(0x72, tags), 0);
    // The check byte is taken before its own element is added; otherwise it would have to cover
    // itself.
    std::uint8_t check = Card().CheckByte(values);
    Card().AddElement(0xFE, {check}, tags, values);
    Card().SelectContainer({0x01, 0x02});
    Card().UpdateBuffer(0, gsc::btTag, 0, tags);
    Card().UpdateBuffer(0, gsc::btValue, 0, values);
    EXPECT_EQ(Card().ReadTagBuffer(1), tags);
    EXPECT_EQ(Card().ReadElement(0x70), certificate);
    EXPECT_EQ(Card().ReadElement(0x71), scu::AsBlob("20260101"));
    EXPECT_TRUE(Card().ReadElement(0x72).empty());
    std::uint8_t expected = 0; // the 300 equal bytes of the certificate cancel out
    for (unsigned char c : scu::AsBlob("20260101"))
        expected ^= c;
    // The check covers the elements' data alone. In the date text the two '2's and the two '1's
    // cancel, and the three '0's with the '6' leave 0x30 ^ 0x36 = 0x06.
    EXPECT_EQ(check, expected);
}

TEST_F(GscisProxyTest, KeysAreWrittenGeneratedComputedAndErased)
{
    const gscistest::Identity& identity = TestIdentity(0);
    Card().SelectContainer({0x01, 0x01});
    // Without a login the card answers 6982 even though the container has no key; once the PIN is
    // verified, the missing key shows as 6A88.
    EXPECT_EQ(StatusOf([&] { Card().Compute(scu::SecureBytes(128, 1)); }), 0x6982);
    Card().VerifyPin(Padded("12345678"));
    EXPECT_EQ(StatusOf([&] { Card().Compute(scu::SecureBytes(128, 1)); }), 0x6A88);
    // The coefficient comes before the two exponents in this call, unlike the usual order of CRT
    // parts.
    AccessControl().WriteKey(0, Secure(identity.prime1), Secure(identity.prime2), Secure(identity.coefficient),
                             Secure(identity.exponent1), Secure(identity.exponent2));
    Card().Finish();
    scu::Blob input(128, 0x11);
    scu::SecureBytes output = Card().Compute(scu::SecureBytes(input.data(), input.size()));
    scu::Blob modulus(identity.modulus.begin(), identity.modulus.end());
    scu::Blob exponent(identity.publicExponent.begin(), identity.publicExponent.end());
    // Applying the public key must give the input back. That holds only for an input below the
    // modulus, which a leading 0x11 ensures for a full 1024-bit modulus.
    EXPECT_EQ(gscistest::RsaPublic(scu::Blob(output.data(), output.size()), modulus, exponent), input);

    Card().SelectContainer({0x02, 0x01});
    // The public exponent goes to the card as four bytes, 00 01 00 01; the check below uses the
    // same 65537 as three.
    scu::Blob generated = AccessControl().GenerateKey({0x00, 0x01, 0x00, 0x01}, 0x41);
    ASSERT_EQ(generated.size(), 256u);
    scu::Blob big(256, 0x22);
    output = Card().Compute(scu::SecureBytes(big.data(), big.size()));
    EXPECT_EQ(gscistest::RsaPublic(scu::Blob(output.data(), output.size()), generated, {0x01, 0x00, 0x01}), big);
    AccessControl().EraseKey(0);
    // After the erase the container answers like one that never held a key.
    EXPECT_EQ(StatusOf([&] { Card().Compute(scu::SecureBytes(big.data(), big.size())); }), 0x6A88);

    Card().SelectContainer({0xA0, 0x00});
    EXPECT_EQ(StatusOf([&] { AccessControl().GenerateKey({0, 1, 0, 1}, 0x41); }), 0x6A82);
}

TEST_F(GscisProxyTest, PinsAndPolicies)
{
    AccessControl().Logout();
    Card().SelectApplet(cci::kGscisAccessControlAid);
    // 63Cx carries the number of tries left in its last digit: one wrong PIN out of three leaves
    // 2. The correct PIN follows before the limit is reached.
    EXPECT_EQ(StatusOf([&] { AccessControl().VerifyPin(0x00, Padded("1234")); }), 0x63C2);
    AccessControl().VerifyPin(0x00, Padded("12345678"));
    // A new PIN that is too short and one with letters are refused with different statuses, and
    // neither attempt changes the PIN: the next change still gives the old one.
    EXPECT_EQ(StatusOf([&] { AccessControl().ChangePin(0x00, Padded("12345678"), Padded("12")); }), 0x6401);
    EXPECT_EQ(StatusOf([&] { AccessControl().ChangePin(0x00, Padded("12345678"), Padded("1234abcd")); }), 0x6403);
    AccessControl().ChangePin(0x00, Padded("12345678"), Padded("2468"));
    AccessControl().VerifyPin(0x00, Padded("2468"));

    // The statuses are dropped, but StatusOf still reports a failure if one of the wrong PINs were
    // accepted. After the third, even the right PIN gets 6983.
    for (int i = 0; i < 3; ++i)
        StatusOf([&] { AccessControl().VerifyPin(0x00, Padded("0000")); });
    EXPECT_EQ(StatusOf([&] { AccessControl().VerifyPin(0x00, Padded("2468")); }), 0x6983);
    AccessControl().UnblockPin(Padded("87654321"), Padded("13579"), {0x02});
    AccessControl().VerifyPin(0x00, Padded("13579"));
    // The first status byte is the one handed over with the new PIN: 0x02 from the unblock here,
    // 0x05 for PIN 0x10 below.
    EXPECT_EQ(AccessControl().PinStatus(0x00).at(0), 0x02);
    AccessControl().SetPinWithReference(0x10, Padded("99999999"), {0x05});
    EXPECT_EQ(AccessControl().PinStatus(0x10).at(0), 0x05);
    AccessControl().VerifyPin(0x10, Padded("99999999"));

    scu::Blob form = AccessControl().ReadPolicy(0x00);
    ASSERT_EQ(form.size(), 32u);
    // This agrees with the three wrong tries that blocked the PIN above.
    EXPECT_EQ(form[29], 3);
    form[4] = 6;
    AccessControl().WritePolicy(0x00, 0x00, form);
    EXPECT_EQ(AccessControl().ReadPolicy(0x00), form);
    // With byte 4 of the form set to 6, a PIN of seven digits is too long and gets 6402. Six
    // digits would fit, so the refusal after the logout below comes from the missing login.
    EXPECT_EQ(StatusOf([&] { AccessControl().SetPin(Padded("1234567"), {0x02}); }), 0x6402);
    AccessControl().Logout();
    EXPECT_EQ(StatusOf([&] { AccessControl().SetPin(Padded("123456"), {0x02}); }), 0x6982);
}

} // namespace
