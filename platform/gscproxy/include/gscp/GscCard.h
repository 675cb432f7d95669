// The GSC-IS card object that programs construct and link: a proxy card of
// vrlGscProxy ("getNewCard", loaded at run time from the root's lib folder)
// on a connected card.
#pragma once

#include "gsc/ProxyCard.h"
#include "scu/SecureArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace iop {
class CSmartCard;
}

// The card capability container DB00: the registered data-model number and,
// per listed container, its id and its applet's id.
class CvrlCCC {
public:
    struct Entry {
        std::uint16_t objectId = 0;
        std::uint16_t applicationId = 0;
    };
    CvrlCCC(std::uint8_t dataModel, std::vector<Entry> entries);

    std::uint8_t getRegisteredDataModelNumber() const { return m_dataModel; }
    // A null array sets count to the number of ids; otherwise up to count ids
    // are filled and count is set to the number filled. False never happens
    // for a container that was read; kept for callers that check it.
    bool getObjectIDList(std::uint16_t* ids, std::size_t& count) const;
    // False for an id the container does not list.
    bool getApplicationIDForObject(std::uint16_t objectId, std::uint16_t& applicationId) const;

private:
    std::uint8_t m_dataModel;
    std::vector<Entry> m_entries;
};

namespace gscp {

// An applet instance of the card: its type (1 access control, 2 service,
// 3 not GSC-IS, 5 service whose containers are read only after the PIN) and AID.
struct AppletRecord {
    std::uint8_t type = 0;
    std::uint8_t aidLength = 0;
    std::uint8_t aid[16] = {};
};

// The card I/O connection under a GSC-IS card object.
class CIopWrap {
public:
    // The connected card; raises scu::OsException before Init.
    iop::CSmartCard& SmartCard() const;

protected:
    iop::CSmartCard* m_card = nullptr;
};

class CGscCard : public CIopWrap {
public:
    CGscCard();
    ~CGscCard();
    CGscCard(const CGscCard&) = delete;
    CGscCard& operator=(const CGscCard&) = delete;

    // Binds the card (not owned; it must outlive this object) and selects its
    // card-edge applet, else (a personalised card) its access-control applet.
    // A card without either raises the card-edge applet's refusal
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

    // ---- card space ----
    // The capability container read from the card now; null when the card
    // has none. The object stays valid until the next call or destruction.
    CvrlCCC* CardCapabilityContainer();
    // The applet instances: with null records the count only; otherwise up
    // to count records are filled. Returns the card's number of instances.
    std::size_t GetAppletList(AppletRecord* records, std::size_t count);
    // The container's record; false when the card does not know it.
    bool GetObjectProperties(std::uint16_t objectId, gsc::ContainerProperties& properties);
    // Opens a container by its id as four hexadecimal digits; anything else
    // raises scu::OsException(ERROR_INVALID_PARAMETER).
    void OpenObject(const char* idText, std::size_t length, unsigned long& handle);
    // The bytes in use in an opened container's buffer: selector 1 the tag
    // buffer, 2 the value buffer (their length headers not counted).
    std::uint16_t GetObjectSize(unsigned long handle, int selector);

private:
    gsc::IProxyCard& Proxy() const;

    std::unique_ptr<gsc::IProxyCard> m_proxy;
    std::unique_ptr<CvrlCCC> m_ccc;
    scu::Blob m_aid;
    unsigned long m_session = 0;
    unsigned long m_lastSession = 0;
};

} // namespace gscp
