// A raw SCardTransmit loop beside the layer, for the benchmark; pcsc-lite's
// headers stay in RawPcsc.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace iop::bench {

class CRawCard {
public:
    explicit CRawCard(const std::string& reader);
    ~CRawCard();
    CRawCard(const CRawCard&) = delete;
    CRawCard& operator=(const CRawCard&) = delete;

    bool Connected() const { return m_connected; }
    // One SCardTransmit; the status word, or 0 on a PC/SC failure.
    std::uint16_t Transmit(const std::uint8_t* apdu, std::size_t size);

private:
    std::uintptr_t m_context = 0;
    std::uintptr_t m_card = 0;
    unsigned long m_protocol = 0;
    bool m_connected = false;
};

} // namespace iop::bench
