/*
 * Gives the generic node tree its OID and time operations and a search by identifier. Text
 * conversion is left to the codec functions; the methods here check the tag first and pass the
 * contents on. Both searches share one depth-first walk and hand out pointers to nodes the tree
 * still owns, so the results last only as long as those nodes do.
 */
#include "pki/Asn1Object.h"

#include "Asn1Codec.h"
#include "TagClass.h"
#include "pki/Errors.h"
#include "scu/Strings.h"

#include <algorithm>
#include <string_view>

namespace pki {
namespace detail {
template class TlvNode<CAsn1Object, scu::Blob>;
// Instantiating the class does not instantiate its member templates, so both pointer types need
// their own line.
template std::vector<CAsn1Object*> TlvNode<CAsn1Object, scu::Blob>::ChildNodes() const;
template std::vector<const CAsn1Object*> TlvNode<CAsn1Object, scu::Blob>::ChildNodes() const;
} // namespace detail

CAsn1Object::CAsn1Object() = default;
// A copy clones the children but shares the immutable decoded bytes, so changing one tree leaves
// the other as it was.
CAsn1Object::CAsn1Object(const CAsn1Object&) = default;
CAsn1Object::CAsn1Object(CAsn1Object&&) noexcept = default;
CAsn1Object& CAsn1Object::operator=(const CAsn1Object&) = default;
CAsn1Object& CAsn1Object::operator=(CAsn1Object&&) noexcept = default;
CAsn1Object::~CAsn1Object() = default;

// Only the first value is decoded; its length is dropped here, so trailing bytes go unnoticed.
CAsn1Object::CAsn1Object(const scu::Blob& encoding) { Decode(encoding.data(), encoding.size()); }

CAsn1Object::CAsn1Object(int tagClass, bool constructed, std::uint32_t tagNumber, bool definite)
    : TlvNode(tagClass, constructed, tagNumber), m_definite(definite)
{
    // The indefinite form ends at a 00 00 marker, which only a sequence of child encodings can be
    // told apart from.
    if (!constructed && !definite)
        throw Exception(ccPrimitiveIndefinite);
}

std::string CAsn1Object::OidText() const
{
    if (m_tagClass != kUniversal || m_tagNumber != 6)
        throw Exception(ccInvalidOperation);
    const scu::Blob contents = Contents();
    return codec::OidText(contents.data(), contents.size());
}

std::string CAsn1Object::TimeText() const
{
    if (m_tagClass != kUniversal)
        throw Exception(ccInvalidOperation);
    // 13 is twelve digits and a Z, 15 is fourteen and a Z; 0 marks a tag that is no time. The
    // exact length shuts out fractions and zone offsets.
    const std::size_t exactLength = m_tagNumber == 23 ? 13 : m_tagNumber == 24 ? 15 : 0;
    if (exactLength == 0)
        throw Exception(ccInvalidOperation);
    const scu::Blob contents = Contents();
    if (contents.size() != exactLength)
        throw Exception(ccTruncated);
    return codec::TimeText(m_tagNumber, scu::AsText(contents));
}

bool CAsn1Object::IsOid() const
{
    return m_tagClass == kUniversal && m_tagNumber == 6 && !m_constructed;
}

// Calls visit(holder, index) for every OBJECT IDENTIFIER with the text, depth first.
template <class Visit>
void CAsn1Object::VisitOids(const std::string& oidText, Visit& visit) const
{
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        const CAsn1Object& child = *m_children[i];
        if (child.IsOid()) {
            // OidText throws on malformed contents, so one bad identifier ends the whole search.
            // The text must match exactly, with single spaces.
            if (child.OidText() == oidText)
                visit(*this, i);
        } else if (child.m_constructed) {
            child.VisitOids(oidText, visit);
        }
    }
}

void CAsn1Object::FindOidHolders(const std::string& oidText,
                                 std::vector<const CAsn1Object*>& holders) const
{
    // A holder is added once per match, so it appears twice if it directly holds the identifier
    // twice.
    auto visit = [&](const CAsn1Object& holder, std::size_t) { holders.push_back(&holder); };
    VisitOids(oidText, visit);
}

void CAsn1Object::FindOidValues(const std::string& oidText,
                                std::vector<const CAsn1Object*>& values) const
{
    auto visit = [&](const CAsn1Object& holder, std::size_t index) {
        // The value is taken to be the next sibling; an identifier in last place adds nothing. In
        // an X.509 extension that sibling may be the critical flag instead of the extension's
        // value.
        if (index + 1 < holder.m_children.size())
            values.push_back(holder.m_children[index + 1].get());
    };
    VisitOids(oidText, visit);
}

void CAsn1Object::SetOidText(const std::string& text)
{
    // Tag number 0 stands for a node whose type is still open.
    if (m_tagClass != kUniversal || (m_tagNumber != 0 && m_tagNumber != 6))
        throw Exception(ccInvalidOperation);
    // The text is encoded before the node is touched and the tag is set last, so a bad text leaves
    // the node unchanged.
    SetContents(codec::OidContents(text));
    m_tagNumber = 6;
}

void CAsn1Object::SetTimeText(const std::string& text)
{
    if (m_tagClass != kUniversal)
        throw Exception(ccInvalidOperation);
    // With tag number 0 the year picks the type: "20500101000000" turns the node into tag 24. Tags
    // other than 0, 23 and 24 are refused in this call.
    const codec::TimeEncoding time = codec::TimeContents(m_tagNumber, text);
    SetContents(scu::AsBlob(time.contents));
    m_tagNumber = time.tagNumber;
}

} // namespace pki
