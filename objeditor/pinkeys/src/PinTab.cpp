// The PIN tab (tab 2 of vsTabMain): the user PIN, the unblock PIN through the
// card object (Java cards) or with the transport key (file cards), and the
// dialogs of the unblock, the transport key, the card keys and the policies.
#include "vrlZeph/Zeph.h"

#include "KeyBoxes.h"
#include "Place.h"
#include "Procedure.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/frmChangeKeys.h"
#include "vrlZeph/frmChangeTransportKey.h"
#include "vrlZeph/frmPINPolicy.h"
#include "vrlZeph/frmUnblockUserPIN.h"
#include "vrlZeph/modMain.h"

#include "ax/ControlArray.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <functional>
#include <vector>

namespace vrlZeph {
namespace {

constexpr const char* kDiffer = "The new and confirm PINs are not the same.  Please try again.";

void Error(Zeph& z, const QString& text, const QString& title)
{
    handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, ax::vbExclamation,
                 ax::vbOKOnly, 0, title, "Zeph -" + title, true);
}

void Done(Zeph& z, const QString& text, const QString& title)
{
    handleMsgBox(z, z.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 2, text, ax::vbInformation,
                 ax::vbOKOnly, 0, title, "Zeph -" + title, true);
}

QByteArray ToQBytesWiping(std::vector<std::uint8_t>& bytes)
{
    QByteArray result(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    keyboxes::Wipe(bytes);
    return result;
}

template <class Dialog>
void ShowShared(Zeph& z)
{
    Dialog& dialog = Dialog::Instance(z);
    dialog.Init(z);
    dialog.ShowModal();
    Dialog::Release();
}

// One card step of modes 0, 2 and 4: a PC/SC PIN error shows the mode's
// error text and ends the transaction; the step's own False is its refusal.
template <class Step>
bool CardStep(Zeph& z, keyboxes::Transaction& transaction, const QString& errorText, const QString& title,
              bool& handled, Step&& step)
{
    return pincards::PinCall(std::forward<Step>(step), [&](const ax::RuntimeError& e) {
        Error(z, pincards::PinErrorText(errorText, e), title);
        transaction.End();
        ax::Screen::SetMousePointer(ax::vbDefault);
        handled = true;
    });
}

// What one change of the tab changes: its boxes and its texts.
struct PinChange {
    QString title;         // of the result boxes
    QString error;         // shown for a PC/SC PIN error
    QString mismatchTitle; // of the "not the same" box
    std::size_t newBox;    // must hold what confirmBox holds
    std::size_t confirmBox;
    QString done;                      // shown once every step passed
    std::vector<ax::TextBox*> cleared; // emptied when the change ends
};

// Runs one card step of a change; `refused` is the text shown when the
// card's call answers False. False ends the change.
using RunStep = std::function<bool(const std::function<bool()>& call, const std::function<QString()>& refused)>;

// The change flow: the new and confirm boxes must agree and `confirm` may
// still decline; `steps` then runs the card steps in one card transaction.
// True when every step passed.
bool RunPinChange(Zeph& z, const PinChange& change, const std::function<bool()>& confirm,
                  const std::function<bool(const RunStep&)>& steps)
{
    // However the change ends (done, refused, declined, an error for the
    // trap), the typed PINs and keys are wiped from the boxes.
    struct Clear {
        const std::vector<ax::TextBox*>& boxes;
        ~Clear()
        {
            for (ax::TextBox* box : boxes)
                box->clear();
        }
    } clear{change.cleared};
    if (z.txtChange[change.newBox]->Secret() != z.txtChange[change.confirmBox]->Secret()) {
        Error(z, kDiffer, change.mismatchTitle);
        return false;
    }
    if (confirm && !confirm())
        return false;
    keyboxes::Transaction transaction(z);
    bool handled = false;
    const RunStep step = [&](const std::function<bool()>& call, const std::function<QString()>& refused) {
        if (CardStep(z, transaction, change.error, change.title, handled, call))
            return true;
        if (!handled)
            Error(z, refused(), change.title);
        return false;
    };
    if (!steps(step))
        return false;
    Done(z, change.done, change.title);
    return true;
}

// The user PIN through the card object; the new PIN becomes the connection's.
void ChangeUserPin(Zeph& z)
{
    const PinChange change{"Change PIN",
                           "Error: Could not change PIN",
                           {},
                           1,
                           2,
                           "PIN successfully changed.",
                           {z.txtChange[0], z.txtChange[1], z.txtChange[2]}};
    auto confirm = [&] {
        return z.txtChange[0]->Secret() != z.txtChange[1]->Secret() ||
               handleMsgBox(z, z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::NewOldPINMsg), StandardMsg, 11,
                            "The old PIN and new PINs are the same.  Are you sure you want to continue?",
                            ax::vbQuestion, ax::vbYesNo, ax::vbDefaultButton2, {}, "Zeph -", false) == ax::vbYes;
    };
    QString newPin;
    const bool changed = RunPinChange(z, change, confirm, [&](const RunStep& step) {
        IOPLib::CardPtr iop = pincards::IopCardOf(z.m_cciCard);
        z.SetCardWriteEvents(iop);
        QObject* object = iop.get();
        emit z.SyncLog(object);
        QString oldPin = z.txtChange[0]->Text();
        newPin = z.txtChange[1]->Text();
        const bool ok = step([&] { return pincards::Call(*z.m_cciCard, "ChangePin", {oldPin, newPin}); },
                             [&] { return change.error; });
        qtapp::Wipe(oldPin);
        return ok;
    });
    if (changed) {
        qtapp::Wipe(z.m_strUserPIN);
        z.m_strUserPIN = newPin;
    }
    qtapp::Wipe(newPin);
}

// The file card's unblocking key, with its transport key.
void ChangeFileCardUnblock(Zeph& z)
{
    const QString title = "Change Unblock PIN";
    const PinChange change{title,
                           "Error: Could not change the Unblock PIN",
                           title,
                           7,
                           8,
                           "Unblock PIN successfully changed.",
                           {z.txtTransportKey[1], z.txtChange[7], z.txtChange[8]}};
    RunPinChange(z, change, {}, [&](const RunStep& step) {
        std::vector<std::uint8_t> bytes;
        z.GetBinaryTransportKey(*z.txtTransportKey[1], *z.optAsciiHex[2], bytes);
        QByteArray key = ToQBytesWiping(bytes);
        // The file card keeps an unblocking key as 8 bytes filled with FF.
        QString unblock = z.txtChange[7]->Text();
        QString hex = AsciiStringToHexString(unblock);
        HexStringToByteArray(hex, bytes, true, 8, "FF");
        qtapp::Wipe(hex);
        qtapp::Wipe(unblock);
        QByteArray newKey = ToQBytesWiping(bytes);
        keyboxes::Wiped wiped({}, {&key, &newKey});
        IOPLib::FileSystemPtr fs = pincards::IopCardOf(z.m_cciCard)->GetFileSystem();
        return step([&] { return pincards::Call(*fs, "VerifyTransportKey", {255, key}); },
                    [&] {
                        return "Error verifying the transport key.  " +
                               pincards::LastStatusText(z.m_cciCard, pincards::kTransportKey);
                    }) &&
               step([&] { return pincards::Call(*fs, "ChangeUnblockKey", {1, newKey}); },
                    [&] { return "Error changing the Unblock PIN.  " + pincards::LastStatusText(z.m_cciCard); });
    });
}

// The unblock PIN through the card object.
void ChangeUnblockPin(Zeph& z)
{
    const PinChange change{"Change Unblock PIN",
                           "Error: Could not change the Unblock PIN",
                           {},
                           4,
                           5,
                           "Unblock PIN successfully changed.",
                           {z.txtChange[3], z.txtChange[4], z.txtChange[5]}};
    RunPinChange(z, change, {}, [&](const RunStep& step) {
        QString current = z.txtChange[3]->Text(), newPin = z.txtChange[4]->Text();
        const bool ok = step(
            [&] { return pincards::Call(*z.m_cciCard, "ChangeUnblockPin", {current, newPin}); },
            [&] { return "Error changing the Unblock PIN.  " + pincards::LastStatusText(z.m_cciCard); });
        qtapp::Wipe(current);
        qtapp::Wipe(newPin);
        return ok;
    });
}

} // namespace

