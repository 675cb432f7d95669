// A secret key held by the card: a DES or triple-DES key, or an imported
// RSA public key.
#pragma once

#include "cci/CardObject.h"

#include "scu/Strings.h"

namespace cci {

class CSecretKey : public CRefCounted, public CCardBinding {
public:
    ~CSecretKey() override = default;

    // 1..4 an RSA public key of that key size index, 33..35 DES and triple DES.
    virtual int Kind() = 0;
    // Under the card lock: DoCrypt.
    virtual scu::Blob Crypt(bool flag, const CSecretKeyHandle& otherKey, int mode,
                            const scu::Blob& iv);
    // Releases the key on the card (not the object's count: that is
    // CRefCounted::Release).
    virtual void Release() = 0;
    virtual scu::Blob DoCrypt(bool flag, const CSecretKeyHandle& otherKey, int mode,
                              const scu::Blob& iv) = 0;
    virtual bool IsEqual(CSecretKey& other) = 0;

protected:
    explicit CSecretKey(const CCardHandle& card);
};

} // namespace cci
