/*
 * Supplies the user PIN variant of the shared PIN change dialog. PinChangeDialog gets its wording,
 * message settings and layout numbers from one constant table, while the two methods here send the
 * change to the owner's current card and word a refusal from the card's last status.
 */
#include "vrlZeph/frmChangeUserPIN.h"

#include "vrlZeph/PinCards.h"

#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

using M = PinChangeDialog::Message;

// The values are matched to the members of Texts by position alone, so they must stay in its
// declaration order. In the same-PIN question, vbDefaultButton2 makes No the default answer.
const PinChangeDialog::Texts kChange = {
    "frmChangeUserPIN",
    "Change User PIN",
    {"Old PIN:", "New PIN:", "Confirm PIN:"},
    {"Old user PIN", "New user PIN", "Confirm new user PIN"},
    29,
    "C&hange PIN",
    "The new and confirm boxes are not the same.  Please try again.",
    M{MsgKind::StandardError, ErrorMsg, 1, ax::vbExclamation, ax::vbOKOnly, 0, "", "Zeph -", true},
    "The old PIN and new PINs are the same.  Are you sure you want to continue?",
    M{MsgKind::NewOldPINMsg, StandardMsg, 11, ax::vbQuestion, ax::vbYesNo, ax::vbDefaultButton2, "", "Zeph -", false},
    "PIN successfully changed.",
    M{MsgKind::StandardMsg, StandardMsg, 2, ax::vbInformation, ax::vbOKOnly, 0, "Change PIN", "Zeph -Change PIN",
      false},
    M{MsgKind::StandardError, ErrorMsg, 1, ax::vbExclamation, ax::vbOKOnly, 0, "Change PIN", "Zeph -Change PIN", true},
    "Error: Could not change PIN",
    false,
    2295, 2730,
    1815, 2235,
    0,
};

} // namespace

frmChangeUserPIN::frmChangeUserPIN(Zeph& owner) : PinChangeDialog(owner, kChange) {}

bool frmChangeUserPIN::CardStep(const QString& first, const QString& newPin)
{
    return pincards::Call(*m_cv->m_cciCard, "ChangePin", {first, newPin});
}

QString frmChangeUserPIN::RefusalText()
{
    // Reads the card's last status, so it must run before another card command replaces it.
    return "Error: Could not change PIN: " + pincards::LastStatusText(m_cv->m_cciCard);
}

} // namespace vrlZeph
