/*
 * Packs and unpacks single gzip-style members in memory, using zlib for the raw deflate body and
 * its own code for the header and trailer. GzipCompress sizes a block with MemberBound and lets
 * CompressInto fill it; GzipDecompress has Decompress validate and expand into a growing buffer,
 * then copies that to an exact block. The inner functions throw CodecError, which the public entry
 * points reduce to an out-of-memory or invalid-parameter value. GzipErrorText separately turns a
 * codec code into text.
 */
#include "pki/Gzip.h"

#include "pki/Crc32.h"

#include "GzipCodec.h"

#include "win/errors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace pki::gzip {
namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;
constexpr std::size_t kInputWindow = 32768;
constexpr std::size_t kOutputPiece = 16384;
constexpr BYTE kHeader[kHeaderSize] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0x0B};

// Returns the advanced pointer so that writes can be chained. The value 0x12345678 is stored as 78
// 56 34 12.
BYTE* PutLittleEndian(BYTE* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<BYTE>(value >> (8 * i));
    return out;
}

std::uint32_t GetLittleEndian(const BYTE* in)
{
    // Each byte is widened to unsigned before shifting; otherwise a top byte of 0x80 or more would
    // shift into the sign bit of an int.
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// The codec's check value: the complement of a CRC register started at 0.
std::uint32_t CheckValue(const BYTE* data, std::size_t length)
{
    CCrc32 crc(0);
    crc.Update(data, length);
    return ~crc.Value();
}

// Raw deflate at level 9 (zlib's level 9 has the codec's parameters), the
// input in windows of 32 KiB and the output in pieces of 16 KiB; returns the
// end of the output.
BYTE* Deflate(const BYTE* data, std::size_t length, BYTE* out, const BYTE* end)
{
    z_stream stream{};
    // Negative window bits select raw deflate, without zlib's own header and checksum, because the
    // member supplies its own.
    int status = deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
        throw CodecError{status == Z_MEM_ERROR ? gzNoMemory : gzBlockLost};
    std::size_t consumed = 0;
    do {
        std::size_t window = std::min(kInputWindow, length - consumed);
        stream.next_in = const_cast<BYTE*>(data + consumed);
        stream.avail_in = static_cast<uInt>(window);
        consumed += window;
        // The last window carries Z_FINISH. For 70000 bytes the windows are 32768, 32768 and 4464;
        // for empty input the single pass has an empty window and still finishes a valid stream.
        int flush = consumed == length ? Z_FINISH : Z_NO_FLUSH;
        do {
            std::size_t piece = std::min<std::size_t>(kOutputPiece, static_cast<std::size_t>(end - out));
            stream.next_out = out;
            stream.avail_out = static_cast<uInt>(piece);
            status = deflate(&stream, flush);
            out += piece - stream.avail_out;
        } while (stream.avail_out == 0 && out < end);
    } while (consumed < length && out < end);
    // The stream is released before the status test, so the throw below leaks nothing. Any status
    // but Z_STREAM_END means the output did not fit or deflate failed.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw CodecError{gzBlockLost};
    return out;
}

// The codec's error for a failure of zlib's inflate. zlib names its reasons
// only in its message; some reasons of the codec's table fall under one
// message there and come out as one code here: a code-length code that is
// over-subscribed or incomplete (6), a repeat without a previous length or
// past the end of the lengths (7), an over-subscribed or incomplete literal
// or distance code (9, with the line of an incomplete one on standard error).
int InflateError(int status, const char* message)
{
    if (status == Z_MEM_ERROR)
        return gzNoMemory;
    if (status != Z_DATA_ERROR || !message)
        return gzFormatViolated; // the stream ran out before its last block ended
    struct Reason {
        const char* message;
        int code;
        const char* line;
    };
    static const Reason kReasons[] = {
        {"invalid block type", gzBadBlockType, nullptr},
        {"invalid stored block lengths", gzBadData, nullptr},
        {"too many length or distance symbols", gzBadCodeLengths, nullptr},
        {"invalid code lengths set", gzTooManyCodes, nullptr},
        {"invalid bit length repeat", gzTooManyBits, nullptr},
        {"invalid code -- missing end-of-block", gzIncompleteCodes, " incomplete literal tree\n"},
        {"invalid literal/lengths set", gzIncompleteCodes, " incomplete literal tree\n"},
        {"invalid distances set", gzIncompleteCodes, " incomplete distance tree\n"},
    };
    // The comparison is by exact text, so these strings must match the messages of the zlib in
    // use; an unmatched message falls through to gzEndOfBlock.
    for (const Reason& reason : kReasons) {
        if (std::strcmp(message, reason.message) == 0) {
            if (reason.line)
                std::fputs(reason.line, stderr);
            return reason.code;
        }
    }
    return gzEndOfBlock; // a literal, length or distance that cannot be decoded or reaches too far back
}

} // namespace

