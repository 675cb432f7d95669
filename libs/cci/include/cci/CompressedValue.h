// The stored value of a certificate or data object: the plain bytes that
// callers see, kept on the card as stored bytes and a compression method.
#pragma once

#include "cci/CardObject.h"

#include "scu/Strings.h"

#include <cstddef>

namespace cci {

enum CompressionMethod : int {
    cmPlain = 0,
    cmGzip = 1, // the toolkit's gzip codec
    cmZlib = 2, // RFC 1950, as zlib's compress writes it
};

struct StoredValue {
    scu::Blob Bytes;
    int Method = cmPlain;
};

class CCompressedValue : public CCardObject {
public:
    // The largest plain value a zlib stream may hold to be read back.
    static constexpr std::size_t kMaxZlibValue = 65536;

    // force: store compressed even when that does not shrink the value.
    CCompressedValue(const CCardHandle& card, std::int32_t storageClass, bool force, int method);
    ~CCompressedValue() override;

    // The format's side: the stored bytes and their method.
    virtual bool IsPrivate() = 0;
    virtual StoredValue ReadRawValue() = 0;
    virtual void WriteRawValue(const StoredValue& stored) = 0;

    // Under the card lock; the plain value is read from the card once.
    scu::Blob Value();
    // Under the card lock; an equal cached value writes nothing.
    void SetValue(const scu::Blob& plain);
    // The cached plain value; ccValueNotCached before the first read or write.
    const scu::Blob& CachedValue() const;

    static StoredValue Compress(const scu::Blob& plain, bool force, int method);
    static scu::Blob Decompress(const StoredValue& stored);

private:
    bool m_force;
    int m_method;
    bool m_cached = false;
    scu::Blob m_value;
};

// A byte array that is deleted with the holder when it owns it.
struct CAutoArray {
    CAutoArray(bool owns, unsigned char* array) : Owns(owns), Array(array) {}
    CAutoArray(const CAutoArray&) = delete;
    CAutoArray& operator=(const CAutoArray&) = delete;
    ~CAutoArray() {
        if (Owns)
            delete[] Array;
    }

    bool Owns;
    unsigned char* Array;
};

} // namespace cci
