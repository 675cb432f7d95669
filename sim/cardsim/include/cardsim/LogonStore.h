// The logon user store on simulated cards: the user list file 2000 and the
// password file 2001, either in DF 3F00/3F12 of a file-system card or inside
// the logon-store applet beside the crypto applet of an applet card.
//
// The applet (CCryptoAppletCard::AddLogonStore) answers its 14-byte AID and
// its name "RIZIVOD"; class C0: GET VERSION E6, SELECT FILE A4 (00 00 with
// the id as data, or the id in P1 P2; a form it does not take or a missing
// file 6A 82), READ BINARY B0 and UPDATE BINARY D6 (at most 255 bytes, 6B 00
// past the end), LOGOUT F0 00 01 (one data byte) and VERIFY 20 00 01|02
// (63 Cx, 69 83). File 2001 and every update need PIN 1 verified (69 82).
// Above version 0x0102 VERIFY comes only through the crypto applet's secure
// channel (the card key of the key applet); sent plain it gets 69 82.
#pragma once

#include "cardsim/Apdu.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/FileSystemCard.h"

#include <cstddef>
#include <cstdint>

namespace cardsim {

// The provider id A0 00 00 01 16 and "RIZIVODUS".
extern const Bytes kLogonStoreAid;
extern const Bytes kLogonStoreName;  // "RIZIVOD"

constexpr std::uint16_t kUserListFile = 0x2000;
constexpr std::uint16_t kPasswordFile = 0x2001;
// Identities the simulated stores have room for.
constexpr std::size_t kLogonStoreCapacity = 10;
constexpr std::size_t kUserListSize = 2 + 64 * kLogonStoreCapacity;
constexpr std::size_t kPasswordFileSize = 16 * kLogonStoreCapacity;

// CHV 2 of a file-system card with the store ("5678" padded with FF, 3 tries).
extern const Bytes kLogonStoreChv2;

// Adds DF 3F00/3F12 with EF 2000 (read always, update after CHV 1) and
// EF 2001 (read and update after CHV 1), their contents the given bytes
// (filled with zeros to their sizes), and CHV 2. CHV 1 is the caller's.
void AddLogonStoreFiles(CFileSystemCard& card, const Bytes& userList, const Bytes& passwords);

// A file-system card that also carries the logon-store applet (and so both
// stores): SELECT by the store's AID or name, and the class C0 and A4
// commands while it is selected, go to an applet card inside; everything
// else is the file system's. The applet's image lines are kept with an
// "applet." prefix.
class CFileSystemStoreCard : public CFileSystemCard {
public:
    static constexpr const char* kModelName = "iso7816-fs-logon";

    CFileSystemStoreCard() = default;
    CFileSystemStoreCard(CFileSystemCard files, CCryptoAppletCard applet);

    std::string ModelName() const override { return kModelName; }
    CCryptoAppletCard& Applet() { return m_applet; }

protected:
    ResponseApdu Execute(const CommandApdu& command) override;
    void OnReset() override;
    void StoreLines(std::vector<CImageLine>& lines) const override;
    void RestoreLines(const std::vector<CImageLine>& lines) override;

private:
    CCryptoAppletCard m_applet;
    bool m_appletSelected = false;
};

} // namespace cardsim
