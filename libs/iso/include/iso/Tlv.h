// ISO 7816-4 BER-TLV data objects with their own tag and length codecs.
//
// The tag is kept as the integer formed from its bytes, most significant
// first (5F 2D is 0x5F2D). A constructed object's value is the concatenated
// encodings of its children.
#pragma once

#include "scu/SecureArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace iso {

struct CTlvImpl;

class CTlv {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    // An empty object: no tag, encodes to nothing.
    CTlv();
    // A value of length zero bytes; a negative length raises ccInvalidParameter.
    CTlv(int tag, int length);
    CTlv(int tag, const Bytes& value);
    // The first object in the bytes; bytes after it are ignored.
    explicit CTlv(const Bytes& bytes);
    CTlv(const CTlv& other);
    CTlv& operator=(const CTlv& other);
    virtual ~CTlv();

    bool IsEmpty() const;
    int Tag() const;
    const Bytes& Value() const;
    // First tag byte >> 6: 0 universal, 1 application, 2 context-specific, 3 private.
    int TagClass() const;
    unsigned char ByteValue() const;
    std::uint16_t WordValue() const;
    // One to four value bytes as an unsigned big-endian number.
    std::uint32_t IntValue() const;
    // Each returns the constructed flag and raises ccInvalidState for the other
    // kind and for an empty object.
    bool RequirePrimitive() const;
    bool RequireConstructed() const;
    Bytes Encode() const;

    void SetValue(const Bytes& value);
    void SetByteValue(unsigned char value);
    void SetWordValue(std::uint16_t value);
    // The minimal big-endian bytes of the value, at least one.
    void SetIntValue(int value);
    // Appends a child's encoding to a constructed object.
    void AppendValue(const Bytes& bytes);

    std::vector<CTlv> Children(int tag) const;
    // The only child with the tag, or an empty object when there is none.
    CTlv Child(int tag) const;
    std::vector<CTlv> AllChildren() const;

    static std::vector<CTlv> ParseList(const Bytes& bytes);
    static std::vector<CTlv> ParseListByTag(int tag, const Bytes& bytes);

    // The value in the extended header list form: every tag and length in
    // headers, every primitive value concatenated in values.
    void GetHeaderList(Bytes& headers, Bytes& values) const;
    void SetFromHeaderList(const Bytes& headers, const Bytes& values);

    static Bytes EncodeTag(int tag);
    static Bytes EncodeLength(std::size_t length);
    // Both advance position past what they read.
    static int DecodeTag(const Bytes& data, std::size_t& position);
    static int DecodeLength(const Bytes& data, std::size_t& position);
    static bool IsConstructedTag(int tag);
    static int ClassOfTag(int tag);

private:
    static CTlv ParseAt(const Bytes& bytes, std::size_t& position);
    const CTlvImpl& NonEmpty() const;
    CTlvImpl& PrimitiveForChange();

    std::unique_ptr<CTlvImpl> m_impl;
};

} // namespace iso
