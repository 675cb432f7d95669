// The secure-messaging session as the card channel uses it.
#pragma once

#include "iso/Apdu.h"

namespace iso {

class CCard;

class CSecureMessaging {
public:
    virtual ~CSecureMessaging() = default;

    // The protection bits: 0x01 command MAC, 0x02 command encryption,
    // 0x04 header in the MAC, 0x08 response MAC, 0x10 response encryption.
    virtual int Level() const = 0;
    virtual bool IsEstablished() const = 0;
    virtual void Invalidate() = 0;
    // Sets the session up, sending its own commands through the card.
    virtual void Establish(CCard* card) = 0;
    virtual CCommandAPDU Wrap(const CCommandAPDU& command, int le) = 0;
    virtual CResponseAPDU Unwrap(const CResponseAPDU& response) = 0;

protected:
    CSecureMessaging() = default;
    CSecureMessaging(const CSecureMessaging&) = default;
    CSecureMessaging& operator=(const CSecureMessaging&) = default;
};

} // namespace iso
