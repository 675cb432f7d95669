// "Adding a user to your smart card" / "Edit user information": one logon
// identity (user name, password twice, domain) written to the card's store
// at a record index through the logon helper.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <map>
#include <vector>

namespace ax {
class ComboBox;
class Control;
class Label;
class TextBox;
} // namespace ax

namespace vrlZeph {

class frmAddGina : public ZephDialog {
    Q_OBJECT

public:
    explicit frmAddGina(Zeph& owner);
    ~frmAddGina() override;

    // CV's card is used; newEdit: edit the identity at new_ordinal (its
    // user name and domain shown), else add one there.
    void Init(Zeph* CV, bool newEdit, std::int16_t new_ordinal);
    void cmdMain_Click(std::int16_t Index);

    std::map<int, ax::Label*> lblLabels;
    std::vector<ax::TextBox*> txtMain;   // user name, password, confirmation
    ax::ComboBox* cmbMain = nullptr;
    std::vector<ax::CommandButton*> cmdMain;
    ax::Control* ksmMsgBox = nullptr;    // null when the message box control is not installed

protected:
    void QueryUnload(int& cancel, int mode) override;

private:
    void Form_Load();
    void Unload();
    void Message(const QString& text, bool error);

    Zeph* CV = nullptr;
    bool newEdit = false;
    std::int16_t new_ordinal = 0;
};

} // namespace vrlZeph
