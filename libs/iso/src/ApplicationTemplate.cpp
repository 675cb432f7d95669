/*
 * Reads and writes an application's directory entry and the discretionary template nested in it.
 * The outer entry is handled as BER-TLV, each known child going into its own member. The nested
 * template is kept as a whole object, tag and length included, which is the form the second class
 * decodes through an ASN.1 schema view.
 */
#include "iso/ApplicationTemplate.h"

#include "iso/ApplicationSchema.h"
#include "iso/Errors.h"
#include "iso/Tlv.h"

#include "pki/Asn1Types.h"

namespace iso {

using Bytes = CApplicationTemplate::Bytes;

namespace {

constexpr int kAid = 0x4F;
constexpr int kLabel = 0x50;
constexpr int kPath = 0x51;
constexpr int kDiscretionaryData = 0x53;
constexpr int kDiscretionaryTemplate = 0x73;

constexpr int kApplicationClass = 1;
// Number 0x13 in the application class, constructed, gives the byte 0x40 + 0x20 + 0x13 = 0x73, the
// same tag as kDiscretionaryTemplate.
constexpr std::uint32_t kDiscretionaryTemplateNumber = 0x13;

// The only child with the tag: its value, or its whole encoding.
Bytes OnlyChild(const CTlv& parent, int tag, bool whole = false)
{
    const CTlv child = parent.Child(tag);
    if (child.IsEmpty())
        return {};
    return whole ? child.Encode() : child.Value();
}

// Skips empty values, so a child that was present with length 0 disappears when the entry is
// encoded again.
void AppendChild(CTlv& parent, int tag, const Bytes& value)
{
    if (!value.empty())
        parent.AppendValue(CTlv(tag, value).Encode());
}

} // namespace

CApplicationTemplate::CApplicationTemplate(const Bytes& encoding)
{
    const CTlv object(encoding);
    if (object.Tag() != kTag)
        throw Exception(ccBadData);
    m_aid = OnlyChild(object, kAid);
    m_label = OnlyChild(object, kLabel);
    m_path = OnlyChild(object, kPath);
    m_discretionaryData = OnlyChild(object, kDiscretionaryData);
    m_discretionaryTemplate = OnlyChild(object, kDiscretionaryTemplate, true);
}

// Writes the children in a fixed order, whatever order they were read in. Children with other tags
// were not kept by the constructor and so do not reappear.
Bytes CApplicationTemplate::Encode() const
{
    CTlv object(kTag, 0);
    AppendChild(object, kAid, m_aid);
    AppendChild(object, kLabel, m_label);
    AppendChild(object, kPath, m_path);
    AppendChild(object, kDiscretionaryData, m_discretionaryData);
    // The member holds the full 73 object, so its value is taken out first; appending the member
    // itself would nest one 73 inside another.
    if (!m_discretionaryTemplate.empty())
        AppendChild(object, kDiscretionaryTemplate, CTlv(m_discretionaryTemplate).Value());
    return object.Encode();
}

// Collects the components in a fresh record, so those not present keep their defaults, which
// Encode in turn leaves out.
CDDO::CDDO(const Bytes& discretionaryTemplate)
{
    const CAsn1DDO view{pki::CAsn1Value(discretionaryTemplate)};
    DDO ddo;
    if (const pki::CAsn1Value& providerId = view.Component("providerId"); IsPresent(providerId))
        ddo.providerId = pki::CAsn1ObjectIdentifier(providerId).Text();
    if (const pki::CAsn1Value& odfPath = view.Component("odfPath"); IsPresent(odfPath))
        ddo.odfPath = CPath(odfPath.Encode());
    if (const pki::CAsn1Value& ciaInfoPath = view.Component("ciaInfoPath"); IsPresent(ciaInfoPath))
        ddo.ciaInfoPath = CPath(ciaInfoPath.Encode());
    if (const pki::CAsn1Value& aid = view.Component("aid"); IsPresent(aid))
        ddo.aid = pki::CAsn1OctetString(aid).Bytes();
    *m_ddo = ddo;
}

Bytes CDDO::Encode() const
{
    CAsn1DDO view;
    if (!m_ddo->providerId.empty())
        view.SetComponent("providerId", pki::CAsn1ObjectIdentifier(m_ddo->providerId));
    // A path counts as empty when its identifier bytes are empty, whatever its index and length
    // say.
    if (!m_ddo->odfPath.IsEmpty())
        view.SetComponent("odfPath", pki::CAsn1Value(m_ddo->odfPath.Encode()));
    if (!m_ddo->ciaInfoPath.IsEmpty())
        view.SetComponent("ciaInfoPath", pki::CAsn1Value(m_ddo->ciaInfoPath.Encode()));
    if (!m_ddo->aid.empty())
        view.SetComponent("aid", pki::CAsn1OctetString(m_ddo->aid));
    view.PackComponents();
    // Puts the template's 73 tag in place of the sequence's own, so the result can serve as the
    // whole-object form that the entry stores.
    view.SetTag(kApplicationClass, kDiscretionaryTemplateNumber);
    return view.Encode();
}

} // namespace iso
