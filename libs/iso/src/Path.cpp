/*
 * Converts a path record between DER and three fields: an identifier or path string, an index and
 * a length. Both directions declare the same component list first, so that list is the one place
 * that defines the layout.
 */
#include "iso/Path.h"

#include "SchemaRows.h"
#include "iso/CioSchema.h"

#include "pki/Asn1Sequence.h"
#include "pki/Asn1Types.h"

namespace iso {

namespace {

using schema::kContext;
using schema::kInteger;
using schema::kOctetString;
using schema::kUniversal;

const char* const kEfidOrPath = "efidOrPath";
const char* const kIndex = "index";
const char* const kLength = "length";

void AddPathComponents(pki::CAsn1Sequence& sequence)
{
    sequence.AddComponent(kEfidOrPath, kUniversal, kOctetString);
    sequence.AddComponent(kIndex, kUniversal, kInteger, pki::CAsn1Component::fOptional);
    // The implicit context tag 0 tells the length from the index, as both are integers.
    sequence.AddComponent(kLength, kContext, 0,
                          pki::CAsn1Component::fImplicit | pki::CAsn1Component::fOptional);
}

} // namespace

CPath::CPath(const Bytes& der)
{
    pki::CAsn1Sequence sequence{pki::CAsn1Value(der)};
    AddPathComponents(sequence);
    sequence.UnpackComponents();
    m_efidOrPath = pki::CAsn1OctetString(sequence.Component(kEfidOrPath)).Bytes();
    const pki::CAsn1Value& index = sequence.Component(kIndex);
    // A path without an index keeps the defaults, and a length is not looked at.
    if (!IsPresent(index))
        return;
    m_index = pki::CAsn1Integer(index).ToInt();
    const pki::CAsn1Value& length = sequence.Component(kLength);
    if (IsPresent(length))
        m_length = pki::CAsn1Integer(length).ToInt();
}

CPath::Bytes CPath::Encode() const
{
    pki::CAsn1Sequence sequence;
    AddPathComponents(sequence);
    sequence.SetComponent(kEfidOrPath, pki::CAsn1OctetString(m_efidOrPath));
    // Index and length are written only as a pair; -1 in either leaves out both.
    if (m_index != -1 && m_length != -1) {
        sequence.SetComponent(kIndex, pki::CAsn1Integer(m_index));
        sequence.SetComponent(kLength, pki::CAsn1Integer(m_length));
    }
    sequence.PackComponents();
    return sequence.Encode();
}

} // namespace iso
