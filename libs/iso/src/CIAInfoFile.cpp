/*
 * Converts the CIAInfo structure between its DER encoding and the plain m_info record. Load reads
 * the file and decodes it field by field, while Encode fills a schema view from m_info, packs it
 * and returns the bytes that Save writes. Absent optional components become empty bytes, texts or
 * lists, or -1 for algRef, and the encoding side leaves out components with those values. The two
 * directions therefore have to be changed together: a field handled in only one of them is lost
 * when a file is loaded and saved again.
 */
#include "iso/ApplicationFiles.h"

#include "CioCodec.h"
#include "SchemaRows.h"
#include "iso/ApplicationSchema.h"
#include "iso/Errors.h"

namespace iso {

namespace {

using schema::kObjectIdentifier;
using schema::kOctetString;
using schema::kPrintableString;
using schema::kUniversal;
using schema::kUtf8String;

using Bytes = CIAInfo::Bytes;
using detail::IntOf;

// An absent component and one that is present with no contents both come back as empty bytes, so
// callers cannot tell them apart.
Bytes ContentOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? component.Content() : Bytes();
}

// The presence test comes first so that an absent component is not parsed as an object identifier;
// it yields an empty text, which EncodeSeInfo takes as a reason to leave the owner out.
std::string OidTextOf(const pki::CAsn1Value& component)
{
    return IsPresent(component) ? pki::CAsn1ObjectIdentifier(component).Text() : std::string();
}

// Builds a universal, non-constructed value around contents that are already encoded; nothing
// checks that they suit the tag number.
pki::CAsn1Value Primitive(std::uint32_t tagNumber, const Bytes& contents)
{
    pki::CAsn1Value value(kUniversal, false, tagNumber);
    value.SetContent(contents);
    return value;
}

// Sets a component whose contents are the bytes, unless they are empty.
void SetContents(pki::CAsn1Sequence& view, const char* name, std::uint32_t tagNumber,
                 const Bytes& contents)
{
    if (!contents.empty())
        view.SetComponent(name, Primitive(tagNumber, contents));
}

// Applies decode to the elements in their order in the sequence. An absent component gives an
// empty list, and an exception from decode abandons the whole list.
template <class Item, class Decode>
std::vector<Item> Decoded(const pki::CAsn1Value& component, Decode decode)
{
    std::vector<Item> items;
    if (!IsPresent(component))
        return items;
    const pki::CAsn1SequenceOf sequence(component);
    for (const pki::CAsn1Value* element : sequence.Elements())
        items.push_back(decode(*element));
    return items;
}

template <class Item, class Encode>
void SetSequenceOf(pki::CAsn1Sequence& view, const char* name, const std::vector<Item>& items,
                   Encode encode)
{
    // An empty list leaves the component out instead of writing an empty sequence, so a file that
    // held an empty sequence is saved without it.
    if (items.empty())
        return;
    pki::CAsn1SequenceOf sequence;
    for (const Item& item : items)
        sequence.Append(encode(item));
    view.SetComponent(name, sequence);
}

SecurityEnvironmentInfo DecodeSeInfo(const pki::CAsn1Value& value)
{
    const CAsn1SecurityEnvironmentInfo view(value);
    return {IntOf(view.Component("se")), OidTextOf(view.Component("owner")),
            ContentOf(view.Component("aid"))};
}

pki::CAsn1Value EncodeSeInfo(const SecurityEnvironmentInfo& info)
{
    CAsn1SecurityEnvironmentInfo view;
    view.SetComponent("se", pki::CAsn1Integer(info.se));
    if (!info.owner.empty())
        view.SetComponent("owner", pki::CAsn1ObjectIdentifier(info.owner));
    SetContents(view, "aid", kOctetString, info.aid);
    // The return turns the view into a plain CAsn1Value, so the components have to be packed into
    // it before that.
    view.PackComponents();
    return view;
}

AlgorithmInfo DecodeAlgorithm(const pki::CAsn1Value& value)
{
    const CAsn1AlgorithmInfo view(value);
    AlgorithmInfo info;
    info.reference = IntOf(view.Component("reference"));
    info.algorithm = IntOf(view.Component("algorithm"));
    // The parameters are kept as a complete encoding, tag and length included, because their type
    // depends on the algorithm. EncodeAlgorithm parses the same bytes back into a value, so
    // contents alone would not do here.
    info.parameters = view.Component("parameters").Encode();
    info.supportedOperations =
        FlagsFromBitString(pki::CAsn1BitString(view.Component("supportedOperations")));
    info.objId = pki::CAsn1ObjectIdentifier(view.Component("objId")).Text();
    info.algRef = detail::OptionalIntOf(view.Component("algRef"));
    return info;
}

pki::CAsn1Value EncodeAlgorithm(const AlgorithmInfo& info)
{
    CAsn1AlgorithmInfo view;
    view.SetComponent("reference", pki::CAsn1Integer(info.reference));
    view.SetComponent("algorithm", pki::CAsn1Integer(info.algorithm));
    view.SetComponent("parameters", pki::CAsn1Value(info.parameters));
    view.SetComponent("supportedOperations", BitStringFromFlags(info.supportedOperations));
    view.SetComponent("objId", pki::CAsn1ObjectIdentifier(info.objId));
    // The value -1 marks a missing algRef; 0 is an ordinary reference and is written.
    if (info.algRef != -1)
        view.SetComponent("algRef", pki::CAsn1Integer(info.algRef));
    view.PackComponents();
    return view;
}

// The alternatives carry no field name, so the universal tag alone tells them apart: an object
// identifier is kept as its text, a UTF-8 string as its bytes. Another tag raises ccBadData, which
// makes the whole CIAInfo fail to decode.
ProfileIndication DecodeProfile(const pki::CAsn1Value& value)
{
    if (value.TagClass() == kUniversal && value.TagNumber() == kObjectIdentifier)
        return {ProfileIndication::kProfileOid, pki::CAsn1ObjectIdentifier(value).Text()};
    if (value.TagClass() == kUniversal && value.TagNumber() == kUtf8String) {
        const Bytes name = value.Content();
        return {ProfileIndication::kProfileName, std::string(name.begin(), name.end())};
    }
    throw Exception(ccBadData);
}

pki::CAsn1Value EncodeProfile(const ProfileIndication& profile)
{
    switch (profile.alternative) {
    case ProfileIndication::kProfileOid:
        return pki::CAsn1ObjectIdentifier(profile.text);
    case ProfileIndication::kProfileName:
        // The text goes out byte for byte, so it must already be UTF-8. The cast only bridges the
        // char and unsigned char types.
        return Primitive(kUtf8String,
                         Bytes(reinterpret_cast<const unsigned char*>(profile.text.data()),
                               profile.text.size()));
    // An alternative outside the two known ones is the caller's mistake, hence ccInvalidParameter
    // and not the ccBadData used for decoding.
    default:
        throw Exception(ccInvalidParameter);
    }
}

// Turns the fixed set of optional fields into a list of pairs, the field's index in kFieldNames
// and its length. If only field 0 is present and holds 32, the result is the single entry {0, 32}.
// SetRecordInfo uses the same index to find the name again, so the order of kFieldNames ties the
// two together.
std::vector<RecordLength> DecodeRecordInfo(const pki::CAsn1Value& component)
{
    std::vector<RecordLength> lengths;
    if (!IsPresent(component))
        return lengths;
    const CAsn1RecordInfo view(component);
    for (int field = 0; field < schema::RecordInfo::kFieldCount; ++field) {
        const pki::CAsn1Value& length = view.Component(schema::RecordInfo::kFieldNames[field]);
        if (IsPresent(length))
            lengths.push_back({field, IntOf(length)});
    }
    return lengths;
}

void SetRecordInfo(pki::CAsn1Sequence& view, const std::vector<RecordLength>& lengths)
{
    if (lengths.empty())
        return;
    CAsn1RecordInfo recordInfo;
    for (const RecordLength& length : lengths) {
        // The index comes from the caller's record and is about to be used on the kFieldNames
        // array, so it is checked before the lookup.
        if (length.field < 0 || length.field >= schema::RecordInfo::kFieldCount)
            throw Exception(ccInvalidParameter);
        recordInfo.SetComponent(schema::RecordInfo::kFieldNames[length.field],
                                pki::CAsn1Integer(length.length));
    }
    recordInfo.PackComponents();
    view.SetComponent("recordInfo", recordInfo);
}

CIAInfo DecodeCIAInfo(const Bytes& der)
{
    const CAsn1CIAInfo view{pki::CAsn1Value(der)};
    CIAInfo info;
    info.version = IntOf(view.Component("version"));
    // Versions 0 and 1 share this layout. The check stands before the other fields so that another
    // version is reported as unsupported and not as a decoding error in a later field.
    if (info.version != 0 && info.version != 1)
        throw Exception(ccUnsupportedVersion);
    info.serialNumber = ContentOf(view.Component("serialNumber"));
    info.manufacturerId = ContentOf(view.Component("manufacturerID"));
    info.label = ContentOf(view.Component("label"));
    info.cardFlags = FlagsFromBitString(pki::CAsn1BitString(view.Component("cardflags")));
    info.seInfo = Decoded<SecurityEnvironmentInfo>(view.Component("seInfo"), DecodeSeInfo);
    info.recordInfo = DecodeRecordInfo(view.Component("recordInfo"));
    info.supportedAlgorithms =
        Decoded<AlgorithmInfo>(view.Component("supportedAlgorithms"), DecodeAlgorithm);
    info.issuerId = ContentOf(view.Component("issuerId"));
    info.holderId = ContentOf(view.Component("holderId"));
    // An absent date leaves the text as it was constructed; Encode writes the date only when the
    // text is not empty.
    if (const pki::CAsn1Value& lastUpdate = view.Component("lastUpdate"); IsPresent(lastUpdate))
        info.lastUpdate = pki::CAsn1GeneralizedTime(lastUpdate).Text();
    info.preferredLanguage = ContentOf(view.Component("preferredLanguage"));
    info.profileIndication =
        Decoded<ProfileIndication>(view.Component("profileIndication"), DecodeProfile);
    return info;
}

} // namespace

