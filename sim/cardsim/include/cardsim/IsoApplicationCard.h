// The ISO 7816-15 application card: the file-system card with EF.DIR (2F 00)
// naming one application, the application DF with its ODF (50 31) and
// CIAInfo (50 32) at the paths a DDO without paths implies, and the card's
// side of Diffie-Hellman secure messaging with the optional mutual
// authentication by card-verifiable certificates and ISO/IEC 9796-2
// signatures. Cards with directory files and key operations derive from it
// and extend ExecuteCommand.
#pragma once

#include "cardsim/FileSystemCard.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace cardsim {

class CCardSession;

// RSA key values, big-endian.
struct RsaKeyValues {
    Bytes modulus;
    Bytes publicExponent;
    Bytes privateExponent;  // empty for a public key
};

// A fresh key pair of modulusLength bytes, exponent 65537.
RsaKeyValues GenerateRsaKeyValues(std::size_t modulusLength);

// A certificate the card verifies with PERFORM SECURITY OPERATION (P2 AE):
// 5F37 signature || 5F38 remainder. The signature is the issuer's ISO/IEC
// 9796-2 signature (SHA-1, partial recovery) of the content
// 5F20 [12-byte holder reference] 7F49 { 81 modulus 82 exponent };
// the remainder is the part of the content that the signature cannot carry.
Bytes MakeCardVerifiableCertificate(const RsaKeyValues& issuer, const Bytes& holderReference,
                                    const Bytes& modulus, const Bytes& exponent);

class CIsoApplicationCard : public CFileSystemCard {
public:
    static constexpr const char* kModelName = "iso7816-15";
    static constexpr const char* kDirPath = "3F00/2F00";
    static constexpr const char* kApplicationPath = "3F00/5015";
    static constexpr const char* kOdfPath = "3F00/5015/5031";
    static constexpr const char* kCiaInfoPath = "3F00/5015/5032";
    // The application's AID: the ISO/IEC 7816-15 prefix E8 28 BD 08 0F, then "VDV".
    static const Bytes kAid;
    static constexpr std::size_t kOdfSize = 128;

    // EF.DIR with the application's template, an empty ODF (all FF) and a
    // CIAInfo of version 1 with the serial number and label.
    CIsoApplicationCard();
    ~CIsoApplicationCard() override;
    CIsoApplicationCard(CIsoApplicationCard&&) noexcept;
    CIsoApplicationCard& operator=(CIsoApplicationCard&&) noexcept;

    std::string ModelName() const override { return kModelName; }
    // The serial number of the serial-number command and of the CIAInfo; the
    // CIAInfo's keeps its length, so a serial of another length raises ImageError.
    void SetCardSerialNumber(const Bytes& serial);

    // Adds an EF of the content to the application DF and lists it in the ODF
    // under the CIOChoice tag number.
    void AddDirectoryFile(int choice, const std::string& fileId, const Bytes& content);

    // The DH key for MSE SET (C1 A6) and GET DATA (02 4D); numbers big-endian.
    void SetDhKey(std::uint8_t reference, const Bytes& p, const Bytes& g, const Bytes& q);
    // The key that verifies the first certificate of the host's chain.
    void SetRootKey(std::uint8_t reference, const RsaKeyValues& key);
    // The card's key for INTERNAL AUTHENTICATE (P1 1B) and the identifier it
    // signs beside the host's challenge; without one the answer is the bare
    // signature.
    void SetAuthenticationKey(std::uint8_t reference, const RsaKeyValues& key,
                              const Bytes& identifier);

protected:
    // The class bit of secure messaging.
    static constexpr std::uint8_t kClaSecureMessaging = 0x0C;

    ResponseApdu Execute(const CommandApdu& command) override;
    // One plain command: the secure-messaging commands, then the file system's.
    virtual ResponseApdu ExecuteCommand(const CommandApdu& command);
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    struct Keys;
    struct Authentication;

    ResponseApdu ManageSecurityEnvironment(const CommandApdu& c);
    ResponseApdu AgreeKey(const Bytes& data);
    ResponseApdu GetPublicValue(const CommandApdu& c);
    ResponseApdu VerifyCertificate(const CommandApdu& c);
    ResponseApdu GetChallenge(const CommandApdu& c);
    ResponseApdu ExternalAuthenticate(const CommandApdu& c);
    ResponseApdu InternalAuthenticate(const CommandApdu& c);
    Bytes DomainParameters() const;

    std::unique_ptr<Keys> m_keys;
    // Volatile state.
    std::unique_ptr<CCardSession> m_session;
    std::unique_ptr<Authentication> m_authentication;
};

} // namespace cardsim
