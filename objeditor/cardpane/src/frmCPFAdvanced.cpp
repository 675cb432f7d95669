/*
 * Gives ProfileDialog's OK and Cancel form its name and caption.
 */
#include "vrlZeph/frmCPFAdvanced.h"

namespace vrlZeph {

frmCPFAdvanced::frmCPFAdvanced(Zeph& owner) : ProfileDialog(owner, "frmCPFAdvanced", "Advanced Settings") {}

} // namespace vrlZeph
