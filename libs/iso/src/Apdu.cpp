/*
 * Converts card commands and responses between objects and the byte strings exchanged with the
 * card. Commands use the short form without an Le byte: a four-byte header, then optionally a
 * length byte and data. Responses are data followed by two status bytes.
 */
#include "iso/Apdu.h"

#include "iso/Errors.h"

namespace iso {

namespace {
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxShortData = 255;
} // namespace

CCommandAPDU::CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1,
                           unsigned char p2)
    : m_cla(cla), m_ins(ins), m_p1(p1), m_p2(p2)
{
}

CCommandAPDU::CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1,
                           unsigned char p2, const Bytes& data)
    : m_cla(cla), m_ins(ins), m_p1(p1), m_p2(p2), m_data(data)
{
}

CCommandAPDU::Bytes CCommandAPDU::Encode() const
{
    // The length must fit the single Lc byte; without this test the cast below would cut 256 down
    // to 0.
    if (m_data.size() > kMaxShortData)
        throw Exception(ccInvalidParameter);
    Bytes bytes{m_cla, m_ins, m_p1, m_p2};
    if (!m_data.empty()) {
        bytes.append(1, static_cast<unsigned char>(m_data.size()));
        bytes.append(m_data);
    }
    return bytes;
}

CCommandAPDU CCommandAPDU::Decode(const Bytes& bytes)
{
    bool plain = bytes.size() == kHeaderSize;
    // The size is tested before bytes[4] is read. 00 A4 00 00 02 3F 00 passes, as 7 = 4 + 1 + 2;
    // 00 B0 00 00 10 fails, as its last byte is taken as Lc and calls for 21 bytes. A zero Lc with
    // nothing after it is accepted as empty data.
    if (!plain && (bytes.size() <= kHeaderSize || bytes.size() != kHeaderSize + 1 + bytes[4]))
        throw Exception(ccBadData);
    return CCommandAPDU(bytes[0], bytes[1], bytes[2], bytes[3],
                        plain ? Bytes() : bytes.substr(kHeaderSize + 1));
}

CResponseAPDU::CResponseAPDU(std::uint16_t status) : m_status(status) {}

CResponseAPDU::CResponseAPDU(std::uint16_t status, const Bytes& data)
    : m_status(status), m_data(data)
{
}

CResponseAPDU::Bytes CResponseAPDU::Encode() const
{
    Bytes bytes = m_data;
    bytes.append(1, SW1());
    bytes.append(1, SW2());
    return bytes;
}

CResponseAPDU CResponseAPDU::Decode(const Bytes& bytes)
{
    if (bytes.size() < 2)
        throw Exception(ccBadData);
    // The status is the last two bytes, high byte first: a response of just 90 00 has a dataSize
    // of 0 and the status 0x9000.
    std::size_t dataSize = bytes.size() - 2;
    auto status = static_cast<std::uint16_t>(bytes[dataSize] << 8 | bytes[dataSize + 1]);
    return CResponseAPDU(status, bytes.substr(0, dataSize));
}

} // namespace iso
