// The CRC-32 register of ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320).
//
// The owner chooses the start value and applies any final complement: the
// usual CRC-32 starts at 0xFFFFFFFF and complements the result.
#pragma once

#include <cstddef>
#include <cstdint>

class CCrc32 {
public:
    explicit CCrc32(std::uint32_t start = 0) : m_register(start) {}

    void Update(const unsigned char* bytes, std::size_t length);
    std::uint32_t Value() const { return m_register; }

private:
    std::uint32_t m_register;
};
