// Authentication objects of the AODF: passwords with their class layer.
#pragma once

#include "iso/Cio.h"
#include "iso/Path.h"

#include <string>

namespace iso {

// CommonAuthenticationObjectAttributes; the integers are -1 when absent.
struct CommonAuthenticationObjectAttributes {
    CommonAuthenticationObjectAttributes() = default;
    explicit CommonAuthenticationObjectAttributes(const Bytes& der);
    Bytes Encode() const;

    Bytes authId;  // the identifier by which objects name this one
    int authReference = -1;
    int seIdentifier = -1;
};

// PasswordAttributes, with the values of a new record.
struct PasswordAttributes {
    PasswordAttributes() = default;
    // A padChar of other than one byte is refused.
    explicit PasswordAttributes(const Bytes& der);
    // pwdType, minLength and storedLength are written also when they are -1.
    Bytes Encode() const;

    int pwdFlags = 0;  // PasswordFlags
    int pwdType = -1;
    int minLength = -1;
    int storedLength = -1;
    int maxLength = -1;
    int pwdReference = 0;
    unsigned char padChar = 0xFF;
    bool hasPadChar = false;
    std::string lastPasswordChange;  // 14 digits, empty when absent
    CPath path;
};

class CAuthenticationObject : public CCIO {
public:
    CAuthenticationObject() = default;
    explicit CAuthenticationObject(const Bytes& der);

    Bytes EncodeClassAttributes() const override { return m_authentication->Encode(); }

    // -1 when absent.
    int AuthReference() const { return m_authentication->authReference; }
    int SeIdentifier() const { return m_authentication->seIdentifier; }

private:
    CDeepPtr<CommonAuthenticationObjectAttributes> m_authentication;
};

// pwd, the untagged alternative of the AODF.
class CPasswordObject : public CAuthenticationObject {
public:
    CPasswordObject() = default;
    explicit CPasswordObject(const Bytes& der);

    // The class has no subclass layer.
    Bytes EncodeSubClassAttributes() const override { return {}; }
    Bytes EncodeTypeAttributes() const override { return m_password->Encode(); }
    int ChoiceTag() const override { return -1; }

    int PwdFlags() const { return m_password->pwdFlags; }
    int PwdType() const { return m_password->pwdType; }
    int MinLength() const { return m_password->minLength; }
    int StoredLength() const { return m_password->storedLength; }
    // -1 when absent.
    int MaxLength() const { return m_password->maxLength; }
    int PwdReference() const { return m_password->pwdReference; }
    unsigned char PadChar() const { return m_password->padChar; }
    bool HasPadChar() const { return m_password->hasPadChar; }

private:
    CDeepPtr<PasswordAttributes> m_password;
};

} // namespace iso
