// The live behaviour of the Java-card profile dialogs: the class tree, the
// option boxes, the number boxes and the protected-mode cautions.
#include "vrlZeph/CPFAdvancedForm.h"

#include "Procedure.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/NumberBox.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"

#include <algorithm>

namespace vrlZeph {
namespace {

// A count is a text box and its up-down; enabling or disabling it does both, text box first.
void EnableCount(CPFAdvancedForm::PinTab& tab, int i, bool enabled)
{
    // Just the enabled state changes here and the number stays, so a caller that closes a count
    // has to set it to 0 itself.
    tab.txtAllow[static_cast<std::size_t>(i)]->SetEnabled(enabled);
    tab.updnAllow[static_cast<std::size_t>(i)]->SetEnabled(enabled);
}

} // namespace

// Runs once, at the end of the constructor, when every control exists. A second call would connect
// the handlers twice, and each click would then run them twice.
void CPFAdvancedForm::Wire()
{
    // OK and Cancel run the form's own click handler instead of ProfileDialog's.
    disconnect(cmdOK, &QPushButton::clicked, this, nullptr);
    // Both disconnects must precede the new connections. With a null slot they drop every clicked
    // connection from the button to this dialog, so later on they would take the form's own
    // handlers away too.
    disconnect(cmdCancel, &QPushButton::clicked, this, nullptr);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
    connect(user.chkAll, &ax::CheckBox::Click, this, [this] { chkAll_Click(); });
    connect(unblock.chkAll, &ax::CheckBox::Click, this, [this] { chkAllU_Click(); });
    // The lambdas copy i, so each box keeps its own number after the loop has ended.
    for (std::int16_t i = 0; i < 8; ++i) {
        connect(user.chkAllow[i], &ax::CheckBox::Click, this, [this, i] { chkAllow_Click(i); });
        connect(unblock.chkAllow[i], &ax::CheckBox::Click, this, [this, i] { chkAllowU_Click(i); });
    }
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(chkPerso.size()); ++i)
        connect(chkPerso[i], &ax::CheckBox::Click, this, [this, i] { chkPerso_Click(i); });
    for (std::int16_t i = 0; i < 2; ++i) {
        connect(chkOffline[i], &ax::CheckBox::Click, this, [this, i] { chkOffline_Click(i); });
        connect(chkUnblock[i], &ax::CheckBox::Click, this, [this, i] { chkUnblock_Click(i); });
    }
    connect(user.chkPIN[0], &ax::CheckBox::Click, this, [this] { chkPIN_Click(0); });
    connect(unblock.chkPIN[0], &ax::CheckBox::Click, this, [this] { chkPINU_Click(0); });
    connect(user.chkRepeat, &ax::CheckBox::Click, this, [this] { chkRepeat_Click(); });
    connect(unblock.chkRepeat, &ax::CheckBox::Click, this, [this] { chkRepeatU_Click(); });

    // The header boxes get the digit filter but no range check on leaving. The key counts among
    // them are held in range by txtPerso_Change, on each change of the text.
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(txtPerso.size()); ++i) {
        AttachNumberBox(txtPerso[i], nullptr);
        connect(txtPerso[i], &ax::TextBox::Change, this, [this, i] { txtPerso_Change(i); });
    }
    for (std::int16_t i = 0; i < 3; ++i) {
        connect(user.updnLength[i], &ax::UpDown::Change, this, [this, i] { updnLength_Change(i); });
        connect(unblock.updnLength[i], &ax::UpDown::Change, this, [this, i] { updnLengthU_Change(i); });
    }
    for (PinTab* tab : {&user, &unblock}) {
        for (std::size_t i = 0; i < tab->txtLength.size(); ++i)
            AttachNumberBox(tab->txtLength[i], tab->updnLength[i]);
        for (std::size_t i = 0; i < 8; ++i)
            AttachNumberBox(tab->txtAllow[i], tab->updnAllow[i]);
        AttachNumberBox(tab->txtRepeat, tab->updnRepeat);
        AttachNumberBox(tab->txtPINAttempts, tab->updnPINAttempts);
    }
    AttachNumberBox(txtUnblock, updnUnblock);
    AttachNumberBox(txtOffline, updnOffline);
}

