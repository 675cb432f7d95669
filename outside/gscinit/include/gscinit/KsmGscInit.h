// The GSC-IS initialisation engine: personalises a blank GSC-IS card from a
// profile through its card manager's secure channel, takes a personalisation
// off again, and reads and writes PINs and policies of the access-control
// applet. Card refusals are iop::CSmartCard::Exception; everything else is
// gscinit::Exception (facility 8).
//
// The master keys in force are HKLM "SOFTWARE\Vorlent\Videvov\GscInit"
// AuthKey, MacKey and KekKey (REG_SZ, 32 hexadecimal digits each; the card
// maker's factory keys when a value is absent) until SetMasterKeys or
// EstablishSecureChannel gives others.
#pragma once

#include "gscinit/CardProfile.h"
#include "gscinit/PinPolicy.h"

#include "scu/SecureArray.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace iop {
class CSmartCard;
}

namespace gscinit {

class CSecureChannel;

// Step codes passed to the progress callback.
enum StepCode : int {
    scAccessControl = 0,
    scCapabilities = 1,
    scMakerObjects = 2,
    scGenericObject = 3,
    scPkiObject = 4,
    scServiceApplet = 5,
    scNonGscApplet = 6,
    scRemove = 7,
    scLoadNonGsc = 8,
    scLoadAuth = 9,
    scLoadShare = 10,
    scLoadAca = 11,
    scLoadSrv = 12,
};

class CKsmGscInit {
public:
    // (total steps, step, code) → 0 stops the work with ccCancelled.
    using ProgressCallback = std::function<int(int, int, int)>;

    CKsmGscInit(int persoMode, int supportedDataModel);
    ~CKsmGscInit();
    CKsmGscInit(const CKsmGscInit&) = delete;
    CKsmGscInit& operator=(const CKsmGscInit&) = delete;

    // Binds the engine to the card; every card operation before raises ccNotBound.
    void Init(iop::CSmartCard& card);
    void setProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
    // The folder of the packages' load files (<package>.cap).
    void SetAppletSourceDir(const std::string& folder) { m_appletFolder = folder; }
    // The profile of the file, owned by the engine; null when it cannot be read.
    CGSCCardProfile* setProfileFile(const std::string& path);

    void SetInitialPinValue(const scu::SecureBytes& pin) { m_pin = pin; }
    void SetInitialUnblockPinValue(const scu::SecureBytes& puk) { m_puk = puk; }
    // 16 bytes each, else ccBadKeyLength.
    void SetXAuthKey(const scu::SecureBytes& key);
    void SetIntAuthKey(const scu::SecureBytes& key);
    void SetMasterKeys(const scu::SecureBytes& mac, const scu::SecureBytes& auth, const scu::SecureBytes& kek);
    void setGeneratePinProtectionRsaOnHost() { m_rsaSource = RsaSource::Host; }
    void setGeneratePinProtectionRsaOnCard() { m_rsaSource = RsaSource::Card; }
    void setGeneratePinProtectionRsaFromFile() { m_rsaSource = RsaSource::File; }
    // Overwrites and forgets the PINs and the two authentication keys given
    // (the master keys stay in force).
    void ClearSecrets();

    // Personalises the card: a present personalisation removed (7), missing
    // packages loaded (8..12), the access-control applet with PINs and keys
    // (0), the capability container (1), A000..A004 with API settings (2),
    // containers (3, 4), applets (5, 6).
    void SerializeProfile(CGSCCardProfile& profile);

    // Opens the card manager's channel with these keys, which stay in force.
    void EstablishSecureChannel(const scu::SecureBytes& mac, const scu::SecureBytes& auth,
                                const scu::SecureBytes& kek);
    // True when a personalisation was removed; false when there was none or
    // the card keeps it (read only). Opens a channel with the keys in force
    // unless one is open.
    bool RemoveGSCISInitFromCard();

    // The access-control applet's policy of the reference (00 user PIN, 10 PUK).
    void GetPolicy(const scu::BlobEx& aid, CGSCPinPolicy& policy, std::uint8_t reference);
    void SetPolicyOnCard(const scu::BlobEx& aid, const CGSCPinPolicy& policy, std::uint8_t reference);
    // A new PIN under the secure channel; initial: it must be changed at first use.
    void SetPin(const scu::BlobEx& aid, const scu::SecureBytes& pin, std::uint8_t reference, bool initial);

private:
    enum class RsaSource { None, Host, Card, File };

    iop::CSmartCard& Card() const;
    // The channel on the applet (the card manager when empty), opened anew.
    CSecureChannel& Open(const scu::BlobEx& aid);
    void Step(int total, int step, int code);

    int m_persoMode;
    int m_supportedDataModel;
    iop::CSmartCard* m_card = nullptr;
    ProgressCallback m_progress;
    std::string m_appletFolder = ".";
    std::unique_ptr<CGSCCardProfile> m_profile;
    scu::SecureBytes m_pin, m_puk, m_xAuthKey, m_intAuthKey;
    scu::SecureBytes m_mac, m_auth, m_kek;
    RsaSource m_rsaSource = RsaSource::None;
    std::unique_ptr<CSecureChannel> m_channel;
    scu::BlobEx m_channelAid; // the applet of the channel; empty: the card manager
};

} // namespace gscinit
