#include "pki/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

// zlib's crc32 is this register's update framed by complements (it starts
// and ends its register complemented), so the complements are undone here.
void CCrc32::Update(const unsigned char* bytes, std::size_t length)
{
    std::uint32_t crc = ~m_register;
    while (length) {
        std::size_t part = std::min<std::size_t>(length, UINT_MAX);
        crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(part)));
        bytes += part;
        length -= part;
    }
    m_register = ~crc;
}
