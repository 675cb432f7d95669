// An RSA private key on the card. The attributes follow the PKCS #11
// attributes of the same name.
#pragma once

#include "cci/CardObject.h"
#include "cci/Date.h"
#include "cci/KeyValue.h"

#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstdint>
#include <string>

namespace cci {

// Who may use a private key.
enum KeyAccessType : int {
    atFree = 0,      // no login needed
    atUserLogin = 1, // the user's login
    atKeyPin = 3,    // the key's own PIN
};

// Modes of UnwrapKey.
enum UnwrapMode : int {
    umEcb = 1,
    umCbc = 4,
    umCbcPadded = 6,
};

class CPrivateKey : public CRefCounted, public CCardObject {
public:
    ~CPrivateKey() override = default;

    // On-card generation; returns the new modulus.
    virtual scu::Blob GenerateKeyPair(int keySizeIndex, const scu::Blob& publicExponent) = 0;
    // The key needs the user's consent at each use.
    virtual bool UserConsent() = 0;
    virtual void SetUserConsent(bool consent) = 0;
    virtual bool Decrypt() = 0;
    virtual void SetDecrypt(bool decrypt) = 0;
    virtual scu::SecureBytes DoDecrypt(const scu::Blob& data) = 0;
    virtual bool Derive() = 0;
    virtual void SetDerive(bool derive) = 0;
    virtual Date EndDate() = 0;
    virtual void SetEndDate(const Date& date) = 0;
    virtual bool Extractable() = 0;
    virtual void SetExtractable(bool extractable) = 0;
    virtual scu::Blob ID() = 0;
    virtual void SetID(const scu::Blob& id) = 0;
    // The raw RSA private-key operation.
    virtual scu::SecureBytes RawOperation(const scu::Blob& data) = 0;
    virtual std::string Label() = 0;
    virtual void SetLabel(const std::string& label) = 0;
    virtual bool Local() = 0;
    virtual void SetLocal(bool local) = 0;
    virtual bool Modifiable() = 0;
    virtual void SetModifiable(bool modifiable) = 0;
    virtual bool NeverExtractable() = 0;
    virtual void SetNeverExtractable(bool neverExtractable) = 0;
    // The key has been readable at some time (PKCS #11 always-sensitive is
    // its negation).
    virtual bool WasReadable() = 0;
    virtual void SetWasReadable(bool wasReadable) = 0;
    // The key's value may be read out (PKCS #11 sensitive is its negation).
    virtual bool Readable() = 0;
    virtual void SetReadable(bool readable) = 0;
    virtual bool Sign() = 0;
    virtual void SetSign(bool sign) = 0;
    virtual scu::Blob DoSign(const scu::Blob& data) = 0;
    // Signatures from which the message is restored.
    virtual bool SignRec() = 0;
    virtual void SetSignRec(bool signRec) = 0;
    virtual Date StartDate() = 0;
    virtual void SetStartDate(const Date& date) = 0;
    virtual scu::Blob Subject() = 0;
    virtual void SetSubject(const scu::Blob& subject) = 0;
    virtual bool Unwrap() = 0;
    virtual void SetUnwrap(bool unwrap) = 0;
    // A KeyAccessType.
    virtual int AccessType() = 0;
    virtual void SetAccessType(int type) = 0;
    // The key's own PIN object.
    virtual CPinHandle KeyPin() = 0;
    // Modulus length in bytes.
    virtual std::uint32_t ModulusLength() = 0;
    virtual void DoDelete() = 0;
    // Binds the key to an existing card key slot; the base raises ccNotSupported.
    virtual void UseKeySlot(const CRsaPublicKeyValue& value, int keySizeIndex, int keySlot);
    virtual void DoSetKeyValue(const CRsaPrivateKeyValue& value) = 0;
    // format is the wrapped-key format, mode an UnwrapMode.
    virtual void DoUnwrapKey(const scu::Blob& wrappedKey, int format,
                             const CSecretKeyHandle& wrappingKey, int mode,
                             const scu::Blob& iv) = 0;
    // The public parts of the key's value.
    virtual CRsaPrivateKeyValue DoKeyValue() = 0;
    virtual bool IsEqual(CPrivateKey& other) = 0;

    // Under both card locks: the same card and storage class, then IsEqual.
    bool operator==(CPrivateKey& other);
    // Under the card lock: removes every key pair's reference to this key,
    // then the key itself.
    void Delete();
    // Under the card lock: DoSetKeyValue, DoUnwrapKey, DoKeyValue and UseKeySlot.
    void SetKeyValue(const CRsaPrivateKeyValue& value);
    void UnwrapKey(const scu::Blob& wrappedKey, int format, const CSecretKeyHandle& wrappingKey,
                   int mode, const scu::Blob& iv);
    CRsaPrivateKeyValue KeyValue();
    void LockedUseKeySlot(const CRsaPublicKeyValue& value, int keySizeIndex, int keySlot);

protected:
    CPrivateKey(const CCardHandle& card, std::int32_t storageClass);
};

} // namespace cci
