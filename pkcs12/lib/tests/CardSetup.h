// A simulated crypto applet card (0107) behind the card provider, PC/SC
// through the suite's winscard library, and vrlCPKCS12 in the root's library
// folder, with the provider's PIN hook answering the card's PIN.
#pragma once

#include "Fixtures.h"

#include "cardcsp/cardcsp.h"
#include "cardcsp/testing.h"
#include "cardsim/AppletCards.h"
#include "iop/testing/SimulatedCard.h"
#include "pkcs12/pkcs12.h"
#include "win/module.h"

#include <cstdlib>

namespace fixtures {

using iop::testing::kReader;
constexpr const char* kSecondReader = "Videvov Simulated Reader 1";

inline BOOL AnswerPin(void*, const char*, char* pin, DWORD* length)
{
    if (*length < 4)
        return FALSE;
    std::copy_n("1234", 4, pin);
    *length = 4;
    return TRUE;
}

// The provider, winscard and vrlCPKCS12 installed in the root, the PIN hook
// set, the fixtures made, and the library's exports.
class CardStage {
public:
    void Prepare()
    {
        cardcsp::testing::InstallCardProvider();
        std::filesystem::create_symlink(VRL_WINSCARD, win::LibraryFile("winscard.dll"));
        std::filesystem::create_symlink(VRL_PKCS12_LIBRARY, win::LibraryFile("vrlCPKCS12.dll"));
        m_csp = LoadLibraryA(kCardProviderLibrary);
        ASSERT_NE(m_csp, nullptr);
        reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_csp, "CardCspSetPinPrompt"))(&AnswerPin, nullptr);
        m_library = LoadLibraryA("vrlCPKCS12");
        ASSERT_NE(m_library, nullptr);
        installFile = reinterpret_cast<PFN_InstallP12File>(GetProcAddress(m_library, "InstallP12File"));
        installBinary = reinterpret_cast<PFN_InstallP12Binary>(GetProcAddress(m_library, "InstallP12Binary"));
        installBase64 = reinterpret_cast<PFN_InstallP12Base64>(GetProcAddress(m_library, "InstallP12Base64"));
        installCertificate =
            reinterpret_cast<PFN_InstallRawCertificate>(GetProcAddress(m_library, "InstallRawCertificate"));
        ASSERT_TRUE(installFile && installBinary && installBase64 && installCertificate);
        MakeFixtures();
    }
    void Finish()
    {
        // The provider stays loaded, as CryptoAPI keeps it: its tables live as long as the process.
        if (m_csp)
            reinterpret_cast<CardCspSetPinPromptFn>(GetProcAddress(m_csp, "CardCspSetPinPrompt"))(nullptr, nullptr);
        if (m_library)
            FreeLibrary(m_library);
        m_csp = m_library = nullptr;
    }

    PFN_InstallP12File installFile = nullptr;
    PFN_InstallP12Binary installBinary = nullptr;
    PFN_InstallP12Base64 installBase64 = nullptr;
    PFN_InstallRawCertificate installCertificate = nullptr;

private:
    HMODULE m_csp = nullptr;
    HMODULE m_library = nullptr;
};

inline std::string Full(const std::string& container, const char* reader = kReader)
{
    return "\\\\.\\" + std::string(reader) + "\\" + container;
}

// In process, on the simulated reader only: pcscd is kept out, so cards that
// other tests bridge into its reader meanwhile are not seen.
class CardTest : public ::testing::Test, protected CardStage {
protected:
    void SetUp() override
    {
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
        if (InsertCard())
            iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kReader);
        Prepare();
    }
    void TearDown() override
    {
        Finish();
        unsetenv("PCSCLITE_CSOCK_NAME");
    }
    virtual bool InsertCard() const { return true; }
};

} // namespace fixtures
