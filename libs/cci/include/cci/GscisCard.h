// The GSC-IS PKI applet format: a read-only card of up to three containers,
// one for each PKI applet, each holding one RSA key pair whose certificate
// the applet stores zlib-compressed. Commands are GSC-IS class 80 commands.
#pragma once

#include "cci/Card.h"
#include "cci/EdgeHelpers.h"

#include "scu/Strings.h"

#include <array>
#include <memory>
#include <string>

namespace cci {

class CGscisCard;

// PKI applets 0..2; applet 0 is also where the PIN is verified.
constexpr int kGscisAppletCount = 3;
// Every key of the format is a 1024-bit RSA key.
constexpr std::size_t kGscisModulusLength = 128;
// The largest certificate the card may hand out.
constexpr std::size_t kGscisMaxCertificate = 65536;

// Application ids, 7 bytes each.
extern const scu::Blob kGscisPropertiesAid; // card properties and PIN change
scu::Blob GscisPkiAid(int applet);

// One PKI applet: its certificate (read once) and its RSA private key.
class CGscisAppletData {
public:
    CGscisAppletData(CGscisCard& card, int applet);

    int Applet() const { return m_applet; }
    // The stored (zlib-compressed) certificate, read from the applet on first use.
    const scu::Blob& Certificate();
    // The stored certificate; ccValueNotCached before it was read.
    const scu::Blob& CachedCertificate() const;
    // The certificate decompressed and decoded.
    CCertificateInfo Info();
    // The raw private-key operation over 128 bytes, least significant first;
    // another length raises ccBadLength.
    scu::SecureBytes Compute(const scu::Blob& input);
    // The applet whose certificate is for smart-card logon: 1, 0, 2 in that
    // order, else 1.
    int DefaultIndex();

private:
    void Select();
    scu::Blob ReadCertificate();

    CGscisCard& m_card;
    int m_applet;
    bool m_loaded = false;
    scu::Blob m_certificate;
};

class CGscisCard : public CCard {
public:
    // The format's entry: a card on which PKI applet 0 selects.
    static CCard* Make(const std::string& readerName, std::unique_ptr<iop::CSmartCard>& smartCard);

    // The cached data of applet 0..2; another index raises ccInvalidArgument.
    CGscisAppletData& AppletData(int applet);
    // The card properties reply (INS 56 of the properties applet).
    scu::Blob ReadProperties();
    // Properties byte 18: the PIN must be changed before use.
    bool PinMustChange();

    // The object factory.
    CCertificate* MakeCertificate(int zone) override;
    CContainer* MakeContainer(int zone) override;
    CDataObject* MakeDataObject(int zone) override;
    CKeyPair* MakeKeyPair(const CContainerHandle& container, int index) override;
    CPrivateKey* MakePrivateKey(int zone) override;
    CPublicKey* MakePublicKey(int zone) override;

    void Erase() override;
    void ClearCache() override;
    CPinHandle Pin(int type) override;
    void Logout() override;
    CContainerHandle DefaultContainer() override;
    void SetDefaultContainer(const CContainerHandle& container) override;
    std::string Label() override;
    void SetLabel(const std::string& label) override;
    scu::Blob GenerateRandom(std::size_t count) override;
    CSecretKeyHandle ImportSecretKey(const CRsaPublicKeyValue& keyValue) override;
    CSecretKeyHandle GenerateSecretKey(int kind) override;
    std::uint32_t FreeSpace(int zone) override;
    std::vector<CCertificateHandle> Certificates(int zone) override;
    std::vector<CContainerHandle> Containers(int zone) override;
    std::vector<CDataObjectHandle> DataObjects(int zone) override;
    std::vector<CPrivateKeyHandle> PrivateKeys(int zone) override;
    std::vector<CPublicKeyHandle> PublicKeys(int zone) override;
    std::uint32_t KeySlotCount(int keySizeIndex) override;
    std::uint32_t TotalSpace(int zone) override;
    bool IsOperationSupported(int operation) override;
    bool IsKeyOperationSupported(int keySizeIndex, int operation) override;
    bool IsCapiEnabled() override;
    bool IsWriteProtected() override;
    bool IsPkcs11Enabled() override;
    bool HeaderFlag2() override;
    bool ChangesNeedLogin() override;
    bool IsKeyGenerationEnabled() override;
    std::uint8_t FormatVersion() override;
    void Initialize() override;

    // Selects an application by its AID.
    void Select(const scu::Blob& aid);

private:
    CGscisCard(const std::string& readerName, std::unique_ptr<iop::CSmartCard> smartCard);

    std::array<std::unique_ptr<CGscisAppletData>, kGscisAppletCount> m_applets;
};

} // namespace cci
