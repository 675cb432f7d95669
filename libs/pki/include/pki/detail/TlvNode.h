// What both ASN.1 trees (CAsn1Value and CAsn1Object) are made of: a tag-length-value node
// that keeps the bytes it was decoded from, the contents of a primitive node and the
// owned children of a constructed one. Decoding and encoding live here once, so that the
// two trees read and write the same bytes the same way.
#pragma once

#include "pki/Errors.h"

#include "scu/Strings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pki::detail {

struct TlvHeader {
    int tagClass;
    bool constructed;
    std::uint32_t tagNumber;
    std::size_t headerLength;  // identifier and length octets
    std::size_t contentLength;
};

// Reads the identifier and length octets at the start of the bytes (definite lengths
// only) and checks that the declared contents are all there.
TlvHeader DecodeHeader(const unsigned char* data, std::size_t size);

// DER identifier octets (high-tag-number form from 31 on); a class outside 0..3 is refused.
scu::Blob IdentifierOctets(int tagClass, bool constructed, std::uint32_t tagNumber);

// DER length octets: the short form below 128, else the shortest long form.
scu::Blob LengthOctets(std::size_t length);

// The deepest nesting a decoded tree may have; deeper outside input is refused as too
// large rather than followed without limit.
inline constexpr unsigned kMaxNesting = 64;

// The most nodes a decoded tree may have: every value of up to 64 KiB (the
// longest card value) fits, and flat outside input of any length costs no
// more than this many node records before it is refused (ccTooManyNodes).
inline constexpr std::size_t kMaxNodes = 32768;

template <class Node, class Bytes>
class TlvNode {
public:
    int TagClass() const { return m_tagClass; }
    bool IsConstructed() const { return m_constructed; }
    std::uint32_t TagNumber() const { return m_tagNumber; }
    // True when this node or any node below it was changed or built.
    bool IsModified() const
    {
        return m_modified || std::any_of(m_children.begin(), m_children.end(),
                                         [](const auto& child) { return child->IsModified(); });
    }

protected:
    TlvNode() = default;
    TlvNode(int tagClass, bool constructed, std::uint32_t tagNumber)
        : m_tagClass(tagClass), m_constructed(constructed), m_tagNumber(tagNumber)
    {
    }
    TlvNode(const TlvNode& other)
        : m_modified(other.m_modified),
          m_tagClass(other.m_tagClass),
          m_constructed(other.m_constructed),
          m_tagNumber(other.m_tagNumber),
          m_source(other.m_source),
          m_rawOffset(other.m_rawOffset),
          m_rawLength(other.m_rawLength),
          m_contentsOffset(other.m_contentsOffset),
          m_contentsLength(other.m_contentsLength),
          m_ownContents(other.m_ownContents),
          m_contents(other.m_contents)
    {
        m_children.reserve(other.m_children.size());
        for (const auto& child : other.m_children)
            m_children.push_back(std::make_unique<Node>(*child));
    }
    TlvNode(TlvNode&&) noexcept = default;
    TlvNode& operator=(const TlvNode& other)
    {
        if (this != &other)
            *this = TlvNode(other);
        return *this;
    }
    TlvNode& operator=(TlvNode&&) noexcept = default;
    ~TlvNode() = default;

    // Decodes the first TLV of the bytes into this node and returns its length.
    // The tree keeps one copy of that TLV; every node is a view into it.
    std::size_t Decode(const unsigned char* data, std::size_t size)
    {
        const TlvHeader header = DecodeHeader(data, size);
        const std::size_t length = header.headerLength + header.contentLength;
        auto source = std::make_shared<const Bytes>(data, length);
        std::size_t nodes = 0;
        DecodeAt(source, 0, length, 1, nodes);
        return length;
    }

