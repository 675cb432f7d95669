// A card for tests: records every APDU and answers from a script.
#pragma once

#include "Hex.h"

#include "iso/CardTransport.h"

#include "iop/SmartCard.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace iso::test {

class ScriptedCard : public iso::CCardTransport {
public:
    struct Answer {
        std::uint16_t status;
        Bytes data;
    };

    // Answers the next APDUs in order; an APDU beyond the script gets 90 00.
    void Then(std::uint16_t status, const std::string& dataHex = "")
    {
        m_script.push_back({status, Hex(dataHex)});
    }

    // One line per APDU: "CLA INS P1 P2 [data] Le xx", and "reset".
    const std::vector<std::string>& Sent() const { return m_sent; }
    // The response buffer size offered with each APDU.
    const std::vector<std::size_t>& BufferSizes() const { return m_bufferSizes; }
    void Clear()
    {
        m_sent.clear();
        m_bufferSizes.clear();
    }

    void SendCardAPDUEx(BYTE cla, BYTE ins, BYTE p1, BYTE p2, BYTE lc, const BYTE* data,
                        DWORD& responseLength, BYTE* response, BYTE le, WORD& status) override
    {
        std::string line = ToHex(Bytes{cla, ins, p1, p2});
        if (lc)
            line += " [" + ToHex(Bytes(data, lc)) + "]";
        line += " Le " + ToHex(Bytes{le});
        m_sent.push_back(line);
        m_bufferSizes.push_back(responseLength);

        Answer answer{0x9000, Bytes()};
        if (!m_script.empty()) {
            answer = m_script.front();
            m_script.pop_front();
        }
        std::size_t size = std::min<std::size_t>(answer.data.size(), responseLength);
        std::copy(answer.data.begin(), answer.data.begin() + size, response);
        responseLength = static_cast<DWORD>(size);
        status = answer.status;
        if (status != 0x9000 && (status >> 8) != 0x61)
            throw iop::CSmartCard::Exception(status);
    }

    void ResetCard() override { m_sent.push_back("reset"); }

private:
    std::deque<Answer> m_script;
    std::vector<std::string> m_sent;
    std::vector<std::size_t> m_bufferSizes;
};

} // namespace iso::test
