// The RSA keys of the native card format: each key is one record of its
// zone's store; its key material lives in a card key slot of the edge.
#pragma once

#include "cci/EdgeObjects.h"
#include "cci/EdgeRecord.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include <memory>

namespace cci {

class CEdgePrivateKey : public CPrivateKey, public CEdgeRecordObject {
public:
    // An existing record, read on first use.
    CEdgePrivateKey(CEdgeCard& card, std::uint8_t record, int zone);
    // A record just created.
    CEdgePrivateKey(CEdgeCard& card, std::unique_ptr<CEdgePrivateKeyRecord> record);
    ~CEdgePrivateKey() override;

    scu::Blob GenerateKeyPair(int keySizeIndex, const scu::Blob& publicExponent) override;
    bool UserConsent() override;
    void SetUserConsent(bool consent) override;
    bool Decrypt() override;
    void SetDecrypt(bool decrypt) override;
    scu::SecureBytes DoDecrypt(const scu::Blob& data) override;
    bool Derive() override;
    void SetDerive(bool derive) override;
    Date EndDate() override;
    void SetEndDate(const Date& date) override;
    bool Extractable() override;
    void SetExtractable(bool extractable) override;
    scu::Blob ID() override;
    void SetID(const scu::Blob& id) override;
    scu::SecureBytes RawOperation(const scu::Blob& data) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    bool Local() override;
    void SetLocal(bool local) override;
    bool Modifiable() override;
    void SetModifiable(bool modifiable) override;
    bool NeverExtractable() override;
    void SetNeverExtractable(bool neverExtractable) override;
    bool WasReadable() override;
    void SetWasReadable(bool wasReadable) override;
    bool Readable() override;
    void SetReadable(bool readable) override;
    bool Sign() override;
    void SetSign(bool sign) override;
    scu::Blob DoSign(const scu::Blob& data) override;
    bool SignRec() override;
    void SetSignRec(bool signRec) override;
    Date StartDate() override;
    void SetStartDate(const Date& date) override;
    scu::Blob Subject() override;
    void SetSubject(const scu::Blob& subject) override;
    bool Unwrap() override;
    void SetUnwrap(bool unwrap) override;
    int AccessType() override;
    void SetAccessType(int type) override;
    CPinHandle KeyPin() override;
    std::uint32_t ModulusLength() override;
    void DoDelete() override;
    void UseKeySlot(const CRsaPublicKeyValue& value, int keySizeIndex, int keySlot) override;
    void DoSetKeyValue(const CRsaPrivateKeyValue& value) override;
    void DoUnwrapKey(const scu::Blob& wrappedKey, int format, const CSecretKeyHandle& wrappingKey, int mode,
                     const scu::Blob& iv) override;
    CRsaPrivateKeyValue DoKeyValue() override;
    bool IsEqual(CPrivateKey& other) override;
    // Least significant byte first; setting it leaves the key size index.
    virtual scu::Blob Modulus();
    virtual void SetModulus(const scu::Blob& modulus);
    virtual scu::Blob PublicExponent();
    virtual void SetPublicExponent(const scu::Blob& exponent);

    std::uint8_t RecordHandle() const override { return m_record->RecordHandle(); }
    int KeySizeIndex() { return m_record->KeySizeIndex(); }
    std::uint8_t KeySlot() { return m_record->KeySlot(); }

private:
    CEdgeCard& Card() const { return m_record->Card(); }
    bool Flag(unsigned int bit) { return m_record->TestFlag(bit); }
    void SetFlag(unsigned int bit, bool on) { m_record->SetFlag(bit, on); }
    // Flags of the key's use: fixed once the key holds key material.
    void SetUseFlag(unsigned int bit, bool on);
    void RequireModifiable();
    // A card key slot of the size for the key, releasing another it holds.
    void AllocateSlot(int keySizeIndex);
    // Frees the key's card slot; errors are swallowed.
    void ReleaseSlot() noexcept;
    // Runs a key-material step; a failure releases the slot and is raised again.
    template <class Step> void WithSlotReleasedOnFailure(Step step);
    bool CountsEqual(int keySizeIndex);
    bool NeedsPublicKey(int keySizeIndex);
    CRsaPublicKeyValue StoredPublicValue(std::size_t modulusLength);
    void SetPublicValue(const CRsaPublicKeyValue& value);

    std::unique_ptr<CEdgePrivateKeyRecord> m_record;
    CPinHandle m_keyPin;
};

class CEdgePublicKey : public CPublicKey, public CEdgeRecordObject {
public:
    CEdgePublicKey(CEdgeCard& card, std::uint8_t record, int zone);
    CEdgePublicKey(CEdgeCard& card, std::unique_ptr<CEdgePublicKeyRecord> record);
    ~CEdgePublicKey() override;

    bool NativeFlag() override;
    void SetNativeFlag(bool flag) override;
    bool Derive() override;
    void SetDerive(bool derive) override;
    scu::Blob ID() override;
    void SetID(const scu::Blob& id) override;
    Date EndDate() override;
    void SetEndDate(const Date& date) override;
    bool Encrypt() override;
    void SetEncrypt(bool encrypt) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    bool Local() override;
    void SetLocal(bool local) override;
    bool Modifiable() override;
    void SetModifiable(bool modifiable) override;
    Date StartDate() override;
    void SetStartDate(const Date& date) override;
    scu::Blob Subject() override;
    void SetSubject(const scu::Blob& subject) override;
    bool Verify() override;
    void SetVerify(bool verify) override;
    bool VerifyRec() override;
    void SetVerifyRec(bool verifyRec) override;
    bool Wrap() override;
    void SetWrap(bool wrap) override;
    void DoDelete() override;
    void DoSetKeyValue(const CRsaPublicKeyValue& value) override;
    CRsaPublicKeyValue DoKeyValue() override;
    bool IsEqual(CPublicKey& other) override;
    std::uint8_t RecordHandle() const override { return m_record->RecordHandle(); }
    // Setting the modulus sets the key size index from its length (0 for a
    // length without one).
    virtual scu::Blob Modulus();
    virtual void SetModulus(const scu::Blob& modulus);
    virtual scu::Blob PublicExponent();
    virtual void SetPublicExponent(const scu::Blob& exponent);

private:
    bool Flag(unsigned int bit) { return m_record->TestFlag(bit); }
    void SetFlag(unsigned int bit, bool on) { m_record->SetFlag(bit, on); }

    std::unique_ptr<CEdgePublicKeyRecord> m_record;
};

// Whether an object of a native card holds private data: zones 2 and 4.
inline bool IsPrivateZone(int zone) { return zone == 2 || zone == 4; }

} // namespace cci
