// The gzip codec's inner functions: they raise the codec's own error codes.
#pragma once

#include <cstddef>
#include <vector>

namespace pki::gzip {

// Thrown with a codec error code (GzipError).
struct CodecError {
    int code;
};

using Buffer = std::vector<unsigned char>;

// The most bytes a member of that much data takes.
std::size_t MemberBound(std::size_t length);
// Writes one member (header, level-9 deflate body, the codec's check value,
// length) into out, which holds MemberBound(length) bytes; returns its length.
std::size_t CompressInto(const unsigned char* data, std::size_t length, unsigned char* out);
// One member (deflate or the codec's stored form) of at most kGzipMaxValue
// bytes; never reads outside the input.
Buffer Decompress(const unsigned char* data, std::size_t length);

// Inflates the raw deflate stream that starts at offset into output (error 14
// beyond kGzipMaxValue bytes, with no more than one byte beyond it
// allocated); returns the offset of the first byte after the stream.
std::size_t Inflate(const unsigned char* input, std::size_t length, std::size_t offset, Buffer& output);

} // namespace pki::gzip
