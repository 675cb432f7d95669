// The component rows of the SEQUENCE views, written as tables.
#pragma once

#include "pki/Asn1Sequence.h"

#include <cstdint>
#include <initializer_list>

namespace iso {
namespace schema {

// These are the class numbers of ASN.1 tags, as held in the top two bits of an identifier octet.
constexpr int kUniversal = 0;
constexpr int kApplication = 1;
constexpr int kContext = 2;
constexpr int kAny = pki::CAsn1Component::kAnyClass;

constexpr int kImplicit = pki::CAsn1Component::fImplicit;
constexpr int kExplicit = pki::CAsn1Component::fExplicit;
constexpr int kOptional = pki::CAsn1Component::fOptional;
constexpr int kImplicitOptional = kImplicit | kOptional;

// Tag numbers of the universal class. The enum is unscoped so that its names convert directly to
// the tagNumber of a Row.
enum Universal : std::uint32_t {
    kBoolean = 1,
    kInteger = 2,
    kBitString = 3,
    kOctetString = 4,
    kNull = 5,
    kObjectIdentifier = 6,
    kEnumerated = 10,
    kUtf8String = 12,
    kSequence = 16,
    kPrintableString = 19,
    kIA5String = 22,
    kGeneralizedTime = 24,
};

// A mandatory component needs only the first three fields. The pointers are not owned by the row.
struct Row {
    const char* name;
    int tagClass;
    std::uint32_t tagNumber;
    int flags = 0;
    const pki::CAsn1Value* defaultValue = nullptr;
};

} // namespace schema

// Components are added in the order of the rows, which has to follow the SEQUENCE definition.
inline void AddRows(pki::CAsn1Sequence& sequence, std::initializer_list<schema::Row> rows)
{
    for (const schema::Row& row : rows)
        sequence.AddComponent(row.name, row.tagClass, row.tagNumber, row.flags, row.defaultValue);
}

} // namespace iso