// zlib's raw inflate into output, which grows up to the codec's bound.
std::size_t Inflate(const BYTE* input, std::size_t length, std::size_t offset, Buffer& output)
{
    z_stream stream{};
    int status = inflateInit2(&stream, -MAX_WBITS);
    if (status != Z_OK)
        throw CodecError{status == Z_MEM_ERROR ? gzNoMemory : gzFormatViolated};
    // Created only after initialisation succeeded, this ends the stream on every later exit,
    // including the throws.
    std::unique_ptr<z_stream, int (*)(z_streamp)> end(&stream, inflateEnd);
    stream.next_in = const_cast<BYTE*>(input + offset);
    stream.avail_in = static_cast<uInt>(length - offset);
    // One byte of room beyond the bound tells a member that holds more.
    const std::size_t room = kGzipMaxValue + std::size_t{1};
    output.clear();
    do {
        std::size_t produced = output.size();
        // The buffer starts at 16384 bytes and doubles when full, to 32768, 65536 and so on,
        // capped at room. The second resize below trims it to the bytes really written, so
        // produced is exact on the next round.
        output.resize(std::min(room, std::max<std::size_t>(2 * produced, kOutputPiece)));
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(output.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        output.resize(output.size() - stream.avail_out);
        if (output.size() > kGzipMaxValue)
            throw CodecError{gzLengthError};
    } while (status == Z_OK && stream.avail_out == 0);
    if (status != Z_STREAM_END)
        throw CodecError{InflateError(status, stream.msg)};
    return offset + static_cast<std::size_t>(stream.total_in);
}

std::size_t MemberBound(std::size_t length)
{
    // compressBound covers the worst case for incompressible data at zlib's default window and
    // memory level, which are the ones Deflate uses.
    return kHeaderSize + compressBound(static_cast<uLong>(length)) + kTrailerSize;
}

std::size_t CompressInto(const BYTE* data, std::size_t length, BYTE* out)
{
    BYTE* start = out;
    out = std::copy(kHeader, kHeader + kHeaderSize, out);
    // The limit stops eight bytes short of the block's end, so the check value and length written
    // next have room.
    out = Deflate(data, length, out, start + MemberBound(length) - kTrailerSize);
    out = PutLittleEndian(out, CheckValue(data, length));
    out = PutLittleEndian(out, static_cast<std::uint32_t>(length));
    return static_cast<std::size_t>(out - start);
}

Buffer Decompress(const BYTE* data, std::size_t length)
{
    // The order of the tests decides which error a short input gets: a wrong signature is reported
    // first, then a missing method byte, an unknown method and finally a truncated header. Header
    // bytes after the method are not examined, and the body is taken to start at offset 10.
    if (length < 2 || data[0] != 0x1F || data[1] != 0x8B)
        throw CodecError{gzBadMagic};
    if (length < 3)
        throw CodecError{gzFormatViolated};
    BYTE method = data[2];
    if (method != 8 && method != 0)
        throw CodecError{gzUnknownMethod};
    if (length < kHeaderSize)
        throw CodecError{gzFormatViolated};

    Buffer out;
    if (method == 0) {
        // Check value (not compared) and length, then the bytes themselves.
        if (length - kHeaderSize < kTrailerSize)
            throw CodecError{gzFormatViolated};
        std::uint32_t stored = GetLittleEndian(data + kHeaderSize + 4);
        // Written as subtractions so that a huge stored length cannot wrap a sum. With 23 input
        // bytes, 23 - 10 - 8 leaves 5, so a stored length of 5 passes and 6 fails. Extra bytes
        // after the data are ignored.
        if (length - kHeaderSize - kTrailerSize < stored || stored > kGzipMaxValue)
            throw CodecError{gzLengthError};
        const BYTE* bytes = data + kHeaderSize + kTrailerSize;
        out.assign(bytes, bytes + stored);
        return out;
    }

    std::size_t end = Inflate(data, length, kHeaderSize, out);
    // Inflate returns an offset no greater than length, so the subtraction cannot wrap. Bytes
    // beyond the eight of the trailer are ignored.
    if (length - end < kTrailerSize)
        throw CodecError{gzFormatViolated};
    if (GetLittleEndian(data + end) != CheckValue(out.data(), out.size()))
        throw CodecError{gzCrcError};
    if (GetLittleEndian(data + end + 4) != static_cast<std::uint32_t>(out.size()))
        throw CodecError{gzLengthError};
    return out;
}

} // namespace pki::gzip

