/*
 * Decodes a raw deflate stream without zlib. Inflate makes one Inflater per stream, whose Run
 * reads block headers until the last block and hands each to the stored, fixed or dynamic reader;
 * the latter two prepare Huffman codes and share Codes for the data itself. Input is drawn through
 * a small bit buffer, and output is appended to the caller's vector, which also serves as the
 * history for back-references. A member variable holds the error to raise when bits run out, and
 * it changes with the stage of decoding.
 */
#include "GzipCodec.h"

#include "pki/Gzip.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace pki::gzip {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLiteralCodes = 286;
constexpr int kMaxDistanceCodes = 30;
constexpr int kFixedLiteralCodes = 288;
constexpr int kCodeLengthCodes = 19;
constexpr int kEndOfBlock = 256;

constexpr short kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr short kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr short kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr short kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr short kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: the number of codes of each length and the
// symbols in code order.
struct Huffman {
    // Entry 0 counts the symbols that have no code.
    std::array<short, kMaxBits + 1> count{};
    std::array<short, kFixedLiteralCodes> symbol{};
    int longest = 0;
};

// Builds the code of the lengths; returns the codes left unused (0 when the
// code is complete or empty), or a negative number when it is over-subscribed.
int Build(Huffman& code, const short* lengths, int n)
{
    code.count.fill(0);
    code.longest = 0;
    for (int i = 0; i < n; ++i) {
        ++code.count[lengths[i]];
        if (lengths[i] > code.longest)
            code.longest = lengths[i];
    }
    if (code.count[0] == n)
        return 0;
    int left = 1;
    for (int length = 1; length <= kMaxBits; ++length) {
        // Each extra bit doubles the free codes, and those of this length are then taken. Lengths
        // 1, 2, 2 go 2 - 1 = 1, then 2 - 2 = 0, a complete code; lengths 1, 1, 1 give 2 - 3 = -1
        // and are over-subscribed.
        left <<= 1;
        left -= code.count[length];
        if (left < 0)
            return left;
    }
    // Holds where the symbols of each length start. With one code of length 1 and two of length 2,
    // the starts are 0 and 1. Walking the symbols in ascending order then keeps them sorted within
    // a length, as a canonical code requires.
    std::array<short, kMaxBits + 1> offset{};
    for (int length = 1; length < kMaxBits; ++length)
        offset[length + 1] = static_cast<short>(offset[length] + code.count[length]);
    for (int symbol = 0; symbol < n; ++symbol)
        if (lengths[symbol])
            code.symbol[offset[lengths[symbol]]++] = static_cast<short>(symbol);
    return left;
}

// Builds a code from a block's lengths. An incomplete code is refused unless
// it is a single code of one bit (RFC 1951 allows one distance code).
void BuildCode(Huffman& code, const short* lengths, int n, const char* incompleteMessage)
{
    int left = Build(code, lengths, n);
    if (left < 0)
        throw CodecError{gzTooManyCodes};
    // With a longest length of 1, codes can only be left over when there is exactly one code, so
    // this test singles out the permitted case.
    if (left > 0 && code.longest != 1) {
        if (incompleteMessage)
            std::fputs(incompleteMessage, stderr);
        throw CodecError{gzIncompleteCodes};
    }
}

class Inflater {
public:
    Inflater(const unsigned char* input, std::size_t length, std::size_t offset, std::vector<unsigned char>& output)
        : m_input(input), m_length(length), m_position(offset), m_output(output)
    {
    }

