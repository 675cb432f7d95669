// The personalisation page's view of the GSC-IS initialisation engine: the
// calls the page makes, forwarded to one gscinit::CKsmGscInit. Tests derive
// from it to watch the calls.
#pragma once

#include "gscinit/KsmGscInit.h"

#include <functional>
#include <memory>

// Owns one engine by value and hands every call straight to it, with virtual methods so that a
// derived class can watch or replace them. Instances come from Make, which prefers a stored
// factory to the plain class. The wrapper keeps no state of its own, so any order the engine needs
// is up to the caller: the page loads a profile, calls Init with a card, passes PINs and keys, and
// then serialises.
class CPersoEngine {
public:
    CPersoEngine(int persoMode, int supportedDataModel) : m_engine(persoMode, supportedDataModel) {}
    virtual ~CPersoEngine() = default;
    // One wrapper stands for one engine and the secrets it holds, so it is passed on by unique_ptr
    // and not copied.
    CPersoEngine(const CPersoEngine&) = delete;
    CPersoEngine& operator=(const CPersoEngine&) = delete;

    virtual void Init(iop::CSmartCard& card) { m_engine.Init(card); }
    virtual void setProgressCallback(gscinit::CKsmGscInit::ProgressCallback callback)
    {
        m_engine.setProgressCallback(std::move(callback));
    }
    virtual void SetAppletSourceDir(const std::string& folder) { m_engine.SetAppletSourceDir(folder); }
    // The page treats a null result as a failed load. Otherwise it keeps the pointer without
    // deleting it and later passes the same profile to SerializeProfile.
    virtual gscinit::CGSCCardProfile* setProfileFile(const std::string& path) { return m_engine.setProfileFile(path); }
    virtual void SetInitialPinValue(const scu::SecureBytes& pin) { m_engine.SetInitialPinValue(pin); }
    virtual void SetInitialUnblockPinValue(const scu::SecureBytes& puk) { m_engine.SetInitialUnblockPinValue(puk); }
    virtual void SetXAuthKey(const scu::SecureBytes& key) { m_engine.SetXAuthKey(key); }
    virtual void SetIntAuthKey(const scu::SecureBytes& key) { m_engine.SetIntAuthKey(key); }
    // All three keys have the same type, so the compiler cannot catch a swap. The order is MAC,
    // AUTH, KEK, while the page shows AUTH first.
    virtual void SetMasterKeys(const scu::SecureBytes& mac, const scu::SecureBytes& auth, const scu::SecureBytes& kek)
    {
        m_engine.SetMasterKeys(mac, auth, kek);
    }
    virtual void setGeneratePinProtectionRsaOnHost() { m_engine.setGeneratePinProtectionRsaOnHost(); }
    virtual void setGeneratePinProtectionRsaOnCard() { m_engine.setGeneratePinProtectionRsaOnCard(); }
    virtual void setGeneratePinProtectionRsaFromFile() { m_engine.setGeneratePinProtectionRsaFromFile(); }
    virtual void SerializeProfile(gscinit::CGSCCardProfile& profile) { m_engine.SerializeProfile(profile); }
    virtual void EstablishSecureChannel(const scu::SecureBytes& mac, const scu::SecureBytes& auth,
                                        const scu::SecureBytes& kek)
    {
        m_engine.EstablishSecureChannel(mac, auth, kek);
    }
    virtual bool RemoveGSCISInitFromCard() { return m_engine.RemoveGSCISInitFromCard(); }
    // Overwrites the engine's copies of the PINs and authentication keys.
    virtual void ClearSecrets() { m_engine.ClearSecrets(); }

    // Makes the page's engine; an empty function restores the plain one (tests).
    using Factory = std::function<std::unique_ptr<CPersoEngine>(int persoMode, int supportedDataModel)>;
    static void SetFactory(Factory factory);
    static std::unique_ptr<CPersoEngine> Make(int persoMode, int supportedDataModel);

private:
    gscinit::CKsmGscInit m_engine;
};