// The handler name is built from the control's name without its index, so txtLength(2) reports as
// "txtLength_KeyPress". The lambdas hold the name by value, which keeps the bytes behind constData
// alive for each later call.
void CPFAdvancedForm::AttachNumberBox(ax::TextBox* box, ax::UpDown* updown)
{
    const QByteArray name = box->objectName().section('(', 0, 0).toLatin1();
    // The key code is passed by reference, so what DigitFilter writes into it goes back to the box
    // that sent the signal.
    connect(box, &ax::TextBox::KeyPress, this, [name](std::int16_t& KeyAscii) {
        Procedure((name + "_KeyPress").constData(), [&] { DigitFilter(KeyAscii); });
    });
    // QPointer becomes null when the up-down is destroyed first, so a focus change while the form
    // is being taken down skips the check. The box needs no such guard, as it is the sender of the
    // signal.
    if (updown)
        connect(box, &ax::TextBox::LostFocus, this, [name, box, pair = QPointer<ax::UpDown>(updown)] {
            Procedure((name + "_LostFocus").constData(), [&] {
                if (pair)
                    RangeCheck(*box, *pair);
            });
        });
}

// Character classes -------------------------------------------------------

void CPFAdvancedForm::chkAll_Click()
{
    // The two tabs share one routine for each behaviour; the handlers differ in the PinTab they
    // pass.
    Procedure("chkAll_Click", [&] { AllClick(user); });
}

void CPFAdvancedForm::chkAllU_Click()
{
    Procedure("chkAllU_Click", [&] { AllClick(unblock); });
}

void CPFAdvancedForm::chkAllow_Click(std::int16_t Index)
{
    Procedure("chkAllow_Click", [&] { AllowClick(user, Index); });
}

void CPFAdvancedForm::chkAllowU_Click(std::int16_t Index)
{
    Procedure("chkAllowU_Click", [&] { AllowClick(unblock, Index); });
}

void CPFAdvancedForm::AllClick(PinTab& tab)
{
    // Each nested class run keeps its own place; this loop goes on after it.
    if (tab.chkAll->Value() == 1) {
        // Checks and locks all eight classes. SetValue can run AllowClick nested for the same
        // class, and both agree on the counts: open for every class except 6, which has no minimum
        // of its own.
        for (int i = 0; i < 8; ++i) {
            tab.chkAllow[i]->SetEnabled(false);
            EnableCount(tab, i, i != 6);
            tab.chkAllow[i]->SetValue(1);
        }
    } else {
        // Clearing the box does not clear the classes. All eight stay checked; 0 and 5 to 7 can be
        // changed again, while 1 to 4 stay locked beneath the checked class 0.
        for (int i = 0; i < 8; ++i) {
            tab.chkAllow[i]->SetEnabled(i == 0 || i >= 5);
            tab.chkAllow[i]->SetValue(1);
        }
    }
}

// Applies the rules of the class tree after one class box has changed. Classes 0 and 1 are
// parents, the others are leaves; a checked parent checks and locks what lies beneath it, and a
// cleared class loses its minimum.
void CPFAdvancedForm::AllowClick(PinTab& tab, int i)
{
    // Guards the vector accesses below, since the public handlers pass their index on unchecked.
    if (i < 0 || i > 7)
        throw ax::RuntimeError(ax::errSubscript, kModuleName);
    const auto at = static_cast<std::size_t>(i);
    const bool checked = tab.chkAllow[at]->Value() == 1;
    if (i == 0 || i == 1) {
        // Class 0 lists all its descendants, not just its direct children 1 and 4. Classes 2 and 3
        // are thus set here too and do not depend on a nested run for class 1.
        const std::vector<int> children = i == 0 ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{2, 3};
        if (checked) {
            EnableCount(tab, i, true);
            for (int j : children) {
                tab.chkAllow[j]->SetEnabled(false);
                EnableCount(tab, j, true);
                tab.chkAllow[j]->SetValue(1);
            }
        } else {
            tab.txtAllow[at]->SetText("0");
            tab.txtAllow[at]->SetEnabled(false);
            tab.updnAllow[at]->SetEnabled(false);
            // Opens the two direct children, which stay checked: 1 and 4 under class 0, 2 and 3
            // under class 1. After class 0 is cleared, 2 and 3 therefore stay locked until class 1
            // is cleared as well.
            tab.chkAllow[i == 0 ? 1 : 2]->SetEnabled(true);
            tab.chkAllow[i == 0 ? 4 : 3]->SetEnabled(true);
        }
    } else if (checked && i != 6) {
        EnableCount(tab, i, true);
    } else {
        // Reached by a cleared leaf and by class 6 in either state, so checking class 6 allows the
        // class but leaves its count closed at 0.
        tab.txtAllow[at]->SetEnabled(false);
        tab.updnAllow[at]->SetEnabled(false);
        tab.txtAllow[at]->SetText("0");
        tab.updnAllow[at]->SetValue(0);
    }
}

