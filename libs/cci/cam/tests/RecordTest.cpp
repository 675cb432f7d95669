/*
 * Tests the byte forms of the tag-length-value record and of the logon id. Records come from the
 * setters or from literal bytes, and ExpectCause runs an action that must throw and compares the
 * cause.
 */
#include "cam/Errors.h"
#include "cam/LogonId.h"
#include "cam/TlvRecord.h"

#include "Support.h"

#include <gtest/gtest.h>

namespace {

using camtest::Bytes;

template <class F>
void ExpectCause(F action, cam::CauseCode cause)
{
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const cam::Exception& e) {
        EXPECT_EQ(e.Cause(), cause);
    }
}

TEST(RecordTest, SerialisesInTagOrderAndKeepsFirstValues)
{
    cam::CTlvRecord record;
    record.SetFlag(1);
    record.SetKey("         1Reader");
    record.SetPinType(2);
    record.SetPinType(1); // the first value stays
    // The 24 bytes are 2 + 16 for the key, whose length 0x10 is ten characters plus "Reader", and
    // 3 each for the tags 2 and 4. The length is passed explicitly because the literal starts with
    // a zero byte, which would end a C string.
    EXPECT_EQ(record.Serialize(), Bytes(std::string("\x00\x10         1Reader\x02\x01\x02\x04\x01\x01", 24)));

    cam::CTlvRecord parsed(Bytes(std::string("\x02\x01\x01\x02\x01\x02", 6)));
    EXPECT_EQ(parsed.PinType(), 1);
    EXPECT_TRUE(cam::CTlvRecord(Bytes(std::string("\x00\x00", 2))).Reader().empty());
    EXPECT_FALSE(cam::CTlvRecord(scu::SecureBytes()).Contains(0));

    cam::CTlvRecord roundTrip(record.Serialize());
    EXPECT_EQ(roundTrip.Reader(), "         1Reader");
    EXPECT_EQ(roundTrip.Flag(), 1);
}

TEST(RecordTest, MalformedAndMissingFields)
{
    ExpectCause([] { cam::CTlvRecord(Bytes(std::string("\x00\x03\x41\x42", 4))); }, cam::ccMalformedRecord);
    ExpectCause([] { cam::CTlvRecord(Bytes(std::string("\x00", 1))); }, cam::ccMalformedRecord);
    ExpectCause([] { cam::CTlvRecord().Flag(); }, cam::ccMissingField);
    ExpectCause([] { cam::CTlvRecord().Pin(); }, cam::ccMissingField);
    // Two bytes under tag 4 parse without error; the length is refused only when the value is read
    // as a single byte.
    ExpectCause([] { cam::CTlvRecord(Bytes(std::string("\x04\x02\x01\x01", 4))).Flag(); }, cam::ccMalformedRecord);
    ExpectCause([] { cam::CTlvRecord().SetPinType(256); }, cam::ccBadPinType);

    cam::CTlvRecord longest;
    longest.SetPinBlob(scu::SecureBytes(255, 0x11));
    // 255 is the longest value that fits, and tag and length add 2. The setter below also takes
    // 256 characters, but Serialize throws.
    EXPECT_EQ(longest.Serialize().size(), 257u);
    cam::CTlvRecord tooLong;
    tooLong.SetKey(std::string(256, 'r'));
    ExpectCause([&] { tooLong.Serialize(); }, cam::ccMalformedRecord);
}

TEST(RecordTest, LogonIdBytesAndOrder)
{
    const cam::CLogonId id(0x04030201, static_cast<LONG>(0x88070605));
    const scu::SecureBytes bytes{1, 2, 3, 4, 5, 6, 7, 0x88};
    EXPECT_EQ(id.ToBytes(), bytes);
    EXPECT_EQ(cam::CLogonId::FromBytes(bytes), id);
    ExpectCause([] { cam::CLogonId::FromBytes(scu::SecureBytes(7)); }, cam::ccMalformedRecord);

    EXPECT_TRUE(cam::CLogonId().IsZero());
    // The high part is signed, so -1 sorts before 0 although the low part 5 is above 1.
    EXPECT_TRUE(cam::CLogonId(5, -1) < cam::CLogonId(1, 0)); // the high part first
    EXPECT_TRUE(cam::CLogonId(1, 0) < cam::CLogonId(2, 0));
    EXPECT_FALSE(cam::CLogonId::FromCurrentToken().IsZero());
}

} // namespace
