// The change-PIN dialog: old, new and confirmed user PIN. A change that the
// card accepts is reported, the new PIN kept in the editor's m_strUserPIN,
// one card transaction of the editor ended, and the dialog hidden; the caller
// takes a non-empty m_strUserPIN as success.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <vector>

namespace ax {
class TextBox;
}

namespace vrlZeph {

class frmChangeUserPIN : public ZephDialog {
    Q_OBJECT

public:
    explicit frmChangeUserPIN(Zeph& owner);
    ~frmChangeUserPIN() override;

    // Keeps the editor and limits the boxes to the user PIN's length.
    void Init(Zeph& cv);

    std::vector<ax::TextBox*> txtPIN; // old, new, confirm
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;

private:
    void cmdOK_Click();
    void ClearBoxes();
    Zeph* m_cv = nullptr;
};

} // namespace vrlZeph
