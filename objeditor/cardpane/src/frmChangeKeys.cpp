/*
 * Lays out two columns of three key boxes, each column with its own select button. Both buttons
 * lead to the owner's SelectKey2Proc, and OldKeySelected tells which of them was pressed.
 */
#include "vrlZeph/frmChangeKeys.h"

#include "Procedure.h"
#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmChangeKeys::frmChangeKeys(Zeph& owner) : ZephDialog(owner, "frmChangeKeys", "Change Keys", 6000, 3900)
{
    static const char* const names[3] = {"AUTH Key:", "MAC Key:", "KEK Key:"};
    // Boxes 0 to 2 form the left column and 3 to 5 the right; i % 3 gives the row and the label.
    // Box 4 is thus the right-hand MAC key, at top 1140.
    for (int i = 0; i < 6; ++i) {
        const double left = i < 3 ? 120 : 3000;
        auto* label = new ax::Label(this);
        label->SetName("lblFields", i);
        label->Move(left, 120 + (i % 3) * 720, 2760, 285);
        label->SetCaption(names[i % 3]);
        auto* box = new ax::TextBox(this);
        box->SetName("txtFields", i);
        box->Move(left, 420 + (i % 3) * 720, 2760, 330);
        box->SetMaxLength(32);
        txtFields.push_back(box);
    }
    cmdSelect.push_back(AddButton("cmdSelect", 0, "&Select Keys...", 120, 2700, 1800));
    cmdSelect.push_back(AddButton("cmdSelect", 1, "S&elect Keys...", 3000, 2700, 1800));
    cmdOK = AddButton("cmdOK", -1, "OK", 3360, 3240);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 4680, 3240);
    for (int i = 0; i < 2; ++i) {
        connect(cmdSelect[i], &QPushButton::clicked, this, [this, i] {
            Procedure("frmChangeKeys.cmdSelect_Click", [&] {
                // Set before the call, so that it already holds for this click while
                // SelectKey2Proc runs: True for the left column.
                OldKeySelected = i == 0;
                if (Owner())
                    Owner()->SelectKey2Proc();
            });
        });
    }
    // Changing the keys comes with the key dialogs' work; both buttons close for now.
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::hide);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::hide);
    Loaded = true;
}

frmChangeKeys::~frmChangeKeys()
{
    // Keys typed into the boxes are cleared with the dialog.
    for (ax::TextBox* box : txtFields)
        box->clear();
}

} // namespace vrlZeph
