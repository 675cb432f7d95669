/*
 * Reads and writes a card value that may be stored compressed, together with the method number
 * that tells how to restore it. Value decompresses once and then answers from a cache; SetValue
 * compresses, writes to the card and refreshes that cache. Both hold the card lock, while
 * CachedValue works from memory and throws if nothing has been cached yet.
 */
#include "cci/CompressedValue.h"

#include "cci/CardLock.h"
#include "cci/Errors.h"

#include "pki/Gzip.h"

#include <zlib.h>

namespace cci {

namespace {

scu::Blob GzipOf(const scu::Blob& bytes, void (*codec)(const BYTE*, DWORD, BYTE**, DWORD*)) {
    BYTE* result = nullptr;
    DWORD length = 0;
    codec(bytes.data(), static_cast<DWORD>(bytes.size()), &result, &length);
    // The returned blob is a copy, built before owner goes out of scope.
    CAutoArray owner(true, result);
    return scu::Blob(result, length);
}

scu::Blob ZlibCompress(const scu::Blob& plain) {
    // Leaves room for data that grows under zlib: 1000 plain bytes get a buffer of 1114. compress
    // then sets size to the length really used.
    uLongf size = static_cast<uLongf>(14 + static_cast<double>(plain.size()) * 1.1);
    scu::Blob buffer(size, 0);
    if (compress(buffer.data(), &size, plain.data(), static_cast<uLong>(plain.size())) != Z_OK)
        throw Exception(ccCorruptValue);
    buffer.resize(size);
    return buffer;
}

scu::Blob ZlibDecompress(const scu::Blob& stored) {
    // The plain length is not stored with the value, so the buffer takes the largest length
    // Compress accepts for zlib and is cut afterwards.
    uLongf size = CCompressedValue::kMaxZlibValue;
    scu::Blob buffer(size, 0);
    if (uncompress(buffer.data(), &size, stored.data(), static_cast<uLong>(stored.size())) != Z_OK)
        throw Exception(ccCorruptValue);
    buffer.resize(size);
    return buffer;
}

} // namespace

CCompressedValue::CCompressedValue(const CCardHandle& card, std::int32_t storageClass, bool force, int method)
    : CCardObject(card, storageClass), m_force(force), m_method(method) {}

CCompressedValue::~CCompressedValue() = default;

scu::Blob CCompressedValue::Value() {
    CCardLock lock(CardHandle());
    if (!m_cached) {
        m_value = Decompress(ReadRawValue());
        m_cached = true;
    }
    return m_value;
}

void CCompressedValue::SetValue(const scu::Blob& plain) {
    CCardLock lock(CardHandle());
    // An equal cached value saves the card write; without a cache the value is written in any
    // case.
    if (m_cached && m_value == plain)
        return;
    // Comes before the cache update: if the write throws, the cache keeps the old value.
    WriteRawValue(Compress(plain, m_force, m_method));
    m_value = plain;
    m_cached = true;
}

const scu::Blob& CCompressedValue::CachedValue() const {
    if (!m_cached)
        throw Exception(ccValueNotCached);
    return m_value;
}

StoredValue CCompressedValue::Compress(const scu::Blob& plain, bool force, int method) {
    scu::Blob compressed;
    switch (method) {
    case cmPlain: return {plain, cmPlain};
    case cmGzip:
        // The codec reads back no value longer than its bound: a longer one
        // is stored plain, or refused as too long when compression is forced.
        if (plain.size() > kGzipMaxValue) {
            if (force)
                throw Exception(ccTooLong);
            return {plain, cmPlain};
        }
        compressed = GzipOf(plain, GzipCompress);
        break;
    case cmZlib: compressed = ZlibCompress(plain); break;
    default: throw Exception(ccUnknownAlgorithm);
    }
    // Unless forced, compression must gain at least one byte: 100 bytes that compress to 100 are
    // stored plain.
    if (!force && compressed.size() >= plain.size())
        return {plain, cmPlain};
    // A zlib value is read back into a buffer of fixed size: a longer one
    // could never be read.
    if (method == cmZlib && plain.size() > kMaxZlibValue)
        throw Exception(ccCorruptValue);
    return {compressed, method};
}

scu::Blob CCompressedValue::Decompress(const StoredValue& stored) {
    // Empty stored bytes mean an empty value whatever the method, and no decoder sees them.
    if (stored.Bytes.empty())
        return {};
    switch (stored.Method) {
    case cmPlain: return stored.Bytes;
    case cmGzip: return GzipOf(stored.Bytes, GzipDecompress);
    case cmZlib: return ZlibDecompress(stored.Bytes);
    default: throw Exception(ccUnknownAlgorithm);
    }
}

} // namespace cci
