/*
 * Checks the RSA key values and the date conversions of the card library. The key tests fill the
 * components by length and look at three results: valid, invalid, or an exception for a bad
 * length. Validation also works out KeyLength in bytes, which Assign then takes or enforces. The
 * blob tests show how a value turns into fixed-size fields, with short parts filled up with zeros.
 * The date tests go from text to date and back, including input that is no date.
 */
#include "cci/Date.h"
#include "cci/KeyValue.h"

#include "cci/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

scu::Blob Bytes(std::size_t size, unsigned char fill = 0x5A) { return scu::Blob(size, fill); }
scu::SecureBytes Secret(std::size_t size) { return scu::SecureBytes(size, 0xA5); }

// False covers both no exception and a library exception with another cause; an exception of a
// foreign type passes through to the test.
bool RaisesBadLength(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cci::Exception& e) {
        return e.Cause() == cci::ccBadLength;
    }
    return false;
}

TEST(RsaKeyValueTest, PublicValueNeedsModulusAndExponentOfAtMostFourBytes)
{
    cci::CRsaPublicKeyValue value;
    EXPECT_FALSE(value.IsValid());
    value.Modulus = Bytes(128);
    EXPECT_FALSE(value.IsValid());
    // IsValid has worked out the key length from the modulus although it returned false.
    EXPECT_EQ(value.KeyLength, 128u);
    value.PublicExponent = {0x01, 0x00, 0x01};
    EXPECT_TRUE(value.IsValid());
    value.PublicExponent = Bytes(5);
    // Five bytes don't fit the four allowed for the exponent, and that raises instead of returning
    // false.
    EXPECT_TRUE(RaisesBadLength([&] { value.IsValid(); }));
}

TEST(RsaKeyValueTest, PrivateValueChecksItsComponentLengths)
{
    // A row gives the length of each component in bytes, 0 for an absent one. When raises is set,
    // the last two columns are not looked at.
    struct Case {
        const char* what;
        std::size_t modulus, prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
        bool raises;
        bool valid;
        std::uint32_t keyLength;
    };
    // Half of a 128-byte key is 64. A prime of another length contradicts the modulus and raises.
    // The CRT exponents and the coefficient may be shorter, 60 for example, but one of 65 bytes or
    // an absent one just makes the value invalid. Without a modulus, two primes of 64 give the
    // 128.
    const Case cases[] = {
        {"private exponent only", 128, 0, 0, 0, 0, 0, 128, false, true, 128},
        {"CRT form with a short coefficient", 128, 64, 64, 64, 64, 60, 0, false, true, 128},
        {"CRT form without a modulus", 0, 64, 64, 64, 64, 64, 0, false, true, 128},
        {"prime too long", 128, 70, 64, 64, 64, 64, 0, true, false, 0},
        {"second prime too short", 128, 64, 63, 64, 64, 64, 0, true, false, 0},
        {"CRT part over half the key", 128, 64, 64, 65, 64, 64, 0, false, false, 128},
        {"CRT form missing a coefficient", 128, 64, 64, 64, 64, 0, 0, false, false, 128},
        {"private exponent of another length", 128, 0, 0, 0, 0, 0, 127, true, false, 0},
        {"private exponent sets the length", 0, 0, 0, 0, 0, 0, 96, false, true, 96},
        {"nothing", 0, 0, 0, 0, 0, 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cci::CRsaPrivateKeyValue value;
        value.Modulus = Bytes(c.modulus);
        value.PublicExponent = {0x03};
        value.Prime1 = Secret(c.prime1);
        value.Prime2 = Secret(c.prime2);
        value.Exponent1 = Secret(c.exponent1);
        value.Exponent2 = Secret(c.exponent2);
        value.Coefficient = Secret(c.coefficient);
        value.PrivateExponent = Secret(c.privateExponent);
        if (c.raises) {
            EXPECT_TRUE(RaisesBadLength([&] { value.IsValid(); }));
            continue;
        }
        EXPECT_EQ(value.IsValid(), c.valid);
        EXPECT_EQ(value.KeyLength, c.keyLength);
    }
}

TEST(RsaKeyValueTest, PrivateValueKeepsItsOwnValidityApartFromThePublicPart)
{
    cci::CRsaPrivateKeyValue value;
    value.PrivateExponent = Secret(128);
    EXPECT_TRUE(value.IsValid());
    // The same object answers differently through a reference to its base: IsValid is chosen by
    // the static type, so the public part is judged by modulus and public exponent alone.
    cci::CRsaPublicKeyValue& publicPart = value;
    EXPECT_FALSE(publicPart.IsValid());
    value.Modulus = Bytes(128);
    value.PublicExponent = {0x03};
    EXPECT_TRUE(publicPart.IsValid());

    cci::CRsaPrivateKeyValue publicOnly;
    publicOnly.Modulus = Bytes(64);
    publicOnly.PublicExponent = {0x03};
    EXPECT_FALSE(publicOnly.IsValid());
    EXPECT_TRUE(static_cast<cci::CRsaPublicKeyValue&>(publicOnly).IsValid());
}

TEST(RsaKeyValueTest, AssignTakesOrChecksTheKeyLength)
{
    const scu::Blob modulus = Bytes(64);
    const scu::Blob exponent = {0x01, 0x00, 0x01};

    cci::CRsaPublicKeyValue fresh;
    // KeyLength is still unset here, so it is taken from the modulus: 64.
    fresh.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
    EXPECT_EQ(fresh.KeyLength, 64u);
    EXPECT_EQ(fresh.Modulus, modulus);
    EXPECT_EQ(fresh.PublicExponent, exponent);

    cci::CRsaPublicKeyValue sized;
    sized.KeyLength = 128;
    // A KeyLength set beforehand is binding. The 64-byte modulus doesn't match 128, and the
    // refused call stores nothing.
    EXPECT_TRUE(RaisesBadLength(
        [&] { sized.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size()); }));
    EXPECT_TRUE(sized.Modulus.empty());
    // A null modulus of size 0 is left out of the check, so the exponent can be assigned alone.
    sized.Assign(nullptr, 0, exponent.data(), exponent.size());
    EXPECT_EQ(sized.PublicExponent, exponent);

    cci::CRsaPublicKeyValue small;
    // The exponent is held to the key length too: three bytes don't fit a key of 2.
    small.KeyLength = 2;
    EXPECT_TRUE(RaisesBadLength([&] { small.Assign(nullptr, 0, exponent.data(), exponent.size()); }));
}

