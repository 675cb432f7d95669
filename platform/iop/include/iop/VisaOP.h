// Application selection by AID.
#pragma once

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

private:
    CSmartCard& m_card;
};

} // namespace iop
