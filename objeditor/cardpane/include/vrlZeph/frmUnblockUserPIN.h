// The unblock dialog: the unblock PIN, the new and the confirmed user PIN. An
// unblock that the card accepts is reported, the new PIN kept in the editor's
// m_strUserPIN and the dialog hidden; the caller takes a non-empty
// m_strUserPIN as success.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <vector>

namespace ax {
class TextBox;
}

namespace vrlZeph {

class frmUnblockUserPIN : public ZephDialog {
    Q_OBJECT

public:
    explicit frmUnblockUserPIN(Zeph& owner);
    ~frmUnblockUserPIN() override;

    // Keeps the editor; the unblock box takes the unblock PIN's length, the
    // other two the user PIN's.
    void Init(Zeph& cv);

    std::vector<ax::TextBox*> txtPIN; // unblock PIN, new, confirm
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;

private:
    void cmdOK_Click();
    void ClearBoxes();
    Zeph* m_cv = nullptr;
};

} // namespace vrlZeph
