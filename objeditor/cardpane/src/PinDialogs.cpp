#include "PinDialogs.h"

#include "vrlZeph/Zeph.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"

namespace vrlZeph {

std::vector<ax::TextBox*> AddPinBoxes(QWidget& dialog, const char* const captions[3])
{
    std::vector<ax::TextBox*> boxes;
    for (int i = 0; i < 3; ++i) {
        auto* label = new ax::Label(&dialog);
        label->SetName("lblPIN", i);
        label->Move(120, 150 + i * 450, 1800, 285);
        label->SetCaption(captions[i]);
        auto* box = new ax::TextBox(&dialog);
        box->SetName("txtPIN", i);
        box->Move(1980, 120 + i * 450, 2040, 330);
        box->SetPasswordChar("*");
        label->setBuddy(box);
        boxes.push_back(box);
    }
    return boxes;
}

void PinNotice(Zeph& cv, const QString& text)
{
    handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 1, text,
                 ax::vbInformation, 0, 0, "Zeph", "Zeph");
}

void PinError(Zeph& cv, const QString& text, const QString& action)
{
    handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text,
                 ax::vbExclamation, 0, 0, action, "Zeph -" + action, true);
}

} // namespace vrlZeph
