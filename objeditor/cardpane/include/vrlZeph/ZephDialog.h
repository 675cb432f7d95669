// A dialog of the editor: it enters the editor's list of loaded dialogs when
// it is made and leaves it when it is destroyed, as the run time's forms
// collection does; its object name is the dialog's name.
#pragma once

#include "ax/Form.h"
#include "vrlZeph/Zeph.h"

#include <QPointer>

namespace ax {
class CommandButton;
}

namespace vrlZeph {

class Zeph;

class ZephDialog : public ax::Form {
    Q_OBJECT

public:
    ZephDialog(Zeph& owner, const QString& name, const QString& caption, double width, double height);
    ~ZephDialog() override;

    Zeph* Owner() const { return m_owner; }

protected:
    // A command button of the dialog, placed in twips.
    ax::CommandButton* AddButton(const QString& name, int index, const QString& caption, double left,
                                 double top, double width = 1200, double height = 375);

private:
    QPointer<Zeph> m_owner;
};

// The profile dialogs' common shape for now: OK sets bOK and hides the
// dialog, Cancel clears it and hides it; hiding it from outside with bOK
// False is a cancellation.
class ProfileDialog : public ZephDialog {
    Q_OBJECT

public:
    ProfileDialog(Zeph& owner, const QString& name, const QString& caption);

    bool bOK = false;
    ax::CommandButton* cmdOK = nullptr;
    ax::CommandButton* cmdCancel = nullptr;
};

} // namespace vrlZeph
