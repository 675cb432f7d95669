// A named key container with an exchange and a signature key pair.
#pragma once

#include "cci/CardObject.h"

#include <string>

namespace cci {

enum KeyPairIndex : int {
    kpExchange = 0,
    kpSignature = 1,
};

class CContainer : public CRefCounted, public CCardObject {
public:
    ~CContainer() override = default;

    // Under the card lock: deletes the keys and certificates of both key
    // pairs, clears the card's default mark when it is this container, then
    // removes the container itself.
    virtual void Delete();
    virtual std::string Name() = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual CKeyPairHandle ExchangeKeyPair();
    // 0 or 1; another index raises ccBadValue.
    virtual CKeyPairHandle KeyPair(int index);
    virtual CKeyPairHandle SignatureKeyPair();
    // The key pair refers to a public key, a private key or a certificate.
    virtual bool HasKeyPair(int index);
    // Removes the container itself from the card.
    virtual void DoDelete() = 0;
    virtual bool IsEqual(CContainer& other) = 0;

    // Under both card locks: the same card, then IsEqual.
    bool operator==(CContainer& other);

protected:
    CContainer(const CCardHandle& card, std::int32_t storageClass);
};

} // namespace cci
