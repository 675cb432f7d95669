/*
 * Changes the user PIN on the card from three boxes: old, new and confirmation. Init has to run
 * first, as it sets the control whose card is used and the length limit of the boxes; without it
 * OK does nothing. After a successful change the control's kept PIN is replaced too, because
 * VerifyPIN presents that one again without asking.
 */
#include "vrlZeph/frmChangeUserPIN.h"

#include "PinDialogs.h"
#include "Procedure.h"
#include "vrlZeph/PinLimits.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmChangeUserPIN::frmChangeUserPIN(Zeph& owner)
    : ZephDialog(owner, "frmChangeUserPIN", "Change User PIN", 4320, 2580)
{
    static const char* const captions[3] = {"&Old PIN:", "&New PIN:", "&Confirm PIN:"};
    txtPIN = AddPinBoxes(*this, captions);
    cmdOK = AddButton("cmdOK", -1, "OK", 1500, 1560);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 2820, 1560);
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        // Hiding does not destroy the dialog, so the boxes are emptied here.
        ClearBoxes();
        hide();
    });
}

frmChangeUserPIN::~frmChangeUserPIN()
{
    ClearBoxes();
}

void frmChangeUserPIN::Init(Zeph& cv)
{
    Procedure("frmChangeUserPIN.Init", [&] {
        m_cv = &cv;
        for (ax::TextBox* box : txtPIN)
            box->SetMaxLength(g_iMaxUserPINLen);
    });
}

void frmChangeUserPIN::ClearBoxes()
{
    for (ax::TextBox* box : txtPIN)
        box->clear();
}

void frmChangeUserPIN::cmdOK_Click()
{
    Procedure("frmChangeUserPIN.cmdOK_Click", [&] {
        if (!m_cv || !m_cv->m_cciCard)
            return;
        const SecurePin oldPin = SecurePinOf(txtPIN[0]->text());
        const SecurePin newPin = SecurePinOf(txtPIN[1]->text());
        const SecurePin confirm = SecurePinOf(txtPIN[2]->text());
        // The sizes are compared first because std::equal reads as many characters from confirm as
        // newPin has. A mismatch clears only the two new entries, and the old PIN need not be
        // typed again.
        if (newPin.empty() || newPin.size() != confirm.size() ||
            !std::equal(newPin.begin(), newPin.end(), confirm.begin())) {
            txtPIN[1]->clear();
            txtPIN[2]->clear();
            PinError(*m_cv, "The new PIN and its confirmation must be the same and not empty.", "Change PIN");
            return;
        }
        // ChangePin takes plain text, so these copies exist for the call, and each way out below
        // wipes them.
        QString oldText = PinText(oldPin), newText = PinText(newPin);
        bool changed = false;
        try {
            changed = m_cv->m_cciCard->ChangePin(oldText, newText);
        } catch (const ax::RuntimeError& e) {
            WipeText(oldText);
            WipeText(newText);
            ClearBoxes();
            PinError(*m_cv, "Error: Could not change PIN - " + QString::fromStdString(e.Description()), "Change PIN");
            return;
        }
        WipeText(oldText);
        // The card can also refuse by answering False without an error; the dialog then stays open
        // with empty boxes.
        if (!changed) {
            WipeText(newText);
            ClearBoxes();
            PinError(*m_cv, "Error: Could not change PIN", "Change PIN");
            return;
        }
        PinNotice(*m_cv, "PIN successfully changed.");
        // The old kept PIN is overwritten before the new one takes its place.
        WipeText(m_cv->m_strUserPIN);
        m_cv->m_strUserPIN = newText;
        WipeText(newText);
        ClearBoxes();
        // Only a successful change gets here; the failure paths return earlier and leave the
        // transaction as it is.
        m_cv->EndTransaction();
        hide();
    });
}

} // namespace vrlZeph
