// frmMsgBox: the window behind CustomMsgBox::MessageBox: a message, an icon,
// up to three soft buttons and an optional check box, laid out in twips.
#pragma once

#include "ax/Form.h"
#include "vrlCB/vrlCoolButton.h"

#include <array>

class QCheckBox;
class QLabel;

namespace vrlCMB {

// A place in twips.
struct Twips {
    double left = 0, top = 0, width = 0, height = 0;
};

class frmMsgBox : public ax::Form {
    Q_OBJECT

public:
    frmMsgBox();
    ~frmMsgBox() override;

    // Configures, lays out and shows the box modally; the pressed button's
    // result, 0 when the box was closed without one.
    std::int32_t ShowMessage(const QString& Message, std::int32_t icon, std::int32_t style,
                             std::int32_t defaultbutton, const QString& Title);

    QCheckBox& chkMessage() { return *m_chkMessage; }
    vrlCB::CoolButton& cmdButton(int index) { return *m_cmdButton[index]; }
    ax::Site& cmdButtonSite(int index) { return *m_cmdButtonSite[index]; }
    std::int16_t ButtonCount() const { return m_buttonCount; }

    // The places of the laid-out parts, for the tests.
    const Twips& lblText() const { return m_lblText; }
    const Twips& chkMessagePlace() const { return m_chk; }
    const Twips& picBtnContainer() const { return m_container; }
    int ShownIcon() const; // the visible picIcon, -1 for none

    void QueryUnload(int& cancel, int mode) override;

private:
    void SetMessage(const QString& MessageText);
    void SetButton(int ButtonIndex, const QString& bCaption, bool cVisible, bool bDefault,
                   int iconIndex, std::int32_t buttonTag);
    void ResizeMsgbox(bool icon);
    void cmdButton_Click(int Index);
    void Apply();
    double TextHeight(const QString& text) const;

    std::int32_t m_result = 0;
    std::int16_t m_buttonCount = -1;
    QLabel* m_lblLabel;
    std::array<QLabel*, 4> m_picIcon{};
    QCheckBox* m_chkMessage;
    QWidget* m_picBtnContainer;
    std::array<vrlCB::CoolButton*, 3> m_cmdButton{};
    std::array<ax::Site*, 3> m_cmdButtonSite{};
    std::array<ole::PicturePtr, 3> m_picButton;
    Twips m_lblText{870, 255, 4455, 1095};
    Twips m_chk{840, 1440, 4455, 345};
    Twips m_container{840, 1800, 4455, 465};
};

} // namespace vrlCMB
