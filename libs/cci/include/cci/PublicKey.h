// An RSA public key on the card. The attributes follow the PKCS #11
// attributes of the same name.
#pragma once

#include "cci/CardObject.h"
#include "cci/Date.h"
#include "cci/KeyValue.h"

#include "scu/Strings.h"

#include <string>

namespace cci {

class CPublicKey : public CRefCounted, public CCardObject {
public:
    ~CPublicKey() override = default;

    // A yes/no attribute that only the native format stores.
    virtual bool NativeFlag() = 0;
    virtual void SetNativeFlag(bool flag) = 0;
    // Under the card lock: removes every key pair's reference to this key,
    // then the key itself.
    virtual void Delete();
    virtual bool Derive() = 0;
    virtual void SetDerive(bool derive) = 0;
    virtual scu::Blob ID() = 0;
    virtual void SetID(const scu::Blob& id) = 0;
    virtual Date EndDate() = 0;
    virtual void SetEndDate(const Date& date) = 0;
    virtual bool Encrypt() = 0;
    virtual void SetEncrypt(bool encrypt) = 0;
    virtual std::string Label() = 0;
    virtual void SetLabel(const std::string& label) = 0;
    virtual bool Local() = 0;
    virtual void SetLocal(bool local) = 0;
    virtual bool Modifiable() = 0;
    virtual void SetModifiable(bool modifiable) = 0;
    virtual Date StartDate() = 0;
    virtual void SetStartDate(const Date& date) = 0;
    virtual scu::Blob Subject() = 0;
    virtual void SetSubject(const scu::Blob& subject) = 0;
    virtual bool Verify() = 0;
    virtual void SetVerify(bool verify) = 0;
    // Verification that restores the message.
    virtual bool VerifyRec() = 0;
    virtual void SetVerifyRec(bool verifyRec) = 0;
    virtual bool Wrap() = 0;
    virtual void SetWrap(bool wrap) = 0;
    virtual void DoDelete() = 0;
    virtual void DoSetKeyValue(const CRsaPublicKeyValue& value) = 0;
    virtual CRsaPublicKeyValue DoKeyValue() = 0;
    virtual bool IsEqual(CPublicKey& other) = 0;

    // Under both card locks: the same card and storage class, then IsEqual.
    bool operator==(CPublicKey& other);
    // Under the card lock: DoSetKeyValue and DoKeyValue.
    void SetKeyValue(const CRsaPublicKeyValue& value);
    CRsaPublicKeyValue KeyValue();

protected:
    CPublicKey(const CCardHandle& card, std::int32_t storageClass);
};

} // namespace cci