    std::size_t Run()
    {
        bool last = false;
        while (!last) {
            // Header bits come lowest first: a first byte of 5 gives a last flag of 1 and block
            // type 2, a dynamic block.
            last = Bits(1) != 0;
            switch (Bits(2)) {
            case 0: Stored(); break;
            case 1: Fixed(); break;
            case 2: Dynamic(); break;
            default: throw CodecError{gzBadBlockType};
            }
        }
        // Bits never fetches a whole byte ahead of need, so the position is already the first byte
        // after the stream; unused bits of the final byte are dropped.
        return m_position;
    }

private:
    // The next n bits, least significant first. Running out of input fails
    // with the error of the current stage.
    unsigned Bits(int n)
    {
        std::uint32_t value = m_bitBuffer;
        // Bytes are loaded only while bits are lacking, so fewer than 8 remain after a call. The
        // largest request here is 13 bits, which keeps the shifts well inside 32 bits. A request
        // for 0 bits returns 0 and reads nothing.
        while (m_bitCount < n) {
            if (m_position >= m_length)
                throw CodecError{m_failure};
            value |= static_cast<std::uint32_t>(m_input[m_position++]) << m_bitCount;
            m_bitCount += 8;
        }
        m_bitBuffer = value >> n;
        m_bitCount -= n;
        return value & ((1u << n) - 1);
    }

