// The PIN entry dialog "Enter PIN": one masked box limited to the card's
// user-PIN length, OK and Cancel. strPIN is the PIN confirmed with OK; it is
// empty after loading, after Cancel and when the window is closed.
#pragma once

#include "vrlZeph/PinText.h"
#include "vrlZeph/ZephDialog.h"

namespace ax {
class TextBox;
}

namespace vrlZeph {

class frmEnterPIN : public ZephDialog {
    Q_OBJECT

public:
    explicit frmEnterPIN(Zeph& owner);
    ~frmEnterPIN() override;

    const SecurePin& strPIN() const { return m_pin; }

    ax::TextBox* txtPIN = nullptr;
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;

protected:
    void QueryUnload(int& cancel, int mode) override;

private:
    SecurePin m_pin;
};

} // namespace vrlZeph