namespace {

using pki::gzip::Buffer;
using pki::gzip::CodecError;

// Null data is refused even when its length is zero. The length result is cleared at once, so it
// reads 0 after a later failure, while the result pointer is left untouched.
void CheckArguments(const BYTE* data, BYTE** result, DWORD* resultLength)
{
    if (!data || !result || !resultLength)
        throw static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *resultLength = 0;
}

[[noreturn]] void Raise(const CodecError& error)
{
    // The individual codec code is lost here; callers can tell only a memory shortage from
    // everything else.
    throw error.code == gzNoMemory ? static_cast<DWORD>(E_OUTOFMEMORY) : ERROR_INVALID_PARAMETER;
}

std::unique_ptr<BYTE[]> NewBlock(std::size_t size)
{
    // At least one byte is allocated, so an empty result still yields a distinct non-null block.
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size ? size : 1]);
    if (!block)
        throw static_cast<LONG>(E_OUTOFMEMORY);
    return block;
}

} // namespace

// On success the caller owns the block, which was allocated with new[]. The block has the
// worst-case size, and resultLength tells how much of it is used.
void GzipCompress(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength)
{
    CheckArguments(data, result, resultLength);
    if (length > kGzipMaxValue)
        Raise(CodecError{gzLengthError});
    std::unique_ptr<BYTE[]> block = NewBlock(pki::gzip::MemberBound(length));
    std::size_t size = 0;
    try {
        size = pki::gzip::CompressInto(data, length, block.get());
    } catch (const CodecError& error) {
        Raise(error);
    }
    *result = block.release();
    *resultLength = static_cast<DWORD>(size);
}

void GzipDecompress(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength)
{
    CheckArguments(data, result, resultLength);
    Buffer out;
    try {
        out = pki::gzip::Decompress(data, length);
    } catch (const CodecError& error) {
        Raise(error);
    } catch (const std::bad_alloc&) {
        Raise(CodecError{gzNoMemory});
    }
    std::unique_ptr<BYTE[]> block = NewBlock(out.size());
    std::copy(out.begin(), out.end(), block.get());
    *result = block.release();
    *resultLength = static_cast<DWORD>(out.size());
}

std::string GzipErrorText(int code)
{
    static const char* const kTexts[] = {
        "This is not an error message.",
        "Invalid compression level--valid values are 0-9.",
        "Bad magic header.",
        "Bad compressed data.",
        "Invalid block type.",
        "Bad code lengths.",
        "Bad input--more codes than bits.",
        "Too many bits.",
        "Unknown compression method.",
        "Incomplete code set.",
        "End of block.",
        "Block to compress disappeared--memory trashed.",
        "Invalid compressed data--format violated.",
        "Invalid compressed data--crc error.",
        "Invalid compressed data--length error.",
        "Insufficient memory--ould not allocate space requested.",
    };
    // The code is the index into the table, so the order of the texts is fixed: 14 gives the
    // length error text, while 16 or a negative code gets the fallback.
    if (code >= 0 && code < static_cast<int>(std::size(kTexts)))
        return kTexts[code];
    return "Unknown error code " + std::to_string(code);
}
