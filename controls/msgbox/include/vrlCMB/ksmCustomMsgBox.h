// CustomMsgBox ("vrlCustomMsgBoxes.CustomMsgBox"): shows a modal message box
// with an icon, one to three soft buttons and an optional check box.
#pragma once

#include "ax/Control.h"

#include <memory>

namespace vrlCMB {

class frmMsgBox;

struct MessageIcon {
    enum : std::int32_t { miNone = 0, miCritical = 16, miQuestion = 32, miExclamation = 48, miInformation = 64 };
};
struct MessageStyle {
    enum : std::int32_t { msOk, msOkCancel, msAbortRetryIgnore, msYesNoCancel, msYesNo, msRetryCancel };
};
struct MessageResults {
    enum : std::int32_t { mrOK = 1, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo };
};
struct MessageDefaultButton {
    enum : std::int32_t { mdbDefaultButton1 = 0, mdbDefaultButton2 = 256, mdbDefaultButton3 = 512 };
};
struct MessageModal {
    enum : std::int32_t { mmApplicationModal = 0, mmSystemModal = 4096 };
};

class CustomMsgBox : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(QString checkboxText READ checkboxText WRITE SetCheckboxText)
    Q_PROPERTY(int checkboxValue READ checkboxValue WRITE SetCheckboxValue)

public:
    static constexpr const char* kProgId = "vrlCustomMsgBoxes.CustomMsgBox";

    explicit CustomMsgBox(QWidget* parent = nullptr);
    ~CustomMsgBox() override;

    ax::DispTable Dispids() const override;

    void InitProperties() override;
    void ReadProperties(const ax::PropertyBag& bag) override;
    void WriteProperties(ax::PropertyBag& bag) const override;

    QString checkboxText() const { return m_checkboxText; }
    void SetCheckboxText(const QString& text);
    std::int32_t checkboxValue() const { return m_checkboxValue; }
    void SetCheckboxValue(std::int32_t value);

    // The box MessageBox has open, or null.
    frmMsgBox* OpenForm() const { return m_Form.get(); }

public slots:
    // A second call while a box is open is refused with error 5.
    int MessageBox(const QString& Message, int icon = 0, int style = 0, int defaultbutton = 0,
                   const QString& Title = QString());
    // Error 91 when no box is open.
    void CloseWindow();

protected:
    void OnResize() override;

private:
    QString m_checkboxText;
    std::int32_t m_checkboxValue = 0;
    std::unique_ptr<frmMsgBox> m_Form;
};

} // namespace vrlCMB
