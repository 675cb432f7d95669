/*
 * Asks for a PIN in a masked box and keeps the answer in m_pin. OK stores what TakePin gets from
 * the box, while Cancel and closing the window both store an empty SecurePin. The buttons only
 * hide the form, so m_pin can still be read after the dialog closes.
 */
#include "vrlZeph/frmEnterPIN.h"

#include "Procedure.h"
#include "vrlZeph/PinLimits.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmEnterPIN::frmEnterPIN(Zeph& owner) : ZephDialog(owner, "frmEnterPIN", "Enter PIN", 3720, 1995)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    lblMessage = new ax::Label(this);
    lblMessage->SetName("lblMessage");
    lblMessage->Move(120, 120, 3360, 255);
    lblMessage->SetCaption("Please enter your PIN");
    txtPIN = new ax::TextBox(this);
    txtPIN->SetName("txtPIN");
    txtPIN->Move(120, 450, 3360, 330);
    txtPIN->SetPasswordChar("*");
    txtPIN->SetMaxLength(g_iMaxUserPINLen);
    comOK.push_back(AddButton("comOK", 0, "&OK", 600, 960, 1095, 375));
    comOK.push_back(AddButton("comOK", 1, "&Cancel", 1920, 960, 1095, 375));
    // The box starts empty without raising Change, so OK has to be disabled here; the handler
    // below then keeps it enabled only while there is text.
    comOK[0]->setEnabled(false);
    SetDefaultButton(comOK[0]);
    SetCancelButton(comOK[1]); // Escape cancels
    connect(txtPIN, &ax::TextBox::Change, this,
            [this] { Procedure("frmEnterPIN.txtPIN_Change", [&] { comOK[0]->setEnabled(txtPIN->Length() > 0); }); });
    for (int i = 0; i < 2; ++i)
        connect(comOK[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] { comOK_Click(i); });
}

frmEnterPIN::~frmEnterPIN()
{
    // Clears the typed PIN however the dialog came to be destroyed.
    txtPIN->clear();
}

void frmEnterPIN::comOK_Click(int Index)
{
    Procedure("frmEnterPIN.comOK_Click", [&] {
        if (Index == 0) {
            m_pin = TakePin(*txtPIN);
        } else {
            m_pin = SecurePin();
            txtPIN->clear();
        }
        hide();
    });
}

void frmEnterPIN::QueryUnload(int&, int)
{
    m_pin = SecurePin();
    txtPIN->clear();
}

} // namespace vrlZeph
