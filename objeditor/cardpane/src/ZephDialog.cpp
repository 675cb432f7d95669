/*
 * Holds what the control's dialogs share: a form that enters itself in its owner's m_forms when
 * built and leaves it when destroyed, and a helper that places buttons. ProfileDialog adds an OK
 * and a Cancel button, which record the answer in bOK and only hide the dialog, so the object and
 * its fields can still be read afterwards.
 */
#include "vrlZeph/ZephDialog.h"

#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"

#include <algorithm>

namespace vrlZeph {

ZephDialog::ZephDialog(Zeph& owner, const QString& name, const QString& caption, double width, double height)
    : ax::Form(&owner), m_owner(&owner)
{
    setObjectName(name);
    setWindowTitle(caption);
    SetWidth(width);
    SetHeight(height);
    owner.m_forms.push_back(this);
}

ZephDialog::~ZephDialog()
{
    // With no owner left there is no list to take the entry from.
    if (m_owner) {
        auto& forms = m_owner->m_forms;
        forms.erase(std::remove(forms.begin(), forms.end(), static_cast<QWidget*>(this)), forms.end());
    }
}

ax::CommandButton* ZephDialog::AddButton(const QString& name, int index, const QString& caption, double left,
                                         double top, double width, double height)
{
    auto* button = new ax::CommandButton(this);
    button->SetName(name, index);
    button->Move(left, top, width, height);
    button->SetCaption(caption);
    return button;
}

ProfileDialog::ProfileDialog(Zeph& owner, const QString& name, const QString& caption)
    : ZephDialog(owner, name, caption, 4200, 1500)
{
    cmdOK = AddButton("cmdOK", -1, "OK", 1500, 480);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 2820, 480);
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        bOK = true;
        hide();
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        bOK = false;
        hide();
    });
}

} // namespace vrlZeph
