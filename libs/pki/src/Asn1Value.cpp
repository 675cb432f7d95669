#include "pki/Asn1Value.h"

#include "Asn1Codec.h"
#include "pki/Errors.h"

#include <algorithm>

namespace pki {
namespace {

scu::SecureBytes Bytes(const scu::Blob& blob) { return scu::SecureBytes(blob.data(), blob.size()); }

} // namespace

struct CAsn1Value::Decoding {
    static void Adopt(CAsn1Value& value, const codec::Header& header, const unsigned char* tlv)
    {
        value.m_modified = false;
        value.m_tagClass = header.tagClass;
        value.m_constructed = header.constructed;
        value.m_tagNumber = header.tagNumber;
        value.m_raw = scu::SecureBytes(tlv, header.headerLength + header.contentLength);
        value.m_elements.clear();
        value.m_contents.clear();
        if (!header.constructed)
            value.m_contents = scu::SecureBytes(tlv + header.headerLength, header.contentLength);
    }

    static CAsn1Value& AddChild(CAsn1Value& value)
    {
        return *value.m_elements.emplace_back(std::make_unique<CAsn1Value>());
    }
};

CAsn1Value::CAsn1Value() = default;

CAsn1Value::CAsn1Value(const scu::SecureBytes& encoding)
{
    codec::DecodeTree<Decoding>(*this, encoding.data(), encoding.size());
}

CAsn1Value::CAsn1Value(int tagClass, bool constructed, std::uint32_t tagNumber)
    : m_tagClass(tagClass), m_constructed(constructed), m_tagNumber(tagNumber)
{
}

CAsn1Value::CAsn1Value(const CAsn1Value& other)
    : m_modified(other.m_modified),
      m_raw(other.m_raw),
      m_tagClass(other.m_tagClass),
      m_constructed(other.m_constructed),
      m_tagNumber(other.m_tagNumber),
      m_contents(other.m_contents)
{
    m_elements.reserve(other.m_elements.size());
    for (const auto& element : other.m_elements)
        m_elements.push_back(std::make_unique<CAsn1Value>(*element));
}

CAsn1Value& CAsn1Value::operator=(const CAsn1Value& other)
{
    if (this != &other)
        *this = CAsn1Value(other);
    return *this;
}

CAsn1Value::~CAsn1Value() = default;

bool CAsn1Value::IsModified() const
{
    return m_modified || std::any_of(m_elements.begin(), m_elements.end(),
                                     [](const auto& element) { return element->IsModified(); });
}

scu::SecureBytes CAsn1Value::Content() const
{
    if (!m_constructed)
        return m_contents;
    scu::SecureBytes content;
    for (const auto& element : m_elements)
        content += element->Encode();
    return content;
}

std::vector<CAsn1Value*> CAsn1Value::Elements()
{
    RequireConstructed();
    std::vector<CAsn1Value*> elements;
    for (const auto& element : m_elements)
        elements.push_back(element.get());
    return elements;
}

std::vector<const CAsn1Value*> CAsn1Value::Elements() const
{
    RequireConstructed();
    std::vector<const CAsn1Value*> elements;
    for (const auto& element : m_elements)
        elements.push_back(element.get());
    return elements;
}

scu::SecureBytes CAsn1Value::Encode() const
{
    if (!IsModified())
        return m_raw;
    const scu::SecureBytes content = Content();
    scu::SecureBytes encoding = EncodeIdentifier(m_tagClass, m_constructed, m_tagNumber);
    encoding += EncodeLength(content.size());
    encoding += content;
    return encoding;
}

bool CAsn1Value::operator==(const CAsn1Value& other) const { return Encode() == other.Encode(); }

std::strong_ordering CAsn1Value::operator<=>(const CAsn1Value& other) const
{
    const scu::SecureBytes mine = Encode();
    const scu::SecureBytes theirs = other.Encode();
    return std::lexicographical_compare_three_way(mine.begin(), mine.end(), theirs.begin(),
                                                  theirs.end());
}

void CAsn1Value::SetContent(const scu::SecureBytes& contents)
{
    if (m_constructed)
        throw Exception(ccInvalidOperation);
    m_contents = contents;
    m_modified = true;
}

void CAsn1Value::SetTag(int tagClass, std::uint32_t tagNumber)
{
    m_tagClass = tagClass;
    m_tagNumber = tagNumber;
    m_modified = true;
}

void CAsn1Value::AppendElement(const CAsn1Value& element)
{
    RequireConstructed();
    m_elements.push_back(std::make_unique<CAsn1Value>(element));
    m_modified = true;
}

void CAsn1Value::InsertElement(const CAsn1Value& element)
{
    RequireConstructed();
    auto copy = std::make_unique<CAsn1Value>(element);
    const auto after = std::upper_bound(m_elements.begin(), m_elements.end(), copy,
                                        [](const auto& a, const auto& b) { return *a < *b; });
    m_elements.insert(after, std::move(copy));
    m_modified = true;
}

void CAsn1Value::ClearElements()
{
    m_elements.clear();
    m_contents.clear();
    m_modified = true;
}

void CAsn1Value::RequireConstructed() const
{
    if (!m_constructed)
        throw Exception(ccInvalidOperation);
}

scu::SecureBytes EncodeIdentifier(int tagClass, bool constructed, std::uint32_t tagNumber)
{
    return Bytes(codec::IdentifierOctets(tagClass, constructed, tagNumber));
}

scu::SecureBytes EncodeLength(std::size_t length) { return Bytes(codec::LengthOctets(length)); }

} // namespace pki
