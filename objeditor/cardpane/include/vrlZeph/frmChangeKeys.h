// The change-keys dialog "Change Keys": the old AUTH, MAC and KEK keys in
// txtFields(0) to (2), the new ones in (3) to (5). Either "Select Keys"
// button asks the host for keys through the editor's SelectKey2Proc, after
// OldKeySelected tells which three boxes wait for them.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <vector>

namespace ax {
class TextBox;
}

namespace vrlZeph {

class frmChangeKeys : public ZephDialog {
    Q_OBJECT

public:
    explicit frmChangeKeys(Zeph& owner);
    ~frmChangeKeys() override;

    bool Loaded = false;         // from loading until the object goes
    bool OldKeySelected = false; // the old keys' button was pressed last

    std::vector<ax::TextBox*> txtFields;
    std::vector<ax::CommandButton*> cmdSelect; // 0 old keys, 1 new keys
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;
};

} // namespace vrlZeph
