/*
 * Shows one line of text for editing in a fixed-size window and notes how it was closed. Init
 * fills the box; either button ends in cmdOK_Click, which sets bOK and hides the form.
 */
#include "vrlZeph/frmInfo.h"

#include "Place.h"

namespace vrlZeph {

frmInfo::frmInfo(QWidget* owner) : ax::Form(owner)
{
    setWindowTitle("Profile Information");
    SetWidth(4680);
    SetHeight(1140);
    setFixedSize(size());
    Label1 = vrlZeph::Place<ax::Label>(this, "Label1", -1, 60, 60, 795, 225, "Comment:");
    txtPerso.push_back(vrlZeph::Place<ax::TextBox>(this, "txtPerso", 0, 30, 300, 4605, 315));
    cmdOK.push_back(vrlZeph::Place<ax::CommandButton>(this, "cmdOK", 0, 1148, 690, 1155, 375, "&OK"));
    cmdOK.push_back(vrlZeph::Place<ax::CommandButton>(this, "cmdOK", 1, 2378, 690, 1155, 375, "&Cancel"));
    for (std::int16_t i = 0; i < 2; ++i) {
        // An auto-default button takes over Enter when it gets the focus, which would displace the
        // default set below.
        cmdOK[i]->setAutoDefault(false);
        connect(cmdOK[i], &ax::CommandButton::Click, this, [this, i] { cmdOK_Click(i); });
    }
    cmdOK[0]->setDefault(true);
    SetDefaultButton(cmdOK[0]);
    SetCancelButton(cmdOK[1]);
}

void frmInfo::Init(QString& newComment) { txtPerso[0]->SetText(newComment); }

void frmInfo::cmdOK_Click(std::int16_t Index)
{
    // Button 0 stores true, button 1 false.
    bOK = Index == 0;
    hide();
}

} // namespace vrlZeph
