// The GSC-IS card object that programs construct and link: a proxy card of
// vrlGscProxy ("getNewCard", loaded at run time from the root's lib folder)
// on a connected card.
#pragma once

#include "gsc/ProxyCard.h"
#include "scu/SecureArray.h"

#include <memory>

namespace iop {
class CSmartCard;
}

namespace gscp {

class CGscCard {
public:
    CGscCard();
    ~CGscCard();
    CGscCard(const CGscCard&) = delete;
    CGscCard& operator=(const CGscCard&) = delete;

    // Binds the card (not owned; it must outlive this object) and selects its
    // card-edge applet. A card without that applet raises its refusal
    // (iop::CSmartCard::Exception); a missing proxy library scu::OsException.
    void Init(iop::CSmartCard* card, bool shared);
    bool IsInitialized() const { return m_proxy != nullptr; }

    // Verifies the user PIN on the card-edge applet; the result names the
    // session for EndSession (never 0). Refusals as iop::CSmartCard::Exception.
    unsigned long VerifyPin(const scu::SecureBytes& pin);
    // Ends a session of VerifyPin; an unknown value is ignored. The card's
    // verification stays (other users of the card share it).
    void EndSession(unsigned long session);
    // Selects the card-edge applet again, after others spoke to the card.
    void Refresh();

private:
    gsc::IProxyCard& Proxy() const;

    std::unique_ptr<gsc::IProxyCard> m_proxy;
    unsigned long m_session = 0;
    unsigned long m_lastSession = 0;
};

} // namespace gscp
