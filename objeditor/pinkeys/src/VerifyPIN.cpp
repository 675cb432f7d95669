// The PIN road of the editor: VerifyPIN (the user PIN, asked for with
// frmEnterPIN unless a kept PIN was verified in this connection),
// ReVerifyPIN, VerifyPersKey, GetBinaryTransportKey and the entry rules of
// the two transport-key boxes.
#include "vrlZeph/Zeph.h"

#include "KeyBoxes.h"
#include "Procedure.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/frmEnterPIN.h"
#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace vrlZeph {
namespace {

using scu::Wipe;
using qtapp::Wipe;

// The card's answer to the PIN; one of the three PC/SC PIN errors is shown
// and counts as a refusal.
bool VerifyOnCard(Zeph& z, const QString& pin)
{
    return pincards::PinCall([&] { return z.m_cciCard->VerifyPin(pin); }, [&](const ax::RuntimeError& e) {
        handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1,
                     pincards::PinErrorText("Error: Could not verify PIN", e), ax::vbExclamation, ax::vbOKOnly, 0,
                     "Verify PIN", "Zeph -Verify PIN", true);
    });
}

// Up and Down arrows of a transport-key box, which the box's own events lack.
class KeyDownFilter : public QObject {
public:
    // The control is the QObject parent, so Qt deletes the filter with it and m_z stays valid.
    KeyDownFilter(Zeph& z, std::int16_t index) : QObject(&z), m_z(z), m_index(index) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down)
            return false;
        // The handler takes the code by reference and sets it to 0 when it uses the key. Returning
        // true then keeps the arrow from the box; outside AdminStyle the code stays 38 or 40 and
        // the box gets its arrow as usual.
        std::int16_t code = key == Qt::Key_Up ? 38 : 40;
        m_z.txtTransportKey_KeyDown(m_index, code);
        return code == 0;
    }

private:
    Zeph& m_z;
    std::int16_t m_index;
};

} // namespace

// Returns true only when the card has accepted a PIN in this call. A kept PIN is tried once
// without a dialog; if it is refused, m_bPINVerified drops to false and the call ends, so the next
// call asks for a PIN. Otherwise the loop asks until a PIN is accepted, the entry is empty, the
// card goes or the user declines another try.
bool Zeph::VerifyPIN()
{
    bool verified = false;
    const std::int16_t savedPointer = ax::Screen::MousePointer();
    Procedure("VerifyPIN", [&] {
        ax::Screen::SetMousePointer(ax::vbDefault);
        if (!m_bConnected)
            return;
        // Lets a caller tell giving up from a refusal: an empty entry or a lost connection sets
        // it, while answering No after a refused PIN leaves it false.
        m_bPINCancelled = false;
        // A flag set without a kept PIN (the file-system pre-check) asks for the PIN.
        if (m_bPINVerified && !m_strUserPIN.isEmpty()) {
            m_bPINVerified = VerifyOnCard(*this, m_strUserPIN);
            verified = m_bPINVerified;
            return;
        }
        for (;;) {
            m_bPINCancelled = false;
            // The dialog can be destroyed while it is open, which turns the QPointer null. The old
            // PIN is wiped before that test, so in this case no earlier PIN is left to be tried.
            QPointer<frmEnterPIN> dialog = new frmEnterPIN(*this);
            dialog->ShowModal();
            qtapp::Wipe(m_strUserPIN);
            if (dialog) {
                m_strUserPIN = qtapp::TextOf(dialog->strPIN());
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
            // A refused PIN is kept nowhere.
            m_bPINVerified = false;
            qtapp::Wipe(m_strUserPIN);
            const std::int32_t answer =
                handleMsgBox(*this, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::VerifyPINError), ErrorMsg, 6,
                             "Verify Failed\r\n\r\nDo you want to try again?", ax::vbQuestion, ax::vbYesNo, 0,
                             "Zeph", "Zeph", true);
            // The card went while the question was open: as a removal during the entry.
            if (!m_bConnected) {
                m_bPINCancelled = true;
                return;
            }
            if (answer != ax::vbYes)
                return;
        }
    });
    ax::Screen::SetMousePointer(savedPointer);
    return verified;
}

// Repeats the check with the PIN typed in txtPersoFile[1], not with m_strUserPIN. The result of
// VerifyPersKey is dropped here; a success shows only in m_bPINVerified.
void Zeph::ReVerifyPIN()
{
    Procedure("ReVerifyPIN", [&] {
        if (!m_cciCard || m_cciCard->State() == 0)
            return;
        IOPLib::CardPtr iop = pincards::IopCardOf(m_cciCard);
        SetCardWriteEvents(iop);
        QObject* object = iop.get();
        emit SyncLog(object);
        VerifyPersKey(true);
    });
}

