/*
 * Runs a dialog with three PIN boxes, of which the last two must agree, and an action that a
 * derived class supplies as CardStep, with RefusalText for the card's refusal. The texts given to
 * the constructor set its labels, messages, heights and limits. Init must come before use: it
 * binds the editor and fits the dialog to the card. A click on the action then checks the boxes,
 * runs the step in one transaction level and, on success, stores the new PIN in the editor and
 * unloads.
 */
#include "vrlZeph/PinChangeDialog.h"

#include "Procedure.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/PinLimits.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/frmPINPolicy.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"

namespace vrlZeph {

ax::Control* CreateDialogMsgBox(QWidget& dialog);

namespace {

constexpr double kClientWidth = 2775;
constexpr double kDesignHeight = 2280;
constexpr double kFrameHeight = 2235;

} // namespace

PinChangeDialog::PinChangeDialog(Zeph& owner, const Texts& texts)
    : ZephDialog(owner, texts.name, texts.caption, kClientWidth, kDesignHeight), m_texts(texts)
{
    // With CustomizeWindowHint only the hints named here apply, so the title bar gets no close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    fraPINS = new ax::Frame(this);
    fraPINS->SetName("fraPINS", 1);
    fraPINS->Move(60, 0, kClientWidth - 120, kFrameHeight);
    for (int i = 0; i < 3; ++i) {
        auto* label = new ax::Label(fraPINS);
        // The label indexes start at labelIndex while the boxes count from 0: with labelIndex 3,
        // labels 3, 4 and 5 stand beside boxes 0, 1 and 2.
        label->SetName("lblLabels", texts.labelIndex + i);
        label->Move(30, 240 + i * 420, 1290, 255);
        label->SetAlignment(ax::Label::vbRightJustify);
        label->SetCaption(texts.labels[i]);
        lblLabels[texts.labelIndex + i] = label;
        auto* box = new ax::TextBox(fraPINS);
        box->SetName("txtChange", i);
        // The last box ends 30 above the buttons.
        box->Move(1380, 180 + i * 420, 1215, 330);
        box->SetPasswordChar("*");
        box->SetMaxLength(8);
        box->SetToolTipText(texts.tips[i]);
        label->setBuddy(box);
        txtChange.push_back(box);
        connect(box, &ax::TextBox::Change, this, [this] { txtChange_Change(); });
    }
    const char* const captions[3] = {texts.action, "&Cancel", "&PIN Policy..."};
    const double places[3][2] = {{180, 1380}, {1440, 1380}, {180, 1800}};
    for (int i = 0; i < 3; ++i) {
        auto* button = new ax::CommandButton(fraPINS);
        button->SetName("cmdChange", i);
        button->Move(places[i][0], places[i][1], i == 2 ? 2415 : 1155, 375);
        button->SetCaption(captions[i]);
        cmdChange.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, i] { cmdChange_Click(i); });
    }
    cmdChange[0]->setEnabled(false);
    SetDefaultButton(cmdChange[0]);
    ksmMsgBox = CreateDialogMsgBox(*this);
}

PinChangeDialog::~PinChangeDialog()
{
    ClearBoxes();
}

void PinChangeDialog::Init(Zeph& cv)
{
    Procedure((std::string(m_texts.name) + ".Init").c_str(), [&] {
        m_cv = &cv;
        txtChange[0]->SetMaxLength(m_texts.firstLimit ? g_iMaxUnblockPINLen : g_iMaxUserPINLen);
        txtChange[1]->SetMaxLength(g_iMaxUserPINLen);
        txtChange[2]->SetMaxLength(g_iMaxUserPINLen);
        // Types 1 and 2 get the short form without the policy button, 3 and 4 the tall one with
        // it; another type leaves both as they are.
        const std::int32_t type = pincards::CardTypeOf(cv.m_cciCard);
        if (type == 1 || type == 2) {
            SetHeight(m_texts.shortHeight);
            fraPINS->SetHeight(m_texts.shortFrame);
            cmdChange[2]->SetVisible(false);
        } else if (type == 3 || type == 4) {
            SetHeight(m_texts.tallHeight);
            fraPINS->SetHeight(m_texts.tallFrame);
            cmdChange[2]->SetVisible(true);
        }
    });
}

void PinChangeDialog::QueryUnload(int& cancel, int mode)
{
    // No close box: only Cancel and a success close the dialog.
    if (mode == 0)
        cancel = 1;
}

