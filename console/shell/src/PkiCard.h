// The main window's PKI card: the calls it makes on pkv::CCard, behind a face
// that tests can replace with a scripted card.
#pragma once

#include "pkv/pkv.h"

#include <functional>
#include <memory>

class CPkiCard {
public:
    virtual ~CPkiCard() = default;
    virtual void Connect(const scu::stringEx& reader) = 0;
    virtual void Disconnect() = 0;
    virtual int getPinState(int pinType) = 0;
    virtual int getVerification() = 0;
    virtual void VerifyCHV(const scu::SecureBytes& pin) = 0;
    virtual void ChangeCHV(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) = 0;
    virtual void ClearPINCache() = 0;
    virtual void setCardLabel(const scu::stringEx& label) = 0;
    // The library's card for the pages; null for a scripted card.
    virtual pkv::CCard* Card() = 0;
};

// The library's own card.
class CPkvCard : public CPkiCard {
public:
    void Connect(const scu::stringEx& reader) override { m_card.Connect(reader); }
    void Disconnect() override { m_card.Disconnect(); }
    int getPinState(int pinType) override { return m_card.getPinState(pinType); }
    int getVerification() override { return m_card.getVerification(); }
    void VerifyCHV(const scu::SecureBytes& pin) override { m_card.VerifyCHV(pin); }
    void ChangeCHV(const scu::SecureBytes& oldPin, const scu::SecureBytes& newPin) override
    {
        m_card.ChangeCHV(oldPin, newPin);
    }
    void ClearPINCache() override { m_card.ClearPINCache(); }
    void setCardLabel(const scu::stringEx& label) override { m_card.setCardLabel(label); }
    pkv::CCard* Card() override { return &m_card; }

private:
    pkv::CCard m_card;
};

using PkiCardFactory = std::function<std::unique_ptr<CPkiCard>()>;
// Replaces the card every new main window makes (tests); empty restores the library's.
void SetPkiCardFactory(PkiCardFactory factory);
std::unique_ptr<CPkiCard> MakePkiCard();
