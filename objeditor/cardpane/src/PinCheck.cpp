// The PIN check on connect of a personalised card: the file-system card's
// pre-check, the change of an initial PIN, the verification with its unblock
// offer, and the disconnection when none of them succeeds.
#include "Recognition.h"

#include "vrlZeph/PinText.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmChangeUserPIN.h"
#include "vrlZeph/frmUnblockUserPIN.h"

#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QPointer>

namespace vrlZeph {

void Notice(Zeph& z, const QString& text)
{
    handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, ax::vbExclamation,
                 ax::vbOKOnly, 0, "Zeph", "Zeph", true);
}

namespace {

constexpr const char* kInitialPinSet = "Initial PIN is set -- disconnecting from card";
constexpr const char* kCouldNotVerify = "Could not verify PIN -- disconnecting from card";

bool AskChangeInitialPin(Zeph& z)
{
    return handleMsgBox(z, z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::InitialPINSet), StandardMsg, 16,
                        "The Initial PIN is set. Do you want to change the PIN?", ax::vbQuestion, ax::vbYesNo, 0,
                        "Zeph", "Zeph", false) == ax::vbYes;
}

bool AskUnblock(Zeph& z)
{
    return handleMsgBox(z, z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::VerifyUnblockError), ErrorMsg, 5,
                        "Unable to verify PIN.  Would you like to attempt an unblock?", ax::vbQuestion, ax::vbYesNo,
                        0, "Zeph", "Zeph", true) == ax::vbYes;
}

void Pointer(std::int16_t pointer)
{
    ax::Screen::SetMousePointer(pointer);
}

// Shows a PIN dialog modally with the editor as owner; it may be gone when the modal display ends.
template <class Dialog>
void ShowPinDialog(Zeph& z)
{
    QPointer<Dialog> dialog = new Dialog(z);
    dialog->Init(z);
    dialog->ShowModal();
    delete dialog.data();
}

} // namespace

Outcome Recognition::PinCheck(bool fileSystem)
{
    const bool admin = z.InterfaceStyle() == AdminStyle;

    if (fileSystem) {
        bool readable = false;
        if (!Step("PinPreCheck", [&] {
                IOPLib::FileSystemPtr fs = z.iopCardEvents->GetFileSystem();
                IOPLib::FileInfo info;
                bool found = false;
                fs->FindFile("/3F00/3F11/0031", info, found);
                QByteArray buffer;
                try {
                    readable = fs->ReadBinary(0, 1, buffer);
                } catch (const ax::RuntimeError&) {
                    readable = false; // not readable yet: the PIN is still to be verified
                }
            }))
            return Outcome::Failed;
        if (readable) {
            z.m_bPINVerified = true;
            return Outcome::Done;
        }
    }

    std::int32_t status = 0;
    if (!Step("PinStatus", [&] { status = z.m_cciCard->PinStatus(0); }))
        return Outcome::Failed;
    if (status == 1) {
        if (!(admin || z.ChangePIN())) {
            Notice(z, kInitialPinSet);
            z.EndAllTransactions();
            z.DisconnectFromReader();
            return Outcome::Disconnected;
        }
        const bool yes = AskChangeInitialPin(z);
        if (!fileSystem)
            Pointer(ax::vbDefault);
        if (!yes) {
            z.EndAllTransactions();
            z.DisconnectFromReader();
            return Outcome::Disconnected;
        }
        if (fileSystem)
            Pointer(ax::vbDefault);
        qtapp::Wipe(z.m_strUserPIN);
        ShowPinDialog<frmChangeUserPIN>(z);
        if (z.m_strUserPIN.isEmpty()) {
            z.m_bPINVerified = false;
            Notice(z, kInitialPinSet);
            z.EndAllTransactions();
            z.DisconnectFromReader();
            return Outcome::Disconnected;
        }
        z.m_bPINVerified = true;
        Pointer(ax::vbHourglass);
    }

    const bool ok = z.VerifyPIN();
    auto disconnect = [&](bool pointerLast, bool pointerAtAll) {
        z.EndAllTransactions();
        Notice(z, kCouldNotVerify);
        if (!pointerLast && pointerAtAll)
            Pointer(ax::vbDefault);
        z.DisconnectFromReader();
        Status(z, "");
        if (pointerLast && pointerAtAll)
            Pointer(ax::vbDefault);
        return Outcome::Disconnected;
    };
    if (z.m_bPINCancelled)
        return disconnect(!fileSystem, true);
    if (ok)
        return Outcome::Done;
    if (!(admin || z.UnblockPIN()))
        return disconnect(false, true);
    if (AskUnblock(z)) {
        Pointer(ax::vbDefault);
        if (fileSystem)
            qtapp::Wipe(z.m_strUserPIN);
        ShowPinDialog<frmUnblockUserPIN>(z);
        Pointer(ax::vbHourglass);
        z.m_bPINVerified = fileSystem && !z.m_strUserPIN.isEmpty();
    }
    if (!z.VerifyPIN())
        return disconnect(false, fileSystem);
    return Outcome::Done;
}

} // namespace vrlZeph