    // Reads one bit at a time, tracking the first code of the current length and the index of its
    // symbol. For symbols 0, 1, 2 with lengths 1, 2, 2, the bits 1, 1 fail at length 1, then give
    // value 3 with first 2 and index 1, so symbol[1 + 1] is 2.
    int Decode(const Huffman& code)
    {
        int value = 0, first = 0, index = 0;
        for (int length = 1; length <= kMaxBits; ++length) {
            value |= static_cast<int>(Bits(1));
            int count = code.count[length];
            if (value - count < first)
                return code.symbol[index + (value - first)];
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        throw CodecError{m_failure};
    }

    void Stored()
    {
        // Stored data starts on a byte boundary. Fewer than 8 bits are pending, so clearing them
        // discards only the rest of the current byte.
        m_bitBuffer = 0;
        m_bitCount = 0;
        if (m_length - m_position < 4)
            throw CodecError{gzFormatViolated};
        const unsigned char* header = m_input + m_position;
        unsigned length = header[0] | header[1] << 8;
        unsigned complement = header[2] | header[3] << 8;
        // The second field must be the complement of the first: length 5 is stored as 05 00 FA FF.
        // A length of 0 is valid and adds nothing.
        if (length != (~complement & 0xFFFF))
            throw CodecError{gzBadData};
        m_position += 4;
        if (m_length - m_position < length)
            throw CodecError{gzFormatViolated};
        m_output.insert(m_output.end(), m_input + m_position, m_input + m_position + length);
        m_position += length;
    }

    void Fixed()
    {
        struct FixedCodes {
            Huffman literals, distances;
            FixedCodes()
            {
                short lengths[kFixedLiteralCodes];
                for (int i = 0; i < kFixedLiteralCodes; ++i)
                    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                Build(literals, lengths, kFixedLiteralCodes);
                for (short& length : lengths)
                    length = 5;
                // All 32 five-bit codes are built so that the code is complete, though Codes
                // refuses the last two. The literal code likewise has 288 entries, of which the
                // last two are refused.
                Build(distances, lengths, kMaxDistanceCodes + 2);
            }
        };
        // Built on the first fixed block and then shared read-only, as these codes do not depend
        // on the input.
        static const FixedCodes fixed;
        Codes(fixed.literals, fixed.distances);
    }

    void Dynamic()
    {
        int literalCount = static_cast<int>(Bits(5)) + 257;
        int distanceCount = static_cast<int>(Bits(5)) + 1;
        int codeLengthCount = static_cast<int>(Bits(4)) + 4;
        // Five bits can give up to 288 and 32, more than the lengths array is sized for, so this
        // test must come before anything is written to it.
        if (literalCount > kMaxLiteralCodes || distanceCount > kMaxDistanceCodes)
            throw CodecError{gzBadCodeLengths};

        // Zero filled because the block may send only the first few code lengths, and those not
        // sent must count as unused.
        short lengths[kMaxLiteralCodes + kMaxDistanceCodes] = {};
        for (int i = 0; i < codeLengthCount; ++i)
            lengths[kCodeLengthOrder[i]] = static_cast<short>(Bits(3));
        Huffman lengthCode;
        BuildCode(lengthCode, lengths, kCodeLengthCodes, nullptr);

        int total = literalCount + distanceCount;
        // Literal and distance lengths form one sequence, so a repeat may run from one into the
        // other. At least 258 entries are written, which replaces all the code-length values kept
        // in the array until now.
        for (int index = 0; index < total;) {
            int symbol = Decode(lengthCode);
            if (symbol < 16) {
                lengths[index++] = static_cast<short>(symbol);
                continue;
            }
            short repeated = 0;
            int times;
            if (symbol == 16) {
                if (index == 0)
                    throw CodecError{gzTooManyBits};
                repeated = lengths[index - 1];
                times = 3 + static_cast<int>(Bits(2));
                if (index + times > total)
                    throw CodecError{gzTooManyBits};
            } else {
                // Both symbols repeat zero: 17 covers 3 to 10 entries and 18 covers 11 to 138.
                times = symbol == 17 ? 3 + static_cast<int>(Bits(3)) : 11 + static_cast<int>(Bits(7));
                if (index + times > total)
                    throw CodecError{gzIncompleteCodes};
            }
            while (times--)
                lengths[index++] = repeated;
        }

        Huffman literals, distances;
        BuildCode(literals, lengths, literalCount, " incomplete literal tree\n");
        BuildCode(distances, lengths + literalCount, distanceCount, " incomplete distance tree\n");
        Codes(literals, distances);
    }

    // The literals and matches of a block, up to its end code.
    void Codes(const Huffman& literals, const Huffman& distances)
    {
        // Inside the data, exhausted input or an undecodable code is reported as gzEndOfBlock; the
        // normal exit restores the error used for block headers.
        m_failure = gzEndOfBlock;
        for (;;) {
            int symbol = Decode(literals);
            if (symbol < 256) {
                m_output.push_back(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == kEndOfBlock)
                break;
            symbol -= 257;
            if (symbol >= static_cast<int>(std::size(kLengthBase)))
                throw CodecError{gzEndOfBlock};
            // The extra bits are added to the base: symbol 265 becomes index 8, with base 11 and
            // one extra bit, so the length is 11 or 12.
            std::size_t length = kLengthBase[symbol] + Bits(kLengthExtra[symbol]);
            symbol = Decode(distances);
            if (symbol >= kMaxDistanceCodes)
                throw CodecError{gzEndOfBlock};
            std::size_t distance = kDistanceBase[symbol] + Bits(kDistanceExtra[symbol]);
            // A match may not reach back before the start of the output; this also keeps the
            // subtraction below from wrapping.
            if (distance > m_output.size())
                throw CodecError{gzEndOfBlock};
            std::size_t from = m_output.size() - distance;
            // Copying byte by byte lets a match overlap its own output: distance 1 with length 5
            // repeats the last byte five times. Indexes are used because push_back may move the
            // buffer.
            for (std::size_t i = 0; i < length; ++i) {
                unsigned char byte = m_output[from + i];
                m_output.push_back(byte);
            }
        }
        m_failure = gzFormatViolated;
    }

    const unsigned char* m_input;
    std::size_t m_length;
    std::size_t m_position;
    std::vector<unsigned char>& m_output;
    // Bits fetched but not yet consumed, with the next one lowest.
    std::uint32_t m_bitBuffer = 0;
    int m_bitCount = 0;
    int m_failure = gzFormatViolated; // the error for running out of input or a code that is not in the tree
};

} // namespace

std::size_t Inflate(const unsigned char* input, std::size_t length, std::size_t offset,
                    Buffer& output)
{
    return Inflater(input, length, offset, output).Run();
}

} // namespace pki::gzip
