/*
 * Builds the card the plug-in tests run on, copies and loads the plug-in, and plays the help desk
 * by encrypting challenges with the key that was put on the card. The helpers that block the user
 * PIN, read the tries and verify a PIN take a reader name and open their own connection, so they
 * need no plug-in session and give a second view of what the plug-in reports.
 */
#include "PluginFixture.h"

#include "GscisCards.h"

#include "cci/Card.h"
#include "cci/Pin.h"
#include "iop/IOP.h"
#include "iop/SmartCard.h"
#include "pkv/pkv.h"
#include "testing/root.h"
#include "win/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plugintest {

const cardsim::Bytes kXAuthKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

namespace {

const BYTE kAccessControlAid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace

cardsim::CGscisEdgeCard PersonalisedCard()
{
    cardsim::CGscisEdgeCard card;
    card.SetXAuthKey(kXAuthKey, 3);
    return card;
}

std::unique_ptr<unblock::CCardModule> LoadPlugin()
{
    gscistest::InstallGscProxy();
    char system[4096];
    EXPECT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    const std::filesystem::path plugin = std::filesystem::path(system) / "vrlCmPC.dll";
    // Fixtures load the plug-in again for each test, and without overwrite_existing the copy would
    // throw once the file is there.
    std::filesystem::copy_file(VRL_CARD_MODULE, plugin, std::filesystem::copy_options::overwrite_existing);
    auto module = std::make_unique<unblock::CCardModule>(plugin.c_str());
    EXPECT_TRUE(module->IsLoaded());
    return module;
}

cardsim::Bytes Response(const cardsim::Bytes& challenge, const cardsim::Bytes& key)
{
    const auto in = videvov::testing::CurrentRoot() / "challenge";
    const auto out = videvov::testing::CurrentRoot() / "response";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before openssl reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(challenge.data()), static_cast<std::streamsize>(challenge.size()));
    // Without -nopad an 8-byte challenge would give 16 bytes of output instead of an 8-byte
    // response.
    const std::string command = "openssl enc -des-ede -nopad -K " + cardsim::ToHex(key) + " -in " + in.string() +
                                " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return cardsim::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void BlockUserPin(const std::string& reader)
{
    cci::CCardHandle card(reader);
    cci::CPinHandle pin = card->Pin(0);
    // Three attempts use up the card's 3 tries, and each one must throw.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_ANY_THROW(pin->Verify(Secure("00000000")));
}

int XAuthTries(const std::string& reader)
{
    std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(reader);
    // The applet is selected first so that the command below reaches it.
    card->VisaOP().SelectAID(kAccessControlAid, sizeof kAccessControlAid);
    BYTE reply[2] = {};
    card->SendCardAPDU(0x80, 0xE3, 0x00, 0x01, 0, nullptr, 2, reply);
    return reply[0];
}

bool PkvVerifies(const std::string& reader, const std::string& pin)
{
    pkv::CCard card;
    card.Connect(reader);
    // Connect stays outside the try, so a missing reader or card throws instead of passing for a
    // refused PIN.
    try {
        card.VerifyCHV(Secure(pin));
    } catch (...) {
        return false;
    }
    return card.getVerification() == 1;
}

} // namespace plugintest
