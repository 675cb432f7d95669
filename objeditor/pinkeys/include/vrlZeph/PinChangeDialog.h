// What "Change User PIN" and "Unblock User PIN" share: three masked boxes in
// the frame fraPINS(1) (the current or unblock PIN, the new PIN, its
// confirmation), the action button (enabled while all three hold a
// character), Cancel and "&PIN Policy...", the layout by card type and the
// card step inside one level of the editor's card transaction. The texts and
// the card operation are each dialog's own (Texts, CardStep).
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace ax {
class Control;
class Frame;
class Label;
class TextBox;
} // namespace ax

namespace vrlZeph {

class PinChangeDialog : public ZephDialog {
    Q_OBJECT

public:
    // One message: its text is the caller's, the rest is here.
    struct Message {
        MsgKind kind;
        std::int32_t parent;
        std::int16_t child;
        std::int32_t icon, style, defaultButton;
        const char* title;
        const char* logTitle;
        bool logError;
    };
    struct Texts {
        const char* name;
        const char* caption;
        const char* labels[3];
        const char* tips[3];
        int labelIndex;        // lblLabels index of the first label
        const char* action;    // the action button's caption
        const char* differ;    // new and confirm differ
        Message differMsg;
        const char* same;      // first box equals the new PIN
        Message sameMsg;
        const char* done;      // the card accepted
        Message doneMsg;
        Message errorMsg;      // refusal and PIN errors
        const char* errorPrefix;
        bool endBeforeError;   // a PIN error ends the transaction before its message
        int shortHeight, tallHeight; // outer heights (twips) for card types 1, 2 and 3, 4
        int shortFrame, tallFrame;
        int firstLimit;        // 0: the first box takes the user PIN's length, else the unblock PIN's
    };

    PinChangeDialog(Zeph& owner, const Texts& texts);
    ~PinChangeDialog() override;

    // Keeps the editor, sets the boxes' limits and fits the layout to the card type.
    void Init(Zeph& cv);

    ax::Frame* fraPINS = nullptr;            // fraPINS(1)
    std::map<int, ax::Label*> lblLabels;
    std::vector<ax::TextBox*> txtChange;     // current or unblock, new, confirm
    std::vector<ax::CommandButton*> cmdChange; // action, Cancel, PIN Policy
    ax::Control* ksmMsgBox = nullptr;

protected:
    void QueryUnload(int& cancel, int mode) override;
    // The card operation with the first and the new PIN; True on success.
    virtual bool CardStep(const QString& first, const QString& newPin) = 0;
    // The refusal's message from the card I/O card's last status.
    virtual QString RefusalText() = 0;
    Zeph* m_cv = nullptr;

private:
    void txtChange_Change();
    void cmdChange_Click(int Index);
    void Action();
    void Policy();
    std::int32_t Show(const Message& message, const QString& text);
    void Unload();
    void ClearBoxes();
    const Texts& m_texts;
};

} // namespace vrlZeph
