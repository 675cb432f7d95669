// A read-mostly ASN.1 tree on plain byte strings, decoded by the same rules as
// CAsn1Value; the certificate model and DigestInfo readers stand on it.
#pragma once

#include "scu/Strings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pki {

class CAsn1Object {
public:
    // Universal, primitive, number 0, definite, empty: it encodes to 00 00.
    CAsn1Object();
    // Decodes the first TLV of the bytes; later bytes are ignored.
    explicit CAsn1Object(const scu::Blob& encoding);
    // A new empty object; a primitive one must be definite.
    CAsn1Object(int tagClass, bool constructed, std::uint32_t tagNumber, bool definite);
    CAsn1Object(const CAsn1Object& other);
    CAsn1Object(CAsn1Object&& other) noexcept = default;
    CAsn1Object& operator=(const CAsn1Object& other);
    CAsn1Object& operator=(CAsn1Object&& other) noexcept = default;
    ~CAsn1Object();

    int TagClass() const { return m_tagClass; }
    bool IsConstructed() const { return m_constructed; }
    std::uint32_t TagNumber() const { return m_tagNumber; }
    bool IsDefinite() const { return m_definite; }
    bool IsModified() const;

    // The decoded bytes while nothing changed, else built from the fields.
    scu::Blob Encode() const;
    // Primitive contents, or the encodings of the children.
    scu::Blob Contents() const;
    std::vector<CAsn1Object*> Children();
    std::vector<const CAsn1Object*> Children() const;

    // "1 2 840 113549 1 1 1" for a universal OBJECT IDENTIFIER.
    std::string OidText() const;
    // 14 digits YYYYMMDDHHMMSS for a UTCTime of 13 or a GeneralizedTime of 15 characters.
    std::string TimeText() const;

    // Depth first, in order: the objects that hold an OBJECT IDENTIFIER child with the text
    // (once per such child), and the children that follow such a child.
    void FindOidHolders(const std::string& oidText, std::vector<const CAsn1Object*>& holders) const;
    void FindOidValues(const std::string& oidText, std::vector<const CAsn1Object*>& values) const;

    void SetContents(const scu::Blob& contents);
    void SetOidText(const std::string& text);
    void SetTimeText(const std::string& text);

private:
    struct Decoding;
    friend struct Decoding;

    bool IsOid() const;
    template <class Visit>
    void VisitOids(const std::string& oidText, Visit& visit) const;

    bool m_modified = true;
    scu::Blob m_raw;
    int m_tagClass = 0;
    bool m_constructed = false;
    std::uint32_t m_tagNumber = 0;
    bool m_definite = true;
    scu::Blob m_contents;
    std::vector<std::unique_ptr<CAsn1Object>> m_children;
};

} // namespace pki
