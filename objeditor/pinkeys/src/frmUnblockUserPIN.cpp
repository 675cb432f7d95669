/*
 * Specialises PinChangeDialog for unblocking a user PIN. The constructor hands the base class a
 * table of texts and messages, CardStep sends the two PINs to the card, and RefusalText words the
 * card's last error. That error belongs to the latest card operation, so it has to be read before
 * another one replaces it.
 */
#include "vrlZeph/frmUnblockUserPIN.h"

#include "vrlZeph/PinCards.h"

#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

using M = PinChangeDialog::Message;

// Initialised by position: two swapped strings would still compile and just appear in the wrong
// place.
const PinChangeDialog::Texts kUnblockTexts = {
    "frmUnblockUserPIN",
    "Unblock User PIN",
    {"Unblock PIN:", "New User PIN:", "Confirm PIN:"},
    {"Unblock PIN", "New user PIN", "Confirm new user PIN"},
    29,
    "&Unblock PIN",
    "The new and confirm boxes are not the same.  Please try again.",
    M{MsgKind::StandardError, ErrorMsg, 1, ax::vbExclamation, ax::vbOKOnly, 0, "Unblock PIN", "Zeph -Unblock PIN",
      true},
    "The unblock PIN and new PIN are the same.  Are you sure you want to continue?",
    M{MsgKind::UnblockNewPINMsg, StandardMsg, 12, ax::vbQuestion, ax::vbYesNo, ax::vbDefaultButton2, "Unblock PIN",
      "Zeph -Unblock PIN", false},
    "PIN successfully unblocked.",
    M{MsgKind::StandardMsg, StandardMsg, 2, ax::vbInformation, ax::vbOKOnly, 0, "Unblock PIN", "Zeph -Unblock PIN",
      true},
    M{MsgKind::StandardError, ErrorMsg, 1, ax::vbExclamation, ax::vbOKOnly, 0, "Unblock PIN", "Zeph -Unblock PIN",
      true},
    "Error: Could not unblock PIN",
    true,
    2190, 2655,
    1815, 2235,
    1,
};

} // namespace

frmUnblockUserPIN::frmUnblockUserPIN(Zeph& owner) : PinChangeDialog(owner, kUnblockTexts)
{
    lblLabels[30]->SetToolTipText("New user PIN");
}

bool frmUnblockUserPIN::CardStep(const QString& first, const QString& newPin)
{
    // The order of the arguments counts: the unblock PIN first, the new user PIN second.
    return pincards::Call(*m_cv->m_cciCard, "UnblockPin", {first, newPin});
}

QString frmUnblockUserPIN::RefusalText()
{
    // The words first, then the number; the digits stand after " (0x)".
    IOPLib::StatusPtr status = pincards::IopCardOf(m_cv->m_cciCard)->GetLastError();
    return "Could not change PIN: " + pincards::StatusWords(*status) + " (0x)" + pincards::HexNumber(status->Code());
}

} // namespace vrlZeph
