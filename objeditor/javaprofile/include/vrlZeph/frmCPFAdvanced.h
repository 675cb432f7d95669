// The Java-card profile dialog for cards without 2048-bit keys.
#pragma once

#include "vrlZeph/CPFAdvancedForm.h"

#include <memory>

namespace vrlZeph {

class frmCPFAdvanced : public CPFAdvancedForm {
    Q_OBJECT

public:
    explicit frmCPFAdvanced(Zeph& owner);
};

// The profile code's view of a dialog: the form is made by Init, for the
// editor control that Init hands in, and unloaded with the returned object.
std::unique_ptr<JavaProfileDialog> JavaProfileDialogOf(std::function<CPFAdvancedForm*(Zeph&)> make);

} // namespace vrlZeph
