// The objects of the ISO 7816-15 card format. Each refers to its directory
// record by (storage class, index) and looks the record up again at each use.
// Nothing can be changed: setters and deletes raise ccReadOnly.
#pragma once

#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include "cci/Errors.h"

#include "iso/CertificateObjects.h"
#include "iso/KeyObjects.h"

namespace cci {

class CCiaApplication;

// The card's application, reached through an object's card handle.
CCiaApplication& CiaApplicationOf(const CCardHandle& card);

// The class in which the object of a kind with the identifier was found:
// public classes first, then all; not found raises the cause. When the
// second search fails for another reason the position stays unknown (-1).
struct CiaPosition {
    int Index = -1;
    int StorageClass = 0;
};
CiaPosition FindCiaObject(const CCardHandle& card, int kind, const scu::Blob& id, CauseCode notFound);

// The record at a position, the untagged alternative of its directory; a
// missing record raises the cause, another alternative ccWrongObjectType.
const iso::CCIO& CiaRecordAt(const CCardHandle& card, int kind, CiaPosition position, CauseCode missing);
template <class Record>
const Record& CiaRecordAt(const CCardHandle& card, int kind, CiaPosition position, CauseCode missing)
{
    const auto* record = dynamic_cast<const Record*>(&CiaRecordAt(card, kind, position, missing));
    if (!record)
        throw Exception(ccWrongObjectType);
    return *record;
}

class CCiaContainer : public CContainer {
public:
    // index and class of the public key record the container stands for.
    CCiaContainer(const CCardHandle& card, int index, int storageClass);

    int Index() const { return m_index; }

    std::string Name() override;
    void SetName(const std::string& name) override;
    void DoDelete() override;
    bool IsEqual(CContainer& other) override;

private:
    int m_index;
};

class CCiaPublicKey;

// Key pair 0 holds the container's public key and the private key and
// certificate of its iD; key pair 1 is empty.
class CCiaKeyPair : public CKeyPair {
public:
    CCiaKeyPair(const CCardHandle& card, const CContainerHandle& container, int index);

    bool Flag() override;
    void SetFlag(bool flag) override;
    CCertificateHandle Certificate() override;
    void SetCertificate(const CCertificateHandle& certificate) override;
    CPrivateKeyHandle PrivateKey() override;
    void SetPrivateKey(const CPrivateKeyHandle& key) override;
    CPublicKeyHandle PublicKey() override;
    void SetPublicKey(const CPublicKeyHandle& key) override;
    bool IsEqual(CKeyPair& other) override;

private:
    bool HoldsObjects() const { return Index() == kpExchange; }

    CPublicKeyHandle m_publicKey;
    scu::Blob m_id;
};

class CCiaCertificate : public CCertificate, public CCompressedValue {
public:
    CCiaCertificate(const CCardHandle& card, int index, int storageClass);
    // Looked up in the CDF; an empty iD raises ccInvalidArgument, none found
    // ccObjectNotFound.
    CCiaCertificate(const CCardHandle& card, const scu::Blob& id);

    using CCertificate::CardHandle;

    scu::Blob ID() override;
    void SetID(const scu::Blob& id) override;
    scu::Blob Issuer() override;
    void SetIssuer(const scu::Blob& issuer) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    scu::Blob Subject() override;
    void SetSubject(const scu::Blob& subject) override;
    bool Modifiable() override;
    void SetModifiable(bool modifiable) override;
    scu::Blob SerialNumber() override;
    void SetSerialNumber(const scu::Blob& serialNumber) override;
    void DoDelete() override;
    bool IsEqual(CCertificate& other) override;

    bool IsPrivate() override;
    StoredValue ReadRawValue() override;
    void WriteRawValue(const StoredValue& stored) override;

private:
    CCiaCertificate(const CCardHandle& card, const scu::Blob& id, CiaPosition position);
    const iso::CX509CertificateObject& Record();

    CiaPosition m_position;
    scu::Blob m_id;
    bool m_valueRead = false;
    scu::Blob m_value;
};

class CCiaPublicKey : public CPublicKey {
public:
    CCiaPublicKey(const CCardHandle& card, int index, int storageClass);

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

private:
    const iso::CPublicRSAKeyObject& Record();

    int m_index;
};

class CCiaPrivateKey : public CPrivateKey {
public:
    CCiaPrivateKey(const CCardHandle& card, int index, int storageClass);
    // Looked up in the PrKDF; an empty iD raises ccInvalidArgument, none
    // found ccKeyNotFound.
    CCiaPrivateKey(const CCardHandle& card, const scu::Blob& id);

    scu::Blob GenerateKeyPair(int keySizeIndex, const scu::Blob& publicExponent) override;
    bool UserConsent() override;
    void SetUserConsent(bool consent) override;
    bool Decrypt() override;
    void SetDecrypt(bool decrypt) override;
    // Under the card lock: MSE SET for deciphering, then PSO DECIPHER.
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
    // Under the card lock: MSE SET for signing, then INTERNAL AUTHENTICATE
    // with the block the caller padded.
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
    void DoSetKeyValue(const CRsaPrivateKeyValue& value) override;
    void DoUnwrapKey(const scu::Blob& wrappedKey, int format, const CSecretKeyHandle& wrappingKey, int mode,
                     const scu::Blob& iv) override;
    CRsaPrivateKeyValue DoKeyValue() override;
    bool IsEqual(CPrivateKey& other) override;

private:
    CCiaPrivateKey(const CCardHandle& card, const scu::Blob& id, CiaPosition position);
    const iso::CPrivateRSAKeyObject& Record();
    // The security environment for the key, then the decipher or sign
    // command; the answer reversed.
    scu::SecureBytes Operate(bool decipher, const scu::Blob& data);
    bool Has(int usage);
    // An access flag; false when the record has no accessFlags.
    bool HasAccess(int flag);

    CiaPosition m_position;
    scu::Blob m_id;
};

} // namespace cci
