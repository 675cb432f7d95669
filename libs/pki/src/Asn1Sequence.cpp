/*
 * Maps the child elements of a SEQUENCE to a table of named rows and back. AddComponent has to
 * describe the rows first, in encoding order, because unpacking and packing both walk the table in
 * that order. UnpackComponents copies elements into the rows, Component and SetComponent work on
 * those copies alone, and PackComponents rebuilds the elements from them. A change made through
 * SetComponent therefore reaches the elements only after packing.
 */
#include "pki/Asn1Sequence.h"

#include "pki/Asn1Types.h"
#include "pki/Errors.h"

#include <algorithm>

namespace pki {
namespace {

bool Matches(const CAsn1Component& row, const CAsn1Value& element)
{
    return row.tagClass == CAsn1Component::kAnyClass ||
           (element.TagClass() == row.tagClass && element.TagNumber() == row.tagNumber);
}

bool IsSet(const scu::SecureBytes& encoding)
{
    // A row counts as unset when its value encodes exactly like a default-constructed CAsn1Value.
    static const scu::SecureBytes kAbsent = CAsn1Value().Encode();
    return encoding != kAbsent;
}

const CAsn1Value& SequenceView(const CAsn1Value& value)
{
    // The tag number names a type only in the universal class; under another class just the
    // constructed form can be checked.
    if (!value.IsConstructed() || (value.TagClass() == 0 && value.TagNumber() != 16))
        throw Exception(ccTypeMismatch);
    return value;
}

// The row's value as the element that encodes it.
CAsn1Value Tagged(const CAsn1Component& row)
{
    if (row.flags & CAsn1Component::fExplicit)
        return CAsn1Explicit(row.tagClass, row.tagNumber, row.value);
    // SetTag leaves the constructed flag alone, so an implicitly tagged SEQUENCE stays
    // constructed.
    CAsn1Value element(row.value);
    if (row.flags & CAsn1Component::fImplicit)
        element.SetTag(row.tagClass, row.tagNumber);
    return element;
}

template <class Rows>
auto& FindRow(Rows& rows, const std::string& name)
{
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const CAsn1Component& c) { return c.name == name; });
    if (row == rows.end())
        throw Exception(ccInvalidParameter);
    return *row;
}

} // namespace

CAsn1Sequence::CAsn1Sequence() : CAsn1Value(0, true, 16) {}

CAsn1Sequence::CAsn1Sequence(const CAsn1Value& value) : CAsn1Value(SequenceView(value))
{
    // SequenceView also lets context-tagged values through, so the universal SEQUENCE tag is put
    // back here.
    SetTag(0, 16);
}

void CAsn1Sequence::AddComponent(const std::string& name, int tagClass, std::uint32_t tagNumber,
                                 int flags, const CAsn1Value* defaultValue)
{
    // The row keeps the pointer, not a copy, so a default value must outlive this object.
    m_components.push_back({name, CAsn1Value(), tagClass, tagNumber, flags, defaultValue});
}

const CAsn1Value& CAsn1Sequence::Component(const std::string& name) const
{
    return FindRow(m_components, name).value;
}

void CAsn1Sequence::SetComponent(const std::string& name, const CAsn1Value& value)
{
    FindRow(m_components, name).value = value;
}

void CAsn1Sequence::UnpackComponents()
{
    const std::vector<CAsn1Value*> elements = Elements();
    std::size_t cursor = 0;
    for (CAsn1Component& row : m_components) {
        // The cursor moves only on a match, so an element that an optional row does not claim is
        // offered to the next row. With an optional [0] row before an INTEGER row, a lone INTEGER
        // leaves the first row unset and fills the second.
        if (cursor < elements.size() && Matches(row, *elements[cursor])) {
            const CAsn1Value& element = *elements[cursor++];
            // Inner() refers into the temporary CAsn1Explicit, which lives until the assignment
            // has copied the value.
            row.value = (row.flags & CAsn1Component::fExplicit) ? CAsn1Explicit(element).Inner()
                                                                : element;
        } else if (row.defaultValue) {
            row.value = *row.defaultValue;
        } else if (row.flags & CAsn1Component::fOptional) {
            row.value = CAsn1Value();
        } else {
            throw Exception(ccMissingComponent);
        }
    }
}

void CAsn1Sequence::PackComponents()
{
    ClearElements();
    for (const CAsn1Component& row : m_components) {
        const scu::SecureBytes encoding = row.value.Encode();
        if (!IsSet(encoding)) {
            if (!(row.flags & CAsn1Component::fOptional) && !row.defaultValue)
                throw Exception(ccMissingComponent);
            continue;
        }
        if (row.defaultValue && encoding == row.defaultValue->Encode())
            continue;  // DER leaves out a component equal to its default
        AppendElement(Tagged(row));
    }
}

} // namespace pki
