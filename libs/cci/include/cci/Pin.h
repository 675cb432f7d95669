// A card PIN and the padding of PINs to a stored length.
#pragma once

#include "cci/CardObject.h"

#include "scu/SecureArray.h"

#include <cstddef>

namespace cci {

class CPin : public CRefCounted, public CCardBinding {
public:
    ~CPin() override = default;

    virtual void Verify(const scu::SecureBytes& pin) = 0;
    virtual void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) = 0;
    virtual void Set(const scu::SecureBytes& newPin, int type) = 0;
    virtual void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) = 0;
    // Set with an empty PIN and type 0.
    virtual void Reset();
    virtual int Status() = 0;
    virtual CPinPolicyHandle Policy() = 0;
    virtual CPinPolicyHandle UnblockPolicy() = 0;
    virtual void SetUnblockPin(const scu::SecureBytes& newUnblockPin) = 0;

protected:
    explicit CPin(const CCardHandle& card);
};

// A change or unblock never writes an empty PIN: ccTooShort, before any command.
void RequireNewPin(const scu::SecureBytes& newPin);

// The PIN followed by 0xFF bytes up to length; a longer PIN raises ccTooLong.
scu::SecureBytes PadPin(const scu::SecureBytes& pin, std::size_t length);

} // namespace cci
