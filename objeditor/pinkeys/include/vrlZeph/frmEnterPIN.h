// The PIN entry dialog "Enter PIN": one masked box limited to the card's
// user-PIN length (none before a card connected), OK (enabled while the box
// holds a character) and Cancel. strPIN is the text confirmed with OK; it is
// empty after loading, after Cancel (Escape too) and when the window is
// closed. The opener deletes it.
#pragma once

#include "vrlZeph/PinText.h"
#include "vrlZeph/ZephDialog.h"

#include <vector>

namespace ax {
class Label;
class TextBox;
} // namespace ax

namespace vrlZeph {

class frmEnterPIN : public ZephDialog {
    Q_OBJECT

public:
    explicit frmEnterPIN(Zeph& owner);
    ~frmEnterPIN() override;

    const SecurePin& strPIN() const { return m_pin; }

    ax::Label* lblMessage = nullptr;
    ax::TextBox* txtPIN = nullptr;
    std::vector<ax::CommandButton*> comOK; // 0 OK, 1 Cancel

protected:
    void QueryUnload(int& cancel, int mode) override;

private:
    void comOK_Click(int Index);
    SecurePin m_pin;
};

} // namespace vrlZeph
