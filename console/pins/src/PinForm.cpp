#include "PinForm.h"

ImplKSV_PIN_Form::ImplKSV_PIN_Form(QWidget* parent) : QWidget(parent) { setObjectName("KSV_PIN_Form"); }

void ImplKSV_PIN_Form::SetCard(pkv::CCard* card, bool loggedIn)
{
    m_card = card;
    m_loggedIn = card && loggedIn;
}

void ImplKSV_PIN_Form::ClearCard() { SetCard(nullptr, false); }

bool ImplKSV_PIN_Form::ConfirmHelpDeskAbort(bool) { return true; }

void ImplKSV_PIN_Form::selectedTabChanged(QWidget*) {}
