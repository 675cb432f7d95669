// The Java-card profile dialog for cards with 2048-bit keys: the dialog of
// CPFAdvancedForm with one more header row, the count of private 2048-bit
// keys, and both key counts ranging from 0 to 15.
#pragma once

#include "vrlZeph/CPFAdvancedForm.h"

namespace vrlZeph {

class frmCPFAdvanced2048 : public CPFAdvancedForm {
    Q_OBJECT

public:
    explicit frmCPFAdvanced2048(Zeph& owner);
};

} // namespace vrlZeph
