/*
 * Passes its own name to ProfileDialog and adds no controls.
 */
#include "vrlZeph/frmCPFAdvancedFile2048.h"

namespace vrlZeph {

frmCPFAdvancedFile2048::frmCPFAdvancedFile2048(Zeph& owner) : ProfileDialog(owner, "frmCPFAdvancedFile2048", "Advanced Settings") {}

} // namespace vrlZeph
