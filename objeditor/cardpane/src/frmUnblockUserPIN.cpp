/*
 * Lets the user give a blocked user PIN a new value by means of the card's unblock PIN. Init names
 * the control whose card is worked on and sets the box lengths; without a control or a card, OK
 * does nothing. On OK the two entries of the new PIN are compared before the card is asked. Either
 * failure leaves the dialog open, while success stores the new PIN in the control, empties the
 * boxes and hides the dialog.
 */
#include "vrlZeph/frmUnblockUserPIN.h"

#include "PinDialogs.h"
#include "Procedure.h"
#include "vrlZeph/PinLimits.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmUnblockUserPIN::frmUnblockUserPIN(Zeph& owner)
    : ZephDialog(owner, "frmUnblockUserPIN", "Unblock User PIN", 4320, 2580)
{
    static const char* const captions[3] = {"&Unblock PIN:", "&New PIN:", "&Confirm PIN:"};
    txtPIN = AddPinBoxes(*this, captions);
    cmdOK = AddButton("cmdOK", -1, "OK", 1500, 1560);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 2820, 1560);
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        ClearBoxes();
        hide();
    });
}

frmUnblockUserPIN::~frmUnblockUserPIN()
{
    ClearBoxes();
}

void frmUnblockUserPIN::Init(Zeph& cv)
{
    Procedure("frmUnblockUserPIN.Init", [&] {
        m_cv = &cv;
        // The limits are globals read at this moment, so a later change reaches the boxes only
        // through another Init.
        txtPIN[0]->SetMaxLength(g_iMaxUnblockPINLen);
        txtPIN[1]->SetMaxLength(g_iMaxUserPINLen);
        txtPIN[2]->SetMaxLength(g_iMaxUserPINLen);
    });
}

void frmUnblockUserPIN::ClearBoxes()
{
    for (ax::TextBox* box : txtPIN)
        box->clear();
}

void frmUnblockUserPIN::cmdOK_Click()
{
    Procedure("frmUnblockUserPIN.cmdOK_Click", [&] {
        if (!m_cv || !m_cv->m_cciCard)
            return;
        const SecurePin oldPin = SecurePinOf(txtPIN[0]->text());
        const SecurePin newPin = SecurePinOf(txtPIN[1]->text());
        const SecurePin confirm = SecurePinOf(txtPIN[2]->text());
        // The sizes are compared first because std::equal reads as many elements of confirm as
        // newPin has, and would run past a shorter one.
        if (newPin.empty() || newPin.size() != confirm.size() ||
            !std::equal(newPin.begin(), newPin.end(), confirm.begin())) {
            // The unblock PIN stays in its box, as the card has not been asked yet.
            txtPIN[1]->clear();
            txtPIN[2]->clear();
            PinError(*m_cv, "The new PIN and its confirmation must be the same and not empty.", "Unblock PIN");
            return;
        }
        QString oldText = PinText(oldPin), newText = PinText(newPin);
        bool unblocked = false;
        try {
            unblocked = m_cv->m_cciCard->UnblockPin(oldText, newText);
        } catch (const ax::RuntimeError& e) {
            WipeText(oldText);
            WipeText(newText);
            ClearBoxes();
            PinError(*m_cv, "Error: Could not unblock PIN - " + QString::fromStdString(e.Description()), "Unblock PIN");
            return;
        }
        WipeText(oldText);
        // A refusal can also come as false without an exception, so this path does its own wiping.
        if (!unblocked) {
            WipeText(newText);
            ClearBoxes();
            PinError(*m_cv, "Error: Could not unblock PIN", "Unblock PIN");
            return;
        }
        PinNotice(*m_cv, "PIN successfully unblocked.");
        WipeText(m_cv->m_strUserPIN);
        m_cv->m_strUserPIN = newText;
        WipeText(newText);
        ClearBoxes();
        hide();
    });
}

} // namespace vrlZeph
