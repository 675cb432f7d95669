// The file-system card profile dialog for cards with 2048-bit keys.
#pragma once

#include "vrlZeph/frmCPFAdvancedFile.h"

namespace vrlZeph {

class frmCPFAdvancedFile2048 : public CPFAdvancedFileForm {
    Q_OBJECT

public:
    explicit frmCPFAdvancedFile2048(Zeph& owner);
};

} // namespace vrlZeph
