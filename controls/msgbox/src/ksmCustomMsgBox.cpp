/*
 * Implements the control itself: it keeps the check box text and value as properties and makes a
 * new frmMsgBox for each MessageBox call. That call waits while events go on running, so
 * CloseWindow or a second MessageBox can arrive during it; both look at m_Form to learn whether a
 * box is open. The check box state goes into the form before it is shown and comes back into the
 * property afterwards. AxCreateControl makes the control from its name.
 */
#include "vrlCMB/ksmCustomMsgBox.h"

#include "Artwork.h"
#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "ax/Site.h"
#include "vrlCMB/frmMsgBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPainter>

namespace vrlCMB {
namespace {

constexpr const char* kSource = "vrlCustomMsgBoxes";
constexpr double kDesignSize = 480; // twips, always

// CheckBoxConstants and Qt's check states.
Qt::CheckState ToCheckState(std::int16_t value)
{
    // Values other than 1 and 2, negative ones included, count as unchecked.
    return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

std::int32_t FromCheckState(Qt::CheckState state)
{
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

// Unloads the form however MessageBox ends.
struct Unload {
    // A reference to the control's own pointer, so the reset also makes OpenForm return null
    // again.
    std::unique_ptr<frmMsgBox>& form;
    ~Unload() { form.reset(); }
};

} // namespace

CustomMsgBox::CustomMsgBox(QWidget* parent) : Control("CustomMsgBox", parent) {}

CustomMsgBox::~CustomMsgBox() = default;

ax::DispTable CustomMsgBox::Dispids() const
{
    using E = ax::DispEntry;
    static const E table[] = {{0x68030001, E::Property, "checkboxText"},
                              {0x68030000, E::Property, "checkboxValue"},
                              {0x60030002, E::Method, "MessageBox"},
                              {0x60030007, E::Method, "CloseWindow"}};
    return table;
}

void CustomMsgBox::InitProperties()
{
    m_checkboxText.clear();
    m_checkboxValue = 1;
}

void CustomMsgBox::ReadProperties(const ax::PropertyBag& bag)
{
    m_checkboxText = ax::ToText(bag.ReadProperty("checkboxText", QString()));
    m_checkboxValue = ax::ToLong(bag.ReadProperty("checkboxValue", 1));
}

void CustomMsgBox::WriteProperties(ax::PropertyBag& bag) const
{
    bag.WriteProperty("checkboxText", m_checkboxText, QString());
    // A value equal to the default is left out of the bag, so the default here must match the ones
    // in ReadProperties and InitProperties.
    bag.WriteProperty("checkboxValue", m_checkboxValue, 1);
}

void CustomMsgBox::SetCheckboxText(const QString& text)
{
    m_checkboxText = text;
    PropertyChanged("checkboxText");
}

void CustomMsgBox::SetCheckboxValue(std::int32_t value)
{
    m_checkboxValue = value;
    // Sent even when the new value equals the old one.
    PropertyChanged("checkboxValue");
}

int CustomMsgBox::MessageBox(const QString& Message, int icon, int style, int defaultbutton,
                             const QString& Title)
{
    if (m_Form) // the open box would lose its form
        throw ax::RuntimeError(ax::errInvalidCall, kSource, "A message box is already open on this control.");
    m_Form = std::make_unique<frmMsgBox>();
    Unload unload{m_Form};
    // Read once, so that the copy back below matches what was set up here even if checkboxText
    // changes while the box is open.
    bool withCheckBox = !m_checkboxText.isEmpty();
    if (withCheckBox) {
        QCheckBox& check = m_Form->chkMessage();
        check.show();
        check.setText(m_checkboxText);
        check.setCheckState(ToCheckState(ax::ToInt16(m_checkboxValue)));
    }
    std::int32_t result = m_Form->ShowMessage(Message, icon, style, defaultbutton, Title);
    // The form is hidden by now but not yet destroyed. This also runs after CloseWindow, so the
    // state is kept even when no button was pressed.
    if (withCheckBox)
        SetCheckboxValue(FromCheckState(m_Form->chkMessage().checkState()));
    return result;
}

void CustomMsgBox::CloseWindow()
{
    if (!m_Form)
        throw ax::RuntimeError(ax::errNoObject, kSource);
    // Only hides the form: the waiting MessageBox still reads the check box and then destroys the
    // form itself.
    m_Form->hide();
    QCoreApplication::processEvents();
}

// The design-time look: the information icon, always 480 x 480 twips.
void CustomMsgBox::OnResize()
{
    // Testing both sizes ends the correction once the site measures 480 by 480.
    if (ax::Site* site = ControlSite(); site && (site->Width() != kDesignSize || site->Height() != kDesignSize)) {
        site->SetHeight(kDesignSize);
        site->SetWidth(kDesignSize);
        return;
    }
    QPainter(&Image()).drawImage(0, 0, artwork::MessageIcon(3));
    RefreshImage();
}

} // namespace vrlCMB

extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent)
{
    // string_view compares the characters; comparing the two pointers would compare addresses.
    if (std::string_view(progId) == vrlCMB::CustomMsgBox::kProgId)
        return new vrlCMB::CustomMsgBox(parent);
    return nullptr;
}
