/*
 * Turns card insertions and removals into audit lines of six comma-separated fields. An insertion
 * gathers the details its flags ask for, the ATR from the reader state and the rest from the card
 * itself, and then writes the line. Details not requested or not readable stay empty, so the field
 * count holds.
 */
#include "certprop/Observers.h"

#include "certprop/Log.h"
#include "pkv/pkv.h"
#include "scu/Exception.h"
#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <cstdio>

using certprop::CLogScope;

namespace {

const WCHAR* Text(unsigned int id)
{
    const WCHAR* text = scu::CLocaleInterface::GetLocaleStringW(id);
    return text ? text : u"";
}

} // namespace

// Bytes 3B 05 give "3B5", so byte boundaries cannot be recovered from the text.
std::u16string AuditAtrText(const BYTE* atr, DWORD length)
{
    std::string text;
    char digits[3];
    for (DWORD i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%X", atr[i]);
        text += digits;
    }
    return win::ToWide(text);
}

CAuditObserver::CAuditObserver() : m_card(std::make_unique<pkv::CCard>())
{
    CLogScope scope(u"CAuditObserver::CAuditObserver");
}

CAuditObserver::~CAuditObserver() = default;

// A card already present when the watch begins gets no line.
void CAuditObserver::InitializeState(SCARD_READERSTATEW*) {}

void CAuditObserver::OnCardInsertion(SCARD_READERSTATEW* reader)
{
    std::u16string atr, label, serial, type;
    if (m_withAtr)
        atr = AuditAtrText(reader->rgbAtr, std::min<DWORD>(reader->cbAtr, sizeof reader->rgbAtr));
    if (m_withLabel || m_withSerialNumber || m_withCardType) {
        // The first failure skips the remaining reads: if the serial number throws, the label is
        // kept and the type stays empty.
        try {
            m_card->Connect(win::ToNarrow(reader->szReader));
            if (m_withLabel)
                label = win::ToWide(m_card->getCardLabel());
            if (m_withSerialNumber)
                serial = win::ToWide(m_card->getCardSerialNumber());
            if (m_withCardType)
                type = win::ToWide(m_card->getCardType());
        } catch (const scu::Exception&) {
        } catch (const std::exception&) {
        }
        // A separate try, so the disconnect is attempted even after a failed read and its own
        // failure cannot lose the audit line.
        try {
            m_card->Disconnect();
        } catch (const scu::Exception&) {
        } catch (const std::exception&) {
        }
    }
    LogAudit(u"%s,%s,%s,%s,%s,%s", Text(13015), reader->szReader, atr.c_str(), label.c_str(), serial.c_str(),
             type.c_str());
}

void CAuditObserver::OnCardRemoval(SCARD_READERSTATEW* reader)
{
    LogAudit(u"%s,%s,,,,", Text(13016), reader->szReader);
}
