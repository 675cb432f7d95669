// Helpers of the layer classes derived from CCIO.
#pragma once

#include "iso/CioSchema.h"
#include "iso/CioValues.h"

#include "pki/Asn1Types.h"

#include <string>

namespace iso::detail {

// The record of a layer decoded from its DER, or a new record when the layer is absent.
template <class Record>
Record LayerRecord(const Bytes& layerDer)
{
    return layerDer.empty() ? Record() : Record(layerDer);
}

// The 14 digits of a GeneralizedTime component, or empty text when it is absent.
inline std::string OptionalTimeOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? pki::CAsn1GeneralizedTime(component).Text() : std::string();
}

// The DER of a component as it stands, or empty bytes when it is absent.
inline Bytes OptionalDerOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? component.Encode() : Bytes();
}

// Sets a component to the value of its DER unless the bytes are empty.
inline void SetUnlessEmpty(pki::CAsn1Sequence& view, const char* name, const Bytes& der)
{
    if (!der.empty())
        view.SetComponent(name, pki::CAsn1Value(der));
}

} // namespace iso::detail
