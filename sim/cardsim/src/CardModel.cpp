/*
 * Handles what the card models share around their own commands. Exchange collects chained command
 * parts, passes the joined command to the model's Execute, and hands out long answers piecewise
 * through GET RESPONSE. The unsent rest of an answer and the unfinished chain last between
 * exchanges, and Reset drops both. Store and Restore turn the model into an image and back,
 * handling the serial number line themselves.
 */
#include "cardsim/CardModel.h"

#include <algorithm>

namespace cardsim {
namespace {

constexpr std::uint8_t kChaining = 0x10;
constexpr std::uint8_t kGetResponse = 0xC0;
constexpr std::uint8_t kRoleClass = 0x80;
constexpr std::uint8_t kGetSerialNumber = 0xF2;
constexpr const char* kSerialLine = "serial";

// Hands out up to ne bytes of an answer, keeping the rest for GET RESPONSE.
ResponseApdu Portion(Bytes& pending, std::size_t ne, std::uint16_t status)
{
    std::size_t now = std::min(pending.size(), ne);
    ResponseApdu response(Bytes(pending.begin(), pending.begin() + static_cast<long>(now)), status);
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(now));
    // While bytes remain, the status tells how many, with 00 for 256 or more: a 300-byte answer
    // sent with ne 256 leaves 44, low byte 2C, and a 600-byte one leaves 344, low byte 00.
    if (!pending.empty())
        response.sw = static_cast<std::uint16_t>(swBytesRemaining | std::min<std::size_t>(pending.size(), 256) % 256);
    return response;
}

} // namespace

ResponseApdu CCardModel::Exchange(const CommandApdu& command)
{
    if (command.ins == kGetResponse && !IsChainPart(command)) {
        if (m_pending.empty())
            return swConditionsNotSatisfied;
        if (command.p1 || command.p2)
            return swWrongParameters;
        return Portion(m_pending, command.ne ? command.ne : 256, swOk);
    }
    // Any command other than GET RESPONSE gives up what was left of the previous answer.
    m_pending.clear();

    if (IsChainPart(command)) {
        // The parts of a chain must agree in instruction, P1 and P2. A part that differs ends the
        // chain and is itself discarded, not taken as the start of a new one.
        if (m_chaining && (m_chain.ins != command.ins || m_chain.p1 != command.p1 || m_chain.p2 != command.p2)) {
            DropChain();
            return swLastCommandExpected;
        }
        if (!m_chaining) {
            WipeBytes(m_chain.data);
            m_chain.data.clear();
            m_chain.cla = command.cla & ~kChaining;
            m_chain.ins = command.ins;
            m_chain.p1 = command.p1;
            m_chain.p2 = command.p2;
            m_chain.ne = command.ne;
            m_chaining = true;
        }
        AppendWiping(m_chain.data, command.data);
        return swOk;
    }

    CommandApdu whole{command.cla, command.ins, command.p1, command.p2, {}, command.ne};
    CWipeOnExit wiped(whole.data);
    if (m_chaining) {
        // Compared before DropChain, which runs either way: a last command that does not fit is
        // refused, and the one after it starts afresh.
        const bool matches = m_chain.ins == command.ins && m_chain.p1 == command.p1 && m_chain.p2 == command.p2;
        if (matches)
            AppendWiping(whole.data, m_chain.data);
        DropChain();
        if (!matches)
            return swLastCommandExpected;
    }
    AppendWiping(whole.data, command.data);

    // 80 F2 00 00; a card manager's GET STATUS shares the instruction with other P1 values.
    bool serialNumber = whole.cla == kRoleClass && whole.ins == kGetSerialNumber && whole.p1 == 0 && whole.p2 == 0;
    ResponseApdu response = serialNumber ? SerialNumberAnswer() : Execute(whole);
    if (response.data.empty())
        return response;
    // A command without Le has ne 0, so the first portion is empty and a 20-byte answer is only
    // announced, with low byte 14. The model's own status goes out only if the whole answer fits.
    m_pending = std::move(response.data);
    return Portion(m_pending, whole.ne, response.sw);
}

void CCardModel::DropChain()
{
    m_chaining = false;
    // Clearing alone would leave the collected bytes in the buffer, which the vector keeps.
    WipeBytes(m_chain.data);
    m_chain.data.clear();
}

void CCardModel::Reset()
{
    m_pending.clear();
    DropChain();
    OnReset();
}

ResponseApdu CCardModel::SerialNumberAnswer() const
{
    if (m_serial.empty())
        return swDataNotFound;
    return ResponseApdu(m_serial);
}

// Reading the flag clears it, so each change is reported once.
bool CCardModel::TakeChanged()
{
    bool changed = m_changed;
    m_changed = false;
    return changed;
}

CCardImage CCardModel::Store() const
{
    CCardImage image;
    image.model = ModelName();
    image.atr = m_atr;
    StoreLines(image.lines);
    image.lines.push_back(CImageLine(kSerialLine).SetHex("value", m_serial));
    return image;
}

void CCardModel::Restore(const CCardImage& image)
{
    // An image written before cards carried serial numbers has none.
    Bytes serial;
    std::vector<CImageLine> modelLines;
    for (const auto& line : image.lines) {
        // The serial line is held back from RestoreLines, just as Store adds it after StoreLines.
        if (line.Keyword() == kSerialLine)
            serial = line.HexAttr("value");
        else
            modelLines.push_back(line);
    }
    m_atr = image.atr;
    RestoreLines(modelLines);
    m_serial = std::move(serial);
    // Whatever restoring marked as changed already stands in the image, so it must not count as a
    // change to save.
    m_changed = false;
}

Bytes MakeAtr(const std::string& historical)
{
    // TS, T0 (TD1 follows, K historical bytes), TD1 (TD2 follows, T=0), TD2 (T=1).
    Bytes atr = {0x3B, static_cast<std::uint8_t>(0x80 | (historical.size() & 0x0F)), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.begin() + static_cast<long>(historical.size() & 0x0F));
    std::uint8_t tck = 0;
    // The check byte covers everything after TS and makes the XOR of those bytes zero. For the
    // historical text "A" it is 81 ^ 80 ^ 01 ^ 41 = 41.
    for (std::size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

} // namespace cardsim
