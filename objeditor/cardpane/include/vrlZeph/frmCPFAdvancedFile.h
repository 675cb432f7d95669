// The dialog of the file-system card profile's settings, modal, with bOK, OK and Cancel; its fields come with the profile pages.
#pragma once

#include "vrlZeph/ZephDialog.h"

namespace vrlZeph {

class frmCPFAdvancedFile : public ProfileDialog {
    Q_OBJECT

public:
    explicit frmCPFAdvancedFile(Zeph& owner);
};

} // namespace vrlZeph
