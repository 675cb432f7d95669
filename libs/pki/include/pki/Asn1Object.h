// A read-mostly ASN.1 tree on plain byte strings, decoded by the same rules as
// CAsn1Value; the certificate model and DigestInfo readers stand on it.
#pragma once

#include "pki/detail/TlvNode.h"

#include "scu/Strings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pki {

class CAsn1Object : public detail::TlvNode<CAsn1Object, scu::Blob> {
public:
    // Universal, primitive, number 0, definite, empty: it encodes to 00 00.
    CAsn1Object();
    // Decodes the first TLV of the bytes; later bytes are ignored.
    explicit CAsn1Object(const scu::Blob& encoding);
    // A new empty object; a primitive one must be definite.
    CAsn1Object(int tagClass, bool constructed, std::uint32_t tagNumber, bool definite);
    // Out of line, so that a program compiled without optimisation runs the
    // library's code for the tree's copies and destruction.
    CAsn1Object(const CAsn1Object&);
    CAsn1Object(CAsn1Object&&) noexcept;
    CAsn1Object& operator=(const CAsn1Object&);
    CAsn1Object& operator=(CAsn1Object&&) noexcept;
    ~CAsn1Object();

    bool IsDefinite() const { return m_definite; }

    // The decoded bytes while nothing changed, else built from the fields.
    scu::Blob Encode() const { return EncodeNode(m_definite); }
    // Primitive contents, or the encodings of the children.
    scu::Blob Contents() const { return JoinedContents(); }
    std::vector<CAsn1Object*> Children() { return ChildNodes<CAsn1Object*>(); }
    std::vector<const CAsn1Object*> Children() const { return ChildNodes<const CAsn1Object*>(); }

    // "1 2 840 113549 1 1 1" for a universal OBJECT IDENTIFIER.
    std::string OidText() const;
    // 14 digits YYYYMMDDHHMMSS for a UTCTime of 13 or a GeneralizedTime of 15 characters.
    std::string TimeText() const;

    // Depth first, in order: the objects that hold an OBJECT IDENTIFIER child with the text
    // (once per such child), and the children that follow such a child.
    void FindOidHolders(const std::string& oidText, std::vector<const CAsn1Object*>& holders) const;
    void FindOidValues(const std::string& oidText, std::vector<const CAsn1Object*>& values) const;

    void SetContents(const scu::Blob& contents) { ReplaceContents(contents); }
    void SetOidText(const std::string& text);
    void SetTimeText(const std::string& text);

private:
    bool IsOid() const;
    template <class Visit>
    void VisitOids(const std::string& oidText, Visit& visit) const;

    bool m_definite = true;
};

// The node's code is compiled once, in the library (optimised with it), for
// every program that uses the tree.
namespace detail {
extern template class TlvNode<CAsn1Object, scu::Blob>;
extern template std::vector<CAsn1Object*> TlvNode<CAsn1Object, scu::Blob>::ChildNodes() const;
extern template std::vector<const CAsn1Object*> TlvNode<CAsn1Object, scu::Blob>::ChildNodes() const;
} // namespace detail

} // namespace pki
