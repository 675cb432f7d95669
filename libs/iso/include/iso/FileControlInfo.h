// File control parameters (FCP 62 / FCI 6F templates) and the compact
// security attributes of ISO 7816-4.
#pragma once

#include "scu/SecureArray.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace iso {

// The kinds of file the layer acts on, from the file descriptor byte.
enum FileKindCode : int {
    fkOther = 0,
    fkDedicatedFile = 2,    // descriptor 38
    fkTransparentFile = 3,  // descriptor 01, a transparent working EF
};

// The descriptor byte of a kind; kinds other than DF and transparent EF
// raise ccInvalidState.
unsigned char DescriptorForKind(FileKindCode kind);

class CSecurityAttributes {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CSecurityAttributes() = default;
    CSecurityAttributes(const CSecurityAttributes&) = default;
    CSecurityAttributes& operator=(const CSecurityAttributes&) = default;
    // The compact form: the access-mode byte, then one condition byte for
    // each access-mode bit set, from 0x40 down to 0x01.
    explicit CSecurityAttributes(const Bytes& compact);
    virtual ~CSecurityAttributes() = default;

    // Bit 8 of the access-mode byte.
    bool Flag() const { return m_flag; }
    // (true, condition) for an access-mode bit present, else (false, 0).
    std::pair<bool, unsigned char> Condition(unsigned char accessModeBit) const;
    // Stores the condition for every access-mode bit of the mask.
    void Set(unsigned char mask, unsigned char condition);
    void Remove(unsigned char mask);
    Bytes Encode() const;

private:
    bool m_flag = false;
    std::map<unsigned char, unsigned char> m_conditions;
};

struct CFileControlInfoImpl;

class CFileControlInfo {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    CFileControlInfo();
    // Parses the 62 or 6F template of a SELECT response.
    explicit CFileControlInfo(const Bytes& selectResponse);
    // A template for creating a file of the kind.
    explicit CFileControlInfo(FileKindCode kind);
    CFileControlInfo(const CFileControlInfo& other);
    CFileControlInfo& operator=(const CFileControlInfo& other);
    virtual ~CFileControlInfo();

    FileKindCode FileKind() const;
    std::uint16_t FileSize() const;
    CSecurityAttributes SecurityAttributes() const;
    // The life-cycle status byte as a state: 0 no information, 1 creation,
    // 2 initialisation, 3 operational activated, 4 operational deactivated,
    // 5 termination, 6 proprietary or reserved.
    int LifeCycleState() const;

    void SetFileSize(int size);
    void SetFileId(const Bytes& fileId);
    void SetSfi(const Bytes& sfi);
    void SetDfName(const Bytes& dfName);

    // The FCP template 62; the life-cycle status is not written.
    Bytes Encode() const;

private:
    std::unique_ptr<CFileControlInfoImpl> m_impl;
};

} // namespace iso
