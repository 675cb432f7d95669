// "PIN Policy": the card's rules for a new PIN as read-only text under a
// heading; OK unloads it.
#pragma once

#include "vrlZeph/ZephDialog.h"

class QLabel;
class QPlainTextEdit;

namespace ax {
class Label;
}

namespace vrlZeph {

class frmPINPolicy : public ZephDialog {
    Q_OBJECT

public:
    explicit frmPINPolicy(Zeph& owner);

    // The policy text into the description box.
    void Init(const QString& strPINDescription);

    ax::Label* lblMain = nullptr;
    QPlainTextEdit* txtDescription = nullptr;
    ax::CommandButton* cmdMain = nullptr;
    QLabel* picLogo = nullptr;
};

// Shows the policy text in a new frmPINPolicy, modally over owner.
void ShowPinPolicy(Zeph& z, const QString& text);

} // namespace vrlZeph
