// The toolkit's in-memory gzip codec: one gzip member (RFC 1952) with a
// deflate body (RFC 1951).
//
// The member's check value is the complement of a CRC-32 register started at
// 0, not at 0xFFFFFFFF as in standard gzip; values stored on cards rely on it.
// The decompressor ignores FLG: the body always starts at offset 10. Besides
// deflate (CM 8) it reads the codec's stored form (CM 0): check value and
// length right after the header, then the bytes.
//
// Failures are thrown as plain 32-bit codes, not as exceptions of the
// library: a null argument as the signed (LONG) code 87, a codec error as the
// unsigned (DWORD) code E_OUTOFMEMORY (error 15) or 87 (any other error), a
// result block that cannot be allocated as the signed code E_OUTOFMEMORY.
// The result block is allocated with new[]; the caller frees it with delete[].
#pragma once

#include "win/types.h"

#include <string>

// Codec error codes.
enum GzipError : int {
    gzOk = 0,
    gzBadLevel = 1,
    gzBadMagic = 2,
    gzBadData = 3,
    gzBadBlockType = 4,
    gzBadCodeLengths = 5,
    gzTooManyCodes = 6,
    gzTooManyBits = 7,
    gzUnknownMethod = 8,
    gzIncompleteCodes = 9,
    gzEndOfBlock = 10,
    gzBlockLost = 11,
    gzFormatViolated = 12,
    gzCrcError = 13,
    gzLengthError = 14,
    gzNoMemory = 15,
};

// The longest value the codec compresses or decompresses: 64 KiB, the read
// buffer of the card library's zlib values (compression method 2). Card
// values are files and objects of at most 64 KiB; a member that claims more
// is refused before anything beyond the bound is allocated, and a longer
// value is refused when compressing, since it could never be read back.
inline constexpr DWORD kGzipMaxValue = 65536;

// Compresses at level 9.
void GzipCompress(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength);
// Decompresses one member.
void GzipDecompress(const BYTE* data, DWORD length, BYTE** result, DWORD* resultLength);

// The text of a codec error code.
std::string GzipErrorText(int code);