void Zeph::BuildPinTab()
{
    // The controls stand where FormLayout() puts them; here their labels, texts and tips.
    QWidget* page = picTabs[TabPIN];
    struct Row {
        int box;
        const char* label;
        const char* tip;
    };
    static const Row rows[] = {
        {0, "Old PIN:", "Old user PIN"},          {1, "New PIN:", "New user PIN"},
        {2, "Confirm PIN:", "Confirm new user PIN"}, {3, "Unblock:", "New unblock PIN"},
        {4, "New:", "New unblock PIN"},           {5, "Confirm:", "Confirm new unblock PIN"},
        {7, "New:", "New unblock PIN"},           {8, "Confirm:", "Confirm new unblock PIN"},
    };
    auto label = [&](int index, const char* text) {
        auto* label = PlaceOnForm<ax::Label>(&FormParent(*page, "lblChange", index), "lblChange", index, text);
        label->SetAlignment(ax::Label::vbRightJustify);
        lblChange[index] = label;
        return label;
    };
    for (const Row& row : rows) {
        ax::TextBox* box = txtChange[static_cast<std::size_t>(row.box)];
        box->SetMaxLength(8);
        box->SetToolTipText(row.tip);
        label(row.box, row.label)->setBuddy(box);
    }
    // The transport key's row of the file card's frame.
    label(6, "Key:")->setBuddy(txtTransportKey[1]);
    // Hex entry at start, as the file-card page's key.
    optAsciiHex[3]->SetValue(true);
    txtTransportKey[1]->SetMaxLength(16);

    comChange.push_back(
        PlaceOnForm<ax::CommandButton>(&FormParent(*page, "comChange", 7), "comChange", 7, "PIN Policy..."));
    struct Button {
        int index;
        const char* caption;
        const char* tip;
    };
    static const Button buttons[] = {
        {0, "Change &PIN", "Click to change user PIN"},
        {6, "PIN Policy...", "Click to view user PIN Policy"},
        {4, "Cha&nge Unblock", "Click to change unblock PIN"},
        {7, "PIN Policy...", "Click to view Unblock PIN Policy"},
        {2, "Cha&nge Unblock", "Click to change unblock PIN"},
        {1, "&Unblock PIN...", "Click to Unblock PIN"},
        {3, "Change T&ransport Key...", "Click to change transport key"},
        {5, "Change &Keys...", "Click to change AUTH, MAC, or KEK keys"},
    };
    for (const Button& b : buttons) {
        ax::CommandButton* button = comChange[static_cast<std::size_t>(b.index)];
        button->SetCaption(b.caption);
        button->SetToolTipText(b.tip);
    }
    comChange[2]->SetVisible(true);
    comChange[4]->SetVisible(true);
    // The frames' action buttons wait for their boxes; the frames' and the
    // unblock button's start-up states are the form's (style and connection set them).
    for (int i : {0, 2, 4})
        comChange[static_cast<std::size_t>(i)]->SetEnabled(false);

    for (std::size_t i = 0; i < comChange.size(); ++i)
        connect(comChange[i], &QPushButton::clicked, this,
                [this, i] { comChange_Click(static_cast<std::int16_t>(i)); });
    for (std::size_t i = 0; i < txtChange.size(); ++i)
        connect(txtChange[i], &ax::TextBox::Change, this, [this, i] { txtChange_Change(static_cast<std::int16_t>(i)); });
    // The transport key and its mode re-decide the file card's button too.
    connect(txtTransportKey[1], &ax::TextBox::Change, this, [this] { txtChange_Change(7); });
    for (std::size_t i : {2, 3})
        connect(optAsciiHex[i], &QRadioButton::toggled, this, [this] { txtChange_Change(7); });
}

