/*
 * Splits the DER of a CIO into its layers and puts them together again. The base constructor keeps
 * only the common attributes; derived classes fetch their own layers from the same bytes through
 * the three functions at the end. Encode gathers those layers back through the
 * EncodeClassAttributes, EncodeSubClassAttributes and EncodeTypeAttributes methods.
 */
#include "iso/Cio.h"

#include "SchemaRows.h"
#include "iso/CioSchema.h"

#include "pki/Asn1Types.h"

namespace iso {
namespace {

using schema::kOctetString;
using schema::kUniversal;

// The DER of one component of the CIO envelope, or empty bytes when it is absent.
Bytes LayerOf(const Bytes& cioDer, const char* name)
{
    const CAsn1CIO cio{pki::CAsn1Value(cioDer)};
    const pki::CAsn1Value& layer = cio.Component(name);
    return IsPresent(layer) ? layer.Encode() : Bytes();
}

} // namespace

CCIO::CCIO(const Bytes& der) : m_common(CommonObjectAttributes(LayerOf(der, "commonObjectAttributes")))
{
}

// Encodes the class attributes afresh and takes their first element as the identifier. The result
// is empty when there is no element or the first is not an OCTET STRING, as when an optional
// leading authId is missing and an INTEGER comes first.
Bytes CCIO::ID() const
{
    const pki::CAsn1Value classAttributes(EncodeClassAttributes());
    const std::vector<const pki::CAsn1Value*> fields = classAttributes.Elements();
    if (fields.empty() || fields.front()->TagClass() != kUniversal ||
        fields.front()->TagNumber() != kOctetString)
        return {};
    return pki::CAsn1OctetString(*fields.front()).Bytes();
}

Bytes CCIO::Encode() const
{
    CAsn1CIO cio;
    cio.SetComponent("commonObjectAttributes", pki::CAsn1Value(m_common->Encode()));
    cio.SetComponent("classAttributes", pki::CAsn1Value(EncodeClassAttributes()));
    const Bytes subClassAttributes = EncodeSubClassAttributes();
    // Only this layer is optional in the envelope, so empty bytes here mean that it does not
    // exist.
    if (!subClassAttributes.empty())
        cio.SetComponent("subClassAttributes", pki::CAsn1Value(subClassAttributes));
    cio.SetComponent("typeAttributes", pki::CAsn1Value(EncodeTypeAttributes()));
    cio.PackComponents();
    return cio.Encode();
}

Bytes ClassAttributesOf(const Bytes& cioDer) { return LayerOf(cioDer, "classAttributes"); }

Bytes SubClassAttributesOf(const Bytes& cioDer) { return LayerOf(cioDer, "subClassAttributes"); }

Bytes TypeAttributesOf(const Bytes& cioDer) { return LayerOf(cioDer, "typeAttributes"); }

} // namespace iso
