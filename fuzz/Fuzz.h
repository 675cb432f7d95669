// What the fuzz targets share: the input as the libraries' byte types, a reader
// for inputs made of several parts, and the library errors that are the
// expected answer to bad input.
#pragma once

#include "scu/Exception.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fuzz {

inline scu::Blob AsBlob(const std::uint8_t* data, std::size_t size) { return scu::Blob(data, size); }
inline scu::SecureBytes AsSecure(const std::uint8_t* data, std::size_t size) { return scu::SecureBytes(data, size); }
inline scu::SecureBytes AsSecure(const scu::Blob& bytes) { return scu::SecureBytes(bytes.data(), bytes.size()); }

// Takes an input apart from the front; past its end every read gives zeros
// or nothing.
class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_position == m_size; }
    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_position++]; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    scu::Blob Bytes(std::size_t count)
    {
        count = std::min(count, m_size - m_position);
        scu::Blob bytes(m_data + m_position, count);
        m_position += count;
        return bytes;
    }
    // A length byte, then that many bytes.
    scu::Blob Chunk() { return Bytes(Byte()); }
    // A 16-bit big-endian length, then that many bytes.
    scu::Blob LongChunk() { return Bytes(Word()); }
    scu::Blob Rest() { return Bytes(m_size - m_position); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// Runs one decoding; the library's own exceptions are how it refuses bad
// input. Anything else (a standard exception, a crash) is a fault.
template <class Body>
void Refusable(Body&& body)
{
    try {
        body();
    } catch (const scu::Exception&) {
    }
}

// Refusable, for a decoding that reaches the gzip codec, whose refusals pass
// through the card library as its plain 32-bit codes (LONG or DWORD).
template <class Body>
void RefusableCodec(Body&& body)
{
    try {
        Refusable(body);
    } catch (std::int32_t) {
    } catch (std::uint32_t) {
    }
}

// Unless VIDEVOV_ROOT is set, points it at a fresh folder, for targets whose
// code keeps state under it.
void UsePrivateRoot();

} // namespace fuzz
