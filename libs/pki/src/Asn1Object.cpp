#include "pki/Asn1Object.h"

#include "Asn1Codec.h"
#include "pki/Errors.h"

#include <algorithm>
#include <string_view>

namespace pki {
namespace {

constexpr int kUniversal = 0;

std::string_view AsText(const scu::Blob& bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

struct CAsn1Object::Decoding {
    static void Adopt(CAsn1Object& object, const codec::Header& header, const unsigned char* tlv)
    {
        object.m_modified = false;
        object.m_tagClass = header.tagClass;
        object.m_constructed = header.constructed;
        object.m_tagNumber = header.tagNumber;
        object.m_definite = true;
        object.m_raw.assign(tlv, header.headerLength + header.contentLength);
        object.m_children.clear();
        object.m_contents.clear();
        if (!header.constructed)
            object.m_contents.assign(tlv + header.headerLength, header.contentLength);
    }

    static CAsn1Object& AddChild(CAsn1Object& object)
    {
        return *object.m_children.emplace_back(std::make_unique<CAsn1Object>());
    }
};

CAsn1Object::CAsn1Object() = default;

CAsn1Object::CAsn1Object(const scu::Blob& encoding)
{
    codec::DecodeTree<Decoding>(*this, encoding.data(), encoding.size());
}

CAsn1Object::CAsn1Object(int tagClass, bool constructed, std::uint32_t tagNumber, bool definite)
    : m_tagClass(tagClass), m_constructed(constructed), m_tagNumber(tagNumber), m_definite(definite)
{
    if (!constructed && !definite)
        throw Exception(ccPrimitiveIndefinite);
}

CAsn1Object::CAsn1Object(const CAsn1Object& other)
    : m_modified(other.m_modified),
      m_raw(other.m_raw),
      m_tagClass(other.m_tagClass),
      m_constructed(other.m_constructed),
      m_tagNumber(other.m_tagNumber),
      m_definite(other.m_definite),
      m_contents(other.m_contents)
{
    m_children.reserve(other.m_children.size());
    for (const auto& child : other.m_children)
        m_children.push_back(std::make_unique<CAsn1Object>(*child));
}

CAsn1Object& CAsn1Object::operator=(const CAsn1Object& other)
{
    if (this != &other)
        *this = CAsn1Object(other);
    return *this;
}

CAsn1Object::~CAsn1Object() = default;

bool CAsn1Object::IsModified() const
{
    return m_modified || std::any_of(m_children.begin(), m_children.end(),
                                     [](const auto& child) { return child->IsModified(); });
}

scu::Blob CAsn1Object::Encode() const
{
    if (!IsModified())
        return m_raw;
    const scu::Blob contents = Contents();
    scu::Blob encoding = codec::IdentifierOctets(m_tagClass, m_constructed, m_tagNumber);
    encoding += m_definite ? codec::LengthOctets(contents.size()) : scu::Blob(1, 0x80);
    encoding += contents;
    if (!m_definite)
        encoding += CAsn1Object().Encode();
    return encoding;
}

scu::Blob CAsn1Object::Contents() const
{
    if (!m_constructed)
        return m_contents;
    scu::Blob contents;
    for (const auto& child : m_children)
        contents += child->Encode();
    return contents;
}

std::vector<CAsn1Object*> CAsn1Object::Children()
{
    if (!m_constructed)
        throw Exception(ccInvalidOperation);
    std::vector<CAsn1Object*> children;
    for (const auto& child : m_children)
        children.push_back(child.get());
    return children;
}

std::vector<const CAsn1Object*> CAsn1Object::Children() const
{
    if (!m_constructed)
        throw Exception(ccInvalidOperation);
    std::vector<const CAsn1Object*> children;
    for (const auto& child : m_children)
        children.push_back(child.get());
    return children;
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
    const std::size_t exactLength = m_tagNumber == 23 ? 13 : m_tagNumber == 24 ? 15 : 0;
    if (exactLength == 0)
        throw Exception(ccInvalidOperation);
    const scu::Blob contents = Contents();
    if (contents.size() != exactLength)
        throw Exception(ccTruncated);
    return codec::TimeText(m_tagNumber, AsText(contents));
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
    auto visit = [&](const CAsn1Object& holder, std::size_t) { holders.push_back(&holder); };
    VisitOids(oidText, visit);
}

void CAsn1Object::FindOidValues(const std::string& oidText,
                                std::vector<const CAsn1Object*>& values) const
{
    auto visit = [&](const CAsn1Object& holder, std::size_t index) {
        if (index + 1 < holder.m_children.size())
            values.push_back(holder.m_children[index + 1].get());
    };
    VisitOids(oidText, visit);
}

void CAsn1Object::SetContents(const scu::Blob& contents)
{
    if (m_constructed)
        throw Exception(ccInvalidOperation);
    m_contents = contents;
    m_modified = true;
}

void CAsn1Object::SetOidText(const std::string& text)
{
    if (m_tagClass != kUniversal || (m_tagNumber != 0 && m_tagNumber != 6))
        throw Exception(ccInvalidOperation);
    SetContents(codec::OidContents(text));
    m_tagNumber = 6;
}

void CAsn1Object::SetTimeText(const std::string& text)
{
    if (m_tagClass != kUniversal)
        throw Exception(ccInvalidOperation);
    const codec::TimeEncoding time = codec::TimeContents(m_tagNumber, text);
    SetContents(scu::AsBlob(time.contents));
    m_tagNumber = time.tagNumber;
}

} // namespace pki