// Option boxes ------------------------------------------------------------

void CPFAdvancedForm::chkOffline_Click(std::int16_t Index)
{
    Procedure("chkOffline_Click", [&] {
        if (Index == 0) {
            if (chkOffline[0]->Value() == 1) {
                // Makes the restriction available again without checking it; the count itself
                // opens when chkOffline(1) is checked.
                chkOffline[1]->SetEnabled(true);
                lblMain[32]->SetEnabled(true);
                lblMain[33]->SetEnabled(true);
                // Restricting the number of unblocks applies to both kinds of unblocking, so
                // allowing either one opens this box.
                chkUnblock[1]->SetEnabled(true);
                lblMain[9]->SetEnabled(true);
                lblMain[15]->SetEnabled(true);
            } else {
                chkOffline[1]->SetEnabled(false);
                // This can run the Index 1 branch nested, which resets the count. The lines below
                // repeat the reset, so it also holds when the box was clear before.
                chkOffline[1]->SetValue(0);
                txtOffline->SetText("1");
                updnOffline->SetValue(1);
                txtOffline->SetEnabled(false);
                updnOffline->SetEnabled(false);
                lblMain[32]->SetEnabled(false);
                lblMain[33]->SetEnabled(false);
                // The shared restriction is reset only when the other option is off too. With
                // chkUnblock(0) still checked, clearing the offline option leaves chkUnblock(1)
                // and its count as they are.
                if (chkUnblock[0]->Value() == 0)
                    RestrictNumberReset();
            }
        } else if (Index == 1) {
            if (chkOffline[1]->Value() == 1) {
                txtOffline->SetEnabled(true);
                updnOffline->SetEnabled(true);
            } else {
                txtOffline->SetText("1");
                updnOffline->SetValue(1);
                txtOffline->SetEnabled(false);
                updnOffline->SetEnabled(false);
            }
        }
    });
}

void CPFAdvancedForm::chkUnblock_Click(std::int16_t Index)
{
    Procedure("chkUnblock_Click", [&] {
        if (Index == 0) {
            if (chkUnblock[0]->Value() == 1) {
                // The policy on the second tab matters only while unblocking is allowed, so the
                // tab page opens and closes with this box.
                tabMain->SetTabEnabled(1, true);
                chkUnblock[1]->SetEnabled(true);
                lblMain[9]->SetEnabled(true);
                lblMain[15]->SetEnabled(true);
            } else {
                tabMain->SetTabEnabled(1, false);
                // The counterpart of the test in chkOffline_Click: whichever of the two options is
                // cleared last does the reset.
                if (chkOffline[0]->Value() == 0)
                    RestrictNumberReset();
            }
        } else if (Index == 1) {
            if (chkUnblock[1]->Value() == 1) {
                txtUnblock->SetEnabled(true);
                updnUnblock->SetEnabled(true);
            } else {
                // The count falls back to 1, the lowest value of its up-down, in both the text and
                // the Value, so that the two agree when the box is checked again.
                txtUnblock->SetText("1");
                updnUnblock->SetValue(1);
                txtUnblock->SetEnabled(false);
                updnUnblock->SetEnabled(false);
            }
        }
    });
}

// Clears and closes the restriction with its count and both labels. The callers have to make sure
// first that neither kind of unblocking is allowed; the function does not test it.
void CPFAdvancedForm::RestrictNumberReset()
{
    chkUnblock[1]->SetEnabled(false);
    chkUnblock[1]->SetValue(0);
    txtUnblock->SetText("1");
    updnUnblock->SetValue(1);
    txtUnblock->SetEnabled(false);
    updnUnblock->SetEnabled(false);
    lblMain[9]->SetEnabled(false);
    lblMain[15]->SetEnabled(false);
}

void CPFAdvancedForm::chkPIN_Click(std::int16_t)
{
    Procedure("chkPIN_Click", [&] { PinClick(user); });
}