CCIAInfoFile::CCIAInfoFile(CCard* card, const Bytes& aid, const CPath& path)
    : CTransparentFile(card, aid, path)
{
}

// The assignment happens after decoding has succeeded, so a read or decoding error leaves the
// previous m_info in place.
void CCIAInfoFile::Load() { m_info = DecodeCIAInfo(Read()); }

// The version and the card flags are written whatever their value; the other components are left
// out when empty. The string tags used here have to agree with the schema, since the decoding side
// keeps only contents and forgets the tag.
Bytes CCIAInfoFile::Encode() const
{
    CAsn1CIAInfo view;
    view.SetComponent("version", pki::CAsn1Integer(m_info.version));
    SetContents(view, "serialNumber", kOctetString, m_info.serialNumber);
    SetContents(view, "manufacturerID", kUtf8String, m_info.manufacturerId);
    SetContents(view, "label", kUtf8String, m_info.label);
    view.SetComponent("cardflags", BitStringFromFlags(m_info.cardFlags));
    SetSequenceOf(view, "seInfo", m_info.seInfo, EncodeSeInfo);
    SetRecordInfo(view, m_info.recordInfo);
    SetSequenceOf(view, "supportedAlgorithms", m_info.supportedAlgorithms, EncodeAlgorithm);
    SetContents(view, "issuerId", kOctetString, m_info.issuerId);
    SetContents(view, "holderId", kOctetString, m_info.holderId);
    if (!m_info.lastUpdate.empty())
        view.SetComponent("lastUpdate", pki::CAsn1GeneralizedTime(m_info.lastUpdate));
    SetContents(view, "preferredLanguage", kPrintableString, m_info.preferredLanguage);
    SetSequenceOf(view, "profileIndication", m_info.profileIndication, EncodeProfile);
    // Packing comes after the last SetComponent and before Encode, as in the nested views.
    view.PackComponents();
    return view.Encode();
}

void CCIAInfoFile::Save()
{
    ResetRange();
    // Encode runs to its end before Write is entered, so a field that cannot be encoded raises its
    // exception while the file is still untouched.
    Write(Encode());
}

} // namespace iso
