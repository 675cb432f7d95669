// Common object attributes of ISO 7816-15 objects and their access control rules.
#pragma once

#include "iso/CioValues.h"

#include <vector>

namespace iso {

// AuthReference: the authentication methods and the security environment they use.
class CAuthReference {
public:
    CAuthReference() = default;
    explicit CAuthReference(const Bytes& der);
    virtual ~CAuthReference() = default;

    int AuthMethod() const { return m_data->authMethod; }
    // -1 when absent.
    int SeIdentifier() const { return m_data->seIdentifier; }
    Bytes Encode() const;

private:
    struct Data {
        int authMethod = 0;
        int seIdentifier = -1;
    };
    CDeepPtr<Data> m_data;
};

class CSecurityCondition;

// SecurityCondition: a CHOICE of always, authId, authReference, not, and, or.
struct SecurityCondition {
    enum Kind : int { kNone = 0, kAlways, kAuthId, kAuthReference, kNot, kAnd, kOr };
    int kind = kNone;
    Bytes authId;
    CAuthReference authReference;
    std::vector<CSecurityCondition> subConditions;
};

class CSecurityCondition {
public:
    CSecurityCondition() = default;
    explicit CSecurityCondition(const Bytes& der);
    virtual ~CSecurityCondition() = default;

    int Kind() const { return m_data->kind; }
    const Bytes& AuthId() const { return m_data->authId; }
    const CAuthReference& AuthReference() const { return m_data->authReference; }
    const CSecurityCondition& Not() const;
    const std::vector<CSecurityCondition>& And() const;
    const std::vector<CSecurityCondition>& Or() const;
    void SetNot(const CSecurityCondition& condition);
    // At least two conditions.
    void SetAnd(const std::vector<CSecurityCondition>& conditions);
    void SetOr(const std::vector<CSecurityCondition>& conditions);
    Bytes Encode() const;

private:
    const std::vector<CSecurityCondition>& Members(int kind) const;
    void SetMembers(int kind, const std::vector<CSecurityCondition>& conditions);

    CDeepPtr<SecurityCondition> m_data;
};

struct AccessControlRule {
    int accessMode = 0;
    CSecurityCondition securityCondition;
};

class CAccessControlRule {
public:
    CAccessControlRule() = default;
    explicit CAccessControlRule(const Bytes& der);
    virtual ~CAccessControlRule() = default;

    int AccessMode() const { return m_data->accessMode; }
    const CSecurityCondition& SecurityCondition() const { return m_data->securityCondition; }
    Bytes Encode() const;

private:
    CDeepPtr<AccessControlRule> m_data;
};

// CommonObjectAttributes: label (UTF-8), flags, the protecting authId, userConsent (-1
// when absent) and the access control rules.
struct CommonObjectAttributes {
    CommonObjectAttributes() = default;
    explicit CommonObjectAttributes(const Bytes& der);
    // Flags are always written, so the empty value gives 30 03 03 01 00.
    Bytes Encode() const;

    Bytes label;
    int flags = 0;
    Bytes authId;
    int userConsent = -1;
    std::vector<CAccessControlRule> accessControlRules;
};

} // namespace iso
