// A certificate on the card.
#pragma once

#include "cci/CardObject.h"

#include "scu/Strings.h"

#include <string>

namespace cci {

class CCertificate : public CRefCounted, public CCardObject {
public:
    ~CCertificate() override = default;

    virtual scu::Blob ID() = 0;
    virtual void SetID(const scu::Blob& id) = 0;
    // Issuer, subject and serial number are DER.
    virtual scu::Blob Issuer() = 0;
    virtual void SetIssuer(const scu::Blob& issuer) = 0;
    virtual std::string Label() = 0;
    virtual void SetLabel(const std::string& label) = 0;
    virtual scu::Blob Subject() = 0;
    virtual void SetSubject(const scu::Blob& subject) = 0;
    virtual bool Modifiable() = 0;
    virtual void SetModifiable(bool modifiable) = 0;
    virtual scu::Blob SerialNumber() = 0;
    virtual void SetSerialNumber(const scu::Blob& serialNumber) = 0;
    virtual void DoDelete() = 0;
    virtual bool IsEqual(CCertificate& other) = 0;

    // Under both card locks: the same card and storage class, then IsEqual.
    bool operator==(CCertificate& other);
    // Under the card lock: removes every key pair's reference to this
    // certificate, then the certificate itself.
    void Delete();

protected:
    CCertificate(const CCardHandle& card, std::int32_t storageClass);
};

} // namespace cci