// With fUseCHV the card type decides the form of the PIN: text for types 3 and 4, a byte block for
// 1 and 2, and false for other types. The transport-key branch leaves m_bPINVerified as it was
// even on success.
bool Zeph::VerifyPersKey(bool fUseCHV)
{
    return Procedure("VerifyPersKey", [&] {
        if (m_interfaceStyle != AdminStyle)
            return false;
        bool result = false;
        const TransactionLevel transaction(*this);
        if (fUseCHV) {
            const std::int32_t type = pincards::CardTypeOf(m_cciCard);
            QString pin = txtPersoFile[1]->Text();
            if (type == 3 || type == 4) {
                result = pincards::Call(*m_cciCard, "VerifyPin", {pin});
            } else if (type == 1 || type == 2) {
                std::vector<std::uint8_t> block;
                QString hex = AsciiStringToHexString(pin);
                // Each form of the PIN is wiped once the next has been made from it: the hex text
                // after the block, the block after the byte array. Only the typed text and the
                // final bytes live through the card call.
                HexStringToByteArray(hex, block, true, 8, "FF");
                qtapp::Wipe(hex);
                QByteArray bytes = ToQBytes(block);
                Wipe(block);
                IOPLib::FileSystemPtr fs = pincards::IopCardOf(m_cciCard)->GetFileSystem();
                result = pincards::Call(*fs, "VerifyCHV", {1, bytes});
                qtapp::Wipe(bytes);
            }
            qtapp::Wipe(pin);
            if (result)
                m_bPINVerified = true;
        } else {
            std::vector<std::uint8_t> key;
            GetBinaryTransportKey(*txtTransportKey[0], *optAsciiHex[0], key);
            QByteArray bytes = ToQBytes(key);
            Wipe(key);
            IOPLib::FileSystemPtr fs = pincards::IopCardOf(m_cciCard)->GetFileSystem();
            result = pincards::Call(*fs, "VerifyTransportKey", {255, bytes});
            qtapp::Wipe(bytes);
        }
        return result;
    });
}

// ASCII text is first turned into hex, for example "AB" into "4142", so one conversion to bytes
// serves both modes. Outside AdminStyle bKey is left untouched.
void Zeph::GetBinaryTransportKey(ax::TextBox& txt, ax::OptionButton& optAscii, std::vector<std::uint8_t>& bKey)
{
    Procedure("GetBinaryTransportKey", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        QString text = txt.Text();
        QString hex = optAscii.Value() ? AsciiStringToHexString(text) : text;
        HexStringToByteArray(hex, bKey);
        qtapp::Wipe(hex);
        qtapp::Wipe(text);
    });
}

void Zeph::txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii)
{
    Procedure("txtTransportKey_KeyPress", [&] {
        if (m_interfaceStyle == AdminStyle)
            keyboxes::FilterKey(KeyAscii, optAsciiHex[static_cast<std::size_t>(Index) * 2]->Value());
    });
}

// Each box owns two options, ASCII at Index * 2 and hex right after it: Down in box 1 picks option
// 3, Up picks option 2. KeyCode is zeroed before the test for an option already chosen, so the
// arrow is swallowed even when nothing changes.
void Zeph::txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode)
{
    Procedure("txtTransportKey_KeyDown", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        if (KeyCode != 38 && KeyCode != 40)
            return;
        // Down: the hex option, Up: the ASCII option; the key goes no further.
        const auto option = static_cast<std::int16_t>(Index * 2 + (KeyCode == 40 ? 1 : 0));
        KeyCode = 0;
        if (optAsciiHex[static_cast<std::size_t>(option)]->Value())
            return;
        optAsciiHex[static_cast<std::size_t>(option)]->SetValue(true);
        optAsciiHex_Click(option);
    });
}

// Meant to run once per set of boxes: a second call would add another connection and filter, and
// each key would be handled twice.
void Zeph::WireTransportKeys()
{
    for (std::size_t i = 0; i < txtTransportKey.size(); ++i) {
        const auto index = static_cast<std::int16_t>(i);
        connect(txtTransportKey[i], &ax::TextBox::KeyPress, this,
                [this, index](std::int16_t& KeyAscii) { txtTransportKey_KeyPress(index, KeyAscii); });
        txtTransportKey[i]->installEventFilter(new KeyDownFilter(*this, index));
    }
}

} // namespace vrlZeph
