// The objects of the GSC-IS PKI applet format. Each is a view of one PKI
// applet (0..2); every value comes from the applet's certificate. The format
// is read-only: setters raise ccReadOnly.
#pragma once

#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"

namespace cci {

// Presents a card's PKI applet as the library's usual container, key pair, certificate and key
// objects. The container, certificate and both key classes each own a CGscisAppletView, which
// keeps the card handle and applet number and leads to the decoded certificate data. The key pair
// owns no view; what it keeps is the container handle and index in its base. Signing and
// decryption are built around the raw private-key operation, with the padding added before it or
// removed after it.
class CGscisAppletData;

// Storage zones of the format's objects.
enum GscisZone : int {
    // The enum is unscoped, so a zone passes without a cast as the int that handle constructors
    // such as CPublicKeyHandle(card, zone) take. Certificates and public keys share 3, so the zone
    // alone does not tell them apart; the handle type does.
    gzContainer = 1,
    gzPublic = 3,  // certificates and public keys
    gzPrivate = 4, // private keys
};

// The applet an object of the format views.
class CGscisAppletView {
public:
    // Reads and decodes the applet's certificate: an applet without one
    // makes no object.
    CGscisAppletView(const CCardHandle& card, int applet);

    // Set at construction; no method of the view changes it.
    int Applet() const { return m_applet; }
    // The view's only members are the card handle and the applet number, so the returned reference
    // leads to data kept outside the view, and copying a view does not copy the decoded
    // certificate.
    CGscisAppletData& Data() const;
    // The certificate's label, then the format's texts for the applet.
    std::string KeyLabel() const;
    scu::Blob KeyHash() const;
    scu::Blob Subject() const;
    // Modulus and exponent, least significant byte first.
    CRsaPublicKeyValue PublicValue() const;

private:
    CCardHandle m_card;
    int m_applet;
};

class CGscisContainer : public CContainer {
public:
    // The view has no default constructor, so the applet number must reach it in the initialiser
    // list. If the view's constructor throws, the exception leaves this constructor too and no
    // half-built container remains.
    CGscisContainer(const CCardHandle& card, int applet);

    std::string Name() override;
    void SetName(const std::string& name) override;
    void DoDelete() override;
    bool IsEqual(CContainer& other) override;

    int Applet() const { return m_view.Applet(); }

private:
    CGscisAppletView m_view;
};

// Key pair 0 (exchange) holds the applet's objects; key pair 1 is empty.
class CGscisKeyPair : public CKeyPair {
public:
    CGscisKeyPair(const CCardHandle& card, const CContainerHandle& container, int index);

    bool Flag() override;
    void SetFlag(bool flag) override;
    CCertificateHandle Certificate() override;
    void SetCertificate(const CCertificateHandle& certificate) override;
    CPrivateKeyHandle PrivateKey() override;
    void SetPrivateKey(const CPrivateKeyHandle& key) override;
    CPublicKeyHandle PublicKey() override;
    void SetPublicKey(const CPublicKeyHandle& key) override;
    // CKeyPair's operator== takes both card locks and checks for the same card before it calls
    // this; a direct call skips those steps.
    bool IsEqual(CKeyPair& other) override;

private:
    // Private and without a stored number behind it, unlike the Applet() of the classes that own a
    // view.
    int Applet() const;
    // kpExchange is 0, so index 0 gives true and index 1 gives false. The base constructor has
    // already refused -1.
    bool HoldsObjects() const { return Index() == kpExchange; }
};

// The using-declaration binds the name CardHandle to CCertificate's member, so lookup in this
// class stops there and cannot become ambiguous with a member of CCompressedValue.
class CGscisCertificate : public CCertificate, public CCompressedValue {
public:
    CGscisCertificate(const CCardHandle& card, int applet);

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

    int Applet() const { return m_view.Applet(); }

private:
    CGscisAppletView m_view;
};

class CGscisPublicKey : public CPublicKey {
public:
    CGscisPublicKey(const CCardHandle& card, int applet);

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
    // Returned by value, so a caller's edits stay in its copy. The exponent 65537 reads 01 00 01
    // in either byte order; only the modulus shows whether the order is right.
    CRsaPublicKeyValue DoKeyValue() override;
    bool IsEqual(CPublicKey& other) override;

    int Applet() const { return m_view.Applet(); }

private:
    CGscisAppletView m_view;
};

class CGscisPrivateKey : public CPrivateKey {
public:
    CGscisPrivateKey(const CCardHandle& card, int applet);

    scu::Blob GenerateKeyPair(int keySizeIndex, const scu::Blob& publicExponent) override;
    bool UserConsent() override;
    void SetUserConsent(bool consent) override;
    // A yes-or-no attribute; the operation itself is DoDecrypt. Sign and DoSign, and Unwrap and
    // DoUnwrapKey, divide in the same way.
    bool Decrypt() override;
    void SetDecrypt(bool decrypt) override;
    // The raw operation, then the byte-reversed type-2 block's message.
    scu::SecureBytes DoDecrypt(const scu::Blob& data) override;
    bool Derive() override;
    void SetDerive(bool derive) override;
    Date EndDate() override;
    void SetEndDate(const Date& date) override;
    bool Extractable() override;
    void SetExtractable(bool extractable) override;
    scu::Blob ID() override;
    void SetID(const scu::Blob& id) override;
    // The padding lies outside this step. A type-1 block 00 01 FF..FF 00 data, once reversed,
    // starts with the data's last byte and ends in 01 00. With a 128-byte modulus, PKCS #1 framing
    // takes 3 bytes and the filler at least 8, which leaves 117 for the message.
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
    // The data padded as a byte-reversed type-1 block, then the raw operation.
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
    // IsValid is not virtual: called through a CRsaPublicKeyValue reference, it reports on the
    // public part of this value only.
    CRsaPrivateKeyValue DoKeyValue() override;
    bool IsEqual(CPrivateKey& other) override;

    int Applet() const { return m_view.Applet(); }

private:
    CGscisAppletView m_view;
};

} // namespace cci