    // The decoded bytes while nothing changed, else the DER identifier    // The decoded bytes while nothing changed, else the DER identifier, the length octets
    // (definite) or 80 and a closing 00 00 (indefinite), around the contents.
    Bytes EncodeNode(bool definite) const
    {
        if (!IsModified())
            return Bytes(m_source->data() + m_rawOffset, m_rawLength);
        const Bytes contents = JoinedContents();
        const scu::Blob identifier = IdentifierOctets(m_tagClass, m_constructed, m_tagNumber);
        const scu::Blob length = definite ? LengthOctets(contents.size()) : scu::Blob(1, 0x80);
        Bytes encoding(identifier.data(), identifier.size());
        encoding.append(length.data(), length.size());
        encoding.append(contents.data(), contents.size());
        if (!definite)
            encoding.append(2, 0x00);
        return encoding;
    }

    // Primitive contents, or the encodings of the children.
    Bytes JoinedContents() const
    {
        if (!m_constructed)
            return Bytes(ContentsData(), ContentsSize());
        Bytes contents;
        for (const auto& child : m_children)
            contents += child->Encode();
        return contents;
    }

    // The children, still owned by this node; a primitive node has none to give.
    template <class Pointer>
    std::vector<Pointer> ChildNodes() const
    {
        RequireConstructed();
        std::vector<Pointer> nodes;
        for (const auto& child : m_children)
            nodes.push_back(child.get());
        return nodes;
    }

    void ReplaceContents(const Bytes& contents)
    {
        if (m_constructed)
            throw Exception(ccInvalidOperation);
        m_contents = contents;
        m_ownContents = true;
        m_modified = true;
    }

    void RequireConstructed() const
    {
        if (!m_constructed)
            throw Exception(ccInvalidOperation);
    }

    // The contents of a primitive node without a copy while it is a view.
    const unsigned char* ContentsData() const
    {
        return m_ownContents ? m_contents.data() : m_source->data() + m_contentsOffset;
    }
    std::size_t ContentsSize() const { return m_ownContents ? m_contents.size() : m_contentsLength; }

    void ClearContents()
    {
        m_contents.clear();
        m_ownContents = true;
    }

    bool m_modified = true;
    int m_tagClass = 0;
    bool m_constructed = false;
    std::uint32_t m_tagNumber = 0;
    std::vector<std::unique_ptr<Node>> m_children;

private:
    // The TLV of length bytes at offset of the source, at the given nesting.
    void DecodeAt(const std::shared_ptr<const Bytes>& source, std::size_t offset, std::size_t size,
                  unsigned level, std::size_t& nodes)
    {
        if (level > kMaxNesting)
            throw Exception(ccValueTooLarge);
        if (++nodes > kMaxNodes)
            throw Exception(ccTooManyNodes);
        const TlvHeader header = DecodeHeader(source->data() + offset, size);
        m_modified = false;
        m_tagClass = header.tagClass;
        m_constructed = header.constructed;
        m_tagNumber = header.tagNumber;
        m_source = source;
        m_rawOffset = offset;
        m_rawLength = header.headerLength + header.contentLength;
        m_contentsOffset = offset + header.headerLength;
        m_contentsLength = header.constructed ? 0 : header.contentLength;
        m_ownContents = false;
        m_contents.clear();
        m_children.clear();
        if (header.constructed) {
            for (std::size_t at = 0; at < header.contentLength;) {
                TlvNode& child = *m_children.emplace_back(std::make_unique<Node>());
                child.DecodeAt(source, m_contentsOffset + at, header.contentLength - at, level + 1, nodes);
                at += child.m_rawLength;
            }
        }
    }

    // The decoded TLV: a view of the source shared by the whole tree and its
    // copies; the contents of a primitive node are a view too until replaced.
    std::shared_ptr<const Bytes> m_source;
    std::size_t m_rawOffset = 0;
    std::size_t m_rawLength = 0;
    std::size_t m_contentsOffset = 0;
    std::size_t m_contentsLength = 0;
    bool m_ownContents = true;
    Bytes m_contents;
};

} // namespace pki::detail
