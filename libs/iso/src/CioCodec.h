// Helpers shared by the decoders and encoders of the ISO 7816-15 records.
#pragma once

#include "iso/CioSchema.h"
#include "iso/CioValues.h"

#include "pki/Asn1Types.h"

#include <vector>

namespace iso::detail {

inline int IntOf(const pki::CAsn1Value& component) { return pki::CAsn1Integer(component).ToInt(); }

// The int of a component, or -1 when it is absent.
inline int OptionalIntOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? IntOf(component) : -1;
}

inline int MaskOf(const pki::CAsn1Value& component)
{
    return static_cast<int>(FlagsFromBitString(pki::CAsn1BitString(component)));
}

inline pki::CAsn1Integer UnsignedInteger(const Bytes& bytes)
{
    pki::CAsn1Integer integer(0);
    integer.SetUnsignedBytes(bytes);
    return integer;
}

// The elements of a SEQUENCE OF component, each decoded from its DER as a T.
template <class T>
std::vector<T> ListOf(const pki::CAsn1Value& component)
{
    std::vector<T> items;
    const pki::CAsn1SequenceOf sequence(component);
    for (const pki::CAsn1Value* element : sequence.Elements())
        items.emplace_back(element->Encode());
    return items;
}

// A SEQUENCE OF the encodings of the items, in order.
template <class T>
pki::CAsn1SequenceOf SequenceOf(const std::vector<T>& items)
{
    pki::CAsn1SequenceOf sequence;
    for (const T& item : items)
        sequence.Append(pki::CAsn1Value(item.Encode()));
    return sequence;
}

} // namespace iso::detail
