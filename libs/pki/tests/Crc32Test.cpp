/*
 * Checks the CRC-32 register against known values, for data passed whole, in pieces or not at all.
 */
#include "pki/Crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::uint32_t Crc(std::uint32_t start, const std::string& text)
{
    CCrc32 crc(start);
    crc.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return crc.Value();
}

TEST(Crc32Test, StandardCheckValue)
{
    // Value() returns the bare register, so the final inversion of the standard CRC-32 is done
    // here.
    EXPECT_EQ(~Crc(0xFFFFFFFF, "123456789"), 0xCBF43926u);
}

TEST(Crc32Test, UpdatesInPiecesAndWithNothing)
{
    CCrc32 crc(0x12345678);
    // A null pointer is allowed with length 0 and leaves the register alone.
    crc.Update(nullptr, 0);
    EXPECT_EQ(crc.Value(), 0x12345678u);
    crc.Update(reinterpret_cast<const unsigned char*>("1234"), 4);
    crc.Update(reinterpret_cast<const unsigned char*>("56789"), 5);
    EXPECT_EQ(crc.Value(), Crc(0x12345678, "123456789"));
    // Started at 0, as the gzip codec keeps it: "abc" gives the register 0xCA6598D0.
    EXPECT_EQ(~Crc(0, "abc"), 0x359A672Fu);
}

} // namespace