TEST(DateTest, TextGivesTheDateOrZeros)
{
    struct Case {
        const char* text;
        cci::Date date;
    };
    // The first eight characters must be digits, and whatever follows them in the 14-digit form is
    // ignored. Month 13 and day 99 pass, as there is no check against the calendar. Seven
    // characters, a letter O or dashes give zeros.
    const Case cases[] = {
        {"20240229", {2024, 2, 29}},
        {"20240229123456", {2024, 2, 29}},
        {"00000000", {0, 0, 0}},
        {"19991399", {1999, 13, 99}},
        {"2024022", {0, 0, 0}},
        {"", {0, 0, 0}},
        {"2024O229", {0, 0, 0}},
        {"2024-2-29", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cci::DateFromText(c.text), c.date);
    }
}

TEST(DateTest, DateGivesFourteenDigits)
{
    struct Case {
        cci::Date date;
        const char* text;
    };
    // Parts too large for their digits are held at the maximum: 12345, 100 and 250 become 9999, 99
    // and 99. The time is written as zeros.
    const Case cases[] = {
        {{2024, 2, 29}, "20240229000000"},
        {{5, 1, 2}, "00050102000000"},
        {{0, 0, 0}, "00000000000000"},
        {{12345, 100, 250}, "99999999000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cci::DateToText(c.date), c.text);
        // A year that was cut to 9999 can't be read back as the original date, so that row skips
        // the return trip.
        if (c.date.Year <= 9999) {
            EXPECT_EQ(cci::DateFromText(c.text), c.date);
        }
    }
}

} // namespace

namespace {

// Rising bytes make each position distinct, so a part that was shifted or padded at the wrong end
// would not compare equal.
scu::SecureBytes Counting(std::size_t size, unsigned char first)
{
    scu::SecureBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

// The zeros go after the value's last byte; the value itself is copied and stays as it was.
scu::SecureBytes ZeroFilled(const scu::SecureBytes& value, std::size_t size)
{
    scu::SecureBytes field(value);
    field.resize(size, 0);
    return field;
}

TEST(RsaKeyValueTest, PublicBlobHoldsModulusAndExponentWhenValid)
{
    cci::CRsaPublicKeyValue value;
    value.Modulus = Bytes(64, 0x77);
    // Without an exponent the value is invalid, and ToBlob then returns an empty blob and does not
    // raise.
    EXPECT_EQ(value.ToBlob().ModulusLength(), 0u);
    value.PublicExponent = {0x01, 0x00, 0x01};
    iop::CRsaPublicKeyBlob blob = value.ToBlob();
    EXPECT_EQ(blob.ModulusLength(), 64u);
    EXPECT_EQ(blob.bModulus, scu::SecureBytes(64, 0x77));
    // The exponent field has a fixed size of four bytes, so 01 00 01 gets one zero at its end.
    EXPECT_EQ(blob.bExponent, (scu::SecureBytes{0x01, 0x00, 0x01, 0x00}));
}

TEST(RsaKeyValueTest, PrivateBlobPadsTheShortCrtParts)
{
    cci::CRsaPrivateKeyValue value;
    value.Modulus = Bytes(128);
    value.PublicExponent = {0x03};
    value.Prime1 = Counting(64, 1);
    value.Prime2 = Counting(64, 2);
    // This exponent is one byte short of its 64-byte field and the coefficient four; the blob must
    // hold them followed by one and four zeros.
    value.Exponent1 = Counting(63, 3);
    value.Exponent2 = Counting(64, 4);
    value.Coefficient = Counting(60, 5);
    value.PrivateExponent = Counting(128, 6);
    iop::CRsaPrivateKeyBlob blob = value.ToBlob();
    EXPECT_EQ(blob.ModulusLength(), 128u);
    EXPECT_EQ(blob.bPublicExponent, (scu::SecureBytes{0x03, 0, 0, 0}));
    EXPECT_EQ(blob.bPrime1, value.Prime1);
    EXPECT_EQ(blob.bPrime2, value.Prime2);
    EXPECT_EQ(blob.bExponent1, ZeroFilled(value.Exponent1, 64));
    EXPECT_EQ(blob.bExponent2, value.Exponent2);
    EXPECT_EQ(blob.bCoefficient, ZeroFilled(value.Coefficient, 64));
    EXPECT_EQ(blob.bPrivateExponent, value.PrivateExponent);

    // Valid through its private exponent, with a CRT part too long for its field.
    value.Exponent1 = Counting(65, 3);
    EXPECT_TRUE(RaisesBadLength([&] { value.ToBlob(); }));

    cci::CRsaPrivateKeyValue empty;
    EXPECT_EQ(empty.ToBlob().ModulusLength(), 0u);
}

} // namespace
