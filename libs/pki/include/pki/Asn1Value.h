// An ASN.1 value: one BER/DER tag-length-value, decoded into a tree that keeps the
// bytes it was read from and re-encodes in DER only the paths that were changed.
#pragma once

#include "pki/detail/TlvNode.h"

#include "scu/SecureArray.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pki {

class CAsn1Value : public detail::TlvNode<CAsn1Value, scu::SecureBytes> {
public:
    // The empty value: universal, primitive, number 0, no contents; it encodes to 00 00,
    // which callers use as the mark of a value never set.
    CAsn1Value();
    // Decodes the first TLV of the bytes (definite lengths only); later bytes are ignored.
    explicit CAsn1Value(const scu::SecureBytes& encoding);
    CAsn1Value(int tagClass, bool constructed, std::uint32_t tagNumber);
    // Out of line, so that a program compiled without optimisation runs the
    // library's code for the tree's copies and destruction.
    CAsn1Value(const CAsn1Value&);
    CAsn1Value(CAsn1Value&&) noexcept;
    CAsn1Value& operator=(const CAsn1Value&);
    CAsn1Value& operator=(CAsn1Value&&) noexcept;
    virtual ~CAsn1Value();

    // The contents octets: of a primitive value as stored, of a constructed one the
    // encodings of its elements.
    scu::SecureBytes Content() const { return JoinedContents(); }
    // The elements, still owned by this value; a primitive value has none to give.
    std::vector<CAsn1Value*> Elements() { return ChildNodes<CAsn1Value*>(); }
    std::vector<const CAsn1Value*> Elements() const { return ChildNodes<const CAsn1Value*>(); }
    // The decoded bytes while nothing changed, else DER from the fields (unchanged
    // elements keep their decoded bytes).
    scu::SecureBytes Encode() const { return EncodeNode(true); }

    // Compare the encodings: bytewise, unsigned, a prefix sorting first.
    bool operator==(const CAsn1Value& other) const;
    std::strong_ordering operator<=>(const CAsn1Value& other) const;

    void SetContent(const scu::SecureBytes& contents) { ReplaceContents(contents); }
    void SetTag(int tagClass, std::uint32_t tagNumber);
    void AppendElement(const CAsn1Value& element);
    // Adds a copy in ascending order of encodings (DER SET OF order), after equal ones.
    void InsertElement(const CAsn1Value& element);
    void ClearElements();
};

// The node's code is compiled once, in the library (optimised with it), for
// every program that uses the tree.
namespace detail {
extern template class TlvNode<CAsn1Value, scu::SecureBytes>;
extern template std::vector<CAsn1Value*> TlvNode<CAsn1Value, scu::SecureBytes>::ChildNodes() const;
extern template std::vector<const CAsn1Value*> TlvNode<CAsn1Value, scu::SecureBytes>::ChildNodes() const;
} // namespace detail

// DER identifier octets; a class outside 0..3 is refused.
scu::SecureBytes EncodeIdentifier(int tagClass, bool constructed, std::uint32_t tagNumber);
// DER length octets.
scu::SecureBytes EncodeLength(std::size_t length);

} // namespace pki
