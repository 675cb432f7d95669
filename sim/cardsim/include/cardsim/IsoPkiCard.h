// The ISO 7816-15 PKI card: the application card with the directory files,
// certificates and keys of libs/iso/tests/fixtures (written by openssl), two
// 1024-bit RSA keys for PERFORM SECURITY OPERATION (decipher) and INTERNAL
// AUTHENTICATE, each usable once its PIN has been verified in the session,
// and the user PIN with its unblocking PIN. The secure-messaging variant
// publishes a Diffie-Hellman key in its PuKDF and takes PIN and key commands
// only under secure messaging.
#pragma once

#include "cardsim/IsoApplicationCard.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace cardsim {

class CIsoPkiCard : public CIsoApplicationCard {
public:
    static constexpr const char* kModelName = "iso7816-15-pki";
    static constexpr const char* kSecureModelName = "iso7816-15-pki-sm";

    // Directory files in the application DF, and the files they point to.
    static constexpr const char* kPrkdfPath = "3F00/5015/4401";
    static constexpr const char* kPukdfPath = "3F00/5015/4402";
    static constexpr const char* kCdfPath = "3F00/5015/4403";
    static constexpr const char* kAodfPath = "3F00/5015/4404";
    static constexpr const char* kUserCertificatePath = "3F00/5015/4331";
    static constexpr const char* kSignerCertificatePath = "3F00/5015/4332";
    static constexpr const char* kSignerPublicKeyPath = "3F00/5015/4C02";

    // Key references of the PrKDF: the user's key (iD 45: decipher and sign)
    // and the signer's (iD 46: sign), both used by the user PIN.
    static constexpr std::uint8_t kUserKey = 0x02;
    static constexpr std::uint8_t kSignerKey = 0x03;
    // Password references of the AODF; the values are padded with FF to 8.
    static constexpr std::uint8_t kUserPin = 0x01;
    static constexpr std::uint8_t kUnblockPin = 0x81;
    static const Bytes kUserPinValue;     // "1234", 3 tries
    static const Bytes kUnblockPinValue;  // "87654321", 5 tries
    // The PuKDF's Diffie-Hellman key of the secure-messaging variant.
    static constexpr std::uint8_t kDhKey = 16;

    explicit CIsoPkiCard(bool secureMessaging = false);
    ~CIsoPkiCard() override;
    CIsoPkiCard(CIsoPkiCard&&) noexcept;
    CIsoPkiCard& operator=(CIsoPkiCard&&) noexcept;

    std::string ModelName() const override;

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    ResponseApdu ExecuteCommand(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    struct Key;
    struct Keys;

    void AddFile(const std::string& path, const Bytes& content, Access read, Access update);
    void SetCiaInfo(const Bytes& content);
    bool IsPinCommand(const CommandApdu& c) const;
    bool IsKeyCommand(const CommandApdu& c) const;
    bool Verified(std::uint8_t pin);
    ResponseApdu SelectKey(const CommandApdu& c);
    ResponseApdu ChangeAfterVerification(const CommandApdu& c);
    ResponseApdu Decipher(const CommandApdu& c);
    ResponseApdu Sign(const CommandApdu& c);
    // The key the environment selected, once its PIN is verified; else null
    // and the refusal.
    const Key* UsableKey(const std::optional<std::uint8_t>& selected, std::uint16_t& refusal);

    bool m_secureMessaging;
    std::unique_ptr<Keys> m_keys;

    // Volatile state.
    bool m_protected = false;  // the command came under secure messaging
    std::optional<std::uint8_t> m_decipherKey;
    std::optional<std::uint8_t> m_signKey;
};

} // namespace cardsim
