// The PIN-cache request record: tagged values of at most 255 bytes each.
//
// Wire form: for each tag in ascending order, the tag byte, the length byte
// and the value; nothing before or after.
#pragma once

#include "scu/SecureArray.h"
#include "win/types.h"

#include <map>
#include <string>

namespace cam {

class CTlvRecord {
public:
    enum Tag : BYTE {
        tagKey = 0,     // cache key: session prefix and reader name
        tagPinType = 2, // 1 or 2
        tagPinBlob = 3, // the PIN encrypted under its owner's key
        tagFlag = 4,    // put: replace every identity's PIN; get: restart the lifetime
        tagOwner = 5,   // the owner's logon identifier, when not the sender's
    };

    CTlvRecord() = default;
    // Parse: cam cause 6 for a truncated field.
    explicit CTlvRecord(const scu::SecureBytes& bytes);
    void Parse(const scu::SecureBytes& bytes);

    // Each setter leaves a tag that is already present as it is.
    void SetText(BYTE tag, const std::string& text);
    void SetBytes(BYTE tag, const scu::SecureBytes& bytes);
    // cam cause 0 for a value above 255.
    void SetByte(BYTE tag, DWORD value);

    void SetKey(const std::string& key) { SetText(tagKey, key); }
    void SetPinType(DWORD type) { SetByte(tagPinType, type); }
    void SetPinBlob(const scu::SecureBytes& blob) { SetBytes(tagPinBlob, blob); }
    void SetFlag(DWORD flag) { SetByte(tagFlag, flag); }
    void SetOwner(const scu::SecureBytes& owner) { SetBytes(tagOwner, owner); }

    // cam cause 6 for a value longer than 255 bytes.
    scu::SecureBytes Serialize() const;

    bool Contains(BYTE tag) const { return m_values.count(tag) != 0; }
    // cam cause 5 for an absent tag; GetByte cam cause 6 for a value not one byte long.
    std::string GetString(BYTE tag) const;
    scu::SecureBytes GetBytes(BYTE tag) const;
    BYTE GetByte(BYTE tag) const;

    std::string Reader() const { return GetString(tagKey); }
    BYTE PinType() const { return GetByte(tagPinType); }
    scu::SecureBytes Pin() const { return GetBytes(tagPinBlob); }
    BYTE Flag() const { return GetByte(tagFlag); }
    scu::SecureBytes Owner() const { return GetBytes(tagOwner); }

private:
    const scu::SecureBytes& Value(BYTE tag) const;

    std::map<BYTE, scu::SecureBytes> m_values;
};

} // namespace cam
