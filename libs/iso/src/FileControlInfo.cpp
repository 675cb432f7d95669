/*
 * Converts a card's file control template between its TLV form and a record of fields. The
 * constructor from a select response parses the template, the setters validate single fields
 * before storing them, and Encode builds an FCP template from whatever is set. Empty byte strings,
 * a size of 0 and a descriptor of FF stand for absent objects, which Encode leaves out. Compact
 * security attributes are kept as a map from access mode bit to condition byte.
 */
#include "iso/FileControlInfo.h"

#include "iso/Errors.h"
#include "iso/Tlv.h"

namespace iso {

using Bytes = CFileControlInfo::Bytes;

namespace {

// This bit has no condition byte of its own; it is only carried along as m_flag.
constexpr unsigned char kFlagBit = 0x80;
// The order is part of the format: condition bytes follow the access mode byte from the highest
// set bit to the lowest. Parsing and encoding both walk this array, so reordering it would assign
// conditions to the wrong bits.
constexpr unsigned char kAccessModeBits[] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

constexpr unsigned char kDescriptorAbsent = 0xFF;
constexpr unsigned char kDescriptorTransparentEF = 0x01;
constexpr unsigned char kDescriptorDF = 0x38;

constexpr int kTagFcp = 0x62;
constexpr int kTagFci = 0x6F;
constexpr int kTagFileSize = 0x80;
constexpr int kTagDescriptor = 0x82;
constexpr int kTagFileId = 0x83;
constexpr int kTagDfName = 0x84;
constexpr int kTagProprietaryData = 0x85;
constexpr int kTagSfi = 0x88;
constexpr int kTagLifeCycle = 0x8A;
constexpr int kTagSecurityAttributes = 0x8C;
constexpr int kTagProprietaryTemplate = 0xA5;

// The value of a child that the template must carry.
CTlv RequiredChild(const CTlv& fcp, int tag)
{
    CTlv child = fcp.Child(tag);
    if (child.IsEmpty())
        throw Exception(ccInvalidState);
    return child;
}

// A missing child and one with an empty value both come back as empty bytes, which AppendOptional
// then leaves out again.
Bytes OptionalValue(const CTlv& fcp, int tag)
{
    CTlv child = fcp.Child(tag);
    return child.IsEmpty() ? Bytes() : child.Value();
}

void AppendTlv(Bytes& to, int tag, const Bytes& value)
{
    to.append(CTlv(tag, value).Encode());
}

void AppendOptional(Bytes& to, int tag, const Bytes& value)
{
    if (!value.empty())
        AppendTlv(to, tag, value);
}

// Throws before the caller's assignment takes place, so a rejected value leaves the field as it
// was.
Bytes Checked(const Bytes& value, bool acceptable)
{
    if (!acceptable)
        throw Exception(ccInvalidParameter);
    return value;
}

} // namespace

// Stricter than FileKind, which reports an unknown descriptor as fkOther: here a kind without a
// descriptor cannot be encoded and throws.
unsigned char DescriptorForKind(FileKindCode kind)
{
    switch (kind) {
    case fkDedicatedFile:
        return kDescriptorDF;
    case fkTransparentFile:
        return kDescriptorTransparentEF;
    default:
        throw Exception(ccInvalidState);
    }
}

// The bytes 03 10 20 set bits 02 and 01, so 02 gets condition 10 and 01 gets condition 20.
CSecurityAttributes::CSecurityAttributes(const Bytes& compact)
{
    if (compact.empty())
        throw Exception(ccInvalidParameter);
    unsigned char accessMode = compact[0];
    m_flag = accessMode & kFlagBit;
    std::size_t next = 1;
    for (unsigned char bit : kAccessModeBits) {
        if (!(accessMode & bit))
            continue;
        // Too few condition bytes are refused here, and surplus ones after the loop, so the length
        // has to match the number of set bits exactly.
        if (next >= compact.size())
            throw Exception(ccInvalidParameter);
        m_conditions[bit] = compact[next++];
    }
    if (next != compact.size())
        throw Exception(ccInvalidParameter);
}

// The bool is needed because 0 is also a possible condition byte.
std::pair<bool, unsigned char> CSecurityAttributes::Condition(unsigned char accessModeBit) const
{
    auto found = m_conditions.find(accessModeBit);
    if (found == m_conditions.end())
        return {false, 0};
    return {true, found->second};
}

// Bits of the mask outside kAccessModeBits are ignored, so 80 in the mask does not touch m_flag.
void CSecurityAttributes::Set(unsigned char mask, unsigned char condition)
{
    for (unsigned char bit : kAccessModeBits)
        if (mask & bit)
            m_conditions[bit] = condition;
}

void CSecurityAttributes::Remove(unsigned char mask)
{
    for (unsigned char bit : kAccessModeBits)
        if (mask & bit)
            m_conditions.erase(bit);
}

Bytes CSecurityAttributes::Encode() const
{
    // The access mode byte is rebuilt from the map, so its bits and the condition bytes cannot
    // disagree. With no conditions the result is a single byte, 00 or 80.
    unsigned char accessMode = m_flag ? kFlagBit : 0;
    Bytes conditions;
    for (unsigned char bit : kAccessModeBits) {
        auto found = m_conditions.find(bit);
        if (found == m_conditions.end())
            continue;
        accessMode |= bit;
        conditions.append(1, found->second);
    }
    Bytes bytes{accessMode};
    bytes.append(conditions);
    return bytes;
}

struct CFileControlInfoImpl {
    unsigned char descriptor = kDescriptorAbsent;
    std::uint16_t fileSize = 0;
    Bytes fileId;
    Bytes sfi;
    Bytes proprietaryTemplate;
    Bytes proprietaryData;
    unsigned char lifeCycle = 0;
    CSecurityAttributes security;
    Bytes dfName;
};

CFileControlInfo::CFileControlInfo() : m_impl(std::make_unique<CFileControlInfoImpl>()) {}

CFileControlInfo::CFileControlInfo(const Bytes& selectResponse) : CFileControlInfo()
{
    CTlv fcp(selectResponse);
    // Either template tag is accepted on input, while Encode writes only the FCP tag.
    if (fcp.Tag() != kTagFcp && fcp.Tag() != kTagFci)
        throw Exception(ccBadData);
    CFileControlInfoImpl parsed;
    // Descriptor, life cycle and security attributes are mandatory and throw when missing; the
    // other children keep their defaults.
    parsed.descriptor = RequiredChild(fcp, kTagDescriptor).ByteValue();
    CTlv size = fcp.Child(kTagFileSize);
    if (!size.IsEmpty())
        parsed.fileSize = size.WordValue();
    parsed.fileId = OptionalValue(fcp, kTagFileId);
    parsed.sfi = OptionalValue(fcp, kTagSfi);
    parsed.proprietaryTemplate = OptionalValue(fcp, kTagProprietaryTemplate);
    parsed.proprietaryData = OptionalValue(fcp, kTagProprietaryData);
    parsed.dfName = OptionalValue(fcp, kTagDfName);
    parsed.lifeCycle = RequiredChild(fcp, kTagLifeCycle).ByteValue();
    parsed.security = CSecurityAttributes(RequiredChild(fcp, kTagSecurityAttributes).Value());
    *m_impl = parsed;
}

CFileControlInfo::CFileControlInfo(FileKindCode kind) : CFileControlInfo()
{
    m_impl->descriptor = DescriptorForKind(kind);
}

// Copies the record itself, so that changing one object does not affect the other.
CFileControlInfo::CFileControlInfo(const CFileControlInfo& other)
    : m_impl(std::make_unique<CFileControlInfoImpl>(*other.m_impl))
{
}

CFileControlInfo& CFileControlInfo::operator=(const CFileControlInfo& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}

// Defined here because the unique_ptr can only delete the record where its type is complete.
CFileControlInfo::~CFileControlInfo() = default;

FileKindCode CFileControlInfo::FileKind() const
{
    switch (m_impl->descriptor) {
    case kDescriptorTransparentEF:
        return fkTransparentFile;
    case kDescriptorDF:
        return fkDedicatedFile;
    default:
        return fkOther;
    }
}

std::uint16_t CFileControlInfo::FileSize() const { return m_impl->fileSize; }

CSecurityAttributes CFileControlInfo::SecurityAttributes() const { return m_impl->security; }

// Maps the ISO 7816-4 life cycle byte to a small state number. 05 and 07 differ in a bit that does
// not change the state, as do 04 and 06. Values with no case of their own, such as 02, give 6.
int CFileControlInfo::LifeCycleState() const
{
    unsigned char status = m_impl->lifeCycle;
    switch (status) {
    case 0x00:
        return 0;
    case 0x01:
        return 1;
    case 0x03:
        return 2;
    case 0x05:
    case 0x07:
        return 3;
    case 0x04:
    case 0x06:
        return 4;
    default:
        return status >= 0x0C && status <= 0x0F ? 5 : 6;
    }
}

void CFileControlInfo::SetFileSize(int size)
{
    // The parameter is wider than the field, so an oversized value is caught here instead of being
    // cut to 16 bits.
    if (size < 0 || size > 0xFFFF)
        throw Exception(ccInvalidParameter);
    m_impl->fileSize = static_cast<std::uint16_t>(size);
}

void CFileControlInfo::SetFileId(const Bytes& fileId)
{
    m_impl->fileId = Checked(fileId, fileId.empty() || fileId.size() == 2);
}

void CFileControlInfo::SetSfi(const Bytes& sfi)
{
    m_impl->sfi = Checked(sfi, sfi.size() <= 1);
}

void CFileControlInfo::SetDfName(const Bytes& dfName)
{
    // A DF name has 5 to 16 bytes; an empty one removes the object from the encoding.
    m_impl->dfName = Checked(dfName, dfName.empty() || (dfName.size() >= 5 && dfName.size() <= 16));
}

Bytes CFileControlInfo::Encode() const
{
    const CFileControlInfoImpl& info = *m_impl;
    Bytes children;
    // The size goes out as two bytes, high byte first: 0x0123 becomes 80 02 01 23.
    if (info.fileSize > 0)
        AppendTlv(children, kTagFileSize,
                    Bytes{static_cast<unsigned char>(info.fileSize >> 8),
                          static_cast<unsigned char>(info.fileSize)});
    if (info.descriptor != kDescriptorAbsent)
        AppendTlv(children, kTagDescriptor, Bytes{info.descriptor});
    AppendOptional(children, kTagFileId, info.fileId);
    AppendOptional(children, kTagSfi, info.sfi);
    AppendOptional(children, kTagProprietaryTemplate, info.proprietaryTemplate);
    AppendOptional(children, kTagProprietaryData, info.proprietaryData);
    // Written even without conditions, since its encoding has at least the access mode byte.
    AppendTlv(children, kTagSecurityAttributes, info.security.Encode());
    AppendOptional(children, kTagDfName, info.dfName);
    return CTlv(kTagFcp, children).Encode();
}

} // namespace iso
