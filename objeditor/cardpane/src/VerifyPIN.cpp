// VerifyPIN: the user PIN verified on the card, asked for with frmEnterPIN
// unless a kept PIN was verified in this connection.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/frmEnterPIN.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QPointer>

namespace vrlZeph {
namespace {

bool IsPinError(long number)
{
    return number == static_cast<std::int32_t>(0x8010002AU) || number == static_cast<std::int32_t>(0x8010002BU) ||
           number == static_cast<std::int32_t>(0x8010006BU);
}

// The card's answer to the PIN; a wrong or unusable PIN (or the resource
// manager gone) is reported and counts as a failed attempt.
bool VerifyOnCard(Zeph& z, const QString& pin)
{
    try {
        return z.m_cciCard->VerifyPin(pin);
    } catch (const ax::RuntimeError& e) {
        if (!IsPinError(e.Number()))
            throw;
        QString text = "Error: Could not verify PIN";
        if (!e.Description().empty())
            text += " - " + QString::fromStdString(e.Description());
        handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text,
                     ax::vbExclamation, ax::vbOKOnly, 0, "Verify PIN", "Zeph -Verify PIN", true);
        return false;
    }
}

} // namespace

bool Zeph::VerifyPIN()
{
    bool verified = false;
    const std::int16_t savedPointer = ax::Screen::MousePointer();
    Procedure("VerifyPIN", [&] {
        ax::Screen::SetMousePointer(ax::vbDefault);
        if (!m_bConnected)
            return;
        // A flag set without a kept PIN (the file-system pre-check) asks for the PIN.
        if (m_bPINVerified && !m_strUserPIN.isEmpty()) {
            m_bPINVerified = VerifyOnCard(*this, m_strUserPIN);
            verified = m_bPINVerified;
            return;
        }
        for (;;) {
            m_bPINCancelled = false;
            QPointer<frmEnterPIN> dialog = new frmEnterPIN(*this);
            dialog->ShowModal();
            WipeText(m_strUserPIN);
            if (dialog) {
                m_strUserPIN = PinText(dialog->strPIN());
                delete dialog.data();
            }
            if (m_strUserPIN.isEmpty()) {
                m_bPINCancelled = true;
                return;
            }
            if (VerifyOnCard(*this, m_strUserPIN)) {
                m_bPINVerified = true;
                verified = true;
                return;
            }
            m_bPINVerified = false;
            const std::int32_t answer =
                handleMsgBox(*this, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::VerifyPINError), ErrorMsg, 6,
                             "Verify Failed\r\n\r\nDo you want to try again?", ax::vbQuestion, ax::vbYesNo, 0,
                             "Zeph", "Zeph", true);
            if (answer != ax::vbYes)
                return;
        }
    });
    ax::Screen::SetMousePointer(savedPointer);
    return verified;
}

} // namespace vrlZeph
