// The Java-card profile dialog's form, shared by the dialog and its 2048-bit
// variant: every control under its form name (control arrays as "name(i)"),
// the behaviour of the class and option check boxes and of the number boxes.
// OK and Cancel come from ProfileDialog; the profile code reaches the controls
// through Control(name, index).
#pragma once

#include "vrlZeph/ProfileDialogs.h"
#include "vrlZeph/ZephDialog.h"

#include <QPointer>

#include <cstdint>
#include <vector>

namespace ax {
class CheckBox;
class Control;
class Frame;
class Label;
class Shape;
class TextBox;
class UpDown;
} // namespace ax

namespace vrlZeph {

class CIndexTab;

class CPFAdvancedForm : public ProfileDialog {
    Q_OBJECT

public:
    // The controls of one PIN-policy tab, tab 0 (user PIN) or tab 1 (the U names).
    struct PinTab {
        std::vector<ax::TextBox*> txtLength; // minimum, maximum, history length
        std::vector<ax::UpDown*> updnLength;
        ax::CheckBox* chkRepeat = nullptr;
        ax::TextBox* txtRepeat = nullptr;
        ax::UpDown* updnRepeat = nullptr;
        ax::CheckBox* chkAll = nullptr;
        std::vector<ax::CheckBox*> chkAllow; // character classes 0 to 7
        std::vector<ax::TextBox*> txtAllow;
        std::vector<ax::UpDown*> updnAllow;
        ax::TextBox* txtPINAttempts = nullptr;
        ax::UpDown* updnPINAttempts = nullptr;
        std::vector<ax::CheckBox*> chkPIN; // the one member 0
        ax::Label* lblHistory = nullptr;   // lblMain(3) or lblMain(12)
    };

    // The rule table of OK: one count of private keys (1 to 15), or two
    // counts of 0 to 15 each whose sum is at least 1.
    enum class KeyRules { OneCount, TwoCounts };

    // Keeps CV (null leaves the dialog without an owner for its messages) and
    // fills the controls from the values, writing through the controls so that
    // their handlers run nested. Reads its argument only.
    void Init(const JavaProfileArgs& args);
    // The control named name(index), or name for index -1; null when there is none.
    QObject* Control(const QString& name, int index = -1) const;
    // The object names of the controls in their tab order.
    QStringList TabOrder() const;

    Zeph* m_cv = nullptr;

    std::vector<ax::Label*> lblLabels;
    std::vector<ax::TextBox*> txtPerso;
    std::vector<ax::UpDown*> updPerso;
    std::vector<ax::CheckBox*> chkPerso;
    CIndexTab* tabMain = nullptr;
    std::vector<QWidget*> picMain;
    std::vector<ax::Frame*> frmePIN;
    std::vector<ax::Label*> lblMain; // sparse: the indices the form uses
    std::vector<ax::Shape*> Line;    // Line1 to Line22 at 1 to 22
    PinTab user, unblock;
    std::vector<ax::CheckBox*> chkUnblock;
    ax::TextBox* txtUnblock = nullptr;
    ax::UpDown* updnUnblock = nullptr;
    std::vector<ax::CheckBox*> chkOffline;
    ax::TextBox* txtOffline = nullptr;
    ax::UpDown* updnOffline = nullptr;
    ax::Control* ksmMsgBox = nullptr; // null when the message box control is not installed

    // Handlers, by their form names.
    void chkAll_Click();
    void chkAllU_Click();
    void chkAllow_Click(std::int16_t Index);
    void chkAllowU_Click(std::int16_t Index);
    void chkOffline_Click(std::int16_t Index);
    void chkUnblock_Click(std::int16_t Index);
    void chkPerso_Click(std::int16_t Index);
    void chkPIN_Click(std::int16_t Index);
    void chkPINU_Click(std::int16_t Index);
    void chkRepeat_Click();
    void chkRepeatU_Click();
    void txtPerso_Change(std::int16_t Index);
    void updnLength_Change(std::int16_t Index);
    void updnLengthU_Change(std::int16_t Index);
    // OK (0) hides the dialog with bOK True when ValidDataInput passes;
    // Cancel (any other index) hides it with bOK False.
    void cmdOK_Click(std::int16_t Index);
    // Runs every rule of the dialog's table in order, each failure with its
    // message; False when a rule failed or a question was not answered Yes.
    bool ValidDataInput();

    static constexpr const char* kCautionA =
        "Caution: selecting this option produces a card that is not strictly PKCS11 compliant.";
    static constexpr const char* kCautionB =
        "Caution: Unselecting this option produces a card that is less secure than some CAPI applications assume.";

protected:
    // headerShift moves every row below the 1024-bit key count, the tab
    // control and the buttons down and makes the client area that much taller
    // (room for a further header row of a variant).
    CPFAdvancedForm(Zeph& owner, const QString& name, double headerShift = 0);

    // The members of txtPerso whose text is held within their up-down's range on every change.
    void SetKeyCountClamps(std::vector<int> members) { m_keyCounts = std::move(members); }
    // The members of txtPerso that Init fills from newText, in order, and those
    // of updPerso that it gives the numbers of the same texts.
    void SetHeaderMembers(std::vector<int> texts, std::vector<int> updowns)
    {
        m_headerTexts = std::move(texts);
        m_headerUpDowns = std::move(updowns);
    }
    void SetKeyRules(KeyRules rules) { m_keyRules = rules; }
    // Sets the tab order (widgets in order; up-downs take the focus only by a click).
    void SetTabOrder(std::vector<QWidget*> order);
    // The tab order the form is built with.
    std::vector<QWidget*> DesignTabOrder() const;
    // The number-box behaviour of a box: the digit filter, and the range
    // check on leaving against updown when one is given.
    void AttachNumberBox(ax::TextBox* box, ax::UpDown* updown);

private:
    void BuildHeader(double shift);
    void BuildPolicyFrame(PinTab& tab, QWidget* frame, bool unblockTab);
    void BuildUserFrames(QWidget* page);
    void BuildUnblockFrames(QWidget* page);
    void Wire();

    void AllClick(PinTab& tab);
    void AllowClick(PinTab& tab, int index);
    void PinClick(PinTab& tab);
    void RepeatClick(PinTab& tab);
    void LengthChange(PinTab& tab, int index);
    void RestrictNumberReset();
    void Caution(const char* text);

    std::vector<int> m_keyCounts{0};
    std::vector<int> m_headerTexts{0, 1, 2, 3};
    std::vector<int> m_headerUpDowns{0, 1, 2};
    KeyRules m_keyRules = KeyRules::OneCount;
    std::vector<QWidget*> m_tabOrder;
};

} // namespace vrlZeph
