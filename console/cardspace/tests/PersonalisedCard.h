// The tests' GSC-IS card: the blank card personalised in a simulated reader.
#pragma once

#include "cardsim/GscisEdgeCard.h"
#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "gscinit/KsmGscInit.h"
#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "iop/testing/SimulatedCard.h"
#include "testing/root.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace cardtabtest {

// Makes a personalised GSC-IS card for the tests: a blank card goes into the simulated reader, a
// profile is filled in, and the engine writes it with this PIN, which the tests later type to log
// in. The profile is the caller's, so flags set before the call are written too, and its objects
// can be compared with the page afterwards.
inline const std::string kPin = "2468";

inline scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The blank GSC-IS card in the test reader, personalised with the test's data
// model (0201, and 02FE read after the PIN) and PKI containers of 1024 and 2048 bits.
inline std::filesystem::path PersonalisedGscisCard(const gscinit::CDataModelSet& models, gscinit::CGSCCardProfile& profile)
{
    // The blank card is made with these keys and the engine is given the same ones below; they
    // have to agree.
    const auto factory = cardsim::CGscisEdgeCard::FactoryKeys();
    const std::filesystem::path image = iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard::Blank(factory, false, false));
    profile.cardLabel = "Card tab test";
    profile.apiSettingsPresent = true;
    profile.publicSpace = 600;
    profile.privateSpace = 400;
    profile.publicROSpace = 100;
    gscinit::CGSCACApplet* aca = profile.getDefaultACA();
    aca->addPin(new gscinit::CGSCPinPolicy);
    auto* puk = new gscinit::CGSCPinPolicy;
    puk->kind = 1;
    puk->addPinForPuk(0);
    aca->addPin(puk);
    gscinit::CGSCSrvApplet* pki = profile.getDefaultPkiSrvApplet();
    for (int n = 1; n <= 2; ++n) {
        auto* object = new gscinit::CGSCObject(gscinit::otPki, 10, 1500, true, gscinit::CGSCCardProfile::getDefaultPkiAcrs(),
                                               gscinit::CGSCCardProfile::getDefaultPkiOid(n));
        object->setKeySize(n == 1 ? 1024 : 2048);
        pki->addObject(object);
    }
    // The models passed in need one with ID 7, as the result is dereferenced at once. The ID
    // recorded in the profile has to name the same model.
    profile.AllocAddObjects(*models.getDataModelById(7));
    profile.dataModelId = 7;

    const auto folder = videvov::testing::CurrentRoot() / "applets";
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the engine is pointed at the folder.
    for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
        std::ofstream(folder / (std::string(package) + ".cap")) << "load file of " << package;
    std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(iop::testing::kReader, false);
    gscinit::CKsmGscInit engine(0, 1);
    engine.SetAppletSourceDir(folder.string());
    engine.Init(*card);
    engine.SetInitialPinValue(Secure(kPin));
    engine.SetInitialUnblockPinValue(Secure("13572468"));
    const scu::SecureBytes key(factory.auth.data(), factory.auth.size());
    engine.SetMasterKeys(scu::SecureBytes(factory.mac.data(), factory.mac.size()), key,
                         scu::SecureBytes(factory.kek.data(), factory.kek.size()));
    engine.setGeneratePinProtectionRsaOnHost();
    // Comes last, once PINs, keys and the applet folder are set. The connection made here ends on
    // return, before a test's window opens its own.
    engine.SerializeProfile(profile);
    return image;
}

} // namespace cardtabtest
