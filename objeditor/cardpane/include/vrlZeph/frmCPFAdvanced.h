// The dialog of the Java card profile's settings, modal, with bOK, OK and Cancel; its fields come with the profile pages.
#pragma once

#include "vrlZeph/ZephDialog.h"

namespace vrlZeph {

class frmCPFAdvanced : public ProfileDialog {
    Q_OBJECT

public:
    explicit frmCPFAdvanced(Zeph& owner);
};

} // namespace vrlZeph
