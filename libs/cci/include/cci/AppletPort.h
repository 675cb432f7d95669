// The commands of the crypto applet reach the card through a port: the
// card I/O layer's card in production, a scripted card in tests.
#pragma once

#include "iop/Marker.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"

#include <cstddef>
#include <cstdint>

namespace iop {
class CSmartCard;
}

namespace cci {

class CAppletPort {
public:
    virtual ~CAppletPort() = default;

    // One command APDU. le 0 sends no Le byte and takes no reply; otherwise
    // Le is sent (256 as 00) and up to 256 reply bytes are returned, a 61 xx
    // answer completed with GET RESPONSE. A status other than 90 00 raises
    // iop::CSmartCard::Exception.
    virtual scu::SecureBytes Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                  const unsigned char* data, std::size_t length, std::uint16_t le) = 0;
    virtual void SelectAid(const scu::Blob& aid) = 0;
    // Selects unless the application is already the reader's current one;
    // true when it was selected anew.
    virtual bool SelectAidEx(const scu::Blob& aid) = 0;
    virtual iop::CMarker Marker(iop::MarkerType type) = 0;
    virtual void UpdateMarker(iop::MarkerType type) = 0;
    // The card I/O layer's lock on the reader; it nests.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Holds a port's lock for a scope.
class CPortLock {
public:
    explicit CPortLock(CAppletPort& port) : m_port(port) { m_port.Lock(); }
    ~CPortLock() { m_port.Unlock(); }
    CPortLock(const CPortLock&) = delete;
    CPortLock& operator=(const CPortLock&) = delete;

private:
    CAppletPort& m_port;
};

// The port over a connected card of the card I/O layer (not owned).
class CSmartCardPort : public CAppletPort {
public:
    explicit CSmartCardPort(iop::CSmartCard& card) : m_card(card) {}

    scu::SecureBytes Send(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                          const unsigned char* data, std::size_t length, std::uint16_t le) override;
    void SelectAid(const scu::Blob& aid) override;
    bool SelectAidEx(const scu::Blob& aid) override;
    iop::CMarker Marker(iop::MarkerType type) override;
    void UpdateMarker(iop::MarkerType type) override;
    void Lock() override;
    void Unlock() override;

private:
    iop::CSmartCard& m_card;
};

} // namespace cci
