// The dialog of the file-system card profile's settings for 2048-bit keys, modal, with bOK, OK and Cancel; its fields come with the profile pages.
#pragma once

#include "vrlZeph/ZephDialog.h"

namespace vrlZeph {

class frmCPFAdvancedFile2048 : public ProfileDialog {
    Q_OBJECT

public:
    explicit frmCPFAdvancedFile2048(Zeph& owner);
};

} // namespace vrlZeph
