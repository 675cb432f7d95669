/*
 * Turns bytes into base64 text and back, both by way of CBase64Buffer. Encoding cuts the input
 * into groups of three bytes and hands the characters to Emit, which breaks the lines; Finish
 * closes the text. Decoding pulls values from NextSymbol, four to a group, until it reports the
 * end. The decode table is shared by the whole process and filled at the first symbol read.
 */
#include "Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Real symbols are 0 to 63 and these markers are all 64 or more, so one comparison in NextSymbol
// tells them apart.
constexpr unsigned char kInvalid = 254;
constexpr unsigned char kSkip = 255;
constexpr unsigned int kEnd = 253;
constexpr unsigned int kPad = 64;

std::array<unsigned char, 256>& Table()
{
    static std::array<unsigned char, 256> table{};
    return table;
}

// Until it is filled the table holds zeros, which would read as the symbol "A"; this flag makes
// NextSymbol fill it first.
bool& TableReady()
{
    static bool ready = false;
    return ready;
}

} // namespace

void InitBase64DecodeTable()
{
    auto& table = Table();
    table.fill(kInvalid);
    for (unsigned char i = 0; i <= kPad; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    for (char blank : {' ', '\t', '\r', '\n'})
        table[static_cast<unsigned char>(blank)] = kSkip;
    TableReady() = true;
}

void CBase64Buffer::Emit(char symbol)
{
    m_text.push_back(symbol);
    if (m_lineLength == 0)
        return;
    // While encoding, m_counter is the position in the line; padding counts towards it too.
    if (++m_counter == m_lineLength) {
        m_text += "\r\n";
        m_counter = 0;
    }
}

std::string CBase64Buffer::Finish()
{
    std::string out = m_text;
    if (m_lineLength != 0)
        out += "\r\n";
    return out;
}

unsigned int CBase64Buffer::NextSymbol()
{
    if (!TableReady())
        InitBase64DecodeTable();
    while (m_counter < m_text.size()) {
        unsigned char value = Table()[static_cast<unsigned char>(m_text[m_counter++])];
        // Blanks must be tested before the comparison below, since 255 is also above kPad and
        // would end the decoding at a line break.
        if (value == kSkip)
            continue;
        if (value >= kPad)
            return kEnd; // "=" or outside the alphabet, the first character included
        return value;
    }
    return kEnd;
}

std::string Base64Encode(const std::string& bytes, unsigned int lineLength)
{
    CBase64Buffer buffer(lineLength);
    auto symbol = [&](unsigned int value) { buffer.Emit(kAlphabet[value & 63]); };
    std::size_t i = 0;
    // Read as unsigned: a negative char would carry its sign bits into the shifts.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        symbol(byte(i) >> 2);
        symbol(((byte(i) & 3) << 4) | (byte(i + 1) >> 4));
        symbol(((byte(i + 1) & 15) << 2) | (byte(i + 2) >> 6));
        symbol(byte(i + 2) & 63);
    }
    // One byte left gives two symbols and two pads: "M" (77) gives 19 and 16, so "TQ==".
    if (bytes.size() - i == 1) {
        symbol(byte(i) >> 2);
        symbol((byte(i) & 3) << 4);
        buffer.Emit('=');
        buffer.Emit('=');
    } else if (bytes.size() - i == 2) {
        symbol(byte(i) >> 2);
        symbol(((byte(i) & 3) << 4) | (byte(i + 1) >> 4));
        symbol((byte(i + 1) & 15) << 2);
        buffer.Emit('=');
    }
    return buffer.Finish();
}

std::string Base64Decode(const std::string& text)
{
    CBase64Buffer buffer(text);
    std::string out;
    unsigned int group[4] = {};
    for (;;) {
        int count = 0;
        for (; count < 4; ++count) {
            group[count] = buffer.NextSymbol();
            if (group[count] == kEnd)
                break;
        }
        // A group of n symbols yields n - 1 bytes, and a lone symbol yields none. "TWE=" stops at
        // count 3 with 19, 22 and 4, which give 77 and 97, "Ma".
        if (count >= 2)
            out.push_back(static_cast<char>(group[0] << 2 | group[1] >> 4));
        if (count >= 3)
            out.push_back(static_cast<char>((group[1] & 15) << 4 | group[2] >> 2));
        if (count == 4)
            out.push_back(static_cast<char>((group[2] & 3) << 6 | group[3]));
        // A short group means the end was met; text after it is not read.
        if (count < 4)
            return out;
    }
}
