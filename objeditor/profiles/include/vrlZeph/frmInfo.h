// The profile comment dialog: one text box with OK (Enter) and Cancel (Esc).
#pragma once

#include "ax/Form.h"
#include "ax/StdControls.h"

#include <vector>

namespace vrlZeph {

class frmInfo : public ax::Form {
    Q_OBJECT
public:
    explicit frmInfo(QWidget* owner = nullptr);

    void Init(QString& newComment);
    // 0 OK, any other index Cancel; then the form hides.
    void cmdOK_Click(std::int16_t Index);

    bool bOK = false;
    ax::Label* Label1 = nullptr;
    std::vector<ax::TextBox*> txtPerso;
    std::vector<ax::CommandButton*> cmdOK;
};

} // namespace vrlZeph
