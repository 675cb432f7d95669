// Command and response APDUs of ISO 7816-4.
#pragma once

#include "scu/SecureArray.h"

#include <cstdint>

namespace iso {

// CLA INS P1 P2 and the command data. Le is an argument of the channel's
// Execute, not part of the command.
class CCommandAPDU {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2);
    CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                 const Bytes& data);
    CCommandAPDU(const CCommandAPDU&) = default;
    CCommandAPDU& operator=(const CCommandAPDU&) = default;
    virtual ~CCommandAPDU() = default;

    unsigned char CLA() const { return m_cla; }
    unsigned char INS() const { return m_ins; }
    unsigned char P1() const { return m_p1; }
    unsigned char P2() const { return m_p2; }
    const Bytes& Data() const { return m_data; }

    void SetCLA(unsigned char cla) { m_cla = cla; }
    void SetData(const Bytes& data) { m_data = data; }

    // CLA INS P1 P2, then Lc and the data when there is data; no Le byte.
    Bytes Encode() const;
    // Exactly four bytes, or five plus Lc, Lc being the fifth byte.
    static CCommandAPDU Decode(const Bytes& bytes);

private:
    unsigned char m_cla;
    unsigned char m_ins;
    unsigned char m_p1;
    unsigned char m_p2;
    Bytes m_data;
};

// The status word (SW1 in the high byte) and the response data.
class CResponseAPDU {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CResponseAPDU() = default;
    explicit CResponseAPDU(std::uint16_t status);
    CResponseAPDU(std::uint16_t status, const Bytes& data);
    CResponseAPDU(const CResponseAPDU&) = default;
    CResponseAPDU& operator=(const CResponseAPDU&) = default;
    virtual ~CResponseAPDU() = default;

    std::uint16_t Status() const { return m_status; }
    unsigned char SW1() const { return static_cast<unsigned char>(m_status >> 8); }
    unsigned char SW2() const { return static_cast<unsigned char>(m_status); }
    const Bytes& Data() const { return m_data; }

    void SetStatus(std::uint16_t status) { m_status = status; }
    void SetData(const Bytes& data) { m_data = data; }
    void AppendData(const Bytes& data) { m_data.append(data); }

    // The data followed by SW1 SW2.
    Bytes Encode() const;
    // The last two bytes are the status word, the rest the data.
    static CResponseAPDU Decode(const Bytes& bytes);

private:
    std::uint16_t m_status = 0;
    Bytes m_data;
};

} // namespace iso
