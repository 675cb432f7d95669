// The remove-personalisation dialog "Remove Personalization": the AUTH, MAC
// and KEK keys in txtKey(0) to (2), the transport key in txtTransportKey(0)
// with its entry options; "Select &Keys..." asks the host for the three keys
// (SelectKey2Proc), "Select &Key..." for the transport key (SelectKeyProc).
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <vector>

namespace ax {
class OptionButton;
class TextBox;
}

namespace vrlZeph {

class frmRemovePerso : public ZephDialog {
    Q_OBJECT

public:
    explicit frmRemovePerso(Zeph& owner);
    ~frmRemovePerso() override;

    // Shows "Select &Key..." exactly when the editor's SelectKey is True.
    bool Init(const QString& strReader, Zeph& cv);

    bool Loaded = false;

    std::vector<ax::TextBox*> txtKey;
    std::vector<ax::TextBox*> txtTransportKey;
    std::vector<ax::OptionButton*> optAsciiHex;
    std::vector<ax::CommandButton*> cmdSelect; // 0 the three keys, 1 the transport key
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;

private:
    QString m_strReader;
};

} // namespace vrlZeph
