/*
 * The PIN prompt that VerifyPIN shows modally. OK keeps the entry in m_pin, while Cancel and
 * closing the window leave m_pin empty, which VerifyPIN takes as a refusal.
 */
#include "vrlZeph/frmEnterPIN.h"

#include "vrlZeph/PinLimits.h"

#include "ax/StdControls.h"

#include <QLabel>

namespace vrlZeph {

frmEnterPIN::frmEnterPIN(Zeph& owner) : ZephDialog(owner, "frmEnterPIN", "Enter PIN", 4200, 1920)
{
    auto* prompt = new ax::Label(this);
    prompt->SetName("lblPIN");
    prompt->Move(120, 150, 1200, 285);
    prompt->SetCaption("&PIN:");
    txtPIN = new ax::TextBox(this);
    txtPIN->SetName("txtPIN");
    txtPIN->Move(1320, 120, 2640, 330);
    txtPIN->SetPasswordChar("*");
    txtPIN->SetMaxLength(g_iMaxUserPINLen);
    prompt->setBuddy(txtPIN);
    cmdOK = AddButton("cmdOK", -1, "OK", 1440, 720);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 2760, 720);
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        m_pin = TakePin(*txtPIN);
        // Hiding ends the modal display but keeps the object, so the PIN can still be fetched.
        hide();
    });
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        m_pin = SecurePin();
        txtPIN->clear();
        hide();
    });
}

frmEnterPIN::~frmEnterPIN()
{
    txtPIN->clear();
}

void frmEnterPIN::QueryUnload(int&, int)
{
    // Drops a PIN kept from an earlier OK as well, so closing the window cannot hand it on.
    m_pin = SecurePin();
    txtPIN->clear();
}

} // namespace vrlZeph
