// The card of the CSP plug-in's tests: vrlPersonalise's demo card with its
// key pair as the exchange key of the default container, and a PIN prompt.
#pragma once

#include "cardsim/AppletCards.h"
#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/Container.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "iop/SimulatedReaders.h"
#include "testing/root.h"
#include "win/types.h"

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

// The demo card of vrlPersonalise, made once per test program, with its key
// pair as the exchange key of its default container.
inline const std::string& DemoCardImage()
{
    static std::string image;
    if (!image.empty())
        return image;
    const std::filesystem::path file = videvov::testing::CurrentRoot() / "made.card";
    EXPECT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " " + file.string() + " >/dev/null 2>&1").c_str()));
    iop::CSimulatedReaders::Add("Personalising", file);
    {
        cci::CCardHandle card("Personalising");
        card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
        cci::CContainerHandle container = card->DefaultContainer();
        cci::CKeyPairHandle signature = container->SignatureKeyPair();
        cci::CKeyPairHandle exchange = container->ExchangeKeyPair();
        exchange->SetPrivateKey(signature->PrivateKey());
        exchange->SetPublicKey(signature->PublicKey());
        exchange->SetCertificate(signature->Certificate());
        card->Logout();
    }
    std::ifstream in(file, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(iop::CSimulatedReaders::ConfigFile());
    return image;
}

// A copy of the demo card in the test's root.
inline std::filesystem::path WriteDemoCard(const std::string& name = "demo.card")
{
    const std::string& made = DemoCardImage();
    const std::filesystem::path image = videvov::testing::CurrentRoot() / name;
    std::ofstream(image, std::ios::binary) << made;
    return image;
}

} // namespace diagtest