void Zeph::txtChange_Change(std::int16_t Index)
{
    Procedure("txtChange_Change", [&] {
        auto filled = [this](std::initializer_list<int> boxes) {
            for (int i : boxes)
                if (txtChange[static_cast<std::size_t>(i)]->Length() == 0)
                    return false;
            return true;
        };
        if (Index >= 0 && Index <= 2) {
            comChange[0]->SetEnabled(filled({0, 1, 2}));
        } else if (Index >= 3 && Index <= 5) {
            comChange[4]->SetEnabled(filled({3, 4, 5}));
        } else if (Index == 7 || Index == 8) {
            // A whole key: 8 characters in ASCII mode, 16 hex digits in hex mode.
            QString key = txtTransportKey[1]->Text();
            const bool whole = optAsciiHex[2]->Value()   ? key.size() == 8
                               : optAsciiHex[3]->Value() ? keyboxes::IsHexDigits(key, 16)
                                                         : false;
            qtapp::Wipe(key);
            comChange[2]->SetEnabled(filled({7, 8}) && whole);
        }
    });
}

QString Zeph::GettxtChange(short Index)
{
    return Procedure("GettxtChange", [&] {
        if (Index < 0 || Index == 6 || static_cast<std::size_t>(Index) >= txtChange.size())
            throw ax::RuntimeError(ax::errArrayElement, kModuleName);
        return txtChange[static_cast<std::size_t>(Index)]->Text();
    });
}

void Zeph::SetcomChange(short Index, bool bSet)
{
    Procedure("SetcomChange", [&] {
        if (Index < 0 || static_cast<std::size_t>(Index) >= comChange.size())
            throw ax::RuntimeError(ax::errArrayElement, kModuleName);
        comChange[static_cast<std::size_t>(Index)]->SetEnabled(bSet);
    });
}

void Zeph::comChange_Click(std::int16_t Index)
{
    Procedure("comChange_Click", [&] {
        switch (Index) {
        case 0:
            ChangeUserPin(*this);
            break;
        case 2:
            ChangeFileCardUnblock(*this);
            break;
        case 4:
            ChangeUnblockPin(*this);
            break;
        case 1: {
            QPointer<frmUnblockUserPIN> dialog = new frmUnblockUserPIN(*this);
            dialog->Init(*this);
            dialog->ShowModal();
            delete dialog.data();
            break;
        }
        case 3:
            ShowShared<frmChangeTransportKey>(*this);
            break;
        case 5:
            ShowShared<frmChangeKeys>(*this);
            break;
        case 6:
        case 7: {
            const QString text = pincards::PolicyText(m_cciCard, Index == 6 ? 0 : 2);
            auto* window = qobject_cast<frmPINPolicy*>(m_pinPolicyWindow.data());
            if (!window) {
                window = new frmPINPolicy(*this);
                m_pinPolicyWindow = window;
            }
            window->Init(text);
            window->setModal(false);
            window->show();
            window->raise();
            break;
        }
        default:
            break;
        }
    });
    ax::Screen::SetMousePointer(ax::vbDefault);
}

} // namespace vrlZeph
