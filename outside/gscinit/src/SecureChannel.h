// The host's side of the GSC-IS card's Open Platform style secure channel
// (the card's side and the layouts: sim/cardsim/include/cardsim/GscisEdgeCard.h).
#pragma once

#include "scu/SecureArray.h"
#include "scu/Strings.h"

namespace iop {
class CSmartCard;
}

namespace gscinit {

class CSecureChannel {
public:
    // INITIALIZE UPDATE and EXTERNAL AUTHENTICATE on the selected applet; a
    // card cryptogram that the keys do not give raises ccWrongMasterKeys
    // before the card sees a host cryptogram.
    CSecureChannel(iop::CSmartCard& card, const scu::SecureBytes& auth, const scu::SecureBytes& mac,
                   const scu::SecureBytes& kek);
    ~CSecureChannel();

    // One command of class 84 with its C-MAC; the reply's data.
    scu::Blob Send(unsigned char ins, unsigned char p1, unsigned char p2, const scu::Blob& data, bool reply = false);
    // 3DES-ECB under KEK, padded with 80 00...
    scu::Blob Enciphered(const unsigned char* secret, std::size_t length) const;

private:
    iop::CSmartCard& m_card;
    scu::SecureBytes m_kek, m_sessionMac;
    scu::Blob m_icv;
};

// A command without secure messaging; the reply's data (GET RESPONSE included).
scu::Blob Transmit(iop::CSmartCard& card, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                   const scu::Blob& data, bool reply);

} // namespace gscinit
