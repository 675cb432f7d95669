#include "PersoForm.h"

ImplPersoForm::ImplPersoForm(QWidget* parent) : QWidget(parent) { setObjectName("PersoForm"); }

void ImplPersoForm::RefreshControls() {}
void ImplPersoForm::ResetCardInit() {}
