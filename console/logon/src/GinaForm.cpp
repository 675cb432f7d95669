#include "GinaForm.h"

ImplGina_Form::ImplGina_Form(QWidget* parent) : QWidget(parent) { setObjectName("Gina_Form"); }