void PinChangeDialog::txtChange_Change()
{
    bool all = true;
    for (ax::TextBox* box : txtChange)
        all = all && box->Length() > 0;
    cmdChange[0]->setEnabled(all);
}

void PinChangeDialog::cmdChange_Click(int Index)
{
    Procedure((std::string(m_texts.name) + ".cmdChange_Click").c_str(), [&] {
        if (Index == 0)
            Action();
        else if (Index == 1)
            Unload();
        else if (Index == 2)
            Policy();
    });
}

std::int32_t PinChangeDialog::Show(const Message& m, const QString& text)
{
    // m_cv is dereferenced below, which is why Action and Policy return early before Init has set
    // it.
    const std::int32_t windowStyle = m.style == ax::vbYesNo ? mwsYesNo : mwsOk;
    return handleMsgBox(*m_cv, ksmMsgBox, windowStyle, RecordValue(m.kind), m.parent, m.child, text, m.icon, m.style,
                        m.defaultButton, m.title, m.logTitle, m.logError);
}

void PinChangeDialog::Action()
{
    if (!m_cv)
        return;
    if (txtChange[1]->Secret() != txtChange[2]->Secret()) {
        Show(m_texts.differMsg, m_texts.differ);
        return;
    }
    // The question appears only when the first entry equals the new PIN, and any answer but Yes
    // leaves the entries in place.
    if (txtChange[0]->Secret() == txtChange[1]->Secret() && Show(m_texts.sameMsg, m_texts.same) != ax::vbYes)
        return;
    // Ended exactly once: by the path below, or when an error leaves for the error trap.
    TransactionLevel transaction(*m_cv);
    // The level begins after the boxes above, so they are not shown with the card's transaction
    // held.
    const auto end = [&] { transaction.End(); };
    QString first = txtChange[0]->Text(), newPin = txtChange[1]->Text(), refusal;
    // A false from PinCall can mean a refusal or a PIN error already reported; this flag tells
    // them apart, so that only one message is shown.
    bool handled = false;
    const bool ok = pincards::PinCall(
        [&] {
            const bool done = CardStep(first, newPin);
            // Asked for inside PinCall, so a PIN error raised while the refusal is put into words
            // reaches the same handler.
            if (!done)
                refusal = RefusalText();
            return done;
        },
        [&](const ax::RuntimeError& e) {
            const QString text = pincards::PinErrorText(m_texts.errorPrefix, e);
            if (m_texts.endBeforeError) {
                end();
                Show(m_texts.errorMsg, text);
            } else {
                Show(m_texts.errorMsg, text);
                end();
            }
            handled = true;
            ax::Screen::SetMousePointer(ax::vbDefault);
        });
    qtapp::Wipe(first);
    if (handled) {
        qtapp::Wipe(newPin);
        return;
    }
    if (ok) {
        Show(m_texts.doneMsg, m_texts.done);
        qtapp::Wipe(m_cv->m_strUserPIN);
        m_cv->m_strUserPIN = newPin;
        qtapp::Wipe(newPin);
        ClearBoxes();
        end();
        Unload();
        return;
    }
    qtapp::Wipe(newPin);
    // After a refusal the dialog stays open with its boxes filled, for another try.
    Show(m_texts.errorMsg, refusal);
    ax::Screen::SetMousePointer(ax::vbDefault);
    end();
}

void PinChangeDialog::Policy()
{
    if (!m_cv)
        return;
    QString text;
    // A PIN error while the policy is read: its message; no transaction was begun here.
    const bool read = pincards::PinCall(
        [&] {
            // 0 asks for the user PIN's policy, even where the first box takes the unblock PIN.
            text = pincards::PolicyText(m_cv->m_cciCard, 0);
            return true;
        },
        [&](const ax::RuntimeError& e) {
            Show(m_texts.errorMsg, pincards::PinErrorText(m_texts.errorPrefix, e));
            ax::Screen::SetMousePointer(ax::vbDefault);
        });
    if (read)
        ShowPinPolicy(*m_cv, text);
}

void PinChangeDialog::Unload()
{
    ClearBoxes();
    hide();
    // Deletion waits for the event loop, since Unload is called from a click on one of the
    // dialog's own buttons; a plain delete would destroy that button while its signal is still
    // being handled.
    deleteLater();
}

void PinChangeDialog::ClearBoxes()
{
    for (ax::TextBox* box : txtChange)
        box->clear();
}

} // namespace vrlZeph
