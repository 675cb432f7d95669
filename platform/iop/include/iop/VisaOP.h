// Application selection by AID.
#pragma once

#include "scu/SecureArray.h"
#include "scu/Strings.h"
#include "win/types.h"

namespace iop {

class CSmartCard;

class CVisaOP {
public:
    explicit CVisaOP(CSmartCard& card) : m_card(card) {}

    // SELECT by AID (00 A4 04 00); a card without the application raises
    // CSmartCard::Exception (6A 82).
    void SelectAID(const BYTE* aid, BYTE length);

    // Selects the application unless it is the reader's current one, as every
    // connection of every process has left it; true when a SELECT was sent
    // and succeeded. Selection type 0 is the only one.
    bool SelectAIDEx(const BYTE* aid, BYTE length, BYTE selectionType = 0);

    // ---- the selected card manager's secure channel (Open Platform) ----
    // Security levels of OpenSecureChannel.
    static constexpr BYTE kNoMac = 0x00;  // later commands go plain (class 80)
    static constexpr BYTE kMac = 0x01;    // a C-MAC on every later command (class 84)

    // INITIALIZE UPDATE (key set version, key index; 0 the current set) and
    // EXTERNAL AUTHENTICATE with two-key 3DES keys of 16 bytes. A card
    // cryptogram that the keys do not give raises CSmartCard::Exception
    // 63 00 before the card sees a host cryptogram; the card's refusals
    // raise theirs. Any earlier channel of this connection ends first.
    void OpenSecureChannel(const scu::SecureBytes& auth, const scu::SecureBytes& mac, const scu::SecureBytes& kek,
                           BYTE keySetVersion = 0, BYTE securityLevel = kMac, BYTE keyIndex = 0);
    bool SecureChannelOpen() const { return m_open; }
    // The key set version the card named in the last INITIALIZE UPDATE.
    BYTE KeySetVersion() const { return m_keySetVersion; }
    // Forgets the channel (the card keeps it until a SELECT or a reset).
    void CloseSecureChannel();

    // Card manager commands under the channel (ccInvalidParameter without one).
    // DELETE of an AID; related also deletes a package's instances.
    void DeleteAID(const scu::Blob& aid, bool related = false);
    // INSTALL for load, then LOAD of C4 || length || the load file in blocks.
    void LoadFile(const scu::Blob& packageAid, const scu::Blob& loadFile);
    // INSTALL for install and make selectable; an empty instance AID is the applet's.
    void InstallApplet(const scu::Blob& packageAid, const scu::Blob& appletAid, const scu::Blob& instanceAid,
                       BYTE privileges, const scu::Blob& parameters, const scu::Blob& token = {});
    // PUT KEY: the three keys under KEK with their check values replace the
    // current key set under the new version; the channel goes on.
    void PutKeySet(BYTE newVersion, const scu::SecureBytes& auth, const scu::SecureBytes& mac,
                   const scu::SecureBytes& kek);
    // GET DATA 9F 7F: the card's data block (no channel needed).
    scu::Blob GetCardData();

    // Load-file bytes in one LOAD command.
    static constexpr std::size_t kLoadBlock = 239;

private:
    scu::Blob ManagerCommand(BYTE ins, BYTE p1, BYTE p2, const scu::Blob& data, bool reply);

    CSmartCard& m_card;
    scu::SecureBytes m_sessionMac, m_kek;
    scu::Blob m_icv;
    BYTE m_level = kMac;
    BYTE m_keySetVersion = 0;
    bool m_open = false;
};

} // namespace iop
