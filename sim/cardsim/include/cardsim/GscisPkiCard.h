// The GSC-IS PKI applet card: a card properties applet (A0 00 00 00 79 03 00)
// and up to three PKI applets (A0 00 00 00 79 01 00..02), each with a
// certificate buffer and a 1024-bit RSA private key, and one PIN verified in
// any PKI applet and changed in the properties applet. It has no file system
// and no other application.
//
// Class 80 commands: 56 card properties (6C xx when Le is not their length);
// 20 verify PIN; 24 (P1 01) change PIN, old and new PIN; 26 write the
// must-change flag (properties byte 18); 36 read the certificate buffer in
// parts, 63 xx while xx bytes remain (00: 256 or more), 90 00 with the last
// part, 6A 88 in an applet without a certificate; 42 the RSA private-key operation over 128 bytes (after the PIN).
#pragma once

#include "cardsim/CardModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cardsim {

class CGscisPkiCard : public CCardModel {
public:
    static constexpr const char* kModelName = "gscis-pki";
    static constexpr std::size_t kAppletCount = 3;

    // A card with the properties applet alone: PINs of 6 to 8 digits padded
    // to 8, the PIN "123456" (padded with FF) with 3 tries.
    CGscisPkiCard();

    std::string ModelName() const override { return kModelName; }

    // Numbers are big-endian.
    struct Applet {
        Bytes buffer;  // what the read command hands out
        Bytes modulus;
        Bytes publicExponent;
        Bytes privateExponent;
    };
    void SetApplet(std::size_t index, const Applet& applet);
    void SetProperties(const Bytes& properties) { m_properties = properties; }
    const Bytes& Properties() const { return m_properties; }
    // The PIN as the card compares it (padded), with its tries.
    void SetPin(const Bytes& pin, std::uint8_t tries);
    const Bytes& Pin() const { return m_pin; }
    std::uint8_t TriesLeft() const { return m_tries; }

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    enum class Selected { None, Properties, Pki };

    ResponseApdu Select(const CommandApdu& c);
    ResponseApdu PropertiesCommand(const CommandApdu& c);
    ResponseApdu PkiCommand(const CommandApdu& c);
    ResponseApdu Verify(const Bytes& pin);
    ResponseApdu ReadBuffer(const CommandApdu& c);
    ResponseApdu Compute(const CommandApdu& c);

    Bytes m_properties;
    Bytes m_pin;
    std::uint8_t m_tries = 0;
    std::uint8_t m_maxTries = 0;
    std::array<std::optional<Applet>, kAppletCount> m_applets;

    // Volatile state.
    Selected m_selected = Selected::None;
    std::size_t m_applet = 0;
    std::size_t m_readOffset = 0;
    bool m_verified = false;
};

} // namespace cardsim
