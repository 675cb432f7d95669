/*
 * Implements the generic ASN.1 value on top of the shared TlvNode template, with contents and
 * encodings held in SecureBytes. Comparison works on whole encodings, which is also the order
 * InsertElement keeps its children in. Elements are copied on the way in, so a parent owns its
 * children, and the methods here that change the tag or the children also set m_modified.
 */
#include "pki/Asn1Value.h"

#include <algorithm>

namespace pki {
namespace {

scu::SecureBytes SecureCopy(const scu::Blob& blob) { return scu::SecureBytes(blob.data(), blob.size()); }

} // namespace

namespace detail {
template class TlvNode<CAsn1Value, scu::SecureBytes>;
template std::vector<CAsn1Value*> TlvNode<CAsn1Value, scu::SecureBytes>::ChildNodes() const;
template std::vector<const CAsn1Value*> TlvNode<CAsn1Value, scu::SecureBytes>::ChildNodes() const;
} // namespace detail

CAsn1Value::CAsn1Value() = default;
CAsn1Value::CAsn1Value(const CAsn1Value&) = default;
CAsn1Value::CAsn1Value(CAsn1Value&&) noexcept = default;
CAsn1Value& CAsn1Value::operator=(const CAsn1Value&) = default;
CAsn1Value& CAsn1Value::operator=(CAsn1Value&&) noexcept = default;
CAsn1Value::~CAsn1Value() = default;

CAsn1Value::CAsn1Value(const scu::SecureBytes& encoding) { Decode(encoding.data(), encoding.size()); }

CAsn1Value::CAsn1Value(int tagClass, bool constructed, std::uint32_t tagNumber)
    : TlvNode(tagClass, constructed, tagNumber)
{
}

bool CAsn1Value::operator==(const CAsn1Value& other) const { return Encode() == other.Encode(); }

// Orders by encoded octets, not by numeric value: 02 01 05 sorts before 02 02 01 00 because the
// length octet decides. This is the order DER prescribes for the elements of a SET OF.
std::strong_ordering CAsn1Value::operator<=>(const CAsn1Value& other) const
{
    const scu::SecureBytes mine = Encode();
    const scu::SecureBytes theirs = other.Encode();
    return std::lexicographical_compare_three_way(mine.begin(), mine.end(), theirs.begin(),
                                                  theirs.end());
}

// Changes class and number only; the constructed flag and the contents stay, which is what
// implicit tagging needs.
void CAsn1Value::SetTag(int tagClass, std::uint32_t tagNumber)
{
    m_tagClass = tagClass;
    m_tagNumber = tagNumber;
    m_modified = true;
}

void CAsn1Value::AppendElement(const CAsn1Value& element)
{
    RequireConstructed();
    m_children.push_back(std::make_unique<CAsn1Value>(element));
    m_modified = true;
}

// Keeps children in ascending order of encoding, provided they were sorted before; mixing in
// AppendElement can break that. An element equal to an existing one is kept and goes after it.
void CAsn1Value::InsertElement(const CAsn1Value& element)
{
    RequireConstructed();
    auto copy = std::make_unique<CAsn1Value>(element);
    // Each comparison encodes both elements, so large sets built this way cost many encodings.
    const auto after = std::upper_bound(m_children.begin(), m_children.end(), copy,
                                        [](const auto& a, const auto& b) { return *a < *b; });
    m_children.insert(after, std::move(copy));
    m_modified = true;
}

void CAsn1Value::ClearElements()
{
    m_children.clear();
    ClearContents();
    m_modified = true;
}

scu::SecureBytes EncodeIdentifier(int tagClass, bool constructed, std::uint32_t tagNumber)
{
    return SecureCopy(detail::IdentifierOctets(tagClass, constructed, tagNumber));
}

scu::SecureBytes EncodeLength(std::size_t length) { return SecureCopy(detail::LengthOctets(length)); }

} // namespace pki