void CPFAdvancedForm::chkPINU_Click(std::int16_t)
{
    Procedure("chkPINU_Click", [&] { PinClick(unblock); });
}

// The history length depends on the PIN being changeable: clearing the box sets it to 0 and closes
// it. Checking the box again opens it at 0 and does not bring the earlier number back.
void CPFAdvancedForm::PinClick(PinTab& tab)
{
    const bool checked = tab.chkPIN[0]->Value() == 1;
    if (!checked) {
        tab.txtLength[2]->SetText("0");
        tab.updnLength[2]->SetValue(0);
    }
    tab.txtLength[2]->SetEnabled(checked);
    tab.updnLength[2]->SetEnabled(checked);
    tab.lblHistory->SetEnabled(checked);
}

void CPFAdvancedForm::chkRepeat_Click()
{
    Procedure("chkRepeat_Click", [&] { RepeatClick(user); });
}

void CPFAdvancedForm::chkRepeatU_Click()
{
    Procedure("chkRepeatU_Click", [&] { RepeatClick(unblock); });
}

// Clearing the limit puts the count back to 1, so a limit of 5 is lost when the box is cleared and
// checked again.
void CPFAdvancedForm::RepeatClick(PinTab& tab)
{
    const bool checked = tab.chkRepeat->Value() == 1;
    tab.txtRepeat->SetEnabled(checked);
    tab.updnRepeat->SetEnabled(checked);
    if (!checked) {
        tab.txtRepeat->SetText("1");
        tab.updnRepeat->SetValue(1);
    }
}

void CPFAdvancedForm::chkPerso_Click(std::int16_t Index)
{
    Procedure("chkPerso_Click", [&] {
        // Only the protected-mode box has a live effect; the other three flags are simply read
        // later.
        if (Index != 3)
            return;
        // Both tests run, each reading all three of its operands.
        const std::int16_t mode = chkPerso[3]->Value();
        // While Init fills a dialog that is not shown yet this is false, so loading a profile
        // raises no caution.
        const bool visible = isVisible();
        const std::int16_t pkcs11 = chkPerso[1]->Value();
        if (mode == 1 && visible && pkcs11 == 1)
            Caution(kCautionA);
        // The second test reads the box afresh instead of using mode, as the first caution may
        // have come in between. Checked with PKCS #11 on gives caution A; cleared with CryptoAPI
        // on gives caution B.
        const std::int16_t capi = chkPerso[0]->Value();
        if (chkPerso[3]->Value() == 0 && isVisible() && capi == 1)
            Caution(kCautionB);
    });
}

void CPFAdvancedForm::Caution(const char* text)
{
    // The message needs the owner that Init kept, so without one the error is raised before
    // handleMsgBox is reached.
    if (!m_cv)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    handleMsgBox(*m_cv, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, 48, 0, 0, "Zeph",
                 "Zeph", true);
}

// Number boxes ------------------------------------------------------------

void CPFAdvancedForm::txtPerso_Change(std::int16_t Index)
{
    Procedure("txtPerso_Change", [&] {
        if (std::find(m_keyCounts.begin(), m_keyCounts.end(), Index) == m_keyCounts.end())
            return;
        // Each member listed in m_keyCounts needs an up-down at the same position in updPerso.
        // Writing the clamped text raises Change again, and that nested run finds the number in
        // range and ends there.
        ClampToRange(*txtPerso[static_cast<std::size_t>(Index)], *updPerso[static_cast<std::size_t>(Index)]);
    });
}

void CPFAdvancedForm::updnLength_Change(std::int16_t Index)
{
    Procedure("updnLength_Change", [&] { LengthChange(user, Index); });
}

void CPFAdvancedForm::updnLengthU_Change(std::int16_t Index)
{
    Procedure("updnLengthU_Change", [&] { LengthChange(unblock, Index); });
}

// Keeps the minimum length and the repeat limit from exceeding the maximum length. Leaving
// txtLength(1) with 8 sets its up-down to 8, whose Change brings both limits to 8 here; a minimum
// typed as 10 then becomes 8 when its box is left.
void CPFAdvancedForm::LengthChange(PinTab& tab, int index)
{
    if (index != 1)
        return;
    tab.updnLength[0]->SetMax(tab.updnLength[1]->Value());
    tab.updnRepeat->SetMax(tab.updnLength[1]->Value());
}

} // namespace vrlZeph
