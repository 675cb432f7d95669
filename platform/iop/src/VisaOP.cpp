/*
 * Selects a card application by its identifier, either unconditionally or only if the shared
 * reader state does not already name it as current.
 */
#include "iop/VisaOP.h"

#include "ReaderState.h"
#include "iop/SmartCard.h"

namespace iop {

void CVisaOP::SelectAID(const BYTE* aid, BYTE length)
{
    if (!aid || !length || length > 16)
        throw Exception(ccInvalidParameter, "AID of " + std::to_string(length) + " bytes");
    m_card.Command(0x00, 0xA4, 0x04, 0x00, aid, length, 256);
}

bool CVisaOP::SelectAIDEx(const BYTE* aid, BYTE length, BYTE selectionType)
{
    if (selectionType != 0)
        throw Exception(ccInvalidParameter, "selection type " + std::to_string(selectionType));
    if (!aid || !length || length > 16)
        throw Exception(ccInvalidParameter, "AID of " + std::to_string(length) + " bytes");
    // Held from the comparison to the SELECT, so another lock holder cannot change the application
    // in between.
    CLockWrap hold(m_card.Lock());
    if (m_card.m_state.CurrentAid() == scu::Blob(aid, length))
        return false;
    SelectAID(aid, length);
    return true;
}

} // namespace iop
