// The objects of the fixed file-system card format: its one container, the
// two key pairs, their certificates and RSA keys, the two PINs and their
// policies. Certificates, public keys and the container are of storage
// class 1, private keys of class 2.
#pragma once

#include "cci/CachedHandle.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/FileCard.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PinPolicy.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

#include <memory>
#include <optional>

namespace cci {

// The file card that the handle holds.
inline CFileCard& FileCardOf(const CCardHandle& card) { return static_cast<CFileCard&>(*card); }

class CFileContainer : public CContainer, public CCacheable {
public:
    static constexpr const char* kEntry = "USER";

    // create: make the entry (ccDirectoryFull when it exists).
    CFileContainer(const CCardHandle& card, bool create);

    std::string Name() override;
    void SetName(const std::string& name) override;
    void DoDelete() override;
    bool IsEqual(CContainer& other) override;

    bool Exists() { return m_file.Exists(); }

private:
    CFileCard& Card() const;

    CFileCardFile m_file;
};

class CFileKeyPair : public CKeyPair, public CCacheable {
public:
    CFileKeyPair(const CCardHandle& card, const CContainerHandle& container, int index);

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
    bool HasKey();
    template <class Concrete, class Handle>
    void Place(CCachedHandle<Handle>& cache, const Handle& object);

    CFileCardFile m_certificates;
    CCachedHandle<CCertificateHandle> m_certificate;
    CCachedHandle<CPrivateKeyHandle> m_privateKey;
    CCachedHandle<CPublicKeyHandle> m_publicKey;
};

// A certificate of the "CERT" entry: value slot = key pair index, stored
// gzip-compressed with the CRC-32 of the stored bytes as check word.
class CFileCertificate : public CCertificate, public CCompressedValue {
public:
    static constexpr const char* kEntry = "CERT";

    // index -1: not yet placed in a key pair.
    CFileCertificate(const CCardHandle& card, int index);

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

    int Index() const { return m_index; }
    // Under the card lock: takes the slot and writes the held value.
    void Place(int index);

private:
    CFileCard& Card() const;
    void Write();

    int m_index;
    scu::Blob m_raw;
};

// A public key of the "USER" entry: value slot = key pair index, the
// modulus least significant byte first, the exponent's first 4 bytes as
// check word.
class CFilePublicKey : public CPublicKey {
public:
    CFilePublicKey(const CCardHandle& card, int index);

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

    int Index() const { return m_index; }
    void Place(int index);

private:
    CFileCard& Card() const;
    void Write();

    int m_index;
    std::optional<CRsaPublicKeyValue> m_value;
};

// A private key in record index of the key file /3F00/3F11/0012, used
// through the card's RSA operation (mode 3).
class CFilePrivateKey : public CPrivateKey {
public:
    static constexpr std::uint32_t kModulusLength = 128;

    CFilePrivateKey(const CCardHandle& card, int index);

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
    void DoSetKeyValue(const CRsaPrivateKeyValue& value) override;
    void DoUnwrapKey(const scu::Blob& wrappedKey, int format, const CSecretKeyHandle& wrappingKey, int mode,
                     const scu::Blob& iv) override;
    CRsaPrivateKeyValue DoKeyValue() override;
    bool IsEqual(CPrivateKey& other) override;

    int Index() const { return m_index; }
    void Place(int index);

private:
    CFileCard& Card() const;
    void Write();
    void WriteKey(const iop::CRsaPrivateKeyBlob& blob);
    std::uint8_t KeyNumber() const;

    int m_index;
    std::unique_ptr<CRsaPrivateKeyValue> m_value;
};

class CFilePinPolicy : public CPinPolicy {
public:
    CFilePinPolicy(const CCardHandle& card, bool unblockable);

    void Read() override;
    void Write() override;

private:
    CCardHandle m_card;
    bool m_unblockable;
};

// The user PIN, CHV 1 of the card I/O layer. PIN blocks are 8 bytes, the
// PIN padded with FF; a longer PIN raises ccTooLong.
class CFilePin : public CPin, public CCacheable {
public:
    static constexpr std::uint8_t kChv = 1;
    static constexpr std::size_t kBlockLength = 8;

    explicit CFilePin(const CCardHandle& card);

    void Verify(const scu::SecureBytes& pin) override;
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    // Only type 2 (else ccInvalidArgument).
    void Set(const scu::SecureBytes& newPin, int type) override;
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    int Status() override;
    CPinPolicyHandle Policy() override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;

protected:
    iop::CSmartCard& SmartCard() const;

private:
    CPinPolicyHandle m_policy;
    CPinPolicyHandle m_unblockPolicy;
};

// The unblocking key of CHV 1.
class CFileUnblockPin : public CPin, public CCacheable {
public:
    explicit CFileUnblockPin(const CCardHandle& card);

    void Verify(const scu::SecureBytes& pin) override;
    void Change(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override;
    // Only type 2 (else ccInvalidArgument).
    void Set(const scu::SecureBytes& newPin, int type) override;
    // These three raise ccPinOperationUnavailable.
    void Unblock(const scu::SecureBytes& unblockPin, const scu::SecureBytes& newPin) override;
    CPinPolicyHandle UnblockPolicy() override;
    void SetUnblockPin(const scu::SecureBytes& newUnblockPin) override;
    int Status() override;
    CPinPolicyHandle Policy() override;

protected:
    iop::CSmartCard& SmartCard() const;

private:
    CPinPolicyHandle m_policy;
};

// The PIN block of the user PIN and the unblocking key.
scu::SecureBytes FilePinBlock(const scu::SecureBytes& pin);

} // namespace cci
