// Simulated cards with a logon user store, for the store's tests.
#pragma once

#include "gina/Records.h"
#include "gina/UserStore.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/LogonStore.h"
#include "iop/testing/SimulatedCard.h"

#include <filesystem>
#include <string>
#include <vector>

namespace storetest {

// Where the store lives: in files of a file-system card, or in an applet whose store version is
// 0x0101 or 0x0103.
enum class Kind { Files, Applet0101, Applet0103 };

inline const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Files: return "files";
    case Kind::Applet0101: return "applet 0101";
    default: return "applet 0103";
    }
}

// BuildStoreFiles takes its filler bytes from here. A constant keeps them the same from run to
// run.
inline unsigned char Filler() { return 0xEE; }

// The order is part of the contract: tests address these users by index, so bob is 1 and an added
// user lands at 3. The lengths leave out the terminating NUL, so "a-secret" is 8 bytes.
inline std::vector<gina::Identity> ThreeIdentities() {
    auto pwd = [](const char* text) { return gina::Password(reinterpret_cast<const unsigned char*>(text), std::char_traits<char>::length(text)); };
    return {{"alice", "WORK", pwd("a-secret")}, {"bob", "HOME", pwd("b-secret")}, {"carol", "WORK", pwd("c-secret")}};
}

// The caller owns the returned card. For Kind::Files the arguments forms and storeVersion have no
// effect.
inline cardsim::CCardModel* NewCard(Kind kind, const gina::StoreFiles& files, std::uint8_t forms, std::uint16_t storeVersion) {
    if (kind == Kind::Files) {
        auto* card = new cardsim::CFileSystemCard(iop::testing::StandardFileSystemCard());
        cardsim::AddLogonStoreFiles(*card, files.userList, files.passwords);
        return card;
    }
    // The card's version and the store's are separate numbers: Applet0103 puts a 0x0103 store on a
    // 0x0107 card.
    auto* card = new cardsim::CCryptoAppletCard(
        cardsim::PersonalisedAppletCard(kind == Kind::Applet0101 ? 0x0101 : 0x0107));
    // Zero asks for the version that belongs to the kind. Any other value is used as given, which
    // lets a test build a 0x0200 store.
    if (!storeVersion)
        storeVersion = kind == Kind::Applet0101 ? 0x0101 : 0x0103;
    card->AddLogonStore(storeVersion, files.userList, files.passwords, forms);
    return card;
}

// Adds the simulated reader with the card; returns its image.
inline std::filesystem::path AddStoreCard(Kind kind, std::uint8_t format = gina::kPlainFormat,
                                          const std::vector<gina::Identity>& identities = ThreeIdentities(),
                                          std::uint8_t forms = cardsim::CCryptoAppletCard::kStoreSelectBoth,
                                          std::uint16_t storeVersion = 0,
                                          const std::string& reader = iop::testing::kReader) {
    const gina::StoreFiles files = gina::BuildStoreFiles(format, identities, Filler);
    // The model is freed on return, so tests go on with the returned image path and the reader
    // name.
    std::unique_ptr<cardsim::CCardModel> card(NewCard(kind, files, forms, storeVersion));
    return iop::testing::AddSimulatedCard(*card, reader);
}

// A file-system card with both stores: "files" identities in the files,
// "applet" ones in the applet.
inline std::filesystem::path AddBothStoresCard(const std::string& reader = iop::testing::kReader) {
    auto pwd = [](const char* text) { return gina::Password(reinterpret_cast<const unsigned char*>(text), std::char_traits<char>::length(text)); };
    // One user in the files against two in the applet, so the user count alone shows which store
    // was opened.
    const gina::StoreFiles files = gina::BuildStoreFiles(gina::kPlainFormat, {{"files", "F", pwd("f")}}, Filler);
    const gina::StoreFiles applet =
        gina::BuildStoreFiles(gina::kPlainFormat, {{"applet", "A", pwd("a")}, {"applet2", "A", pwd("b")}}, Filler);
    cardsim::CFileSystemCard fs = iop::testing::StandardFileSystemCard();
    cardsim::AddLogonStoreFiles(fs, files.userList, files.passwords);
    cardsim::CCryptoAppletCard card = cardsim::PersonalisedAppletCard(0x0101);
    card.AddLogonStore(0x0101, applet.userList, applet.passwords);
    return iop::testing::AddSimulatedCard(cardsim::CFileSystemStoreCard(std::move(fs), std::move(card)), reader);
}

// Gives the bytes of the text without a terminating NUL. Tests use it for passwords as well as
// PINs.
inline gina::Password Pin(const std::string& text) {
    return gina::Password(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace storetest
