// The card edge of the crypto applet: the native format's files, key slots,
// RSA operations, PINs and secret keys inside one on-card applet, reached
// with class C0 commands; key material and PINs go through the secure
// channel on applet versions that offer it.
#pragma once

#include "cci/AppletPort.h"
#include "cci/CardEdge.h"
#include "cci/SecureChannel.h"

#include <cstdint>
#include <memory>

namespace cci {

class CEdgeCardHeader;

// The AID of the applet that holds the card's RSA key (the crypto applet's
// AID with another last byte).
extern const scu::Blob kKeyAppletAid;

// The logon-store applet that may stand beside the crypto applet, selected
// by its AID (the maker's registered provider id first), else by its name.
extern const scu::Blob kLogonStoreAid;
extern const scu::Blob kLogonStoreName; // "RIZIVOD"
// Store versions above this one take a PIN through the secure channel only.
constexpr std::uint16_t kLogonStorePlainPinVersion = 0x0102;

// Applet versions, major byte first.
enum AppletVersion : std::uint16_t {
    avFirst = 0x0100,        // no key-slot, key-PIN or policy commands
    avRetryCounts = 0x0101,  // PIN retry counts through INS E4
    avConsentFlag = 0x0103,  // key-slot flag 80 for user consent
    avSecureChannel = 0x0107, // secure channel and secret keys
};

class CAppletEdge : public CCardEdge {
public:
    // Event of a card key that could not be loaded on an applet that needs it.
    static constexpr DWORD kCardKeyEvent = 0xC0002010u;

    // edgeType 2 selects the applet by name, 3 by its AID.
    CAppletEdge(CEdgeCard* card, int edgeType, std::unique_ptr<CAppletPort> port);
    ~CAppletEdge() override;

    void Initialize() override;
    void OnFirstLock() override;
    void SelectFile(std::uint16_t fileId) override;
    std::uint16_t FileSize(std::uint16_t fileId) override;
    using CCardEdge::ReadBinary;
    using CCardEdge::WriteBinary;
    scu::Blob ReadBinary(std::uint16_t offset, std::uint16_t length) override;
    void WriteBinary(std::uint16_t offset, const scu::Blob& bytes) override;
    std::uint8_t AllocateKeySlot(int sizeIndex, int zone, int accessType, bool userConsent, bool mayDecipher,
                                 bool maySign) override;
    void FreeKeySlot(int sizeIndex, std::uint8_t slot) override;
    scu::SecureBytes PrivateKeyOperationEx(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data,
                                           const CRsaPublicKeyValue& publicKey) override;
    scu::SecureBytes PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data) override;
    scu::Blob SignEx(int sizeIndex, std::uint8_t slot, const scu::Blob& data,
                     const CRsaPublicKeyValue& publicKey) override;
    scu::Blob Sign(int sizeIndex, std::uint8_t slot, const scu::Blob& data) override;
    void WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot) override;
    CRsaPublicKeyValue UnwrapPrivateKey(const scu::Blob& wrapped, int format, int sizeIndex, std::uint8_t slot,
                                        const scu::Blob& wrappingKey, int mode, const scu::Blob& iv) override;
    void ClearPrivateKey(int sizeIndex, std::uint8_t slot) override;
    void WritePublicKey(const CRsaPublicKeyValue& key, std::uint8_t slot) override;
    CRsaPublicKeyValue GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                       bool flag) override;
    CPin* MakePin(int type) override;
    CPin* MakeKeyPin(int sizeIndex, std::uint8_t slot) override;
    void Logout() override;
    scu::Blob GenerateRandom(std::size_t count) override;
    bool ContainersAvailable() override;
    bool SupportsSecretKeys() override;
    scu::Blob GenerateSecretKey(int kind) override;
    scu::Blob ImportSecretKey(const CRsaPublicKeyValue& key) override;
    scu::Blob SecretKeyCrypt(bool flag, const scu::Blob& handle, const scu::Blob& otherHandle, int mode,
                             const scu::Blob& iv) override;
    void ReleaseSecretKey(const scu::Blob& handle) override;

    // Verifies the user PIN in the logon-store applet, whose verifications
    // are its own: plain up to store version 0x0102, above it through this
    // edge's secure channel only (ccBadCommand without the card key, and
    // nothing is sent). False, with nothing verified, when the card carries
    // no store applet; a refused PIN raises as the applet's own PIN commands
    // do. The store applet stays selected: every edge command selects the
    // crypto applet again.
    bool VerifyLogonStorePin(const scu::SecureBytes& pin);

    std::uint16_t Version() const { return m_version; }
    bool CardKeyLoaded() const { return m_cardKeyLoaded; }
    CAppletPort& Port() { return *m_port; }

    // For the applet's PINs and policies: the applet selected again (and the
    // remembered file with it), plain class C0 commands and secure ones. A
    // secure command on a version with the secure channel but without the
    // card key raises ccBadCommand and is never sent plain. Card status words
    // come through ThrowFromAppletStatusWord.
    void Reselect();
    scu::SecureBytes SendPlain(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const scu::SecureBytes& data,
                               std::uint16_t le);
    scu::SecureBytes SendSecure(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, const scu::SecureBytes& data,
                                std::uint16_t le);

protected:
    // The card's header (version 0x0100 keeps its key slots in the header's
    // bitmaps) and the card for the handles of new PINs; tests without an
    // edge card give their own.
    virtual CEdgeCardHeader& Header();
    virtual CCardHandle OwnerCard();

private:
    const scu::Blob& AppletAid() const;
    void ReportMissingCardKey();
    void SendSelect(std::uint16_t fileId);

    int m_edgeType;
    std::unique_ptr<CAppletPort> m_port;
    bool m_fileSelected = false;
    std::uint16_t m_selectedFile = 0;
    std::uint16_t m_version = 0;
    std::unique_ptr<CSecureChannel> m_channel;
    bool m_cardKeyLoaded = false;
    iop::CMarker m_selectMarker;
};

// VerifyLogonStorePin under the card lock of a card of the native format
// over the crypto applet; false for any other card.
bool VerifyLogonStorePin(const CCardHandle& card, const scu::SecureBytes& pin);

// The applet family's entry of EdgeFactories: the edge over the card's
// connected card object.
std::unique_ptr<CCardEdge> MakeAppletEdge(CEdgeCard& card, int edgeType);

} // namespace cci
