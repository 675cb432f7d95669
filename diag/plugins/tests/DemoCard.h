// The cards of the CSP plug-in's tests, as vrlPersonalise makes them, and a
// PIN prompt.
#pragma once

#include "testing/root.h"
#include "win/types.h"

#ifdef VRL_PKCS12_LIBRARY
#include "GscisCards.h"
#include "Profiles.h"
#include "cardsim/GscisEdgeCard.h"
#include "gscinit/KsmGscInit.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/SmartCard.h"
#include "pkcs12/pkcs12.h"
#include "win/errors.h"
#include "win/latin1.h"
#include "win/module.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace diagtest {

// Answers with the card's user PIN, or cancels; counts its calls.
struct Prompt {
    bool cancel = false;
    int calls = 0;

    static BOOL Answer(void* context, const char*, char* pin, DWORD* pinLength)
    {
        auto* self = static_cast<Prompt*>(context);
        ++self->calls;
        if (self->cancel || *pinLength < 4)
            return FALSE;
        std::copy_n("1234", 4, pin);
        *pinLength = 4;
        return TRUE;
    }
};

// The demo card of vrlPersonalise, made once per test program.
inline const std::string& DemoCardImage()
{
    static std::string image;
    if (!image.empty())
        return image;
    const std::filesystem::path file = videvov::testing::CurrentRoot() / "made.card";
    EXPECT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " " + file.string() + " >/dev/null 2>&1").c_str()));
    std::ifstream in(file, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    return image;
}

#ifdef VRL_PKCS12_LIBRARY
// The blank GSC-IS card of vrlMakeCard in the reader, personalised as the
// console's wizard does it (user PIN "1234"), then given a digital ID as the
// console's Import does: a PKCS#12 file through vrlCPKCS12 into a new
// container of the card provider; then taken out and put back, which drops
// the PIN the import cached. The GSC-IS proxy is in the root.
inline std::filesystem::path WritePersonalisedGscisCard(const std::string& reader)
{
    const std::filesystem::path root = videvov::testing::CurrentRoot();
    const std::filesystem::path image = root / "gscis.card";
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system((std::string(VRL_MAKE_CARD) + " gscis-blank " + image.string() + quiet).c_str()));
    iop::CSimulatedReaders::Add(reader, image);
    gscistest::InstallGscProxy();

    const std::filesystem::path applets = root / "applets";
    std::filesystem::create_directories(applets);
    for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
        std::ofstream(applets / (std::string(package) + ".cap")) << "load file of " << package;
    const auto secure = [](const std::string& text) {
        return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    const auto factory = cardsim::CGscisEdgeCard::FactoryKeys();
    {
        gscinit::CDataModelSet models(GSCINIT_DATAMODEL);
        gscinit::CGSCCardProfile profile = gscinit::BuiltProfile(models);
        std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(reader, false);
        gscinit::CKsmGscInit engine(0, 1);
        engine.SetAppletSourceDir(applets.string());
        engine.Init(*card);
        engine.SetInitialPinValue(secure("1234"));
        engine.SetInitialUnblockPinValue(secure("87654321"));
        engine.SetMasterKeys(scu::SecureBytes(factory.mac.data(), factory.mac.size()),
                             scu::SecureBytes(factory.auth.data(), factory.auth.size()),
                             scu::SecureBytes(factory.kek.data(), factory.kek.size()));
        engine.setGeneratePinProtectionRsaOnHost();
        engine.SerializeProfile(profile);
    }

    const std::string dir = root.string();
    EXPECT_EQ(0, std::system(("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + dir + "/id.key -subj "
                              "'/CN=GSC-IS holder' -days 30 -out " + dir + "/id.pem" + quiet).c_str()));
    EXPECT_EQ(0, std::system(("openssl pkcs12 -export -inkey " + dir + "/id.key -in " + dir + "/id.pem -passout "
                              "pass:id -out " + dir + "/id.p12" + quiet).c_str()));
    std::filesystem::create_symlink(VRL_WINSCARD, win::LibraryFile("winscard.dll"));
    std::filesystem::create_symlink(VRL_PKCS12_LIBRARY, win::LibraryFile("vrlCPKCS12.dll"));
    HMODULE library = LoadLibraryA("vrlCPKCS12");
    EXPECT_NE(library, nullptr);
    if (!library)
        return image;
    auto install = reinterpret_cast<PFN_InstallP12File>(GetProcAddress(library, "InstallP12File"));
    const std::u16string file = win::WidenLatin1(dir + "/id.p12"), wideReader = win::WidenLatin1(reader);
    EXPECT_EQ(install(file.c_str(), "id", nullptr, nullptr, wideReader.c_str()), S_OK);
    FreeLibrary(library);
    iop::CSimulatedReaders::RemoveCard(reader);
    iop::CSimulatedReaders::InsertCard(reader);
    return image;
}
#endif

#ifdef VRL_MAKE_CARD
// A card of vrlMakeCard's model in the test's root, as a person makes one: a
// Java or file-system card personalised by vrlPersonalise --onto; an ISO
// 7816-15 PKI card comes with its key and certificate.
inline std::filesystem::path WritePersonalisedCard(const std::string& model)
{
    const std::filesystem::path image = videvov::testing::CurrentRoot() / (model + ".card");
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system((std::string(VRL_MAKE_CARD) + " " + model + " " + image.string() + quiet).c_str()));
    if (model.rfind("iso7816-15-pki", 0) != 0) {
        EXPECT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " --onto " + image.string() + quiet).c_str()));
    }
    return image;
}
#endif

// A copy of the demo card in the test's root.
inline std::filesystem::path WriteDemoCard(const std::string& name = "demo.card")
{
    const std::string& made = DemoCardImage();
    const std::filesystem::path image = videvov::testing::CurrentRoot() / name;
    std::ofstream(image, std::ios::binary) << made;
    return image;
}

} // namespace diagtest
