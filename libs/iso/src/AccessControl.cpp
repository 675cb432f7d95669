/*
 * Translates access-control records of card objects between their DER form and plain members.
 * Decoding wraps the DER in a schema view and reads its components by name; encoding fills an
 * empty view, packs it and emits it. Security conditions have no view of their own: their
 * outermost tag picks the kind, and nested conditions are decoded and encoded by recursion. Rules
 * hold a condition, and the common attributes hold a list of rules, so one call on the attributes
 * runs through the whole tree.
 */
#include "iso/AccessControl.h"

#include "CioCodec.h"
#include "SchemaRows.h"
#include "iso/Errors.h"

namespace iso {
namespace {

using schema::kContext;
using schema::kNull;
using schema::kOctetString;
using schema::kSequence;
using schema::kUniversal;

// The context tag of a combination of conditions.
std::uint32_t TagOf(int kind) { return kind == SecurityCondition::kAnd ? 1 : 2; }

} // namespace

// Reads the method flags as a mask; a missing seIdentifier becomes -1, the value Encode tests to
// leave the component out again.
CAuthReference::CAuthReference(const Bytes& der)
{
    const CAsn1AuthReference view{pki::CAsn1Value(der)};
    m_data->authMethod = detail::MaskOf(view.Component("authMethod"));
    m_data->seIdentifier = detail::OptionalIntOf(view.Component("seIdentifier"));
}

Bytes CAuthReference::Encode() const
{
    CAsn1AuthReference view;
    view.SetComponent("authMethod", BitStringFromFlags(static_cast<std::uint32_t>(m_data->authMethod)));
    if (m_data->seIdentifier != -1)
        view.SetComponent("seIdentifier", pki::CAsn1Integer(m_data->seIdentifier));
    view.PackComponents();
    return view.Encode();
}

// Picks the kind from the tag: NULL, OCTET STRING and SEQUENCE are leaves, [0] is a negation, [1]
// an "and" and [2] an "or". For example, A0 02 05 00 is [0] around NULL, so it becomes kNot with
// one kAlways subcondition. A universal tag outside the three cases leaves the switch and ends at
// the final throw, as do other classes and numbers.
CSecurityCondition::CSecurityCondition(const Bytes& der)
{
    const pki::CAsn1Value value(der);
    SecurityCondition& record = *m_data;
    if (value.TagClass() == kUniversal) {
        switch (value.TagNumber()) {
        case kNull:
            record.kind = SecurityCondition::kAlways;
            return;
        case kOctetString:
            record.kind = SecurityCondition::kAuthId;
            record.authId = value.Content();
            return;
        case kSequence:
            record.kind = SecurityCondition::kAuthReference;
            record.authReference = CAuthReference(der);
            return;
        }
    } else if (value.TagClass() == kContext && value.TagNumber() == 0) {
        record.kind = SecurityCondition::kNot;
        // The [0] tag is explicit, so the inner condition still carries its own tag and can go
        // through this same constructor.
        record.subConditions.emplace_back(pki::CAsn1Explicit(value).Inner().Encode());
        return;
    } else if (value.TagClass() == kContext && (value.TagNumber() == 1 || value.TagNumber() == 2)) {
        for (const pki::CAsn1Value* element : value.Elements())
            record.subConditions.emplace_back(element->Encode());
        // A combination needs at least two members. The same limit gives ccBadData here,
        // ccInvalidParameter in SetMembers and ccInvalidState in Members.
        if (record.subConditions.size() < 2)
            throw Exception(ccBadData);
        record.kind = value.TagNumber() == 1 ? SecurityCondition::kAnd : SecurityCondition::kOr;
        return;
    }
    throw Exception(ccBadData);
}

// Checks the kind before handing out the reference, so a caller must know the condition is a
// negation; any other kind raises ccInvalidState. Encode relies on this check too.
const CSecurityCondition& CSecurityCondition::Not() const
{
    if (m_data->kind != SecurityCondition::kNot || m_data->subConditions.size() != 1)
        throw Exception(ccInvalidState);
    return m_data->subConditions.front();
}

const std::vector<CSecurityCondition>& CSecurityCondition::Members(int kind) const
{
    if (m_data->kind != kind || m_data->subConditions.size() < 2)
        throw Exception(ccInvalidState);
    return m_data->subConditions;
}

const std::vector<CSecurityCondition>& CSecurityCondition::And() const
{
    return Members(SecurityCondition::kAnd);
}

const std::vector<CSecurityCondition>& CSecurityCondition::Or() const
{
    return Members(SecurityCondition::kOr);
}

void CSecurityCondition::SetNot(const CSecurityCondition& condition)
{
    // The copy is made before the record changes, because the argument may be this very object or
    // one of its own subconditions, which the assignment below replaces.
    std::vector<CSecurityCondition> only{condition};
    m_data->kind = SecurityCondition::kNot;
    m_data->subConditions = std::move(only);
}

void CSecurityCondition::SetMembers(int kind, const std::vector<CSecurityCondition>& conditions)
{
    // Checked before anything is assigned, so a list that is too short leaves the old condition in
    // place.
    if (conditions.size() < 2)
        throw Exception(ccInvalidParameter);
    m_data->kind = kind;
    m_data->subConditions = conditions;
}

void CSecurityCondition::SetAnd(const std::vector<CSecurityCondition>& conditions)
{
    SetMembers(SecurityCondition::kAnd, conditions);
}

void CSecurityCondition::SetOr(const std::vector<CSecurityCondition>& conditions)
{
    SetMembers(SecurityCondition::kOr, conditions);
}

// Mirrors the decoding constructor tag for tag. An "and" of kAlways and the authId 01 gives A1 05
// 05 00 04 01 01: the members' encodings, 2 and 3 bytes, follow each other directly under [1]. A
// kind outside the cases raises ccInvalidParameter.
Bytes CSecurityCondition::Encode() const
{
    const SecurityCondition& record = *m_data;
    switch (record.kind) {
    case SecurityCondition::kAlways:
        return {0x05, 0x00};
    case SecurityCondition::kAuthId:
        return pki::CAsn1OctetString(record.authId).Encode();
    case SecurityCondition::kAuthReference:
        return record.authReference.Encode();
    case SecurityCondition::kNot:
        return pki::CAsn1Explicit(kContext, 0, pki::CAsn1Value(Not().Encode())).Encode();
    case SecurityCondition::kAnd:
    case SecurityCondition::kOr: {
        pki::CAsn1SequenceOf members = detail::SequenceOf(record.subConditions);
        // Replaces the SEQUENCE tag instead of wrapping it, which is why the decoder finds the
        // members directly under [1] or [2], unlike the wrapped [0] form.
        members.SetTag(kContext, TagOf(record.kind));
        return members.Encode();
    }
    default:
        throw Exception(ccInvalidParameter);
    }
}

CAccessControlRule::CAccessControlRule(const Bytes& der)
{
    const CAsn1AccessControlRule view{pki::CAsn1Value(der)};
    m_data->accessMode = detail::MaskOf(view.Component("accessMode"));
    // The condition is encoded again because its constructor takes a complete DER value, tag
    // included; the tag is what selects the kind.
    m_data->securityCondition = CSecurityCondition(view.Component("securityCondition").Encode());
}

Bytes CAccessControlRule::Encode() const
{
    CAsn1AccessControlRule view;
    view.SetComponent("accessMode", BitStringFromFlags(static_cast<std::uint32_t>(m_data->accessMode)));
    view.SetComponent("securityCondition", pki::CAsn1Value(m_data->securityCondition.Encode()));
    view.PackComponents();
    return view.Encode();
}

// Each optional component is tested for presence first, so a missing one leaves the member at its
// initial value.
CommonObjectAttributes::CommonObjectAttributes(const Bytes& der)
{
    const CAsn1CommonObjectAttributes view{pki::CAsn1Value(der)};
    const pki::CAsn1Value& labelValue = view.Component("label");
    if (IsPresent(labelValue))
        label = pki::CAsn1Utf8String(labelValue).Content();
    const pki::CAsn1Value& flagsValue = view.Component("flags");
    if (IsPresent(flagsValue))
        flags = detail::MaskOf(flagsValue);
    const pki::CAsn1Value& authIdValue = view.Component("authId");
    if (IsPresent(authIdValue))
        authId = pki::CAsn1OctetString(authIdValue).Bytes();
    userConsent = detail::OptionalIntOf(view.Component("userConsent"));
    const pki::CAsn1Value& rules = view.Component("accessControlRules");
    if (IsPresent(rules))
        accessControlRules = detail::ListOf<CAccessControlRule>(rules);
}

Bytes CommonObjectAttributes::Encode() const
{
    CAsn1CommonObjectAttributes view;
    // An empty label counts as absent, so a label that was present but empty is not written back.
    // The same holds for authId and the rule list, while flags are written even when they are 0.
    if (!label.empty()) {
        // Universal, primitive, number 12 is the tag of a UTF8String; the label's bytes become its
        // content unchanged.
        pki::CAsn1Value utf8(kUniversal, false, 12);
        utf8.SetContent(label);
        view.SetComponent("label", utf8);
    }
    view.SetComponent("flags", BitStringFromFlags(static_cast<std::uint32_t>(flags)));
    if (!authId.empty())
        view.SetComponent("authId", pki::CAsn1OctetString(authId));
    if (userConsent != -1)
        view.SetComponent("userConsent", pki::CAsn1Integer(userConsent));
    if (!accessControlRules.empty())
        view.SetComponent("accessControlRules", detail::SequenceOf(accessControlRules));
    view.PackComponents();
    return view.Encode();
}

} // namespace iso
